// The hub's operations on a real store with accounts and rights, request by
// request through Hub::handle (the checks of the transport are the hub's own tests).
#include "app/net/hub.h"

#include "app/core/clock.h"
#include "app/net/hub_rights.h"
#include "app/net/op_table.h"
#include "app/net/wire_types.h"
#include "app/store/order_locks.h"
#include "app/store/storage.h"
#include "tests/net/accounts_support.h"
#include "tests/store_support.h"
#include "tests/test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

using app::Json;
using app::Order;
using namespace app::net;

namespace {

// Handed to Hub::open in SetUp. The requests below go straight into Hub::handle and carry a
// session token instead of this key.
const QString kKey = QStringLiteral("ABCD-EFGH-JKLM-NPQR-STUV");
const QString kIp = QStringLiteral("127.0.0.1");

std::string s(const QString& q) { return q.toStdString(); }

// Every test gets its own store file and a hub opened on it. Members are destroyed in reverse
// order, so the hub goes before the store file and the pinned clock it works with.
class HubOpsTest : public ::testing::Test {
protected:
    // Must stay declared before pinned, which takes a reference to it. Tests move the time with
    // advance_seconds, so lease and lockout periods pass without waiting.
    app::FixedClock time{QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9))};
    app::ScopedClock pinned{time};
    TempStore t;
    std::shared_ptr<Hub> hub;
    long long owner_id = 0, employee_id = 0, clerk_id = 0, accountant_id = 0;
    int request_no = 0;

    // The store is opened once directly to learn the owner's id, then closed, so that the hub is
    // the one holding the file. Port 0 lets the system choose a free port, so parallel runs do not
    // collide.
    void SetUp() override {
        app::Storage& st = t.open();
        owner_id = *st.owner_user().id;
        t.store.reset();
        HubOptions options;
        options.port = 0;
        options.address = QStringLiteral("127.0.0.1");
        hub = Hub::open(t.file(), kKey, options);
    }
    // The hub is still null if SetUp threw before Hub::open returned.
    void TearDown() override {
        if (hub) hub->stop();
    }
    // The hub's own store, reached past Hub::handle: what a test does through it meets none of the
    // rights checks applied to requests.
    app::Storage& st() { return *hub->st; }

    // Writes the row directly, active and with the password that login() uses by default. The
    // rights are a comma-separated list, and an empty string grants none. MAX(id) is the new row
    // because ids grow with each insert.
    long long add(const char* name, const char* rights) {
        st().db.execute("INSERT INTO users(name, role, pw, active, created, rights) VALUES (?, 'staff', ?, 1, '', ?)",
                        {U(name), cheap_hash(U("пароль")), U(rights)});
        return st().db.scalar("SELECT MAX(id) FROM users").get<long long>();
    }
    // Storing the owner's password is what switches logins by accounts on: afterwards a session
    // without a login is refused most work. Tests that skip this call can save orders straight
    // after hello().
    void accounts() {
        st()._sec_set({{QStringLiteral("_owner"), cheap_hash(U("хозяин"))}});
        employee_id = add("Иван", "pay,discount,reopen,stock");
        clerk_id = add("Пётр", "");
        accountant_id = add("Анна", "accountant");
    }

    // The fields are taken by value, so the caller's object stays untouched. The time comes from
    // the pinned clock and therefore stays current after advance_seconds. An empty token is left
    // out altogether, as hello needs.
    Json request(const QString& token, const char* op, Json fields = Json::object(), const QString& ip = kIp) {
        fields["op"] = op;
        // A fresh id per request: the counter in hex, padded with zeros to 24 digits, so the 16th
        // request ends in "10". The counter is a plain int, so two threads must not make requests
        // at the same time.
        fields["id"] = QStringLiteral("%1").arg(++request_no, 24, 16, QChar(u'0')).toStdString();
        fields["ts"] = app::clock().epoch_seconds();
        if (!token.isEmpty()) fields["token"] = s(token);
        return hub->handle(fields, ip);
    }
    // A reply without a token makes at() throw, which fails the test here and not at some later
    // request.
    QString hello(const char* pc = "ПК-1", const QString& ip = kIp) {
        const Json reply = request(QString(), "hello", Json{{"pc", pc}}, ip);
        return QString::fromStdString(reply.at("token").get<std::string>());
    }
    // False covers both a wrong password and a refusal that carries no result, so a false here
    // does not tell which of them happened.
    bool login(const QString& token, long long user_id, const char* password = "пароль") {
        const Json reply = request(token, "login", Json{{"user_id", user_id}, {"password", password}});
        return reply.value("result", false);
    }
    // The arguments travel as one packed list. Reports have the same shape and differ by the op
    // alone, hence the last parameter.
    Json call(const QString& token, const char* method, app::net::List args = {}, const char* op = "call") {
        return request(token, op, Json{{"method", method}, {"args", pack(Value(std::move(args)))}});
    }
    // Anything but a refusal comes back as "(not denied) " plus the whole reply, so a comparison
    // with the expected message fails and prints what the hub really answered.
    static std::string denied(const Json& reply) {
        return reply.value("error", "") == "denied" ? reply.value("message", "") : "(not denied) " + reply.dump();
    }
    Order new_order() {
        Order o;
        o.client = U("Клиент");
        o.date = QStringLiteral("05.03.2026");
        return o;
    }
    // The order is saved in the ordinary way and then closed by SQL, with no pay calculation
    // involved. The status is kept both in the column and in the JSON data, so both are set
    // together.
    long long closed_order_with_pay() {
        Order o = new_order();
        const long long id = st().save_order(o);
        // The inner json() makes the payroll an object. Without it json_set would store the same
        // text as a JSON string.
        st().db.execute(
            "UPDATE orders SET status='closed', data=json_set(data, '$.status', 'closed', '$.payroll', "
            "json('{\"Иван\": \"500\"}')) WHERE id=?",
            {id});
        return id;
    }
};

TEST_F(HubOpsTest, HelloGreetsWithTheProtocolAndTheStationIdentity) {
    const Json a = request(QString(), "hello", Json{{"pc", "ПК-1"}});
    EXPECT_EQ(a.value("ok", false), true);
    EXPECT_EQ(a.at("protocol"), 7);
    EXPECT_EQ(a.at("server_pc"), s(hub->pc));
    EXPECT_EQ(a.at("user"), "");
    EXPECT_EQ(a.at("accounts_on"), false);
    const std::string station = a.at("payment_station").get<std::string>();
    // A SHA-256 digest is 32 bytes, which makes 64 hex digits.
    EXPECT_EQ(station.size(), 64u);
    // The identity belongs to the hub, so another PC is told the same one.
    EXPECT_EQ(request(QString(), "hello", Json{{"pc", "ПК-2"}}).at("payment_station"), station);
    QByteArray input("Varkel-payments1");
    input.append(hub->secret);
    EXPECT_EQ(station, app::crypto::sha256(input).toHex().toStdString());

    // The same computer from the same address replaces its session.
    const QString first = QString::fromStdString(a.at("token").get<std::string>());
    hello("ПК-1");
    EXPECT_EQ(request(first, "ping").value("error", ""), "session");
    // The session is checked before the operation's name: the replaced token gets "session" even
    // for an unknown op, while the live token below gets the complaint about the name. Names are
    // case-sensitive, so "Call" is not "call".
    EXPECT_EQ(request(first, "Call").value("error", ""), "session");
    const QString fresh = hello("ПК-3");
    EXPECT_EQ(request(fresh, "Call").value("message", ""), "Неизвестная просьба: Call");
    EXPECT_EQ(request(fresh, "ping").value("ok", false), true);
}

TEST_F(HubOpsTest, BeforeLoginOnlyTheLoginScreensCallsPassAndNoOrderIsLocked) {
    accounts();
    const QString tok = hello();
    EXPECT_EQ(call(tok, "users").value("ok", false), true);
    EXPECT_EQ(denied(call(tok, "list_orders")), s(LOGIN_FIRST));
    EXPECT_EQ(denied(call(tok, "check_owner", {Value("хозяин")})), s(LOGIN_FIRST));
    // A poll is answered without a login too, and its need_login flag tells the client to show the
    // login screen.
    EXPECT_EQ(request(tok, "changes").at("need_login"), true);
    EXPECT_EQ(denied(request(tok, "lock", Json{{"order_id", 1}})), s(LOGIN_FIRST));
    EXPECT_EQ(denied(request(tok, "unlock", Json{{"order_id", 1}})), s(LOGIN_FIRST));
    // Asking for the holder is answered before the login, while taking or releasing the lock is
    // refused.
    EXPECT_EQ(request(tok, "holder", Json{{"order_id", 1}}).at("holder"), nullptr);
    ASSERT_TRUE(login(tok, employee_id));
    EXPECT_EQ(request(tok, "changes").at("need_login"), false);
    // In a reply to lock, a null holder means the caller now has the order; otherwise the holder
    // is described. The test saves no order 1: the lock goes by the id alone.
    EXPECT_EQ(request(tok, "lock", Json{{"order_id", 1}}).at("holder"), nullptr);
}

TEST_F(HubOpsTest, OwnerOnlyCallsOpenWithTheOwnerPasswordAndCloseWithOwnerOff) {
    accounts();
    const QString tok = hello();
    ASSERT_TRUE(login(tok, employee_id));
    // An empty map is enough, since the test is about who may make the call.
    const app::net::List values{Value(app::net::Map{})};
    EXPECT_EQ(denied(call(tok, "save_settings", values)), s(OWNER_ONLY));
    // A wrong owner password is an ordinary false result, not a refusal.
    EXPECT_EQ(call(tok, "check_owner", {Value("не тот")}).at("result"), false);
    EXPECT_EQ(call(tok, "check_owner", {Value("хозяин")}).at("result"), true);
    EXPECT_EQ(call(tok, "save_settings", values).value("ok", false), true);
    request(tok, "owner_off");
    EXPECT_EQ(denied(call(tok, "save_settings", values)), s(OWNER_ONLY));
}

TEST_F(HubOpsTest, TheOwnerPasswordCheckIsGuardedAgainstGuessing) {
    accounts();
    const QString tok = hello();
    ASSERT_TRUE(login(tok, employee_id));
    // Nine wrong owner passwords here and one wrong login below make ten: both kinds of attempt
    // count towards the same limit.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(call(tok, "check_owner", {Value("нет")}).at("result"), false);
    EXPECT_FALSE(login(tok, employee_id, "нет"));  // the tenth wrong password of this address
    // Even the right password is refused while the block lasts.
    EXPECT_EQ(denied(call(tok, "check_owner", {Value("хозяин")})),
              "Слишком много неверных паролей с этого компьютера. Подождите 10 минут.");
    // One second past the 10 minutes (600 s) named in the message.
    time.advance_seconds(601);
    EXPECT_EQ(call(tok, "check_owner", {Value("хозяин")}).at("result"), true);
}

TEST_F(HubOpsTest, AnEmployeeIsRefusedWhatHisRightsDoNotCover) {
    accounts();
    Order o = new_order();
    const long long id = st().save_order(o);
    const QString tok = hello();
    // The clerk's rights are empty, so each call below is refused for its own reason, with its own
    // message.
    ASSERT_TRUE(login(tok, clerk_id));
    EXPECT_EQ(denied(call(tok, "delete_order", {Value(id)})),
              "Нет права «Удаление нарядов и позиций склада». Его даёт владелец: «Настройки → Учётные записи», "
              "кнопка прав у сотрудника.");
    EXPECT_EQ(denied(call(tok, "cash", {Value(QDate(2026, 3, 1)), Value(QDate(2026, 3, 31))}, "report")),
              s(GENERAL_REPORTS));
    EXPECT_EQ(denied(call(tok, "log_now", {Value("login")})), s(JOURNAL_FISCAL_ONLY));
    // The refusal came before the deletion, so the order is still in the store.
    EXPECT_TRUE(st().order_exists(id));
}

TEST_F(HubOpsTest, AnAccountantReadsItsOwnAccountAndPersonalReportsOnly) {
    accounts();
    const QString tok = hello();
    ASSERT_TRUE(login(tok, accountant_id));
    const Json own = call(tok, "user", {Value(accountant_id)});
    EXPECT_EQ(own.at("result").at("v").at("name"), "Анна");
    EXPECT_FALSE(own.contains("args"));
    // The same method passes with the accountant's own id and is refused with another's, so the
    // decision depends on the argument as well as on the name.
    EXPECT_EQ(denied(call(tok, "user", {Value(employee_id)})), s(ONLY_PERSONAL));
    EXPECT_EQ(denied(call(tok, "list_orders")), s(ONLY_PERSONAL));
    EXPECT_EQ(call(tok, "builder_catalog", {}, "report").value("ok", false), true);
    EXPECT_EQ(denied(request(tok, "lock", Json{{"order_id", 1}})), s(NO_ORDER_WORK));
    // Its login is journalled.
    EXPECT_EQ(st().db.scalar("SELECT COUNT(*) FROM audit WHERE action='login' AND user_name='Анна'").get<int>(), 1);
}

TEST_F(HubOpsTest, ASwitchedOffAccountLosesItsLoginAtItsNextCall) {
    accounts();
    const QString tok = hello();
    ASSERT_TRUE(login(tok, employee_id));
    // Changed directly in the table while the session is still logged in, so the hub has to notice
    // it by itself at the next call.
    st().db.execute("UPDATE users SET active=0 WHERE id=?", {employee_id});
    EXPECT_EQ(denied(call(tok, "list_orders")), s(ACCOUNT_OFF));
    // The first refusal also ended the login, so the same call is now refused for the lack of one.
    EXPECT_EQ(denied(call(tok, "list_orders")), s(LOGIN_FIRST));
}

TEST_F(HubOpsTest, EditLocksSeeAccountChangesMadeWhileALongCallHoldsTheStore) {
    // Employees with passwords but no owner password yet: logins by accounts are off.
    employee_id = add("Иван", "pay");
    clerk_id = add("Пётр", "pay");
    const long long steady = add("Олег", "pay");
    // This session never logs in. It may work until the owner's password appears below.
    const QString guest = hello("ПК-гость");
    const QString ivan = hello("ПК-1"), pyotr = hello("ПК-2"), oleg = hello("ПК-3");
    ASSERT_TRUE(login(ivan, employee_id) && login(pyotr, clerk_id) && login(oleg, steady));
    EXPECT_EQ(request(guest, "changes").at("need_login"), false);
    app::Storage window(t.file());

    struct Case {
        const char* who;
        QString token;
        const char* op;
        std::string expected;  // "ok", or the refusal
    };
    // Requests go out in this order on one thread, so the last session takes the lock before
    // releasing it.
    const std::vector<Case> cases = {
        {"switched off", ivan, "lock", s(NO_ORDER_WORK)},
        {"switched off", ivan, "holder", s(NO_ORDER_WORK)},
        {"made an accountant", pyotr, "lock", s(NO_ORDER_WORK)},
        {"no login once logins are on", guest, "lock", s(LOGIN_FIRST)},
        {"unchanged", oleg, "lock", "ok"},
        {"unchanged", oleg, "unlock", "ok"},
    };
    // Declared outside the block so that the replies are checked after the transaction and the
    // hub's mutex are released.
    std::vector<Json> replies;
    {
        // This thread is the long report: it holds the hub and reads through the
        // store's connection, while the owner's window changes the accounts.
        std::unique_lock report(hub->mu);
        window.db.execute("UPDATE users SET active=0 WHERE id=?", {employee_id});
        window.db.execute("UPDATE users SET rights='accountant' WHERE id=?", {clerk_id});
        window._sec_set({{QStringLiteral("_owner"), cheap_hash(U("хозяин"))}});
        app::Transaction reading(st().db);
        // The owner and the three employees added above.
        ASSERT_EQ(st().db.scalar("SELECT COUNT(*) FROM users").get<int>(), 4);
        // launch::async guarantees another thread. A deferred task would run in get(), on the very
        // thread that holds the mutex.
        auto asked = std::async(std::launch::async, [&] {
            std::vector<Json> out;
            for (const Case& c : cases) out.push_back(request(c.token, c.op, Json{{"order_id", 4141}}));
            return out;
        });
        // The limit turns a deadlock into a failed check: requests that need hub->mu cannot finish
        // while this thread holds it.
        const bool answered = asked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(answered) << "the lock requests waited for the long call";
        if (!answered) report.unlock();  // let them finish before the future goes
        replies = asked.get();
    }
    ASSERT_EQ(replies.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Json& reply = replies[i];
        // A failed reply without a message is shown whole, so the mismatch explains itself.
        const std::string got = reply.value("ok", false) ? "ok" : reply.value("message", reply.dump());
        EXPECT_EQ(got, cases[i].expected) << cases[i].who << " " << cases[i].op;
    }
    EXPECT_FALSE(app::LOCKS.holder(4141, QString())) << "the refused took nothing, the unchanged let go";
}

TEST_F(HubOpsTest, ANewOrderComesBackWithItsIdAndNumberAndTheStoreActsForNobodyAfterwards) {
    const QString tok = hello();
    const long long mark = hub->version;
    const Json reply = call(tok, "save_order", {to_value(new_order())});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    // The hub sends the order back as the first returned argument, with the id and number that
    // saving gave it.
    const Order saved = from_value<Order>(unpack(reply.at("args").at(0)));
    ASSERT_TRUE(saved.db_id);
    EXPECT_EQ(reply.at("result"), *saved.db_id);
    EXPECT_EQ(st().load_order(*saved.db_id).number, saved.number);
    // One write moves the version by one.
    EXPECT_EQ(hub->version, mark + 1);
    // One store serves every session, so the caller's identity must be gone after the call, or
    // later work would be recorded under it.
    EXPECT_FALSE(st().actor);
    EXPECT_EQ(st().actor_pc, hub->pc);
    EXPECT_FALSE(st()._payroll_owner);
    EXPECT_EQ(st().lock_owner, "local");

    // A failing call leaves the same, and the mark stays.
    const Json gone = call(tok, "load_order", {Value(9999LL)});
    // A missing order is reported with the same "denied" code as a lack of rights.
    EXPECT_EQ(gone.value("error", ""), "denied");
    EXPECT_EQ(hub->version, mark + 1);
    EXPECT_EQ(st().lock_owner, "local");
}

TEST_F(HubOpsTest, ThePaySnapshotIsHiddenFromAnEmployeeAndShownToTheOwner) {
    accounts();
    const long long id = closed_order_with_pay();
    const QString worker = hello("ПК-1");
    ASSERT_TRUE(login(worker, employee_id));
    // The snapshot is replaced by an empty object and the key stays. The employee's "pay" right
    // does not reveal it.
    EXPECT_EQ(call(worker, "load_order", {Value(id)}).at("result").at("v").at("payroll"), Json::object());
    const QString boss = hello("ПК-2");
    ASSERT_TRUE(login(boss, owner_id, "хозяин"));
    EXPECT_EQ(call(boss, "load_order", {Value(id)}).at("result").at("v").at("payroll").at("Иван"), "500");

    // In the returned arguments too: a reopened order travels back without its snapshot.
    Order closed = st().load_order(id);
    // The order was read directly from the store and is sent with its snapshot, so an empty one in
    // the reply shows that the hub removed it.
    const Json reply = call(worker, "reopen_order", {to_value(closed)});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply.at("args").at(0).at("v").at("payroll"), Json::object());
}

TEST_F(HubOpsTest, OrderWritesAreGuardedByTheStoredStatusAndTheHolder) {
    const long long id = closed_order_with_pay();
    const QString a = hello("ПК-1"), b = hello("ПК-2");
    const Order closed = st().load_order(id);
    EXPECT_EQ(denied(call(a, "close_order", {to_value(closed), Value("06.03.2026")})), s(STATUS_CHANGED));
    Order opened = closed;
    opened.status = QStringLiteral("open");
    // The copy claims to be open, but the stored row is closed, and the stored status decides.
    EXPECT_EQ(denied(call(a, "save_order", {to_value(opened)})), s(STATUS_CHANGED));

    EXPECT_EQ(request(a, "lock", Json{{"order_id", id}}).at("holder"), nullptr);
    EXPECT_EQ(request(b, "lock", Json{{"order_id", id}}).at("holder").at("pc"), "ПК-1");
    EXPECT_EQ(denied(call(b, "reopen_order", {to_value(closed)})),
              "Наряд открыт на компьютере ПК-1. Повторите после того, как его закроют.");
    // The holder's lease lapses after 90 s without a poll.
    time.advance_seconds(91);
    EXPECT_EQ(request(b, "holder", Json{{"order_id", id}}).at("holder"), nullptr);
    EXPECT_EQ(request(b, "lock", Json{{"order_id", id}}).at("holder"), nullptr);
    // The lapsed holder gets no priority: the order now belongs to the PC that asked first.
    EXPECT_EQ(request(a, "lock", Json{{"order_id", id}}).at("holder").at("pc"), "ПК-2");
    // A poll keeps the lease alive.
    time.advance_seconds(60);
    request(b, "changes");
    time.advance_seconds(60);
    // 120 s have passed since the lock was taken, more than the 90 s lease, but only 60 s since
    // the poll.
    EXPECT_EQ(request(a, "lock", Json{{"order_id", id}}).at("holder").at("pc"), "ПК-2");
    request(b, "unlock", Json{{"order_id", id}});
    EXPECT_EQ(request(a, "lock", Json{{"order_id", id}}).at("holder"), nullptr);
}

TEST_F(HubOpsTest, LoggingInAsAnotherAccountJournalsTheLogoutAndFreesTheLocks) {
    accounts();
    const QString tok = hello(), other = hello("ПК-2");
    ASSERT_TRUE(login(tok, employee_id));
    request(tok, "lock", Json{{"order_id", 5}});
    ASSERT_TRUE(login(tok, clerk_id));
    // Asked from another session, so a null shows that the lock is free for everyone and not just
    // hidden from its former holder.
    EXPECT_EQ(request(other, "holder", Json{{"order_id", 5}}).at("holder"), nullptr);
    const auto row = st().db.query_one("SELECT user_name, pc, text FROM audit WHERE action='logout'");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text("user_name"), U("Иван"));
    EXPECT_EQ(row->text("pc"), U("ПК-1"));
    EXPECT_EQ(row->text("text"), U("сменил на «Пётр»"));
    ASSERT_TRUE(login(tok, clerk_id));
    // Logging in again to the same account adds no logout. The one row is the earlier switch, and
    // these employees' logins leave none, unlike the accountant's.
    EXPECT_EQ(st().db.scalar("SELECT COUNT(*) FROM audit WHERE action IN ('logout', 'login')").get<int>(), 1);
}

TEST_F(HubOpsTest, TheLogoTravelsAsBytesWithItsName) {
    const QString tok = hello();
    QTemporaryDir dir;
    const QString file = dir.filePath("знак.png");
    {
        // The inner block closes the file, which flushes it to disk before the hub reads it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("PNG-bytes");
    }
    st().save_settings(Json{{"logo_path", s(file)}});
    const Json reply = request(tok, "logo");
    // The file name alone, without the path on the main PC.
    EXPECT_EQ(reply.at("name"), "знак.png");
    EXPECT_EQ(from_value<QByteArray>(unpack(reply.at("data"))), QByteArray("PNG-bytes"));
}

}  // namespace
