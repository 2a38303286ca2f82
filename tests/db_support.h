#pragma once
// Helpers for tests that look at tables directly.
#include "app/core/db.h"

#include <sqlite3.h>

#include <map>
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

// Watches the statements run on a connection while it lives: for each text
// that contains one of `parts`, how many times it ran and how many rows it
// stepped through by reading a whole table (0 when every run went through an
// index or a primary key).
class TableScans {
public:
    struct Use {
        int runs = 0;
        long long scanned = 0;
    };
    TableScans(app::Db& db, std::vector<std::string> parts) : db_(db), parts_(std::move(parts)) {
        sqlite3_trace_v2(db_.handle(), SQLITE_TRACE_PROFILE, &TableScans::profile, this);
    }
    ~TableScans() { sqlite3_trace_v2(db_.handle(), 0, nullptr, nullptr); }
    TableScans(const TableScans&) = delete;
    TableScans& operator=(const TableScans&) = delete;
    const std::map<std::string, Use>& uses() const { return uses_; }

private:
    static int profile(unsigned, void* self, void* stmt, void*) {
        auto* me = static_cast<TableScans*>(self);
        auto* st = static_cast<sqlite3_stmt*>(stmt);
        const char* sql = sqlite3_sql(st);
        // Read and reset at every run: cached statements keep their counters.
        const int scanned = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
        if (!sql) return 0;
        const std::string text(sql);
        bool wanted = false;
        for (const std::string& part : me->parts_) wanted = wanted || text.find(part) != std::string::npos;
        if (!wanted) return 0;
        Use& use = me->uses_[sql];
        ++use.runs;
        use.scanned += scanned;
        return 0;
    }
    app::Db& db_;
    std::vector<std::string> parts_;
    std::map<std::string, Use> uses_;
};
