#pragma once
// Records read from table rows whose columns carry the records' field names:
// one reading for every record, written from its field list.

#include "app/core/db.h"
#include "app/model/models.h"

#include <QString>
#include <optional>

namespace app {

namespace row_cells {

inline void read(QString& out, const Row& row, const char* column) { out = row.text(column); }
inline void read(std::optional<QString>& out, const Row& row, const char* column) {
    if (row[column].is_null()) out.reset();
    else out = row.text(column);
}
inline void read(long long& out, const Row& row, const char* column) { out = row.integer(column); }
inline void read(std::optional<long long>& out, const Row& row, const char* column) {
    out = row.opt_integer(column);
}
inline void read(bool& out, const Row& row, const char* column) { out = row.integer(column) != 0; }
// Decimal columns hold decimal text; junk reads as 0.
inline void read(Decimal& out, const Row& row, const char* column) { out = D(row[column]); }

}  // namespace row_cells

// A record of type R from a row; fields without a column keep their defaults.
template <class R>
R record_from_row(const Row& row) {
    R record;
    for_each_field<R>([&](const auto& field) {
        if (row.has(field.name)) row_cells::read(record.*(field.member), row, field.name);
    });
    return record;
}

}  // namespace app
