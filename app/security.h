#pragma once
// Owner protection of the store: the owner password, the recovery code and the
// key of the encrypted backup copies, kept as service rows of the settings
// table. It adds no table and no opening step of its own.

#include "app/store_base.h"

namespace app {

class OwnerMixin : public virtual StoreBase {
protected:
    OwnerMixin() {}  // the store itself opens the one connection
};

}  // namespace app
