#pragma once
// Helpers for tests that look at tables directly.
#include "app/core/db.h"

#include <string>
#include <vector>

// Each column of a table as "name|type|notnull|default|pk", in table order.
inline std::vector<std::string> table_layout(app::Db& db, const std::string& table) {
    std::vector<std::string> out;
    for (const app::Row& r : db.query("SELECT * FROM pragma_table_info(?)", {table})) {
        const app::Json& dflt = r["dflt_value"];
        out.push_back(r.text("name").toStdString() + "|" + r.text("type").toStdString() + "|" +
                      std::to_string(r.integer("notnull")) + "|" +
                      (dflt.is_null() ? std::string("NULL") : dflt.get<std::string>()) + "|" +
                      std::to_string(r.integer("pk")));
    }
    return out;
}
