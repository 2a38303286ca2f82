/*
 * Covers the user accounts, the journal of actions and the login checks, first on a small store
 * made of two parts and then on a whole store with a pinned clock. Accounts are edited by passing
 * the complete list to save_users, which matches entries by id, switches off employees left out,
 * writes one journal row describing the differences and puts new ids into the caller's list. Login
 * needs an owner password as well as an active employee with a password. The journal shares the
 * transaction of the change it describes, and many checks here depend on that.
 */
#include "app/users/users.h"

#include "app/users/security.h"

#include "app/core/clock.h"
#include "app/core/db.h"
#include "app/core/platform.h"
#include "app/core/errors.h"
#include "app/users/rights.h"
#include "tests/db_support.h"
#include "tests/store_support.h"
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
    // StoreBase is named here although it is not a direct base. C++ allows this only for a virtual
    // base, which the most derived class has to construct itself.
    explicit TestStore(const QString& path) : StoreBase(path) {}
    // Gives an empty object, so the accounts part runs here without any saved settings.
    Json settings() override { return Json::object(); }
};

// Each text is name, type, not-null flag, default and primary-key flag, with the default written
// as in SQL, quotes included. Order counts, because the lists are compared as vectors.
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

// ts and action have no default, so an insert must supply them. user_id and entity_id may be null
// for rows without a person or an object.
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
    // A folder for each test, so no database file is carried over to the next one.
    QTemporaryDir dir;
    QString file() const { return dir.filePath("data.db"); }
};

TEST_F(UsersTest, OpeningCreatesAccountsAndJournalAndIsRepeatSafe) {
    TestStore store(file());
    // Constructing the store does not look up the computer name; _init_users does that, as checked
    // below.
    EXPECT_EQ(store.actor_pc, "");
    store._init_users();
    EXPECT_EQ(table_layout(store.db, "users"), kUsersColumns);
    EXPECT_EQ(table_layout(store.db, "audit"), kAuditColumns);
    // Joins the index to its columns, so one query shows both the table it belongs to and the
    // column it covers.
    const auto index = store.db.query_one(
        "SELECT m.tbl_name, i.name FROM sqlite_master m, pragma_index_info(m.name) i "
        "WHERE m.type='index' AND m.name='audit_ts'");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->at(0).get<std::string>(), "audit");
    EXPECT_EQ(index->at(1).get<std::string>(), "ts");
    EXPECT_EQ(store.actor_pc, app::platform::host_name());
    // When called outside a transaction, _init_users must finish whatever it began, or the next
    // change would join an open one.
    EXPECT_FALSE(store.db.in_transaction());

    // Gives only the name, which works because the other required columns have defaults.
    store.db.execute("INSERT INTO users(name) VALUES ('Пётр')");
    store.log("login");
    // The second run meets existing tables with rows in them and must keep both.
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
    const std::string base =
        "CREATE TABLE users(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
        "role TEXT NOT NULL DEFAULT 'staff', pw TEXT NOT NULL DEFAULT '', active INTEGER NOT NULL DEFAULT 1, "
        "created TEXT NOT NULL DEFAULT ''";
    // SQLite adds a new column at the end of a table. An upgraded file therefore has employee_name
    // before rights, the reverse of a new file, and code reading accounts must go by column name
    // and not by position.
    std::vector<std::string> both_added(kUsersColumns.begin(), kUsersColumns.begin() + 6);
    both_added.push_back("employee_name|TEXT|1|''|0");  // checked first, so it comes first
    both_added.push_back("rights|TEXT|1|'pay,discount,reopen,stock'|0");
    const std::string without_rights = base + ")";
    const std::string without_employee = base + ", rights TEXT NOT NULL DEFAULT 'pay,discount,reopen,stock')";
    // The cases keep pointers from c_str(), so the two strings above must outlive the vector and
    // stay unchanged.
    const std::vector<Case> cases{
        {"neither rights nor employee name", without_rights.c_str(), both_added},
        {"rights only", without_employee.c_str(), kUsersColumns},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir here;
        TestStore store(here.filePath("old.db"));
        store.db.exec_script(c.old_table);
        // A row written before the upgrade shows that old data survives and that the added columns
        // are filled with their defaults.
        store.db.execute("INSERT INTO users(name, role, pw) VALUES ('Анна', 'staff', 'x')");
        store._init_users();
        EXPECT_EQ(table_layout(store.db, "users"), c.expected);
        const auto row = store.db.query_one("SELECT * FROM users");
        ASSERT_TRUE(row);
        EXPECT_EQ(row->text("name"), U("Анна"));
        EXPECT_EQ(row->text("pw"), "x");
        EXPECT_EQ(row->text("rights"), "pay,discount,reopen,stock");
        EXPECT_EQ(row->text("employee_name"), "");
        // Running again must notice that the columns are there, since SQLite refuses to add the
        // same column twice.
        store._init_users();
        EXPECT_EQ(table_layout(store.db, "users"), c.expected);
    }
}

TEST_F(UsersTest, OpeningStepBelongsToTheCallersTransaction) {
    TestStore store(file());
    {
        // The transaction rolls back when tx goes out of scope without a commit. If _init_users
        // committed by itself, the tables would still be there afterwards.
        app::Transaction tx(store.db);
        store._init_users();
        EXPECT_TRUE(store.db.in_transaction());
    }  // not committed: the whole step goes
    // An empty column list is how a table that does not exist shows up here.
    EXPECT_TRUE(store.db.table_columns("users").empty());
    EXPECT_TRUE(store.db.table_columns("audit").empty());
}

TEST_F(UsersTest, JournalRowsNameThePersonAndComputer) {
    // The 870 milliseconds are there on purpose: a stamp that rounded would end in 10 seconds and
    // not in 09.
    app::FixedClock fixed(QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9, 870)));
    // Declared after fixed, so it is destroyed first and the clock it was given is still alive at
    // that time.
    app::ScopedClock pin(fixed);
    TestStore store(file());
    store._init_users();
    // Has to come after _init_users, which sets the computer name itself.
    store.actor_pc = U("ПК-1");

    store.log("settings", U("название"), "settings");
    // Without a second argument the computer name stays. The later call passes an empty one on
    // purpose, and that clears it.
    store.set_actor(app::User{.id = 7, .name = U("Иван")});
    store.log("order_new", U("№ 12"), "order", 12);
    store.set_actor(std::nullopt, QStringLiteral(""));
    store.log("login");

    const auto rows = store.db.query("SELECT * FROM audit ORDER BY id");
    ASSERT_EQ(rows.size(), 3u);
    struct Expected {
        // Json lets one field hold either a number or null, so a missing person is compared as
        // null and not as 0.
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
        app::Transaction tx(store.db);
        store.db.execute("INSERT INTO users(name) VALUES ('Пётр')");
        // log opens no lasting transaction of its own here: its row joins the caller's and
        // disappears with it. That keeps the journal from reporting changes that did not happen.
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

    // Set by hand so that the call below has something to clear. Changing the person must reset
    // this flag, or it would carry over from one person to the next.
    store._payroll_owner = true;
    store.set_actor(app::User{.id = 3, .name = U("Ольга")});
    EXPECT_EQ(store.actor_name(), U("Ольга"));
    EXPECT_EQ(store.actor_pc, "main");  // no computer given: kept
    EXPECT_FALSE(store._payroll_owner);

    store._payroll_owner = true;
    // Clearing the person resets the flag too, and a computer name given here replaces the old
    // one.
    store.set_actor(std::nullopt, QString("desk-2"));
    EXPECT_EQ(store.actor_name(), "");
    EXPECT_EQ(store.actor_pc, "desk-2");
    EXPECT_FALSE(store._payroll_owner);
}

// Titles are looked up by key, so a repeated key would make the answer depend on the order of the
// table. A set as large as the table shows that there is none.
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

// ------------------------------------------------------------------ on a whole store

namespace {

using app::User;

class JournalTest : public PinnedStoreTest {
protected:
    // A journal row with a stamp of its own.
    void row(const char* ts, const char* user, const char* pc, const char* action, const char* text) {
        // Inserts directly and not through log, so that a row can have any stamp, even one earlier
        // than the row before it.
        s.db.execute("INSERT INTO audit(ts, user_name, pc, action, text) VALUES (?,?,?,?,?)",
                     {ts, user, pc, action, text});
    }
    // Keeps the order of the rows, so comparing the ids checks the sorting as well as the
    // filtering.
    std::vector<long long> ids(const std::vector<app::AuditRow>& rows) {
        std::vector<long long> out;
        for (const auto& r : rows) out.push_back(r.id);
        return out;
    }
};

TEST_F(JournalTest, LogNowCommitsOnItsOwn) {
    s.log_now("fiscal", U("чек на 1 500 ₽"), "order", 4);
    EXPECT_FALSE(s.db.in_transaction());
    // A second connection sees committed rows only, which makes this a real check that log_now did
    // not leave its row pending.
    app::Db other(t.file());
    EXPECT_EQ(other.scalar("SELECT COUNT(*) FROM audit WHERE action='fiscal'").get<int>(), 1);

    // A failing change after it takes nothing of it back.
    EXPECT_ANY_THROW({
        app::Transaction tx(s.db);
        s.log("order_new");
        s.db.execute("INSERT INTO no_such_table VALUES (1)");
        tx.commit();
    });
    // The order_new row went back with the failed insert, while the fiscal row had been committed
    // earlier and stays.
    EXPECT_EQ(journal_rows(s), std::vector<std::string>{"fiscal|чек на 1 500 ₽"});
}

TEST_F(JournalTest, ReadBackByDaysPersonAndText) {
    // The numbers at the ends of these lines are the ids the rows will get, so the journal must be
    // empty at this point.
    row("2026-03-04 23:59:59", "", "desk", "order_new", "№ 1");                    // 1
    row("2026-03-05 00:00:00", "Анна", "desk", "pay", "1 500 ₽");  // 2
    row("2026-03-05 12:00:00", "Bob", "kassa", "fiscal", "Чек");                   // 3
    row("2026-03-05 23:59:59", "", "", "strange_key", "");                         // 4
    row("2026-03-06 00:00:00", "Bob", "desk", "order_edit", "№ 2");                // 5
    row("2026-03-04 08:00:00", "Bob", "desk", "order_close", "№ 3");               // 6: clock set back

    const QDate d4(2026, 3, 4), d5(2026, 3, 5), d6(2026, 3, 6);
    struct Case {
        const char* name;
        QDate first, last;
        // nullopt means everybody, while an empty text selects the rows written without a person.
        std::optional<QString> user;
        QString query;
        int limit;
        std::vector<long long> ids;
    };
    // Both days are included in full, and the newest id comes first even if its stamp is earlier.
    // The query is matched against title, text, person and computer, with text and person joined
    // by a blank. The limit comes before the person filter: of six rows the newest three are 6, 5
    // and 4, and only 4 has no person, so row 1 is not found although it would match.
    const std::vector<Case> cases{
        {"one day, midnight to midnight", d5, d5, std::nullopt, "", 5000, {4, 3, 2}},
        {"by id, not by stamp", d4, d6, std::nullopt, "", 5000, {6, 5, 4, 3, 2, 1}},
        {"last before first", d6, d5, std::nullopt, "", 5000, {}},
        {"one person", d4, d6, QString("Bob"), "", 5000, {6, 5, 3}},
        {"the rows without a person", d4, d6, QString(""), "", 5000, {4, 1}},
        {"person compared exactly", d4, d6, QString("bob"), "", 5000, {}},
        {"text in any case, trimmed", d4, d6, std::nullopt, U("  ЧЕК "), 5000, {3}},
        {"title is searched", d4, d6, std::nullopt, U("изменение"), 5000, {5}},
        {"across the blank between fields", d4, d6, std::nullopt, U("500 ₽ анна"), 5000, {2}},
        {"computer is searched", d4, d6, std::nullopt, "KASSA", 5000, {3}},
        {"a key without title is its own title", d4, d6, std::nullopt, "strange_", 5000, {4}},
        {"limit before the filters", d4, d6, QString(""), "", 3, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(s.audit(c.first, c.last, c.user, c.query, c.limit)), c.ids);
    }
    const auto rows = s.audit(d5, d5, QString("Bob"));
    ASSERT_EQ(rows.size(), 1u);
    // The title is looked up from the action key and is not stored in the row. The entity is empty
    // because the helper does not set it.
    EXPECT_EQ(rows[0], (app::AuditRow{3, "2026-03-05 12:00:00", "Bob", "kassa", "fiscal", U("Касса"), "", std::nullopt,
                                      U("Чек")}));
    // Each person appears once, in byte order, and the empty name stands for rows without a
    // person.
    EXPECT_EQ(s.audit_users(), (std::vector<QString>{"", "Bob", U("Анна")}));
}

// ------------------------------------------------------------------ accounts

User staff(const char* name, std::set<QString> rights = {"pay"}, bool active = true, const char* employee = "") {
    // The id stays empty, which makes save_users treat the entry as a new employee.
    User u;
    u.name = U(name);
    u.rights = std::move(rights);
    u.active = active;
    u.employee_name = U(employee);
    return u;
}

class AccountsTest : public PinnedStoreTest {
protected:
    std::vector<std::string> names(const std::vector<User>& users) {
        std::vector<std::string> out;
        // Marks switched-off accounts, so one list shows the order and the state together.
        for (const auto& u : users) out.push_back(u.name.toStdString() + (u.active ? "" : " (off)"));
        return out;
    }
    std::string last_users_row() {
        const auto r = s.db.query_one("SELECT text FROM audit WHERE action='users' ORDER BY id DESC LIMIT 1");
        return r ? r->text("text").toStdString() : "<none>";
    }
    int users_rows() { return s.db.scalar("SELECT COUNT(*) FROM audit WHERE action='users'").get<int>(); }
};

TEST_F(AccountsTest, OwnerIsMadeOnceAndListedFirst) {
    // Reading the owner creates the account if it is missing, so this call writes to the database
    // the first time.
    const User owner = s.owner_user();
    EXPECT_EQ(owner.name, U("Владелец"));
    EXPECT_TRUE(owner.is_owner());
    EXPECT_TRUE(owner.active);
    EXPECT_FALSE(owner.has_password);
    EXPECT_EQ(owner.rights, app::rights::DEFAULT());
    EXPECT_EQ(owner.role_title(), U("Владелец"));
    EXPECT_EQ(s.db.scalar("SELECT created FROM users").get<std::string>(), "2026-03-05 14:07:09");
    // The second call must find the stored account and not add another, as the count below
    // confirms.
    EXPECT_EQ(s.owner_user(), owner);
    EXPECT_EQ(s.db.scalar("SELECT COUNT(*) FROM users").get<int>(), 1);

    std::vector<app::StaffEntry> list{{staff("анна"), std::nullopt}, {staff("Борис"), std::nullopt},
                                      {staff("Zed"), std::nullopt},  {staff("Anna", {}, false), std::nullopt},
                                      {staff("Ёлка"), std::nullopt}};
    s.save_users("Хозяин", list);
    // Byte order of UTF-8: capitals before small letters, Latin before Cyrillic.
    EXPECT_EQ(names(s.users()), (std::vector<std::string>{"Хозяин", "Zed", "Ёлка", "Борис", "анна"}));
    // Asking for switched-off accounts as well puts them in their place by name, not at the end.
    // The owner stays first whatever the name.
    EXPECT_EQ(names(s.users(true)), (std::vector<std::string>{"Хозяин", "Anna (off)", "Zed", "Ёлка", "Борис", "анна"}));
    // The id is available because save_users filled it into the caller's list.
    EXPECT_EQ(s.user(*list[3].first.id)->active, false);
    EXPECT_FALSE(s.user(999));
}

TEST_F(AccountsTest, RecordQueries) {
    User owner;
    owner.role = "owner";
    owner.rights = {"accountant"};
    // The accountant right does not turn an owner into an accountant. An owner can do anything,
    // even under a key that does not exist, so the stored rights are not consulted.
    EXPECT_FALSE(owner.is_accountant());
    EXPECT_TRUE(owner.can("delete"));
    EXPECT_TRUE(owner.can("anything"));
    const User clerk = staff("Бух", {"accountant"});
    EXPECT_TRUE(clerk.is_accountant());
    EXPECT_FALSE(clerk.can("pay"));
    EXPECT_TRUE(staff("Кассир", {"pay"}).can("pay"));
    EXPECT_EQ(clerk.role_title(), U("Сотрудник"));
    User odd;
    odd.role = "guest";
    // An unknown role shows its own key as the title and does not fail.
    EXPECT_EQ(odd.role_title(), "guest");
}

TEST_F(AccountsTest, LoginByAccountsAndPasswordChecks) {
    // The second part of an entry is a new password, and nullopt leaves the stored one alone. An
    // account added without one cannot log in.
    std::vector<app::StaffEntry> list{{staff("Анна"), QString("anna-pw")},
                                      {staff("Пётр"), std::nullopt},
                                      {staff("Ольга", {"pay"}, false), QString("olga-pw")}};
    s.save_users("", list);
    const long long anna = *list[0].first.id, petr = *list[1].first.id, olga = *list[2].first.id;
    const long long owner = *s.owner_user().id;
    EXPECT_TRUE(s.user(anna)->has_password);
    EXPECT_FALSE(s.user(petr)->has_password);
    // The temporary string lives until the end of the statement and QString copies the characters,
    // so the pointer from c_str() is used in time.
    const QString hash = s.db.scalar("SELECT pw FROM users WHERE id=?", {anna}).get<std::string>().c_str();
    EXPECT_TRUE(hash.startsWith("pbkdf2$600000$"));

    // Анна already has a password, but without an owner password login stays off, because
    // otherwise nobody could log in as the owner.
    EXPECT_FALSE(s.accounts_on());  // no owner password yet
    EXPECT_FALSE(s.check_user(owner, ""));
    const QString code = s.set_owner_password(U("хозяин"));
    EXPECT_TRUE(s.accounts_on());

    struct Case {
        const char* name;
        long long id;
        QString password;
        bool ok;
    };
    const std::vector<Case> cases{
        {"employee", anna, "anna-pw", true},
        {"employee, wrong password", anna, "anna-PW", false},
        {"employee without a password", petr, "", false},
        {"switched off", olga, "olga-pw", false},
        {"no such account", 999, "anna-pw", false},
        {"owner password", owner, U("хозяин"), true},
        {"owner recovery code", owner, code.toLower(), true},
        {"owner, wrong", owner, "anna-pw", false},
    };
    // The owner's id is checked through the owner password and so accepts the recovery code too.
    // An employee without a password is refused even when nothing is typed.
    for (const Case& c : cases) EXPECT_EQ(s.check_user(c.id, c.password), c.ok) << c.name;

    // Only employees without a password: login stays off.
    list = {{list[1].first, std::nullopt}};
    // Анна is missing from this list and is switched off by that. Пётр remains without a password,
    // so no employee could log in although the owner password is still set.
    s.save_users("", list);
    EXPECT_FALSE(s.accounts_on());
}

TEST_F(AccountsTest, NamesTakenIgnoreCaseAndSpacing) {
    std::vector<app::StaffEntry> list{{staff("Анна  Петрова"), std::nullopt}, {staff("Off", {}, false), std::nullopt}};
    s.save_users("Хозяин", list);
    const long long anna = *list[0].first.id;
    // Names are compared with case ignored, outer blanks removed and inner runs of blanks or tabs
    // treated as one, so this matches the name saved with two spaces.
    EXPECT_TRUE(s.name_taken(U(" анна\tпетрова "), std::nullopt));
    EXPECT_TRUE(s.name_taken(U("АННА ПЕТРОВА"), std::nullopt));
    // The second argument leaves out the account being edited, which would otherwise clash with
    // its own name.
    EXPECT_FALSE(s.name_taken(U("анна петрова"), anna));
    EXPECT_FALSE(s.name_taken(U("анна"), std::nullopt));
    // A switched-off account does not hold its name, so a new employee may use it.
    EXPECT_FALSE(s.name_taken("off", std::nullopt));  // switched off
    EXPECT_TRUE(s.name_taken(U("хозяин"), std::nullopt));
}

TEST_F(AccountsTest, SaveJournalsWhatChanged) {
    std::vector<app::StaffEntry> list{{staff("Анна", {"pay", "discount"}), std::nullopt},
                                      {staff("Борис", {}), std::nullopt},
                                      {staff("   "), std::nullopt}};
    // The owner's name is trimmed before it is stored and journalled.
    s.save_users("  Хозяин ", list);
    EXPECT_EQ(last_users_row(),
              "владелец: «Хозяин»; добавлен «Анна», права: оплата, скидки; добавлен «Борис», права: только наряды");
    EXPECT_FALSE(list[2].first.id);  // blank names are not added
    // The owner and two employees: the blank entry left no row behind.
    EXPECT_EQ(s.db.scalar("SELECT COUNT(*) FROM users").get<int>(), 3);

    // The same list again: nothing to journal.
    s.save_users(U("Хозяин"), list);
    // Still one row, as an unchanged list writes nothing. The entries now have ids, so they are
    // recognised and not added again.
    EXPECT_EQ(users_rows(), 1);

    // The copies keep their ids, and that is how a changed name is seen as a renaming and not as a
    // new employee.
    User anna = list[0].first, boris = list[1].first;
    // Compared with pay and discount, this adds reports and drops discount. The journal names the
    // difference and does not repeat pay.
    anna.rights = {"pay", "reports"};
    anna.employee_name = U(" Анна П. ");
    boris.name = U("Борис Н.");
    list = {{anna, QString("new-pw")}, {boris, std::nullopt}};
    s.save_users(U("Хозяин"), list);
    EXPECT_EQ(last_users_row(),
              "права «Анна»: + отчёты, − скидки; новый пароль у «Анна»; имя в расчётах «Анна»: «Анна П.»; "
              "«Борис» → «Борис Н.»");
    EXPECT_EQ(s.user(*anna.id)->employee_name, U("Анна П."));

    // Switched off with a new name: only the switch is written; left out: switched off.
    boris.name = U("Борис Николаевич");
    boris.active = false;
    list = {{boris, std::nullopt}};
    // The blank owner name falls back to the default, which is itself a change and is journalled
    // first. Анна is not in the list and is therefore switched off.
    s.save_users("", list);
    EXPECT_EQ(last_users_row(), "владелец: «Владелец»; «Борис Николаевич» выключен; «Анна» выключен");
    EXPECT_EQ(names(s.users()), std::vector<std::string>{"Владелец"});

    // Switched on again; a blank name for a stored account switches it off.
    boris.active = true;
    // Анна is already off, so her blank name changes nothing and the row below speaks only of the
    // other account.
    anna.name = " ";
    list = {{boris, std::nullopt}, {anna, std::nullopt}};
    s.save_users(U("Владелец"), list);
    EXPECT_EQ(last_users_row(), "«Борис Николаевич» включён");
    boris.name = "";
    list = {{boris, std::nullopt}};
    s.save_users(U("Владелец"), list);
    // The entry had a blank name, so the journal takes the name from the stored account.
    EXPECT_EQ(last_users_row(), "«Борис Николаевич» выключен");
    // The owner is never switched off.
    std::vector<app::StaffEntry> none;
    s.save_users(U("Владелец"), none);
    EXPECT_EQ(names(s.users()), std::vector<std::string>{"Владелец"});
}

TEST_F(AccountsTest, EachActiveEmployeeNeedsAnIdentityOfTheirOwn) {
    struct Case {
        const char* name;
        // Not const, because save_users writes new ids into the entries.
        std::vector<app::StaffEntry> list;
        bool refused;
    };
    // An employee is identified by the employee name or, if that is blank, by the account name,
    // compared without regard to case and outer spaces. Switched-off accounts do not count.
    // Folding turns ẞ into ss, so "STRAẞE" and "Strasse" are the same, which lowering the letters
    // alone would miss.
    std::vector<Case> cases{
        {"employee names differing in case and spaces",
         {{staff("Анна", {}, true, "Иванова"), std::nullopt}, {staff("Аня", {}, true, " иванова "), std::nullopt}},
         true},
        {"one of them switched off",
         {{staff("Анна", {}, true, "Иванова"), std::nullopt}, {staff("Аня", {}, false, "иванова"), std::nullopt}},
         false},
        {"employee name equal to another's account name",
         {{staff("Борис"), std::nullopt}, {staff("Боря", {}, true, "БОРИС"), std::nullopt}},
         true},
        {"full case folding", {{staff("Strasse"), std::nullopt}, {staff("STRAẞE"), std::nullopt}}, true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A store for each case, so accounts saved by one case cannot clash with those of the
        // next.
        TempStore fresh;
        app::Storage& st = fresh.open();
        if (c.refused) {
            try {
                st.save_users("", c.list);
                ADD_FAILURE() << "saved";
            } catch (const app::ValueError& e) {
                EXPECT_EQ(e.message(),
                          U("Для личных отчётов у каждой учётной записи должно быть своё имя сотрудника."));
            }
            // Zero and not one: the refusal leaves not even an owner row behind.
            EXPECT_EQ(st.db.scalar("SELECT COUNT(*) FROM users").get<int>(), 0);
            EXPECT_FALSE(c.list[0].first.id);
        } else {
            st.save_users("", c.list);
            EXPECT_TRUE(c.list[1].first.id);
        }
    }
}

TEST_F(AccountsTest, AFailedSaveLeavesTheListAsItWasAndARetryAddsTheEmployee) {
    // Makes the owner beforehand, so the count after the failed save is one and any other row
    // would stand out.
    s.owner_user();
    std::vector<app::StaffEntry> list{{staff("Анна"), std::nullopt}, {staff("Борис"), std::nullopt}};
    s.db.exec_script("CREATE TRIGGER fail_journal BEFORE INSERT ON audit BEGIN SELECT RAISE(ABORT, 'disk'); END");
    EXPECT_ANY_THROW(s.save_users("", list));
    // Ids may reach the caller's list only after the save has succeeded. If they stayed after a
    // rollback, the retry would name accounts that do not exist and be refused with ConflictError.
    EXPECT_FALSE(list[0].first.id);
    EXPECT_FALSE(list[1].first.id);
    EXPECT_EQ(s.db.scalar("SELECT COUNT(*) FROM users").get<int>(), 1);

    s.db.exec_script("DROP TRIGGER fail_journal");
    // Uses the very same list again, and as its ids are still empty, both employees are added.
    s.save_users("", list);
    ASSERT_TRUE(list[0].first.id && list[1].first.id);
    EXPECT_EQ(names(s.users()), (std::vector<std::string>{"Владелец", "Анна", "Борис"}));

    // An id that names no employee (gone, or the owner's) is refused, not skipped.
    User ghost = staff("Призрак");
    ghost.id = 999;
    User owner_as_staff = staff("Хозяин");
    // The owner's id exists in the table but does not belong to an employee, so it must be refused
    // just like an unknown one.
    owner_as_staff.id = s.owner_user().id;
    for (const User& bad : {ghost, owner_as_staff}) {
        // Two good entries stand before the bad one, which shows that the whole list is refused
        // and not applied up to the error.
        std::vector<app::StaffEntry> with_bad{list[0], list[1], {bad, std::nullopt}};
        EXPECT_THROW(s.save_users("", with_bad), app::ConflictError) << bad.name.toStdString();
        EXPECT_EQ(names(s.users()), (std::vector<std::string>{"Владелец", "Анна", "Борис"}));
    }
}

}  // namespace
