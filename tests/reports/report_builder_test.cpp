/*
 * Creates the report_variants table in a throwaway database and checks its columns, its uniqueness
 * rule and what repeated or rolled-back creation leaves behind. TestStore supplies just enough of
 * a store to call _init_report_variants, and each test opens its own on the path from file().
 * Creation comes first, since the inserts and counts need the table.
 */
#include "app/reports/report_builder.h"

#include "app/core/db.h"
#include "app/core/errors.h"
#include "tests/test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using app::Json;

struct TestStore : app::ReportVariantsMixin {
    // StoreBase is a virtual base, so this most derived class has to construct it itself.
    explicit TestStore(const QString& path) : StoreBase(path) {}
    Json settings() override { return Json::object(); }
    void log(const QString&, const QString&, const QString&, std::optional<long long>) override {}
};

class ReportVariantsTest : public ::testing::Test {
protected:
    // A new fixture per test means a new directory, and the store local to the test body is
    // destroyed before the directory is.
    QTemporaryDir dir;
    QString file() const { return dir.filePath("data.db"); }
};

TEST_F(ReportVariantsTest, TableWithOneNamePerOwner) {
    TestStore store(file());
    store._init_report_variants();

    std::vector<std::string> cols;
    for (const app::Row& r : store.db.query("SELECT * FROM pragma_table_info('report_variants')"))
        cols.push_back(r.text("name").toStdString() + "|" + r.text("type").toStdString() + "|" +
                       std::to_string(r.integer("notnull")) + "|" + std::to_string(r.integer("pk")));
    EXPECT_EQ(cols, (std::vector<std::string>{"id|INTEGER|0|1", "owner_key|TEXT|1|0", "name|TEXT|1|0",
                                               "spec|TEXT|1|0"}));
    const auto sql = store.db.scalar("SELECT sql FROM sqlite_master WHERE name='report_variants'");
    EXPECT_NE(sql.get<std::string>().find("AUTOINCREMENT"), std::string::npos);

    const char* insert = "INSERT INTO report_variants(owner_key, name, spec) VALUES (?, ?, '{}')";
    store.db.execute(insert, {"user:3", U("Выручка")});
    store.db.execute(insert, {"user:3", U("выручка")});  // names compare exactly
    store.db.execute(insert, {"owner:0", U("Выручка")});
    EXPECT_THROW(store.db.execute(insert, {"user:3", U("Выручка")}), app::DbError);

    store._init_report_variants();  // an existing table and its rows stay
    EXPECT_EQ(store.db.scalar("SELECT COUNT(*) FROM report_variants").get<int>(), 3);
}

TEST_F(ReportVariantsTest, CreatedInsideTheOpenTransaction) {
    TestStore store(file());
    {
        app::Transaction tx(store.db);
        store._init_report_variants();
        // Creation must not commit the caller's transaction: tx then leaves scope uncommitted and
        // the rollback takes the table with it.
        EXPECT_TRUE(store.db.in_transaction());
    }
    EXPECT_TRUE(store.db.table_columns("report_variants").empty());
}

}  // namespace
