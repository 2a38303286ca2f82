#pragma once
// The standard works catalogue: typical car-service works with guide
// norm-hours for a passenger car of class B–C with a transverse petrol engine.
// A new database is seeded from it; from then on the workshop's own copy in
// the store is the catalogue in use and may be corrected freely.

#include <span>

namespace app {

// One work of the catalogue; every text is UTF-8.
struct CatalogRow {
    const char* group;  // works group, e.g. "Тормоза"
    const char* work;   // unique in the table, also ignoring letter case and surrounding blanks
    const char* hours;  // norm-hours as decimal text with a full stop: "0.15", "1", "18"
};

// A work that has moved to another group since version 1 of the table.
struct MovedWork {
    const char* work;
    const char* group;  // the group it had in version 1
};

// Raised whenever rows are added or regrouped; the store remembers which
// version it applied and brings an older copy up to date.
inline constexpr int CATALOG_VERSION = 3;

// 427 rows: the original 262, then 165 added later (more works in every group
// and the diesel group). Within each of the two blocks the rows of a group stand
// together. The order is the order in which the store inserts new works.
extern const std::span<const CatalogRow> CATALOG;

// The four works that version 1 kept under "Ходовая", with that group.
extern const std::span<const MovedWork> MOVED_FROM_V1;

}  // namespace app
