/*
 * Exercises the accounts table and the audit journal against real SQLite databases in temporary
 * directories. The database tests build a TestStore, run _init_users to create or upgrade the
 * tables, then act through set_actor and log and read the result back with plain SQL. The current
 * person and computer live in the store, so what a journal row says depends on the calls made
 * before log. The last test needs no store and checks the static tables of journal actions and
 * setting titles.
 */
#include "app/users.h"

#include "app/security.h"

#include "app/core/clock.h"
#include "app/core/db.h"
#include "app/core/platform.h"
#include "tests/db_support.h"
#include "tests/test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using app::Json;

// The accounts and journal part alone over a file of its own.
struct TestStore : app::UsersMixin, app::OwnerMixin {
    // StoreBase is a virtual base shared by both mixins, so this most derived type has to
    // construct it with the path itself.
    explicit TestStore(const QString& path) : StoreBase(path) {}
    Json settings() override { return Json::object(); }
};

// Each entry reads name, type, NOT NULL flag, default and primary key flag. Defaults keep their
// SQL quotes, so '' is an empty text default while NULL means none is declared. The vectors are
// compared whole, so column order counts too.
const std::vector<std::string> kUsersColumns{
    "id|INTEGER|0|NULL|1",
    "name|TEXT|1|NULL|0",
    "role|TEXT|1|'staff'|0",
    "pw|TEXT|1|''|0",
    "active|INTEGER|1|1|0",
    "created|TEXT|1|''|0",
    "rights|TEXT|1|'pay,discount,reopen,stock'|0",
    "employee_name|TEXT|1|''|0",
};

const std::vector<std::string> kAuditColumns{
    "id|INTEGER|0|NULL|1",
    "ts|TEXT|1|NULL|0",
    "user_id|INTEGER|0|NULL|0",
    "user_name|TEXT|1|''|0",
    "pc|TEXT|1|''|0",
    "action|TEXT|1|NULL|0",
    "entity|TEXT|1|''|0",
    "entity_id|INTEGER|0|NULL|0",
    "text|TEXT|1|''|0",
};

class UsersTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // GoogleTest builds a new fixture for every test, so this path starts without a database each
    // time and the directory is removed afterwards.
    QString file() const { return dir.filePath("data.db"); }
};

TEST_F(UsersTest, OpeningCreatesAccountsAndJournalAndIsRepeatSafe) {
    TestStore store(file());
    EXPECT_EQ(store.actor_pc, "");
    store._init_users();
    EXPECT_EQ(table_layout(store.db, "users"), kUsersColumns);
    EXPECT_EQ(table_layout(store.db, "audit"), kAuditColumns);
    const auto index = store.db.query_one(
        "SELECT m.tbl_name, i.name FROM sqlite_master m, pragma_index_info(m.name) i "
        "WHERE m.type='index' AND m.name='audit_ts'");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->at(0).get<std::string>(), "audit");
    EXPECT_EQ(index->at(1).get<std::string>(), "ts");
    EXPECT_EQ(store.actor_pc, app::platform::host_name());
    EXPECT_FALSE(store.db.in_transaction());

    // Rows are put in before the second _init_users, so the counts of 1 show that a repeat neither
    // recreates the tables nor adds rows.
    store.db.execute("INSERT INTO users(name) VALUES ('Пётр')");
    store.log("login");
    store._init_users();
    EXPECT_EQ(table_layout(store.db, "users"), kUsersColumns);
    EXPECT_EQ(store.db.scalar("SELECT COUNT(*) FROM users").get<int>(), 1);
    EXPECT_EQ(store.db.scalar("SELECT COUNT(*) FROM audit").get<int>(), 1);
}

TEST_F(UsersTest, OlderFilesGetTheMissingAccountColumns) {
    struct Case {
        const char* name;
        const char* old_table;
        std::vector<std::string> expected;
    };
    // The closing parenthesis is left off so that each variant below can end the column list in
    // its own way.
    const std::string base =
        "CREATE TABLE users(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
        "role TEXT NOT NULL DEFAULT 'staff', pw TEXT NOT NULL DEFAULT '', active INTEGER NOT NULL DEFAULT 1, "
        "created TEXT NOT NULL DEFAULT ''";
    // SQLite puts an added column at the end of the table. A file lacking both columns therefore
    // ends with employee_name, rights, while a new one ends with rights, employee_name. Reading
    // these columns by position would mix them up between the two.
    std::vector<std::string> both_added(kUsersColumns.begin(), kUsersColumns.begin() + 6);
    both_added.push_back("employee_name|TEXT|1|''|0");  // checked first, so it comes first
    both_added.push_back("rights|TEXT|1|'pay,discount,reopen,stock'|0");
    // These strings must outlive the cases, which hold only their c_str() pointers.
    const std::string without_rights = base + ")";
    const std::string without_employee = base + ", rights TEXT NOT NULL DEFAULT 'pay,discount,reopen,stock')";
    const std::vector<Case> cases{
        {"neither rights nor employee name", without_rights.c_str(), both_added},
        {"rights only", without_employee.c_str(), kUsersColumns},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory per case keeps the second CREATE TABLE from meeting the table left by the
        // first.
        QTemporaryDir here;
        TestStore store(here.filePath("old.db"));
        store.db.exec_script(c.old_table);
        store.db.execute("INSERT INTO users(name, role, pw) VALUES ('Анна', 'staff', 'x')");
        store._init_users();
        EXPECT_EQ(table_layout(store.db, "users"), c.expected);
        const auto row = store.db.query_one("SELECT * FROM users");
        ASSERT_TRUE(row);
        EXPECT_EQ(row->text("name"), U("Анна"));
        EXPECT_EQ(row->text("pw"), "x");
        EXPECT_EQ(row->text("rights"), "pay,discount,reopen,stock");
        EXPECT_EQ(row->text("employee_name"), "");
        store._init_users();
        EXPECT_EQ(table_layout(store.db, "users"), c.expected);
    }
}

TEST_F(UsersTest, OpeningStepBelongsToTheCallersTransaction) {
    TestStore store(file());
    {
        // Leaving the block without commit() rolls back, and SQLite undoes CREATE TABLE as well.
        // This holds only while _init_users does not commit a transaction that its caller opened.
        app::Transaction tx(store.db);
        store._init_users();
        EXPECT_TRUE(store.db.in_transaction());
    }  // not committed: the whole step goes
    EXPECT_TRUE(store.db.table_columns("users").empty());
    EXPECT_TRUE(store.db.table_columns("audit").empty());
}

TEST_F(UsersTest, JournalRowsNameThePersonAndComputer) {
    // The clock is pinned at 14:07:09.870, so every row must carry exactly 14:07:09. The clock
    // object is declared before its pin and so is destroyed after it.
    app::FixedClock fixed(QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9, 870)));
    app::ScopedClock pin(fixed);
    TestStore store(file());
    store._init_users();
    // Set after _init_users, which fills in the host name, so that the expected rows do not depend
    // on the machine.
    store.actor_pc = U("ПК-1");

    store.log("settings", U("название"), "settings");
    store.set_actor(app::User{.id = 7, .name = U("Иван")});
    store.log("order_new", U("№ 12"), "order", 12);
    // An empty string passed explicitly clears the computer name, whereas the call above leaves
    // the argument out and keeps ПК-1.
    store.set_actor(std::nullopt, QStringLiteral(""));
    store.log("login");

    const auto rows = store.db.query("SELECT * FROM audit ORDER BY id");
    ASSERT_EQ(rows.size(), 3u);
    struct Expected {
        // Held as Json so that nullptr can match an SQL NULL: no current person here, no entity id
        // given below.
        Json user_id;
        const char* user_name;
        const char* pc;
        const char* action;
        const char* entity;
        Json entity_id;
        const char* text;
    };
    const std::vector<Expected> expected{
        {nullptr, "", "ПК-1", "settings", "settings", nullptr, "название"},
        {7, "Иван", "ПК-1", "order_new", "order", 12, "№ 12"},
        {nullptr, "", "", "login", "", nullptr, ""},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const app::Row& r = rows[i];
        EXPECT_EQ(r["ts"], "2026-03-05 14:07:09");  // seconds, fractions dropped
        EXPECT_EQ(r["user_id"], expected[i].user_id);
        EXPECT_EQ(r.text("user_name"), U(expected[i].user_name));
        EXPECT_EQ(r.text("pc"), U(expected[i].pc));
        EXPECT_EQ(r.text("action"), U(expected[i].action));
        EXPECT_EQ(r.text("entity"), U(expected[i].entity));
        EXPECT_EQ(r["entity_id"], expected[i].entity_id);
        EXPECT_EQ(r.text("text"), U(expected[i].text));
    }
}

TEST_F(UsersTest, JournalRowGoesWithARolledBackChange) {
    TestStore store(file());
    store._init_users();
    {
        // The journal row is written inside the caller's open transaction, so it disappears with
        // the change it describes. The second block logs again but commits, which leaves exactly
        // one row.
        app::Transaction tx(store.db);
        store.db.execute("INSERT INTO users(name) VALUES ('Пётр')");
        store.log("users", U("добавлен «Пётр»"), "users");
    }
    EXPECT_EQ(store.db.scalar("SELECT COUNT(*) FROM audit").get<int>(), 0);
    {
        app::Transaction tx(store.db);
        store.log("users", U("добавлен «Пётр»"), "users");
        tx.commit();
    }
    EXPECT_EQ(store.db.scalar("SELECT COUNT(*) FROM audit").get<int>(), 1);
}

TEST_F(UsersTest, CurrentPerson) {
    TestStore store(file());
    store.actor_pc = "main";
    EXPECT_EQ(store.actor_name(), "");

    // Raised by hand before each set_actor, so the later false proves that the call cleared it,
    // both for a new person and for none.
    store._payroll_owner = true;
    store.set_actor(app::User{.id = 3, .name = U("Ольга")});
    EXPECT_EQ(store.actor_name(), U("Ольга"));
    EXPECT_EQ(store.actor_pc, "main");  // no computer given: kept
    EXPECT_FALSE(store._payroll_owner);

    store._payroll_owner = true;
    store.set_actor(std::nullopt, QString("desk-2"));
    EXPECT_EQ(store.actor_name(), "");
    EXPECT_EQ(store.actor_pc, "desk-2");
    EXPECT_FALSE(store._payroll_owner);
}

// A set drops repeated keys, so ten entries with one duplicate would give a size of 9 and fail the
// comparison. Looking up a key without a title must give a result that tests false, and the loop
// prints the key concerned on failure.
TEST(UsersTables, KeysAreUniqueAndTitlesAsShown) {
    std::set<QStringView> actions;
    for (const auto& a : app::ACTIONS) actions.insert(a.key);
    EXPECT_EQ(actions.size(), app::ACTIONS.size());
    std::set<QStringView> settings;
    for (const auto& s : app::SETTING_TITLES) settings.insert(s.key);
    EXPECT_EQ(settings.size(), app::SETTING_TITLES.size());

    EXPECT_EQ(app::title_of(app::ACTIONS, u"order_reopen"), QStringView(u"Наряд снова в работе"));
    EXPECT_EQ(app::title_of(app::ACTIONS, u"catalog"), QStringView(u"Справочник работ"));
    EXPECT_EQ(app::title_of(app::SETTING_TITLES, u"phone2"), QStringView(u"телефоны"));
    EXPECT_EQ(app::title_of(app::SETTING_TITLES, u"kkt_vat"), QStringView(u"НДС в чеках"));
    // The counter and service flags are not journalled under a title of their own.
    for (const char16_t* key :
         {u"next_number", u"parts_pay_basis", u"import_dir", u"setup_done", u"help_offer_closed"})
        EXPECT_FALSE(app::title_of(app::SETTING_TITLES, key)) << QString::fromUtf16(key).toStdString();
}

}  // namespace
