#include "app/report_builder.h"

namespace app {

void ReportVariantsMixin::_init_report_variants() {
    // One person may not keep two variants of exactly the same name; the
    // constraint also holds when two connections save at once.
    db.execute(
        "CREATE TABLE IF NOT EXISTS report_variants("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "owner_key TEXT NOT NULL, "
        "name TEXT NOT NULL, "
        "spec TEXT NOT NULL, "
        "UNIQUE(owner_key, name))");
}

}  // namespace app
