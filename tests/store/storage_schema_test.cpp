/*
 * Opens app::Storage on fresh, older and damaged database files and checks the schema, the
 * migrated rows and the folder paths that come out. Opening is the step under test, since it adds
 * the columns, indexes and back-filled rows that a file lacks. Tests of older files write one
 * through a bare app::Db at TempStore::file() before open(), which copies the ready template only
 * when no file is there. Those connections are scoped to close before the store opens the same
 * file. A reference from open() dies at the next open(), so results needed later are copied out
 * first.
 */
#include "app/model/catalog_data.h"
#include "app/core/errors.h"
#include "app/core/platform.h"
#include "tests/store_support.h"
#include "tests/test_support.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using Columns = std::vector<std::string>;

// Flattens the schema, the settings and the catalogue into one text, so that two states can be
// compared with a single equality. Each query is ordered, otherwise equal contents could give
// different texts.
std::string snapshot(app::Db& db) {
    std::string out;
    for (const auto& r : db.query("SELECT type, name, sql FROM sqlite_master ORDER BY type, name"))
        out += r.text("type").toStdString() + " " + r.text("name").toStdString() + "\n" + r.text("sql").toStdString() + "\n";
    for (const auto& r : db.query("SELECT key, value FROM settings ORDER BY key"))
        out += r.text("key").toStdString() + "=" + r.text("value").toStdString() + "\n";
    for (const auto& r : db.query("SELECT id, category, name, hours, price FROM catalog ORDER BY id"))
        out += std::to_string(r.integer("id")) + r.text("name").toStdString() + "\n";
    return out;
}

// Columns are compared as ordered lists, so a column added in the wrong place fails just like a
// missing one. The file is a copy of the template that open() has opened again, so the expected
// state must also survive a reopening.
TEST(StorageSchema, NewFileGetsEveryTableInItsColumnOrder) {
    TempStore t;
    auto& s = t.open();
    const std::vector<std::pair<std::string, Columns>> tables = {
        {"settings", {"key", "value"}},
        {"supplier_entries", {"id", "operation", "supplier", "name", "day", "kind", "kopecks", "document"}},
        {"suppliers", {"id", "name", "name_key"}},
        {"supplier_aliases", {"name_key", "supplier_id"}},
        {"purchase_lines", {"id", "order_id", "item_id", "supplier", "quantity", "price", "received", "returned"}},
        {"purchase_batches", {"operation", "order_id", "request"}},
        {"purchase_postings", {"operation", "line", "kind", "units", "doc"}},
        {"bank_matches", {"fingerprint", "order_id", "day", "amount"}},
        {"stock_counts", {"operation", "payload"}},
        {"item_crosses", {"first", "second"}},
        {"inspection_entries", {"id", "order_id", "zone", "condition", "note", "photo"}},
        {"payment_operations", {"operation", "order_id"}},
        {"catalog", {"id", "category", "name", "hours", "price"}},
        {"orders", {"id", "number", "date", "client", "phone", "car", "plate", "total", "data", "updated", "status",
                    "closed", "paid", "stage", "client_id", "car_id"}},
        {"items", {"id", "kind", "name", "article", "brand", "unit", "purchase_price", "sale_price", "min_qty", "note",
                   "archived", "barcodes", "bin_location"}},
        {"movements", {"id", "item_id", "date", "type", "qty_milli", "price", "cost", "order_id", "doc", "comment",
                       "batch", "stock_bin", "purchase_line"}},
        {"appointments", {"id", "day", "start", "minutes", "post", "client", "phone", "car", "plate", "reason", "status",
                          "order_id", "created"}},
        {"item_aliases", {"alias", "item_id"}},
    };
    for (const auto& [table, columns] : tables) EXPECT_EQ(s.db.table_columns(table), columns) << table;
    // SELECT 1 yields a null scalar when no row matches, so a non-null result means that the index
    // exists.
    for (const char* index : {"supplier_entries_name", "purchases_order", "inspection_order", "movements_item",
                              "movements_order", "appointments_day"})
        EXPECT_FALSE(s.db.scalar("SELECT 1 FROM sqlite_master WHERE type='index' AND name=?", {index}).is_null()) << index;
    EXPECT_FALSE(s.db.scalar("SELECT 1 FROM sqlite_master WHERE type='trigger' AND name='receipt_bin'").is_null());
    EXPECT_EQ(s.db.scalar("SELECT value FROM settings WHERE key='_pay'").get<std::string>(), "1");
    // The fresh catalogue holds one row for each entry of app::CATALOG. The cast keeps the
    // comparison between signed values.
    EXPECT_EQ(s.db.scalar("SELECT COUNT(*) FROM catalog").get<long long>(), static_cast<long long>(app::CATALOG.size()));
    // A transaction left open here would swallow the caller's first writes until someone committed
    // it.
    EXPECT_FALSE(s.db.in_transaction());
}

// The second open() finds the file in place and reopens it instead of copying the template. The
// first snapshot is taken into a string beforehand, because that call destroys the store it was
// read from.
TEST(StorageSchema, SecondOpeningChangesNothing) {
    TempStore t;
    const std::string first = snapshot(t.open().db);
    EXPECT_EQ(snapshot(t.open().db), first);
}

TEST(StorageSchema, ColumnDefaultsOfMigratedColumns) {
    TempStore t;
    auto& s = t.open();
    // Only number and data are given, so the four values read back come from the column defaults.
    // An unpaid order reads as the text 0, not as an empty string.
    s.db.execute("INSERT INTO orders(number, data) VALUES (1, '{}')");
    auto row = s.db.query_one("SELECT status, closed, paid, stage FROM orders");
    EXPECT_EQ(row->text("status"), "open");
    EXPECT_EQ(row->text("closed"), "");
    EXPECT_EQ(row->text("paid"), "0");
    EXPECT_EQ(row->text("stage"), "");
}

// An orders table as earlier versions wrote it.
void make_old_orders(const QString& file, bool with_status) {
    app::Db db(file);
    // The std::string in the middle is what lets + join the pieces, as two plain literals cannot
    // be added. With the flag the table has twelve columns, without it ten.
    db.exec_script(
        "CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, number INTEGER, date TEXT, client TEXT, "
        "phone TEXT, car TEXT, plate TEXT, total TEXT, data TEXT, updated TEXT" +
        std::string(with_status ? ", status TEXT NOT NULL DEFAULT 'open', closed TEXT NOT NULL DEFAULT ''" : "") + ")");
    db.execute("INSERT INTO orders(number, date, total, data) VALUES (5, '01.02.2024', '100', '{}')");
}

// An order from before the status column counts as open. It therefore gets no back-filled payment,
// and paid stays 0.
TEST(StorageSchema, OrdersWithoutStatusGetStatusClosedPaidAndStage) {
    TempStore t;
    make_old_orders(t.file(), false);
    auto& s = t.open();
    auto row = s.db.query_one("SELECT * FROM orders");
    EXPECT_EQ(row->text("status"), "open");
    EXPECT_EQ(row->text("closed"), "");
    EXPECT_EQ(row->text("paid"), "0");
    EXPECT_EQ(row->text("stage"), "");
}

// When the paid column is missing, opening gives a closed order without payments one payment over
// its whole total, dated with its closing day. Order 5 with total 100 closed on 03.02.2024 becomes
// a payment of 100.00 on that day. The other orders each vary one condition: open status,
// unreadable total, empty payment list, damaged data, negative total.
TEST(StorageSchema, OrdersWithStatusButNotPaidGetOnlyPaidAndStage) {
    TempStore t;
    make_old_orders(t.file(), true);
    {
        app::Db db(t.file());
        // No WHERE is needed, as order 5 is still the only row.
        db.execute("UPDATE orders SET status='closed', closed='03.02.2024'");
        // A closed order without payments, as written before payments were recorded.
        db.execute("INSERT INTO orders(number, total, data, status, closed) VALUES (6, '1500.5', ?, 'closed', '04.02.2024')",
                   {U("{\"number\": 6, \"client\": \"Петров\", \"works\": []}")});
        // Same total as order 6 but open, so the status alone makes the difference.
        db.execute("INSERT INTO orders(number, total, data, status, closed) VALUES (7, '1500.5', ?, 'open', '')",
                   {U("{\"number\": 7}")});
        db.execute("INSERT INTO orders(number, total, data, status, closed) VALUES (8, 'abc', '{}', 'closed', '')");
        // An empty payments list counts as no payments. The missing closing day is carried over as
        // an empty date instead of blocking the payment.
        db.execute("INSERT INTO orders(number, total, data, status, closed) VALUES (9, '10', '{\"payments\": []}', 'closed', '')");
        db.execute("INSERT INTO orders(number, total, data, status, closed) VALUES (10, '10', 'not json', 'closed', '')");
        // A total below zero makes no payment, so the data must come back unchanged.
        db.execute("INSERT INTO orders(number, total, data, status, closed) VALUES (11, '-3', '{}', 'closed', '')");
    }
    auto& s = t.open();
    auto data = [&](int number) {
        return s.db.query_one("SELECT data, paid FROM orders WHERE number=?", {number});
    };
    // Order 5: closed with total 100 and no payments.
    EXPECT_EQ(data(5)->text("data"),
              U("{\"payments\": [{\"date\": \"03.02.2024\", \"amount\": \"100.00\", \"method\": \"other\"}]}"));
    EXPECT_EQ(data(5)->text("paid"), "100.00");
    // The payments key is appended after the existing ones, which keep their order, and the
    // Cyrillic text stays unescaped. The total 1500.5 is written with two decimals.
    EXPECT_EQ(data(6)->text("data"),
              U("{\"number\": 6, \"client\": \"Петров\", \"works\": [], \"payments\": [{\"date\": \"04.02.2024\", "
                "\"amount\": \"1500.50\", \"method\": \"other\"}]}"));
    EXPECT_EQ(data(6)->text("paid"), "1500.50");
    EXPECT_EQ(data(7)->text("data"), U("{\"number\": 7}"));  // open orders are left alone
    EXPECT_EQ(data(8)->text("data"), "{}");                   // no readable total
    EXPECT_EQ(data(9)->text("data"), "{\"payments\": [{\"date\": \"\", \"amount\": \"10.00\", \"method\": \"other\"}]}");
    EXPECT_EQ(data(10)->text("data"), "not json");            // damaged data is skipped, the opening goes on
    EXPECT_EQ(data(11)->text("data"), "{}");
    // Ten original columns, status and closed, then the four added by opening: paid, stage,
    // client_id and car_id.
    EXPECT_EQ(s.db.table_columns("orders").size(), 16u);

    // Once migrated, a later closed order without payments stays as it is.
    s.db.execute("INSERT INTO orders(number, total, data, status) VALUES (12, '50', '{}', 'closed')");
    // From here on s refers to a destroyed store, so the check goes through the new reference.
    auto& again = t.open();
    EXPECT_EQ(again.db.scalar("SELECT data FROM orders WHERE number=12").get<std::string>(), "{}");
}

// The receipt_bin trigger fills an empty stock_bin from the item's bin_location. All four rows
// have type 'in', so the sign of the quantity decides: 1000 takes A-3, while -1000 stays empty. A
// bin given by the caller wins over the item's place.
TEST(StorageSchema, ReceiptBinTakesTheItemsPlaceForIncomingGoodsOnly) {
    TempStore t;
    auto& s = t.open();
    s.db.execute("INSERT INTO items(name, bin_location) VALUES ('Фильтр', 'A-3')");
    // Read before any movement is inserted, since the next insert replaces this value.
    const long long item = s.db.last_insert_rowid();
    auto insert = [&](long long item_id, int qty, const char* bin) {
        s.db.execute("INSERT INTO movements(item_id, date, type, qty_milli, stock_bin) VALUES (?, '2026-01-01', 'in', ?, ?)",
                     {item_id, qty, bin});
        return s.db.scalar("SELECT stock_bin FROM movements WHERE id=?", {s.db.last_insert_rowid()}).get<std::string>();
    };
    EXPECT_EQ(insert(item, 1000, ""), "A-3");
    EXPECT_EQ(insert(item, -1000, ""), "");
    EXPECT_EQ(insert(item, 1000, "B-1"), "B-1");
    // No item has this id, so there is no place to take and the bin must stay an empty text.
    EXPECT_EQ(insert(item + 100, 1000, ""), "");
}

// Two ledger entries share the key ромашка but spell the name differently. They must give one
// card, named as in the later entry, with the shared key as an alias pointing to it.
TEST(StorageSchema, SupplierCardsBackFilledFromTheLedger) {
    TempStore t;
    {
        app::Db db(t.file());
        db.exec_script("CREATE TABLE supplier_entries (id INTEGER PRIMARY KEY, operation TEXT NOT NULL UNIQUE, "
                       "supplier TEXT NOT NULL, name TEXT NOT NULL, day TEXT NOT NULL, kind TEXT NOT NULL, "
                       "kopecks INTEGER NOT NULL, document TEXT NOT NULL)");
        db.execute("INSERT INTO supplier_entries(operation, supplier, name, day, kind, kopecks, document) "
                   "VALUES ('a', 'ромашка', ?, '2026-01-01', 'in', 100, ''), ('b', 'ромашка', ?, '2026-01-02', 'in', 5, '')",
                   {U("Ромашка"), U("РОМАШКА")});
    }
    auto& s = t.open();
    auto cards = s.db.query("SELECT id, name, name_key FROM suppliers");
    // ASSERT stops the test here, because the next lines read cards[0].
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].text("name"), U("РОМАШКА"));
    EXPECT_EQ(s.db.scalar("SELECT supplier_id FROM supplier_aliases WHERE name_key=?", {U("ромашка")}).get<long long>(),
              cards[0].integer("id"));
    // The back-fill must not add a second card when it meets its own result. The store is reached
    // through t.store, as s is no longer valid.
    t.open();
    EXPECT_EQ(t.store->db.scalar("SELECT COUNT(*) FROM suppliers").get<int>(), 1);
}

TEST(StorageSchema, FileThatIsNotADatabaseIsRefused) {
    TempStore t;
    QFile f(t.file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // These bytes lack the SQLite header, so the file cannot be read as a database.
    f.write(QByteArray(8192, 'z'));
    f.close();
    // When a constructor throws, the object's own destructor does not run. The connection must
    // therefore be released on the way out, or the removal below could fail on Windows, where an
    // open file is locked.
    EXPECT_THROW(app::Storage{t.file()}, app::DbError);
    // The connection was closed: the file can be replaced at once.
    EXPECT_TRUE(QFile::remove(t.file()));
}

TEST(StorageDataFolder, DefaultPathHonoursAppdata) {
    QTemporaryDir dir;
    qputenv("APPDATA", dir.path().toUtf8());
    {
        // The block closes the store before the temporary folder is deleted.
        app::Storage s;
        EXPECT_EQ(s.path, dir.filePath("Vornadel/data.db"));
        EXPECT_TRUE(QFile::exists(s.path));
    }
    // An empty APPDATA must count as unset. Taken literally, it would give a path relative to
    // nothing useful.
    qputenv("APPDATA", "");
    EXPECT_EQ(app::data_dir(), QDir(app::platform::user_data_root()).filePath("Vornadel"));
    EXPECT_TRUE(QDir(app::data_dir()).exists());
    // The environment belongs to the whole process, so the test's value must not reach later
    // tests.
    qunsetenv("APPDATA");
}

}  // namespace

namespace {

TEST(StorageDataFolder, WritableProbe) {
    QTemporaryDir dir;
    // Neither a nor b exists yet: the probe has to create the whole path, and it must remove its
    // test file afterwards.
    EXPECT_TRUE(app::_writable(dir.filePath("a/b")));
    EXPECT_TRUE(QDir(dir.filePath("a/b")).exists());
    EXPECT_FALSE(QFile::exists(dir.filePath("a/b/.write_test")));
    QFile leftover(dir.filePath("a/b/.write_test"));  // a probe left by an earlier run is replaced
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.write("old");
    leftover.close();
    EXPECT_TRUE(app::_writable(dir.filePath("a/b")));
    EXPECT_FALSE(QFile::exists(dir.filePath("a/b/.write_test")));
    QFile file(dir.filePath("plain"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(app::_writable(dir.filePath("plain")));  // a file, not a folder
    // A development build is not an installation: data goes to the per-user folder.
    EXPECT_FALSE(app::install_root().has_value());
    EXPECT_EQ(app::default_output_dir(), QDir::homePath() + "/Documents/Заказ-наряды");
}

// A file made before the orders had their indexes gets them at its next opening.
TEST(StorageSchema, OlderFileGetsTheOrderIndexes) {
    TempStore t;
    const char* indexes[] = {"orders_year_number", "orders_list", "orders_status_list"};
    {
        auto& s = t.open();
        // DROP INDEX without IF EXISTS is an error in SQLite for a missing index, so this step
        // also relies on a fresh store having all three.
        for (const char* index : indexes) s.db.exec_script(std::string("DROP INDEX ") + index);
    }
    auto& s = t.open();
    for (const char* index : indexes)
        EXPECT_FALSE(s.db.scalar("SELECT 1 FROM sqlite_master WHERE type='index' AND name=?", {index}).is_null())
            << index;
}

}  // namespace
