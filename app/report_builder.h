#pragma once
// The report builder's part of the store: each person's saved report variants.

#include "app/store_base.h"

namespace app {

class ReportVariantsMixin : public virtual StoreBase {
public:
    // Opening step: creates the variants table where missing. One statement
    // that joins whatever transaction is open and commits nothing.
    void _init_report_variants();

protected:
    ReportVariantsMixin() {}  // the store itself opens the one connection
};

}  // namespace app
