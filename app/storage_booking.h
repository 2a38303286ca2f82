#pragma once
// The appointment diary part of the store.

#include "app/store_base.h"

namespace app {

class BookingMixin : public virtual StoreBase {
protected:
    BookingMixin() : StoreBase(QString()) {}
};

}  // namespace app
