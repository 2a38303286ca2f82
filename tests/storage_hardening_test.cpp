// The store against faults of its surroundings: transactions left open,
// damaged rows and out-of-range stored numbers.
#include "app/core/errors.h"
#include "tests/store_support.h"
#include "tests/test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using app::Order;

Order new_order(long long number, const char* client = "Иванов") {
    Order o;
    o.number = number;
    o.date = QStringLiteral("05.03.2026");
    o.client = U(client);
    return o;
}

using HardeningTest = PinnedStoreTest;

TEST_F(HardeningTest, SaveAfterATransactionLeftOpenIsKept) {
    // This transaction is never committed by the test, so `save_order` has to cope with one that
    // is already open.
    s.db.execute("BEGIN");
    s.db.execute("INSERT INTO settings VALUES ('orphan', '1')");
    Order o = new_order(1);
    const long long id = s.save_order(o);
    EXPECT_FALSE(s.db.in_transaction());
    // Reopening shows what really reached the file. From here on the test reads through `t.store`,
    // not `s`.
    t.open();
    EXPECT_EQ(t.store->load_order(id).client, U("Иванов"));
    // The leftover insert is gone while the order stayed, so the stray transaction was rolled back
    // and not committed along with the save.
    EXPECT_TRUE(t.store->db.scalar("SELECT value FROM settings WHERE key='orphan'").is_null());
}

TEST(HardeningDataFolder, FolderThatCannotBeMadeIsNamedInRussian) {
    QTemporaryDir dir;
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("APPDATA", blocker.fileName().toUtf8());  // a folder under a plain file cannot exist
    try {
        app::data_dir();
        ADD_FAILURE();
    } catch (const app::UserError& e) {
        EXPECT_TRUE(e.message().startsWith(U("Не удаётся создать папку для данных программы: "))) << e.what();
        EXPECT_TRUE(e.message().contains(dir.path()));
    }
    // The environment belongs to the whole process, so the variable must be cleared for the tests
    // that follow.
    qunsetenv("APPDATA");
}

}  // namespace
