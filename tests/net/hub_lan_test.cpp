// Invitations on the hub: the LAN rule over a made-up list of interfaces,
// making, accepting, expiring and withdrawing invitations, and what a PC may do
// through one. Requests go through the socket-free endpoint or, for the
// restart of the main PC, over loopback.
#include "tests/net/accounts_support.h"
#include "tests/net/hub_support.h"
#include "tests/net/loopback_client.h"

#include "app/core/errors.h"
#include "app/net/sealed.h"
#include "app/net/wire_types.h"
#include "app/store/order_locks.h"

#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

namespace {

using app::Json;
using app::net::Hub;
using app::net::Invite;
using app::net::LanInterface;

const QString kLoopback = QStringLiteral("127.0.0.1");
const QString kOutside = QStringLiteral("203.0.113.9");
// Compared word for word with the hub's reply, as "denied: " plus this text; a change of the
// wording in the hub must be repeated here.
const QString kNotByInvite = QStringLiteral("Действие недоступно по приглашению.");

std::string str(const QString& q) { return q.toStdString(); }

// Fixture holding one hub, a store with the owner and two employees, and helpers that play the
// invited PC: `invite` makes an invitation, `accepted` trades its first key for the lasting one,
// `session` says hello and logs in, `call` runs a store method. Time moves only through
// `advance_seconds`, so expiry is tested without waiting.
class LanTest : public HubTest {
protected:
    // What the hub sees at its next scan. Assigning a new list does not reach the hub by itself;
    // the old answer holds until the hub asks again.
    std::vector<LanInterface> interfaces;
    // Raised on each call of the interface callback, so a test can tell a fresh read from a
    // remembered one.
    int scans = 0;
    std::shared_ptr<Hub> hub;
    // `owner_id` also marks whether the store has been filled: while it is 0, `open` creates the
    // accounts.
    long long owner_id = 0, ivan = 0, pyotr = 0;  // two employees with passwords

    // The hub is opened but not started, so no port listens; a test that goes over sockets calls
    // `start()` itself.
    void SetUp() override { open(); }
    void TearDown() override {
        if (hub) hub->stop();
    }

    // The expiry thread stays out of the way by default: the tests withdraw what is due themselves.
    void open(std::chrono::milliseconds expiry_period = std::chrono::hours(1)) {
        app::net::HubOptions o;
        // The callback holds `this` and returns a copy of the list, so a test may replace
        // `interfaces` at any time between requests made on its own thread.
        o.interfaces = [this] {
            ++scans;
            return interfaces;
        };
        o.expiry_period = expiry_period;
        hub = open_hub(o);
        // After a restart the accounts are already in the store. Adding them again would give
        // `ivan` and `pyotr` new ids, and invitations made before the restart would belong to
        // other accounts.
        if (owner_id) return;
        app::Storage& st = *hub->st;
        owner_id = *st.owner_user().id;
        // A stored owner password is what turns logins by accounts on; without it no invitation
        // can be made, and those already made are refused.
        st._sec_set({{QStringLiteral("_owner"), cheap_hash(U("хозяин"))}});
        ivan = add("Иван");
        pyotr = add("Пётр");
        ASSERT_TRUE(st.accounts_on());
    }
    // Stops and drops the running hub before opening the next, so what the new one knows of
    // invitations comes from the store and not from memory. The new hub is not started, even if
    // the old one was.
    void restart(std::chrono::milliseconds expiry_period = std::chrono::hours(1)) {
        hub->stop();
        hub.reset();
        open(expiry_period);
    }
    // Writes the row directly, so a test can have accounts in states such as no password (an empty
    // `pw`) or switched off. The new id is read back as the largest one, which holds because ids
    // here only grow.
    long long add(const char* name, bool with_password = true, bool active = true) {
        app::Storage& st = *hub->st;
        st.db.execute("INSERT INTO users(name, role, pw, active, created, rights) VALUES (?, 'staff', ?, ?, '', ?)",
                      {U(name), with_password ? cheap_hash(U("пароль")) : QStringLiteral(""), active ? 1 : 0,
                       QStringLiteral("pay,discount,reopen,stock")});
        return st.db.scalar("SELECT MAX(id) FROM users").get<long long>();
    }
    // Moves the test clock and waits for nothing. Whatever is finer than a millisecond is cut off:
    // 0.001 s is the smallest step that has an effect.
    void advance_seconds(double s) { advance_ms(static_cast<qint64>(s * 1000)); }

    // What an invited PC holds: the grant, which travels in clear in the request path, and the key
    // that seals its requests and opens the replies.
    struct Granted {
        QString grant;
        QString key;
    };
    // Makes an invitation and returns it with its first key, good only until acceptance. `lan`
    // chooses between a workshop device and a remote PC.
    Granted invite(long long uid, bool lan) {
        const Json made = hub->invite(uid, lan);
        return {QString::fromStdString(made.at("grant").get<std::string>()),
                QString::fromStdString(made.at("key").get<std::string>())};
    }
    // One request under an invitation, opened with `key`; throws what the path throws.
    Json send(const Granted& g, const Json& req, const QString& ip = kLoopback, bool through_tunnel = false) {
        // Calls the endpoint beneath `serve_post`, so a refusal arrives as an exception with its
        // message; `serve_post` would turn it into a bare status such as 403.
        return app::net::open_sealed(g.key,
                                     hub->invited_request(g.grant, app::net::seal(g.key, req), ip, through_tunnel));
    }
    // Accepts and switches to the key the reply names.
    Granted accepted(Granted g) {
        // The reply to "accept" is still sealed with the first key, so it has to be opened before
        // `g.key` is replaced.
        const Json reply = send(g, request("accept"));
        g.key = QString::fromStdString(reply.at("key").get<std::string>());
        return g;
    }
    // A session through the invitation, logged in as `uid` unless 0.
    QString session(const Granted& g, long long uid, const char* pc = "ДОМ") {
        const Json hello = send(g, request("hello", QString(), {{"pc", pc}}));
        const QString token = QString::fromStdString(hello.at("token").get<std::string>());
        if (uid) {
            const Json login = send(g, request("login", token, {{"user_id", uid}, {"password", "пароль"}}));
            // EXPECT and not ASSERT: a fatal assertion returns without a value and does not
            // compile in a function that returns one.
            EXPECT_EQ(login.value("result", false), true) << login.dump();
        }
        return token;
    }
    Json call(const Granted& g, const QString& token, const char* method, app::net::List args = {}) {
        return send(g, request("call", token, {{"method", method}, {"args", pack(app::net::Value(std::move(args)))}}));
    }
    // Folds a reply into one string for comparing: "ok" when there is no error, otherwise kind and
    // text, such as "session: Повторите вход.". The kind matters, since "denied" and "session"
    // call for different steps by the workplace.
    static std::string refusal(const Json& reply) {
        return reply.contains("error") ? reply.at("error").get<std::string>() + ": " + reply.at("message").get<std::string>()
                                       : "ok";
    }
    bool has_invite(const QString& grant) {
        // The expiry thread may be withdrawing invitations at this moment, so the map is read
        // under the hub's lock.
        std::lock_guard guard(hub->mu);
        return hub->invites.count(grant) > 0;
    }
    // An empty string means the row was never written; a row whose last device was withdrawn reads
    // "{}". The tests rely on that difference.
    QString devices_row() { return hub->st->_sec_get(QStringLiteral("_net_lan_devices")).value_or(QString()); }
};

// ---- the LAN rule

TEST_F(LanTest, TheLanRuleReadsUpInterfacesThatAreNoLinksAndNoPrefixZero) {
    interfaces = {
        {true, false, {{"192.168.1.23", 24}, {"fe80::1", 64}, {"0.0.0.0", 8}}},
        {true, true, {{"10.8.0.5", 24}}},     // a tunnel link: its subnet is not the workshop
        {false, false, {{"172.16.0.1", 16}}},  // down
        {true, false, {{"10.20.0.1", 0}}},     // prefix 0 would take in every address
        {true, false, {{"10.30.0.7", 32}}},
    };
    struct Case {
        const char* ip;
        bool on_lan;
    } cases[] = {
        {"192.168.1.77", true}, {"192.168.1.23", true}, {"192.168.2.1", false}, {"10.8.0.9", false},
        {"172.16.5.5", false},  {"10.20.0.2", false},   {"8.8.8.8", false},     {"10.30.0.7", true},
        {"10.30.0.8", false},   {"fe80::2", false},     {"127.0.0.1", true},    {"127.9.9.9", true},
        {"::1", true},
    };
    for (const auto& c : cases) EXPECT_EQ(hub->on_lan(QString::fromLatin1(c.ip)), c.on_lan) << c.ip;
    // Text that is not a plainly written address throws instead of answering false. The last three
    // forms matter most: looser parsers read a leading zero as octal and accept hexadecimal or
    // shortened addresses, so "127.1" would pass there as loopback.
    for (const char* junk : {"", "localhost", "192.168.1", "1.2.3.4.5", "192.168.001.7", "0x7f.0.0.1", "127.1"})
        EXPECT_THROW(hub->on_lan(QString::fromLatin1(junk)), app::ValueError) << junk;
}

TEST_F(LanTest, TheInterfacesAreReadOnFirstUseThenAtMostEveryTenSeconds) {
    interfaces = {};
    EXPECT_TRUE(hub->on_lan(kLoopback));
    EXPECT_TRUE(hub->on_lan(QStringLiteral("::1")));
    EXPECT_EQ(scans, 0) << "loopback needs no interface";

    // The answer is false because the list is empty, yet the scan counts: the empty result is
    // remembered like any other.
    EXPECT_FALSE(hub->on_lan(QStringLiteral("192.168.1.77")));
    EXPECT_EQ(scans, 1) << "the first look reads at once, however soon after start";
    interfaces = {{true, false, {{"192.168.1.23", 24}}}};
    // The neighbour's interface is up by now, but the list is only 9.9 s old, so the hub still
    // answers from the empty one.
    advance_seconds(9.9);
    EXPECT_FALSE(hub->on_lan(QStringLiteral("192.168.1.77")));
    EXPECT_EQ(scans, 1);
    // Brings the age of the list to exactly 10 s (9 900 + 100 ms), which is already enough for a
    // new read.
    advance_seconds(0.1);
    EXPECT_TRUE(hub->on_lan(QStringLiteral("192.168.1.77")));
    EXPECT_EQ(scans, 2);
}

// Checks that deciding who may send a body needs no access to the store. Were it to take the
// store's lock, one long report would hold up every newcomer.
TEST_F(LanTest, TheLanRuleAndTheGrantsAreReadWhileALongCallHoldsTheStore) {
    interfaces = {{true, false, {{"192.168.1.23", 24}}}};
    // Accepted before the lock is taken, because acceptance writes the devices row and so needs
    // the store.
    const Granted device = accepted(invite(ivan, true));
    const QString neighbour = QStringLiteral("192.168.1.77");
    const QByteArray junk(100, 'j');
    std::vector<std::optional<int>> refusals;
    int junk_status = 0;
    {
        // This thread is the long report.
        std::unique_lock report(hub->mu);
        // Runs on a thread of its own, as this one holds the lock. The four answers are collected
        // in order: known grant from the LAN, the same from outside, unknown grant from the LAN,
        // and `/rpc` from outside.
        auto asked = std::async(std::launch::async, [&] {
            EXPECT_TRUE(hub->on_lan(neighbour));
            std::vector<std::optional<int>> out;
            out.push_back(hub->refuse_before_body("/invite/" + device.grant, 100, neighbour));
            out.push_back(hub->refuse_before_body("/invite/" + device.grant, 100, kOutside));
            out.push_back(hub->refuse_before_body(QStringLiteral("/invite/0123abcd"), 100, neighbour));
            out.push_back(hub->refuse_before_body(QStringLiteral("/rpc"), 100, kOutside));
            junk_status = hub->serve_post(QStringLiteral("/rpc"), junk.size(), junk, neighbour).status;
            return out;
        });
        const bool ready = asked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(ready) << "the look-ups waited for the store";
        // If the look-ups did wait for the store, releasing it lets them finish; otherwise `get()`
        // below would wait forever for a thread that waits for this one.
        if (!ready) report.unlock();
        refusals = asked.get();
    }
    // `nullopt` means the body may be read: only the known grant from the workshop's network gets
    // that far.
    EXPECT_EQ(refusals, (std::vector<std::optional<int>>{std::nullopt, 403, 403, 403}));
    EXPECT_EQ(junk_status, 403);
    // The unknown grant and the junk count against the neighbour; refusals of permission do not.
    EXPECT_EQ(hub->failures[neighbour].size(), 2u);
    // `operator[]` creates an empty entry for an address never counted, so this holds whether or
    // not the hub has one.
    EXPECT_TRUE(hub->failures[kOutside].empty());
}

// The sender knows a real grant but not its key. The test shows that such bodies are turned away
// without the store, leave the workplace's polls running, and do not harm the device whose grant
// was used.
TEST_F(LanTest, JunkUnderAKnownLanGrantIsRefusedAndCountedWhileALongCallHoldsTheStore) {
    hub->start();
    const int port = hub->listening_port();
    const Granted device = accepted(invite(ivan, true));
    // The session is opened before the store is held; only its polls have to work during the
    // report.
    const QString poller = hello(*hub, "ПК-опрос", QStringLiteral("127.0.0.1"));
    // The grant travels in clear: 8 addresses post 8 junk bodies each to its path.
    const std::string junk_head = loopback::post_head("/invite/" + str(device.grant), "100");
    std::vector<std::unique_ptr<loopback::Socket>> junk;
    int polls_answered = 0;
    std::vector<int> statuses;
    {
        // This thread is the long report: it holds the store until every
        // refusal and poll below is answered, so none of them waited for it.
        std::unique_lock report(hub->mu);
        for (int i = 0; i < 64; ++i) {
            const std::string source = "127.0.30." + std::to_string(1 + i % 8);
            try {
                // The time-out only ends a hang: a refusal that waits for the store never comes.
                auto s = std::make_unique<loopback::Socket>(port, source.c_str(), 30000);
                s->send(junk_head + std::string(100, 'j'));
                junk.push_back(std::move(s));
            } catch (const std::exception&) {
                // A connection that failed is recorded as -1, which no reply has, so the
                // comparison with 64 times 403 fails instead of passing over it.
                statuses.push_back(-1);
            }
        }
        for (auto& s : junk) {
            bool timed_out = false;
            statuses.push_back(loopback::parse(s->read_all(&timed_out)).status);
            // Leaving early keeps `statuses` shorter than 64, so the comparison below fails as
            // well.
            if (timed_out) break;  // one waiting is enough to know
        }
        for (int i = 0; i < 10; ++i) {
            const QByteArray poll = app::net::seal(kTestKey, request("changes", poller, {{"since", 0}}));
            const auto reply = loopback::post(port, "/rpc", poll.toStdString(), "127.0.0.1");
            if (reply.status == 200 &&
                app::net::open_sealed(kTestKey, QByteArray::fromStdString(reply.body)).value("ok", false))
                ++polls_answered;
        }
    }
    EXPECT_EQ(statuses, std::vector<int>(64, 403));
    EXPECT_EQ(polls_answered, 10);
    // Each junk body is a failed request of its sender.
    for (int a = 1; a <= 8; ++a) EXPECT_EQ(hub->failures[QStringLiteral("127.0.30.%1").arg(a)].size(), 8u) << a;
    // The device itself is still served.
    EXPECT_EQ(send(device, request("hello", QString(), {{"pc", "ДОМ"}})).value("ok", false), true);
}

// ---- making invitations

TEST_F(LanTest, OnlyAnActiveEmployeeWithAPasswordIsInvitedWhileLoginsAreOn) {
    const long long without_password = add("Без пароля", false);
    const long long switched_off = add("Уволен", true, false);
    const QString refusal_text = U("Сначала сохраните сотрудника с паролем и включите вход владельца.");
    // The owner, an employee without a password, one switched off, and an id that does not exist:
    // each is refused for both kinds of invitation, and with the same text.
    for (const long long uid : {owner_id, without_password, switched_off, 9999LL}) {
        for (const bool lan : {true, false}) {
            try {
                hub->invite(uid, lan);
                ADD_FAILURE() << uid;
            } catch (const app::ValueError& e) {
                EXPECT_EQ(e.message(), refusal_text) << uid;
            }
        }
    }
    // Removing the owner's password turns logins by accounts off, and then even `ivan`, who has a
    // password, cannot be invited.
    hub->st->_sec_set({{QStringLiteral("_owner"), std::nullopt}});  // logins by accounts off
    EXPECT_THROW(hub->invite(ivan, true), app::ValueError);
    // None of the refused attempts left an entry behind.
    EXPECT_TRUE(hub->invites.empty());

    hub->st->_sec_set({{QStringLiteral("_owner"), cheap_hash(U("хозяин"))}});
    const Json made = hub->invite(ivan, true);
    const std::vector<std::string> keys{"grant", "key", "port", "user", "lan"};
    std::vector<std::string> order;
    for (const auto& [name, value] : made.items()) order.push_back(name);
    // The order of the names is compared as well, not just their presence; sorted by name, "lan"
    // would come before "port".
    EXPECT_EQ(order, keys);
    const QString grant = QString::fromStdString(made.at("grant").get<std::string>());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(grant).hasMatch()) << str(grant);
    EXPECT_TRUE(app::net::valid_key(QString::fromStdString(made.at("key").get<std::string>())));
    EXPECT_EQ(made.at("user"), str(U("Иван")));
    EXPECT_EQ(made.at("lan"), true);
    const Invite& entry = hub->invites.at(grant);
    EXPECT_FALSE(entry.accepted);
    // A pending LAN invitation lasts 300 s, counted on the monotonic clock in seconds, so a change
    // of the PC's date does not lengthen or shorten it.
    EXPECT_DOUBLE_EQ(entry.expires, fixed.monotonic_ms() / 1000.0 + 300);
}

// ---- accepting

TEST_F(LanTest, AcceptanceAnswersUnderTheFirstKeyAndTheFirstKeyIsDoneWith) {
    const Granted first = invite(ivan, true);
    const Json req = request("accept");
    // Sent without the `send` helper so that the raw reply can be shown to open under the first
    // key, the only one the invited PC holds at that point.
    const QByteArray reply_bytes = hub->invited_request(first.grant, app::net::seal(first.key, req), kLoopback);
    const Json reply = app::net::open_sealed(first.key, reply_bytes);
    EXPECT_EQ(reply.at("id"), req.at("id"));
    const QString device_key = QString::fromStdString(reply.at("key").get<std::string>());
    EXPECT_EQ(device_key, hub->_lan_key(first.grant));
    // The row maps the grant to the account's number and holds no key. The key is worked out again
    // from the grant by `_lan_key`, which is how a device goes on working after a restart.
    EXPECT_EQ(devices_row(), QStringLiteral("{\"%1\": %2}").arg(first.grant).arg(ivan));
    const Invite& entry = hub->invites.at(first.grant);
    EXPECT_TRUE(entry.accepted);
    // An accepted device has no end: infinity is later than any clock reading, so the expiry check
    // needs no special case for it.
    EXPECT_TRUE(std::isinf(entry.expires));

    // The first key opens nothing any more: a failure counted against the address.
    const QByteArray under_first = app::net::seal(first.key, request("hello", QString(), {{"pc", "ДОМ"}}));
    const auto refused = hub->serve_post("/invite/" + first.grant, under_first.size(), under_first, kLoopback);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(hub->failures.at(kLoopback).size(), 1u);

    // The device key works, and accepting again repeats it under itself.
    const Granted device{first.grant, device_key};
    const QString token = session(device, ivan);
    // The session remembers which invitation it came through; withdrawal and the check of foreign
    // tokens depend on it.
    EXPECT_EQ(hub->find_session(token)->grant, first.grant);
    EXPECT_EQ(send(device, request("accept")).at("key"), str(device_key));
    // Accepting twice, as a PC does that never received the first reply, stores the device once.
    EXPECT_EQ(hub->lan_devices.size(), 1u);
}

TEST_F(LanTest, ARemoteInvitationGetsAFreshKeyAndEndsADayAfterItWasMade) {
    const Granted first = invite(ivan, false);
    // Remote invitations are not bound by the five minutes of LAN ones: after 86 000 s this one
    // can still be accepted.
    advance_seconds(86000);
    const Granted next = accepted(first);
    EXPECT_NE(next.key, first.key);
    EXPECT_TRUE(app::net::valid_key(next.key));
    EXPECT_EQ(devices_row(), QString()) << "remote PCs are not stored";
    const QString token = session(next, ivan);
    EXPECT_EQ(refusal(send(next, request("ping", token))), "ok");

    // 86 000 + 400 = 86 400 s. Acceptance did not start the day anew, and the invitation is over
    // at that very second.
    advance_seconds(400);  // 86400 s since the invitation was made
    try {
        // Refused before `run_due` has removed the entry: each request checks the end itself and
        // does not rely on the clean-up having run.
        send(next, request("ping", token));
        ADD_FAILURE();
    } catch (const app::PermissionError& e) {
        EXPECT_EQ(e.message(), U("Приглашение закончилось"));
    }
    hub->run_due();
    EXPECT_FALSE(has_invite(next.grant));
    EXPECT_EQ(hub->find_session(token), nullptr) << "the session ended with its invitation";
}

TEST_F(LanTest, ALanInvitationNotAcceptedWithinFiveMinutesEndsButADeviceNeverDoes) {
    const Granted device = accepted(invite(pyotr, true));
    const Granted late = invite(ivan, true);
    // One millisecond short of 300 s the clean-up must leave the invitation alone; the next
    // millisecond ends it, first for the request and then for `run_due`.
    advance_seconds(299.999);
    hub->run_due();
    EXPECT_TRUE(has_invite(late.grant));
    advance_seconds(0.001);
    EXPECT_THROW(send(late, request("accept")), app::PermissionError);
    hub->run_due();
    EXPECT_FALSE(has_invite(late.grant));

    advance_seconds(10 * 86400);
    hub->run_due();
    EXPECT_EQ(refusal(send(device, request("hello", QString(), {{"pc", "ПК-2"}}))), "ok");
}

TEST_F(LanTest, TheExpiryThreadWithdrawsEndedInvitationsByItself) {
    // A hub whose expiry thread looks every 20 ms replaces the default one, whose thread looks
    // once an hour.
    restart(std::chrono::milliseconds(20));
    const Granted pending = invite(ivan, true);
    // Only the test clock jumps; the loop below then gives the thread up to 6 000 × 10 ms = 60 s
    // of real time to notice.
    advance_seconds(300);
    // Bounded: the thread looks every 20 ms.
    for (int i = 0; i < 6000 && has_invite(pending.grant); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(has_invite(pending.grant));
    // The thread looks every 20 ms: the bound only ends a stop that hangs.
    const auto before = std::chrono::steady_clock::now();
    // The fixture's teardown calls `stop()` a second time, so stopping a stopped hub has to be
    // harmless.
    hub->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
}

// ---- requests after acceptance

TEST_F(LanTest, TheDeviceWorksAfterARestartOfTheMainPcWithItsKey) {
    const Granted device = accepted(invite(ivan, true));
    restart();
    // The new hub has only the stored row to know the grant from. The session below still uses the
    // key from before the restart, so it also proves that the same key is worked out again.
    ASSERT_TRUE(has_invite(device.grant));
    const QString token = session(device, ivan);
    const Json listed = call(device, token, "list_orders");
    EXPECT_EQ(refusal(listed), "ok");
}

TEST_F(LanTest, ALanInvitationServesOnlyTheWorkshopsNetwork) {
    interfaces = {{true, false, {{"192.168.1.23", 24}}}};
    const Granted g = invite(ivan, true);
    try {
        // Being refused for the address does not use the invitation up: the same `g` is accepted
        // below from loopback.
        send(g, request("accept"), kOutside);
        ADD_FAILURE();
    } catch (const app::PermissionError& e) {
        EXPECT_EQ(e.message(), U("Для доступа из дома требуется удалённое приглашение."));
    }
    const Granted device = accepted(g);
    EXPECT_EQ(refusal(send(device, request("hello", QString(), {{"pc", "ПК"}}), QStringLiteral("192.168.1.40"))), "ok");
    const QByteArray body = app::net::seal(device.key, request("hello", QString(), {{"pc", "ПК"}}));
    EXPECT_EQ(hub->serve_post("/invite/" + device.grant, body.size(), body, kOutside).status, 403);
    EXPECT_TRUE(hub->failures[kOutside].empty()) << "a refusal is no failure";

    // A remote invitation serves from anywhere; a tunnel one only on the tunnel listener, not even
    // to this PC's own processes on the main one.
    const Granted remote = accepted(invite(pyotr, false));
    EXPECT_EQ(refusal(send(remote, request("hello", QString(), {{"pc", "ДОМ"}}), kOutside)), "ok");
    {
        std::lock_guard guard(hub->mu);
        // The flag is set directly on the entry, under the lock, so the rule is tested without a
        // real tunnel.
        hub->invites.at(remote.grant).wireguard = true;
    }
    try {
        send(remote, request("hello", QString(), {{"pc", "ДОМ"}}), QStringLiteral("127.0.0.2"));
        ADD_FAILURE();
    } catch (const app::PermissionError& e) {
        EXPECT_EQ(e.message(), U("Для доступа из дома требуется защищённое соединение."));
    }
    EXPECT_THROW(send(remote, request("hello", QString(), {{"pc", "ДОМ"}})), app::PermissionError);
    // The address is the same as in the refused request above. What decides is the listener the
    // request came through, passed here as `through_tunnel`.
    EXPECT_EQ(refusal(send(remote, request("hello", QString(), {{"pc", "ДОМ"}}), kLoopback, true)), "ok");
    // The tunnel listener serves nothing else: neither a LAN device nor a remote invitation outside the tunnel.
    EXPECT_THROW(send(device, request("hello", QString(), {{"pc", "ПК"}}), kLoopback, true), app::PermissionError);
}

TEST_F(LanTest, AnInvitationOfAnAccountThatLostItsAccessIsRefused) {
    const Granted device = accepted(invite(ivan, true));
    struct Case {
        const char* name;
        const char* sql;
    } cases[] = {
        {"switched off", "UPDATE users SET active=0 WHERE id=?"},
        {"no password", "UPDATE users SET pw='' WHERE id=?"},
        {"made the owner", "UPDATE users SET role='owner' WHERE id=?"},
    };
    for (const auto& c : cases) {
        // Access is checked again on each request, so a change in the users table takes effect on
        // a device accepted earlier, with no withdrawal needed.
        hub->st->db.execute(c.sql, {ivan});
        try {
            send(device, request("hello", QString(), {{"pc", "ПК"}}));
            ADD_FAILURE() << c.name;
        } catch (const app::PermissionError& e) {
            EXPECT_EQ(e.message(), U("Доступ отключён")) << c.name;
        }
        // Puts all three columns back, so that each case is refused for its own change and not for
        // the one before.
        hub->st->db.execute("UPDATE users SET active=1, role='staff', pw=? WHERE id=?", {cheap_hash(U("пароль")), ivan});
    }
    hub->st->_sec_set({{QStringLiteral("_owner"), std::nullopt}});
    EXPECT_THROW(send(device, request("hello", QString(), {{"pc", "ПК"}})), app::PermissionError) << "logins off";
}

TEST_F(LanTest, ThroughAnInvitationAPcActsOnlyAsItsOwnAccount) {
    const Granted g = invite(ivan, false);
    // A refusal that arrives as a sealed reply, not as an exception: the key is right and the
    // invitation is valid, only the operation is not open yet.
    EXPECT_EQ(refusal(send(g, request("hello", QString(), {{"pc", "ДОМ"}}))), "denied: " + str(kNotByInvite))
        << "nothing before acceptance";
    const Granted device = accepted(g);
    const QString token = session(device, 0);
    const std::string denied = "denied: " + str(kNotByInvite);

    // Before login: only the login, the poll, the logo, ping and the pre-login calls.
    EXPECT_EQ(refusal(send(device, request("ping", token))), "ok");
    EXPECT_EQ(refusal(send(device, request("changes", token))), "ok");
    EXPECT_EQ(refusal(call(device, token, "accounts_on")), "ok");
    EXPECT_EQ(refusal(call(device, token, "list_orders")), denied);
    EXPECT_EQ(refusal(send(device, request("lock", token, {{"order_id", 1}}))), denied);
    // `pyotr` has this very password, so the refusal comes from the invitation's account and not
    // from a wrong password.
    EXPECT_EQ(refusal(send(device, request("login", token, {{"user_id", pyotr}, {"password", "пароль"}}))), denied);
    // The same account and the right password, but the number sent as text: it must not match by
    // conversion.
    EXPECT_EQ(refusal(send(device, request("login", token, {{"user_id", str(QString::number(ivan))}, {"password", "пароль"}}))),
              denied)
        << "the account is named by its number";

    // The account list holds the invitation's own account, before and after login.
    for (int logged_in = 0; logged_in < 2; ++logged_in) {
        // The store has three accounts at this point, the owner among them; the reply is cut down
        // to the one the invitation belongs to.
        const Json users = call(device, token, "users", {true});
        ASSERT_EQ(refusal(users), "ok");
        const auto list = app::net::unpack(users.at("result")).as<app::net::List>();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(app::net::from_value<app::User>(list.front()).id, ivan);
        if (!logged_in) {
            ASSERT_EQ(send(device, request("login", token, {{"user_id", ivan}, {"password", "пароль"}})).at("result"),
                      true);
        }
    }

    // Logged in: owner operations and other accounts' records stay closed.
    EXPECT_EQ(refusal(call(device, token, "list_orders")), "ok");
    EXPECT_EQ(refusal(call(device, token, "user", {ivan})), "ok");
    EXPECT_EQ(refusal(call(device, token, "user", {pyotr})), denied);
    EXPECT_EQ(refusal(call(device, token, "user", {owner_id})), denied);
    // A surplus argument is refused even though the first one names the permitted account, so
    // nothing extra reaches the store's method.
    EXPECT_EQ(refusal(call(device, token, "user", {ivan, 1})), denied);
    EXPECT_EQ(refusal(call(device, token, "owner_user")), denied);
    EXPECT_EQ(refusal(call(device, token, "save_settings", {app::net::Map{}})), denied);
    EXPECT_EQ(refusal(call(device, token, "check_owner", {"хозяин"})), denied);
    EXPECT_EQ(refusal(send(device, request("login", token, {{"user_id", owner_id}, {"password", "хозяин"}}))), denied);
    // The account can also be named by keyword; this shows that passing `user_id` that way does
    // not get round the check on positional arguments.
    const Json kw = send(device, request("call", token,
                                         {{"method", "user"},
                                          {"kwargs", pack(app::net::Value(app::net::Map{{{"user_id", pyotr}}}))}}));
    EXPECT_EQ(refusal(kw), denied);

    // Tokens of other ways in do not pass, and an unknown one means "say hello again".
    const QString rpc_token = hello(*hub, "ПК-1");
    // The token is valid, but its session was opened on `/rpc`, outside this invitation. The same
    // goes for a session opened through another invitation below.
    EXPECT_EQ(refusal(send(device, request("ping", rpc_token))), denied);
    const Granted other = accepted(invite(pyotr, true));
    const QString other_token = session(other, pyotr, "ПК-2");
    EXPECT_EQ(refusal(send(device, request("ping", other_token))), denied);
    EXPECT_EQ(refusal(send(device, request("ping", QStringLiteral("0123")))), str(U("session: Повторите вход.")));
}

TEST_F(LanTest, AHelloSignsInAgainOnlyWithTheInvitationsOwnTicket) {
    const Granted device = accepted(invite(ivan, false));
    // Tickets of this PC name as the hub issues them on /rpc.
    const QString rpc_token = hello(*hub, "ДОМ");
    auto rpc_session = hub->find_session(rpc_token);
    // Sets the account on the session directly and has the hub issue a ticket for it. Doing so
    // twice on one session gives two tickets for the same PC name that differ in the account.
    rpc_session->user = hub->st->user(ivan);
    const QString own_ticket = hub->_ticket(*rpc_session);
    rpc_session->user = hub->st->user(pyotr);
    const QString other_ticket = hub->_ticket(*rpc_session);

    const Json with_other = send(device, request("hello", QString(), {{"pc", "ДОМ"}, {"ticket", str(other_ticket)}}));
    // A ticket of another account does not make the hello fail: the session opens, only with
    // nobody logged in.
    EXPECT_EQ(with_other.at("user"), "");
    const Json with_own = send(device, request("hello", QString(), {{"pc", "ДОМ"}, {"ticket", str(own_ticket)}}));
    EXPECT_EQ(with_own.at("user"), str(U("Иван")));
    const auto s = hub->find_session(QString::fromStdString(with_own.at("token").get<std::string>()));
    ASSERT_TRUE(s && s->user);
    EXPECT_EQ(s->user->id, ivan);
}

TEST_F(LanTest, AnInvitationsSessionsAreCappedApartFromTheAddressTheyComeFrom) {
    // Tunnel peers and this PC's own programs all come from 127.0.0.1.
    const Granted home = accepted(invite(ivan, false));
    const QString first = session(home, 0, "ДОМ-0");
    const QString own = hello(*hub, "ГЛАВНЫЙ");
    // With `own` this makes exactly `SESSIONS_PER_ADDRESS` sessions of this PC. Counted together
    // with the invitation's one there would be one too many, and `first`, the oldest, would go.
    for (std::size_t i = 1; i < app::net::SESSIONS_PER_ADDRESS; ++i)
        (void)hello(*hub, ("ПК-" + std::to_string(i)).c_str());
    EXPECT_TRUE(hub->find_session(first)) << "this PC's sessions do not push out an invitation's";
    // These and `first` make one more than the cap for the invitation alone, so its oldest session
    // ends; `own` would have gone too had they been counted by address.
    for (std::size_t i = 1; i <= app::net::SESSIONS_PER_ADDRESS; ++i)
        (void)session(home, 0, ("ДОМ-" + std::to_string(i)).c_str());
    EXPECT_FALSE(hub->find_session(first)) << "the invitation's oldest goes";
    EXPECT_TRUE(hub->find_session(own)) << "an invitation's sessions do not push out this PC's";
}

// ---- withdrawing

TEST_F(LanTest, WithdrawalSelectsByAccountKindAndAcceptance) {
    // Each row gives the arguments of `revoke_invite` and which of the account's three invitations
    // must outlast the call. An unset `lan` selects both kinds; an unset account selects nobody.
    struct Row {
        const char* name;
        std::optional<bool> lan;
        bool pending_only;
        bool by_account;  // none as the account otherwise
        bool device_kept, pending_lan_kept, remote_kept;
    } rows[] = {
        {"account, defaults", std::nullopt, false, true, false, false, false},
        {"account, LAN", true, false, true, false, false, true},
        {"account, remote", false, false, true, true, true, false},
        {"account, pending LAN", true, true, true, true, false, true},
        {"no account", std::nullopt, false, false, true, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Another account's invitation that ends before the call goes whatever the call.
        const Granted ended = invite(pyotr, true);
        // The 200 s here and the 100 s below bring `ended` to exactly 300 s, its end, while
        // `pending` is only 100 s old and still good.
        advance_seconds(200);
        const Granted device = accepted(invite(ivan, true));
        const Granted remote = accepted(invite(ivan, false));
        const Granted pending = invite(ivan, true);
        const Granted others = invite(pyotr, false);
        const QString remote_token = session(remote, ivan);
        advance_seconds(100);
        // Still listed although its time is up, since no clean-up has run; its removal below is
        // therefore the work of `revoke_invite`.
        ASSERT_TRUE(has_invite(ended.grant));
        // An empty result means the hold was obtained. It belongs to the remote session, so it
        // shows whether withdrawing an invitation also frees the orders its user had open.
        ASSERT_TRUE(app::LOCKS.acquire(42, remote_token, U("Иван"), U("ДОМ")) == std::nullopt);
        const QString row_before = devices_row();

        hub->revoke_invite(row.by_account ? std::optional<long long>(ivan) : std::nullopt, row.lan, row.pending_only);
        EXPECT_FALSE(has_invite(ended.grant));
        EXPECT_TRUE(has_invite(others.grant));
        EXPECT_EQ(has_invite(device.grant), row.device_kept);
        EXPECT_EQ(has_invite(pending.grant), row.pending_lan_kept);
        EXPECT_EQ(has_invite(remote.grant), row.remote_kept);
        EXPECT_EQ(hub->find_session(remote_token) != nullptr, row.remote_kept);
        EXPECT_EQ(app::LOCKS.holder(42, QString()).has_value(), row.remote_kept) << "order holds end with the session";
        const bool stored = std::any_of(hub->lan_devices.begin(), hub->lan_devices.end(),
                                        [&](const auto& d) { return d.first == device.grant; });
        EXPECT_EQ(stored, row.device_kept);
        if (row.device_kept) {
            EXPECT_EQ(devices_row(), row_before) << "the row is not rewritten";
        } else {
            EXPECT_FALSE(devices_row().contains(device.grant));
        }

        // Clears what the row left over, so the next one starts without invitations. The order
        // holds live in the global `LOCKS` and would otherwise carry over too.
        hub->revoke_invite(ivan);
        hub->revoke_invite(pyotr);
        app::LOCKS.release_all(remote_token);
    }
    EXPECT_TRUE(hub->invites.empty());
    // Devices were stored and then withdrawn, so the row remains as an empty object.
    EXPECT_EQ(devices_row(), QStringLiteral("{}"));
}

// The two kinds differ: a new LAN invitation replaces only one still pending, as an account may
// have several devices, while a new remote one replaces the earlier one even after acceptance and
// ends its sessions.
TEST_F(LanTest, ANewInvitationReplacesTheAccountsEarlierOneOfItsKind) {
    const Granted device = accepted(invite(ivan, true));
    const Granted pending = invite(ivan, true);
    const Granted replacing = invite(ivan, true);
    EXPECT_FALSE(has_invite(pending.grant));
    EXPECT_TRUE(has_invite(device.grant)) << "the account's devices on other PCs stay";
    EXPECT_TRUE(has_invite(replacing.grant));

    const Granted remote = accepted(invite(ivan, false));
    const QString token = session(remote, ivan);
    const Granted next_remote = invite(ivan, false);
    EXPECT_FALSE(has_invite(remote.grant)) << "even accepted";
    EXPECT_EQ(hub->find_session(token), nullptr);
    EXPECT_TRUE(has_invite(next_remote.grant));
    EXPECT_TRUE(has_invite(device.grant));
}

TEST_F(LanTest, AFailedWriteOfTheDevicesRowChangesNothing) {
    const Granted device = accepted(invite(pyotr, true));
    const Granted g = invite(ivan, true);
    // The trigger makes the database refuse to write this one row and leaves the other settings
    // alone, standing in for a full disk.
    hub->st->db.execute(
        "CREATE TRIGGER devices_fail BEFORE INSERT ON settings WHEN NEW.key = '_net_lan_devices' "
        "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    const QString row_before = devices_row();
    const QByteArray body = app::net::seal(g.key, request("accept"));
    EXPECT_EQ(hub->serve_post("/invite/" + g.grant, body.size(), body, kLoopback).status, 403);
    // Neither the flag, the key nor the device list has changed, so memory and the stored row
    // still agree and the PC can try again with its first key.
    EXPECT_FALSE(hub->invites.at(g.grant).accepted);
    EXPECT_EQ(hub->invites.at(g.grant).key, g.key);
    EXPECT_EQ(hub->lan_devices.size(), 1u);

    // Withdrawal fails as a whole: were the device dropped from memory alone, it would return from
    // the stored row at the next start.
    EXPECT_ANY_THROW(hub->revoke_invite(pyotr));
    EXPECT_TRUE(has_invite(device.grant));
    EXPECT_EQ(hub->lan_devices.size(), 1u);
    EXPECT_EQ(devices_row(), row_before);

    hub->st->db.execute("DROP TRIGGER devices_fail");
    // With the trigger gone the same invitation is accepted under its first key, so the failed
    // attempt cost nothing.
    EXPECT_EQ(send(g, request("accept")).at("key"), str(hub->_lan_key(g.grant)));
}

// ---- over loopback

TEST_F(LanTest, AnAcceptedDeviceReconnectsOverTheNetworkAfterARestart) {
    hub->start();
    const Json made = hub->invite(ivan, true);
    // The invitation names the port the hub is really listening on, which the invited PC needs in
    // order to connect.
    EXPECT_EQ(made.at("port"), hub->listening_port());
    Granted g{QString::fromStdString(made.at("grant").get<std::string>()),
              QString::fromStdString(made.at("key").get<std::string>())};
    // The port is passed in, because the hub started after the restart may listen on another one.
    // A status other than 200 is reported and gives a null reply.
    auto exchange = [&](int port, const Granted& with, const Json& req) {
        const QByteArray body = app::net::seal(with.key, req);
        const auto reply = loopback::post(port, "/invite/" + str(with.grant), body.toStdString());
        EXPECT_EQ(reply.status, 200);
        return reply.status == 200 ? app::net::open_sealed(with.key, QByteArray::fromStdString(reply.body)) : Json();
    };
    // The workplace keeps the key the acceptance gave it.
    g.key = QString::fromStdString(exchange(hub->listening_port(), g, request("accept")).at("key").get<std::string>());

    // The device's key and grant in `g` are all that is carried over; the new hub must recognise
    // them from the store and serve hello, login and a call over a real connection.
    restart();
    hub->start();
    const int port = hub->listening_port();
    const Json hello = exchange(port, g, request("hello", QString(), {{"pc", "ПК-склад"}}));
    const QString token = QString::fromStdString(hello.at("token").get<std::string>());
    EXPECT_EQ(exchange(port, g, request("login", token, {{"user_id", ivan}, {"password", "пароль"}})).at("result"), true);
    EXPECT_EQ(refusal(exchange(port, g, request("call", token, {{"method", "list_orders"}, {"args", Json::array()}}))),
              "ok");
}

}  // namespace
