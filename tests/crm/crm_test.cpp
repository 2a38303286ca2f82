/*
 * Runs `_init_crm()` against small hand-made SQLite files and reads the outcome back through plain
 * SQL. Most tests first create the orders and settings tables, as the step extends an existing
 * orders table, then compare column layouts, indexes, rows or transaction state afterwards. The
 * step is tried on a fresh file, a repeated call, older table shapes, inside an open transaction
 * and on orders that need linking, where the statements it runs are also traced for whole-table
 * reads. The last test needs no database and checks the defaults and equality of a master record.
 */
#include "app/crm/crm.h"

#include "app/core/db.h"
#include "tests/db_support.h"
#include "tests/test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using app::Json;

// The client base part alone over a file whose orders table the store made before it.
struct TestStore : app::CrmMixin {
    // `StoreBase` can be initialised here, past `CrmMixin`, because it is a virtual base: the most
    // derived class constructs it.
    explicit TestStore(const QString& path) : StoreBase(path) {}
    Json settings() override { return Json::object(); }
    void log(const QString&, const QString&, const QString&, std::optional<long long>) override {}
    // The order must exist, since the query result is dereferenced without a check.
    app::Order load_order(long long db_id) override {
        return app::Order::from_dict(app::loads(db.query_one("SELECT data FROM orders WHERE id=?", {db_id})->text("data")),
                                     db_id);
    }
};

// The orders and settings tables as the store makes them before the client base's step.
const char* kOrders =
    "CREATE TABLE orders(id INTEGER PRIMARY KEY AUTOINCREMENT, number INTEGER, data TEXT);"
    "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT)";

class CrmTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so every test gets its own empty folder. The
    // stores are locals of the test bodies and are gone before the folder is removed.
    QTemporaryDir dir;
    QString file() const { return dir.filePath("data.db"); }
};

TEST_F(CrmTest, OpeningCreatesTheClientBaseAndIsRepeatSafe) {
    TestStore store(file());
    store.db.exec_script(kOrders);
    // An order whose data names no client: `check` expects it to produce no card and to keep a
    // NULL link.
    store.db.execute("INSERT INTO orders(number, data) VALUES (5, '{}')");
    store._init_crm();

    // Defaults are SQL text, so a string default keeps its quotes: `pay_mode|TEXT|1|'percent'|0`
    // is a NOT NULL text column outside the primary key. Columns are compared in table order, so
    // the two links must come last in orders.
    const std::vector<std::pair<std::string, std::vector<std::string>>> tables{
        {"masters",
         {"id|INTEGER|0|NULL|1", "name|TEXT|1|NULL|0", "pay_mode|TEXT|1|'percent'|0", "pay_value|TEXT|1|'0'|0",
          "active|INTEGER|1|1|0"}},
        {"clients",
         {"id|INTEGER|0|NULL|1", "name|TEXT|1|''|0", "phone|TEXT|1|''|0", "phone_norm|TEXT|1|''|0",
          "note|TEXT|1|''|0", "requisites|TEXT|1|''|0", "name_norm|TEXT|1|''|0"}},
        {"cars",
         {"id|INTEGER|0|NULL|1", "client_id|INTEGER|0|NULL|0", "plate|TEXT|1|''|0", "plate_norm|TEXT|1|''|0",
          "model|TEXT|1|''|0", "mileage|TEXT|1|''|0", "note|TEXT|1|''|0"}},
        {"remind_done", {"order_id|INTEGER|0|NULL|1", "date|TEXT|1|''|0"}},
        {"orders",
         {"id|INTEGER|0|NULL|1", "number|INTEGER|0|NULL|0", "data|TEXT|0|NULL|0", "client_id|INTEGER|0|NULL|0",
          "car_id|INTEGER|0|NULL|0"}},
    };
    auto check = [&] {
        for (const auto& [table, expected] : tables) {
            SCOPED_TRACE(table);
            EXPECT_EQ(table_layout(store.db, table), expected);
        }
        // `sql IS NOT NULL` leaves out the indexes SQLite makes by itself, such as the one behind
        // the text primary key of settings. An index over several columns would give one row for
        // each.
        const auto indexes = store.db.query(
            "SELECT m.name, m.tbl_name, i.name AS col FROM sqlite_master m, pragma_index_info(m.name) i "
            "WHERE m.type='index' AND m.sql IS NOT NULL ORDER BY m.name");
        std::vector<QString> found;
        for (const auto& ix : indexes)
            found.push_back(ix.text("name") + "|" + ix.text("tbl_name") + "|" + ix.text("col"));
        EXPECT_EQ(found, (std::vector<QString>{"cars_client|cars|client_id", "cars_plate|cars|plate_norm",
                                               "clients_name|clients|name_norm", "clients_phone|clients|phone_norm",
                                               "orders_client|orders|client_id"}));
        // The cards, links and same-name merge come with the client base's own work.
        EXPECT_EQ(store.db.scalar("SELECT COUNT(*) FROM clients").get<int>(), 0);
        EXPECT_TRUE(store.db.scalar("SELECT client_id FROM orders").is_null());
    };
    check();
    EXPECT_FALSE(store.db.in_transaction());

    // The marker is stored as text, and the second call below runs with it already present.
    EXPECT_EQ(store.db.scalar("SELECT value FROM settings WHERE key='_crm'").get<std::string>(), "2");

    store._init_crm();
    check();
}

TEST_F(CrmTest, OlderClientCardsGetRequisites) {
    TestStore store(file());
    store.db.exec_script(kOrders);
    // This table lacks both `requisites` and `name_norm`; the existing row must survive their
    // addition.
    store.db.exec_script(
        "CREATE TABLE clients(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL DEFAULT '', "
        "phone TEXT NOT NULL DEFAULT '', phone_norm TEXT NOT NULL DEFAULT '', note TEXT NOT NULL DEFAULT '')");
    store.db.execute("INSERT INTO clients(name, phone) VALUES ('Сидоров', '8 900 000 00 11')");
    store._init_crm();
    const auto row = store.db.query_one("SELECT * FROM clients");
    // Stops the test here if the row was lost, before `row` is dereferenced.
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text("name"), U("Сидоров"));
    EXPECT_EQ(row->text("phone"), "8 900 000 00 11");
    EXPECT_EQ(row->text("requisites"), "");
    EXPECT_FALSE(row->text("requisites").isNull());  // the empty text, not NULL
}

TEST_F(CrmTest, OrdersThatHaveAClientLinkAreLeftAsTheyAre) {
    // Both links are added together, so a file that has the client link is not
    // given the car link again.
    TestStore store(file());
    store.db.exec_script(
        "CREATE TABLE orders(id INTEGER PRIMARY KEY AUTOINCREMENT, client_id INTEGER);"
        "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT)");
    store._init_crm();
    EXPECT_EQ(store.db.table_columns("orders"), (std::vector<std::string>{"id", "client_id"}));
}

TEST_F(CrmTest, OpeningStepBelongsToTheCallersTransaction) {
    TestStore store(file());
    store.db.exec_script(kOrders);
    {
        // Nothing commits `tx`, so leaving the block rolls back. SQLite undoes table and column
        // changes too, which is why clients and both links are gone below.
        app::Transaction tx(store.db);
        store._init_crm();
        EXPECT_TRUE(store.db.in_transaction());
    }
    EXPECT_TRUE(store.db.table_columns("clients").empty());
    EXPECT_EQ(store.db.table_columns("orders"), (std::vector<std::string>{"id", "number", "data"}));
}

TEST_F(CrmTest, RelinkingFindsClientsAndCarsThroughIndexes) {
    // Every order of an older file brings a new client, so each is looked for
    // by phone and then by name before it is made.
    TestStore store(file());
    store.db.exec_script(kOrders);
    // Names, phones and plates all differ, so no order can match an earlier one's card: i = 3
    // gives phone `+7 900 000-00-03` and plate `A103BC77`.
    for (int i = 1; i <= 6; ++i) {
        app::Order o;
        o.client = QStringLiteral("Клиент %1").arg(i);
        o.phone = QStringLiteral("+7 900 000-00-%1").arg(i, 2, 10, QLatin1Char('0'));
        o.plate_vin = QStringLiteral("A%1BC77").arg(100 + i);
        store.db.execute("INSERT INTO orders(number, data) VALUES (?, ?)", {i, app::dumps(o.to_dict())});
    }
    std::map<std::string, TableScans::Use> uses;
    {
        // Tracing starts after the inserts and keeps only statements with a WHERE, so a plain read
        // of all orders isn't counted.
        const TableScans scans(store.db, {" WHERE "});
        store._init_crm();
        // Copied out because the map belongs to `scans`, which ends with this block.
        uses = scans.uses();
    }
    EXPECT_EQ(store.db.scalar("SELECT COUNT(*) FROM clients").get<long long>(), 6);
    // Keys are the exact SQL text. A reworded query would be looked up as a new entry with 0 runs
    // and fail here, so the loop below can't pass merely because the lookups went unseen.
    EXPECT_EQ(uses["SELECT * FROM clients WHERE name_norm=? ORDER BY id"].runs, 6);
    EXPECT_EQ(uses["SELECT * FROM cars WHERE plate_norm=? ORDER BY id DESC LIMIT 1"].runs, 6);
    for (const auto& [sql, use] : uses) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(use.scanned, 0);
    }
}

TEST(Master, NewRecordIsAnActivePercentMasterWithoutId) {
    const app::Master m;
    EXPECT_FALSE(m.id);
    EXPECT_EQ(m.pay_mode, app::PAY_PERCENT);
    EXPECT_EQ(m.pay_value.str(), "0");
    EXPECT_TRUE(m.active);
    app::Master other = m;
    other.pay_value = app::Decimal::from_text("0.00");
    EXPECT_EQ(m, other);  // compared by value, as decimals compare
    other.name = "Пётр";
    EXPECT_NE(m, other);
}

}  // namespace
