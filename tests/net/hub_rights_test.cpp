// Who may ask the main PC's store for what, on a real store with accounts and rights.
#include "app/net/hub_rights.h"

#include "app/net/op_table.h"
#include "app/store/storage.h"
#include "tests/net/accounts_support.h"
#include "tests/store_support.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

using app::Json;
using app::Order;
using app::User;
using app::rights::StoreCall;
using namespace app::net;

namespace {

// The last field of StoreCall tells a plain call from a report: false here, true in report().
// Admission depends on it as well as on the name, so an accountant passes with
// report("build_report") but is refused with call("build_report").
StoreCall call(const char* name, std::vector<app::rights::CallValue> args = {},
               std::map<QString, app::rights::CallValue> kwargs = {}) {
    return StoreCall{QString::fromUtf8(name), std::move(args), std::move(kwargs), false};
}
StoreCall report(const char* name) { return StoreCall{QString::fromUtf8(name), {}, {}, true}; }

// GoogleTest builds a new fixture for each test, so accounts, passwords and orders don't carry
// over. Logins start off, and accounts() turns them on, so whether a check comes before or after
// that call is part of what it tests. st points at what t.open() returned and must not be deleted
// here.
class HubRightsTest : public ::testing::Test {
protected:
    TempStore t;
    app::Storage* st = nullptr;
    User owner_account, employee, clerk, accountant, auditor;

    void SetUp() override { st = &t.open(); owner_account = st->owner_user(); }

    // Inserts the row with SQL and reads it back through the store, so the tests get a User as the
    // store builds it. The result is a copy: a later UPDATE of the row leaves it as it was, which
    // some tests rely on. A null password stores an empty pw, and such an account does not turn
    // logins on.
    User add(const char* name, const char* rights, const char* password = "пароль") {
        st->db.execute("INSERT INTO users(name, role, pw, active, created, rights) VALUES (?, 'staff', ?, 1, '', ?)",
                       {U(name), password ? cheap_hash(U(password)) : QStringLiteral(""), U(rights)});
        // Takes the highest id for the new row, so no other user may be inserted between these two
        // statements.
        const long long id = st->db.scalar("SELECT MAX(id) FROM users").get<long long>();
        return *st->user(id);
    }
    // Sets the password of owner mode. It does not turn logins on by itself; accounts_on() stays
    // false until an employee has a password too.
    void set_owner_password() { st->_sec_set({{QStringLiteral("_owner"), cheap_hash(U("хозяин"))}}); }
    // Logins by accounts on: an owner password and employees with passwords.
    void accounts() {
        set_owner_password();
        employee = add("Иван", "pay,discount,reopen,stock");
        clerk = add("Пётр", "");
        accountant = add("Анна", "accountant");
        auditor = add("Ольга", "journal,pay,discount,reopen,stock");
        // A failed ASSERT leaves just this helper, not the test that called it, so the first
        // failure to look at is the one reported here.
        ASSERT_TRUE(st->accounts_on());
    }
    // Turns the outcome into text to compare: "" means admitted, anything else is the message of
    // the PermissionError. The owner flag is separate from the user, so a clerk can be tried in
    // owner mode.
    QString admit(const std::optional<User>& user, bool owner, const StoreCall& c) {
        return refusal<app::PermissionError>([&] { admit_call(*st, user, owner, c); });
    }
    long long saved_order(const char* status = "open") {
        Order o;
        o.client = U("Клиент");
        o.date = QStringLiteral("05.03.2026");
        long long id = st->save_order(o);
        // The status is held both in a column and inside the JSON of data, so both are changed
        // together. With one left out, a reader of the other would still find the order open.
        if (QString::fromUtf8(status) == u"closed")
            st->db.execute("UPDATE orders SET status='closed', data=json_set(data, '$.status', 'closed') WHERE id=?",
                           {id});
        return id;
    }
};

TEST_F(HubRightsTest, BeforeLoginOnlyTheLoginScreensNamesPass) {
    accounts();
    for (const char* name : {"users", "accounts_on", "owner_password_set"})
        EXPECT_EQ(admit(std::nullopt, false, call(name)), "") << name;
    // check_owner is refused as well: with logins on, owner mode cannot be asked for before an
    // account has logged in.
    for (const char* name : {"check_owner", "list_orders", "save_settings"})
        EXPECT_EQ(admit(std::nullopt, false, call(name)), LOGIN_FIRST) << name;
    EXPECT_EQ(admit(std::nullopt, false, report("build_report")), LOGIN_FIRST);
}

TEST_F(HubRightsTest, EveryOwnerOnlyNameNeedsOwnerModeOnceAPasswordIsSet) {
    // Without a password the employee keeps logins off, so a session without a user gets this far too.
    employee = add("Иван", "pay,discount,reopen,stock,delete,journal,reports", nullptr);
    // Walks the set itself, so a name added to OWNER is covered without touching the test.
    for (std::string_view name : names_in(OWNER)) {
        // The string_view need not end in a zero, and call() takes a C string, hence the
        // std::string. call() copies the text, so the temporary may die with the statement.
        const StoreCall c = call(std::string(name).c_str());
        EXPECT_EQ(admit(employee, false, c), "") << name << ": no owner password, open to everybody";
        EXPECT_EQ(admit(std::nullopt, false, c), "") << name;
    }
    set_owner_password();
    for (std::string_view name : names_in(OWNER)) {
        const StoreCall c = call(std::string(name).c_str());
        // The employee holds delete, journal and reports and is still refused: for these names the
        // owner flag decides, not the rights.
        EXPECT_EQ(admit(employee, false, c), OWNER_ONLY) << name;
        EXPECT_EQ(admit(std::nullopt, false, c), OWNER_ONLY) << name;
        EXPECT_EQ(admit(employee, true, c), "") << name << " in owner mode";
        EXPECT_EQ(admit(owner_account, true, c), "") << name;
    }
}

TEST_F(HubRightsTest, AnEmployeeWithoutTheRightGetsTheRefusalNamingIt) {
    accounts();
    const long long id = saved_order();
    EXPECT_EQ(admit(clerk, false, call("delete_order", {Json(id)})),
              U("Нет права «Удаление нарядов и позиций склада». Его даёт владелец: «Настройки → Учётные записи», "
                "кнопка прав у сотрудника."));
    EXPECT_EQ(admit(clerk, false, call("supplier_history", {Json("ООО Детали")})),
              U("Нет права «Принимать оплату и пробивать чеки», «Склад: приход, списание, инвентаризация, карточки». "
                "Его даёт владелец: «Настройки → Учётные записи», кнопка прав у сотрудника."));
    // The right needed depends on the order sent, not just on the method's name. With a payment of
    // 100 added, the employee passes through "pay" and the clerk is refused. paid is never saved,
    // so loading the order again below gives it without the payment.
    Order paid = st->load_order(id);
    paid.payments.push_back(pay("05.03.2026", "100"));
    EXPECT_EQ(admit(employee, false, call("save_order", {paid})), "");
    EXPECT_NE(admit(clerk, false, call("save_order", {paid})), "");
    EXPECT_EQ(admit(clerk, false, call("save_order", {st->load_order(id)})), "") << "nothing paid, nothing needed";
    // Owner mode asks for no right.
    EXPECT_EQ(admit(clerk, true, call("delete_order", {Json(id)})), "");
}

TEST_F(HubRightsTest, AnAccountantSeesOnlyPersonalReportsVariantsAndItsOwnAccount) {
    accounts();
    EXPECT_TRUE(reads_own_account(accountant, call("user", {Json(*accountant.id)})));
    EXPECT_FALSE(reads_own_account(accountant, call("user", {Json(*employee.id)})));
    // Only a single positional id counts as reading one's own account. The right id passed by
    // name, or beside an extra named argument, does not.
    EXPECT_FALSE(reads_own_account(accountant, call("user", {}, {{QStringLiteral("user_id"), Json(*accountant.id)}})));
    EXPECT_FALSE(reads_own_account(accountant, call("user", {Json(*accountant.id)}, {{QStringLiteral("x"), Json(1)}})));

    EXPECT_EQ(admit(accountant, false, report("build_report")), "");
    EXPECT_EQ(admit(accountant, false, report("builder_catalog")), "");
    EXPECT_EQ(admit(accountant, false, call("save_report_variant", {Json("Мой"), Json::object()})), "");
    EXPECT_EQ(admit(accountant, false, call("delete_report_variant", {Json(1)})), "");
    // Near misses of what was admitted above: another user's id, a report outside the accountant's
    // set, and two admitted names sent in the wrong form, a report as a call and a call as a
    // report.
    for (const StoreCall& c : {call("list_orders"), call("user", {Json(*employee.id)}), report("cash"),
                               call("build_report"), report("save_report_variant")})
        EXPECT_EQ(admit(accountant, false, c), ONLY_PERSONAL) << c.name.toStdString();
}

TEST_F(HubRightsTest, ASwitchedOffAccountLosesItsLoginAtTheNextCall) {
    accounts();
    std::optional<User> user = owner_account;
    bool owner = true;
    st->db.execute("UPDATE users SET role='staff' WHERE id=?", {*owner_account.id});
    // The braces carry references to the session's user and owner flag, so refresh_account changes
    // both variables in place from the current row.
    refresh_account(*st, {user, owner});
    EXPECT_FALSE(owner) << "the owner role was taken away";
    ASSERT_TRUE(user);
    EXPECT_EQ(user->role, "staff");

    user = employee;
    st->db.execute("UPDATE users SET active=0 WHERE id=?", {*employee.id});
    // The refusal is thrown, yet the session is emptied too: user has no value afterwards, so the
    // next call meets LOGIN_FIRST instead of running under the old account.
    EXPECT_EQ(refusal<app::PermissionError>([&] { refresh_account(*st, {user, owner}); }), ACCOUNT_OFF);
    EXPECT_FALSE(user);
    EXPECT_FALSE(owner);
    EXPECT_EQ(admit(user, owner, call("list_orders")), LOGIN_FIRST);

    // Changed rights count from the next call on.
    user = clerk;
    st->db.execute("UPDATE users SET rights='delete' WHERE id=?", {*clerk.id});
    refresh_account(*st, {user, owner});
    EXPECT_TRUE(user->can(QStringLiteral("delete")));
}

TEST_F(HubRightsTest, ReportsAndCallsAreAdmittedByTheirOwnSets) {
    // An unknown report is refused with its bare name, an unknown call with NOT_FROM_WORKPLACE
    // before the name.
    EXPECT_EQ(admit(std::nullopt, false, report("list_orders")), "list_orders");
    EXPECT_EQ(admit(std::nullopt, false, call("payroll")), NOT_FROM_WORKPLACE + "payroll");
    EXPECT_EQ(admit(std::nullopt, false, call("_write_order")), NOT_FROM_WORKPLACE + "_write_order");
    EXPECT_EQ(admit(std::nullopt, false, report("cash")), "") << "no owner password, no user: the owner";
    accounts();
    EXPECT_EQ(admit(employee, false, report("cash")), GENERAL_REPORTS);
    EXPECT_EQ(admit(employee, true, report("cash")), "");
    for (const User& u : {employee, clerk, auditor}) EXPECT_EQ(admit(u, false, report("build_report")), "");
}

TEST_F(HubRightsTest, TheJournalIsTheOwnersOnceAPasswordIsSet) {
    auditor = add("Ольга", "journal");
    EXPECT_EQ(admit(auditor, false, call("audit")), "");
    set_owner_password();
    // The "journal" right was enough a moment ago. Once the owner password exists it no longer is,
    // and the owner flag is needed.
    EXPECT_EQ(admit(auditor, false, call("audit")), JOURNAL_OWNER);
    EXPECT_EQ(admit(auditor, false, call("audit_users")), JOURNAL_OWNER);
    EXPECT_EQ(admit(auditor, true, call("audit")), "");
}

TEST_F(HubRightsTest, WithoutLoginsTheDefaultRightsAreEveryonesAndTheRestTheOwners) {
    // No employee is added, so logins stay off although the password is set. With no user, taking
    // a payment is still allowed, while deleting an order needs owner mode.
    set_owner_password();
    ASSERT_FALSE(st->accounts_on());
    const long long id = saved_order();
    EXPECT_EQ(admit(std::nullopt, false, call("delete_order", {Json(id)})), OWNER_ONLY);
    Order paid = st->load_order(id);
    paid.payments.push_back(pay("05.03.2026", "100"));
    EXPECT_EQ(admit(std::nullopt, false, call("save_order", {paid})), "");
}

TEST_F(HubRightsTest, AWorkplaceWritesOnlyCashRegisterRowsIntoTheJournal) {
    accounts();
    EXPECT_EQ(admit(employee, false, call("log_now", {Json("fiscal"), Json("чек 12")})), "");
    // The action is found as the first positional argument or under the name "action". If it is
    // given in neither way, the call is refused like a wrong action.
    EXPECT_EQ(admit(employee, false, call("log_now", {}, {{QStringLiteral("action"), Json("fiscal")}})), "");
    EXPECT_EQ(admit(clerk, false, call("log_now", {Json("fiscal")})),
              app::rights::refusal({app::rights::PAY}));
    for (const char* action : {"login", "owner_mode", "order_delete"}) {
        EXPECT_EQ(admit(employee, false, call("log_now", {Json(action)})), JOURNAL_FISCAL_ONLY) << action;
        // Owner mode does not lift this rule, unlike the checks of rights.
        EXPECT_EQ(admit(owner_account, true, call("log_now", {Json(action)})), JOURNAL_FISCAL_ONLY) << action;
    }
    EXPECT_EQ(admit(employee, false, call("log_now")), JOURNAL_FISCAL_ONLY);
}

TEST_F(HubRightsTest, EditLocksNeedAnAccountThatWorksWithOrders) {
    // takes is true for taking a lock and false for asking who holds it.
    auto refused = [&](const std::optional<User>& u, bool takes) {
        return refusal<app::PermissionError>([&] { check_lock_account(*st, u, takes); });
    };
    EXPECT_EQ(refused(std::nullopt, true), "") << "logins off: the session locks without an account";
    accounts();
    EXPECT_EQ(refused(std::nullopt, true), LOGIN_FIRST);
    EXPECT_EQ(refused(std::nullopt, false), "") << "asking for the holder stays open";
    EXPECT_EQ(refused(employee, true), "");
    EXPECT_EQ(refused(accountant, true), NO_ORDER_WORK);
    EXPECT_EQ(refused(accountant, false), NO_ORDER_WORK);
    st->db.execute("UPDATE users SET active=0 WHERE id=?", {*employee.id});
    // employee is still the copy made while the account was active, so this refusal shows that the
    // check reads the row again rather than trusting the User it is given.
    EXPECT_EQ(refused(employee, false), NO_ORDER_WORK);
}

TEST_F(HubRightsTest, OrderWritesStartFromTheStatusTheyExpect) {
    const long long open_id = saved_order("open");
    const long long closed_id = saved_order("closed");
    // Three things must agree: the method, the status in the order sent and the status stored.
    // Closing expects an open order, reopening a closed one.
    auto refused = [&](const char* name, const Order& o) {
        return refusal<app::PermissionError>([&] { check_order_status(*st, name, o); });
    };
    Order open = st->load_order(open_id), closed = st->load_order(closed_id);
    EXPECT_EQ(refused("save_order", open), "");
    EXPECT_EQ(refused("close_order", open), "");
    EXPECT_EQ(refused("reopen_order", open), STATUS_CHANGED);
    EXPECT_EQ(refused("reopen_order", closed), "");
    EXPECT_EQ(refused("close_order", closed), STATUS_CHANGED);
    Order sent = open;
    sent.status = QStringLiteral("closed");
    EXPECT_EQ(refused("save_order", sent), STATUS_CHANGED) << "a plain save never changes the status";

    // A new order has no stored row to compare with, so its own status is checked: the default
    // passes, "closed" does not.
    Order fresh;
    EXPECT_EQ(refused("save_order", fresh), "");
    fresh.status = QStringLiteral("closed");
    EXPECT_EQ(refused("save_order", fresh), STATUS_CHANGED);

    st->delete_order(open_id);
    // A deleted order raises ConflictError, not PermissionError, so the refused helper above does
    // not fit here.
    EXPECT_EQ(refusal<app::ConflictError>([&] { check_order_status(*st, "save_order", open); }), app::ORDER_GONE);
}

TEST(HidePayroll, EveryPackedOrderAtAnyDepthLosesItsPaySnapshot) {
    const Json order = Json::parse(R"({"$c": "Order", "v": {"number": 7, "payroll": {"Иван": "500"}}})");
    Json tree = Json::parse(R"({"result": null, "args": []})");
    // A packed map is a list of [key, value] pairs, so ["$map"][0][1] below is the value of the
    // first pair, the order under key 1.
    tree["result"] = Json::array({order, Json{{"$map", Json::array({Json::array({1, order})})}}});
    tree["args"] = Json::array({order, Json{{"$c", "Other"}, {"v", {{"inner", order}, {"payroll", "keep"}}}}});
    _hide_payroll(tree);
    // payroll is emptied, not removed: the key stays with {} as its value and the order's other
    // fields are untouched.
    const Json hidden = Json::parse(R"({"$c": "Order", "v": {"number": 7, "payroll": {}}})");
    EXPECT_EQ(tree["result"][0], hidden);
    EXPECT_EQ(tree["result"][1]["$map"][0][1], hidden);
    EXPECT_EQ(tree["args"][0], hidden);
    // The walk goes on inside objects of other types: the order within "Other" is stripped while
    // the payroll field beside it stays.
    EXPECT_EQ(tree["args"][1]["v"]["inner"], hidden);
    EXPECT_EQ(tree["args"][1]["v"]["payroll"], "keep") << "only orders carry a pay snapshot";
}

}  // namespace
