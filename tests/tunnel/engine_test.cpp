// The tunnel component's control, against the stand-in component.
#include "app/tunnel/engine.h"

#include "app/core/crypto.h"
#include "app/core/errors.h"
#include "tests/fake_wg/loopback.h"
#include "tests/tunnel/fake_wg_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace app;
using namespace app::tunnel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// kEnded covers a component that is gone, silent past its bound or answering with something
// unreadable. kRefused is a readable reply with an error and no relay failure. kNotStarted comes
// from the constructor.
const QString kEnded = U("Сетевой компонент Varkel завершил работу.");
const QString kRefused = U("WireGuard не принял настройки. Проверьте адрес, доступность порта и код ПК.");
const QString kNotStarted = U("Компонент WireGuard не запустился. Проверьте установку Varkel.");

// A short close grace, so that a test of a component that ignores its input takes a
// moment; the reply bound stays roomy, as a sanitized child on a loaded machine starts slowly.
EngineLimits quick() { return EngineLimits{.reply = 5s, .relay_reply = 10s, .close_grace = 300ms}; }

// The peer value has the form of a 32-byte public key in hex, 64 digits; the grant is 32
// characters.
const std::string kGrant(32, 'c');
const std::string kPeer(64, 'd');

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class EngineTest : public FakeWgTest {
protected:
    // How long closing a component that ends on its end of input takes on
    // this machine as it is now: the baseline of the closes measured beside it.
    static double bare_close() {
        Engine engine(fake_wg());
        // The answered order proves that the component is up, so its start-up time does not count
        // towards the measured close.
        engine.command("remove", {{"grant", kGrant}});
        const auto start = Clock::now();
        engine.close();
        return seconds_since(start);
    }
};

TEST_F(EngineTest, OrdersAreAnsweredAndTheRequestIsOneAsciiLine) {
    Engine engine(fake_wg(), quick());
    const Json hosted = engine.command("host", {{"port", UDP_PORT}, {"app", 47800}});
    ASSERT_TRUE(hosted.contains("public"));
    EXPECT_EQ(hosted["public"].get<std::string>().size(), 64u);
    EXPECT_EQ(engine.command("add", {{"grant", kGrant}, {"public", kPeer}}), Json({{"slot", 2}}));
    // The same public key under another grant gets a slot of its own: slots go by grant and are
    // handed out upwards from 2.
    EXPECT_EQ(engine.command("add", {{"grant", std::string(32, 'e')}, {"public", kPeer}}), Json({{"slot", 3}}));
    EXPECT_EQ(engine.command("remove", {{"grant", kGrant}}), Json::object());
    // This grant was never added, and removing it still gives an empty object, not an error. Its
    // letters are there for the escaping check below.
    EXPECT_EQ(engine.command("remove", {{"grant", "Ёлка"}}), Json::object());

    const QList<QByteArray> lines = logged_requests();
    // Five orders, five lines: a line break inside a request would raise this count.
    ASSERT_EQ(lines.size(), 5);
    // The fields follow "op" in the order the caller gave them, so the comparison is made on the
    // text and not on parsed JSON.
    EXPECT_EQ(lines[0], R"({"op": "host", "port": 47802, "app": 47800})");
    EXPECT_EQ(lines[3], QByteArray(R"({"op": "remove", "grant": ")") + kGrant.c_str() + R"("})");
    EXPECT_EQ(lines[4], R"({"op": "remove", "grant": "\u0401\u043b\u043a\u0430"})");
}

struct ReplyCase {
    const char* reply;
    const char* op;
    const char* expected;  // the error text, or nullptr when the reply is returned whole
};

class ReplyTest : public FakeWgTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, ReplyGivesResultOrText) {
    const ReplyCase& c = GetParam();
    set("FAKE_WG_REPLY", c.reply);
    Engine engine(fake_wg(), quick());
    // A reply counted as success has to come back whole, including an "error" field that holds an
    // empty value.
    if (!c.expected) {
        EXPECT_EQ(engine.command(c.op), loads(std::string_view(c.reply)));
        return;
    }
    EXPECT_EQ(refusal<NetError>([&] { engine.command(c.op); }), U(c.expected));
}

// The value of "error" decides, not its presence: false, "", 0 and null all mean success. A true
// value of "relay" selects the relay text and appends the reason, so the number 409 is printed as
// a code; with "relay" false the reason "dns" is ignored. Text that is not JSON, an array and an
// empty line all count as an ended component.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    testing::Values(
        ReplyCase{R"({"public": "ab", "error": false})", "host", nullptr},
        ReplyCase{R"({"slot": 7})", "add", nullptr}, ReplyCase{R"({"error": "", "x": 1})", "add", nullptr},
        ReplyCase{R"({"error": 0})", "add", nullptr}, ReplyCase{R"({"error": null})", "add", nullptr},
        ReplyCase{R"({"error": "no such peer"})", "add",
                  "WireGuard не принял настройки. Проверьте адрес, доступность порта и код ПК."},
        ReplyCase{R"({"error": true, "relay": false, "reason": "dns"})", "client",
                  "WireGuard не принял настройки. Проверьте адрес, доступность порта и код ПК."},
        ReplyCase{R"({"error": 1, "relay": "yes", "reason": 409})", "client",
                  "Не удалось открыть канал удалённого доступа. (Код: 409)"},
        ReplyCase{"not json at all", "add", "Сетевой компонент Varkel завершил работу."},
        ReplyCase{"[1, 2]", "add", "Сетевой компонент Varkel завершил работу."},
        ReplyCase{"", "add", "Сетевой компонент Varkel завершил работу."}));

// The same reason can need different advice at the station and elsewhere, so the text for "host"
// is kept apart from the one for the other ops.
struct ReasonCase {
    const char* reason;  // "" sends a relay failure without a reason
    const char* host;    // text for op `host`
    const char* other;   // text for every other op
};

class ReasonTest : public FakeWgTest, public testing::WithParamInterface<ReasonCase> {};

TEST_P(ReasonTest, RelayFailureNamesItsCause) {
    const ReasonCase& c = GetParam();
    set("FAKE_WG_RELAY", c.reason);
    // A relay failure without a reason is shown with the code "component".
    const QString code = QString::fromUtf8(*c.reason ? c.reason : "component");
    Engine engine(fake_wg(), quick());
    // This and the three orders below go to one Engine, so each of them also checks that the
    // refusal before it left the exchange usable.
    EXPECT_EQ(refusal<NetError>([&] { engine.command("host", {{"port", UDP_PORT}, {"app", 1}}); }),
              U(c.host) + U(" (Код: ") + code + u')');
    for (const char* op : {"client", "add", "remove"})
        EXPECT_EQ(refusal<NetError>([&] { engine.command(op); }), U(c.other) + U(" (Код: ") + code + u')') << op;
    EXPECT_TRUE(engine.running()) << "a refusal leaves the component running";
}

// Only http_409 and http_403 differ between the two columns. A reason without a text of its own,
// such as http_500, falls back to the general sentence but still shows its own code in the
// brackets.
INSTANTIATE_TEST_SUITE_P(
    Reasons, ReasonTest,
    testing::Values(
        ReasonCase{"http_409", "Канал СТО занят. Закройте лишний сеанс и повторите подключение.",
                   "Сервер доступен. Канал приглашения закрыт или уже занят. После перезапуска главного ПК "
                   "требуется новое приглашение."},
        ReasonCase{"http_403",
                   "Сервер связи не разрешил этому главному ПК создать канал. Включите автоматическую настройку "
                   "времени Windows. Если отказ повторится, нажмите «Код регистрации СТО для поддержки» и "
                   "передайте код поддержке для сверки регистрации именно этого ПК.",
                   "Сервер отказал этому рабочему месту в доступе."},
        ReasonCase{"timeout", "Истекло время ожидания связи с сервером после повторной попытки.",
                   "Истекло время ожидания связи с сервером после повторной попытки."},
        ReasonCase{"connection", "Не удалось установить соединение с сервером связи по HTTPS.",
                   "Не удалось установить соединение с сервером связи по HTTPS."},
        ReasonCase{"dns", "Windows не смогла определить адрес relay.varkel.invalid.",
                   "Windows не смогла определить адрес relay.varkel.invalid."},
        ReasonCase{"certificate", "Не удалось проверить сертификат relay.varkel.invalid. Соединение остановлено.",
                   "Не удалось проверить сертификат relay.varkel.invalid. Соединение остановлено."},
        ReasonCase{"greeting", "Защищённое соединение открыто, но служба не подтвердила готовность.",
                   "Защищённое соединение открыто, но служба не подтвердила готовность."},
        ReasonCase{"component", "Не удалось открыть канал удалённого доступа.",
                   "Не удалось открыть канал удалённого доступа."},
        ReasonCase{"", "Не удалось открыть канал удалённого доступа.", "Не удалось открыть канал удалённого доступа."},
        ReasonCase{"http_500", "Не удалось открыть канал удалённого доступа.",
                   "Не удалось открыть канал удалённого доступа."}));

TEST_F(EngineTest, RefusedOrderLeavesTheComponentServing) {
    set("FAKE_WG_FAIL_OP", "add");
    set("FAKE_WG_ERROR", "1");
    Engine engine(fake_wg(), quick());
    EXPECT_EQ(refusal<NetError>([&] { engine.command("add", {{"grant", kGrant}, {"public", kPeer}}); }), kRefused);
    // Another op on the same Engine has to succeed, which shows that the refused "add" neither
    // ended the component nor left an unread reply behind.
    EXPECT_TRUE(engine.command("host", {{"port", UDP_PORT}, {"app", 1}}).contains("public"));
}

TEST_F(EngineTest, ReplyLineIsAtMost1024Bytes) {
    set("FAKE_WG_LONG", "1024");
    {
        Engine engine(fake_wg(), quick());
        // The limit counts the line break: 1024 bytes are 1023 bytes of JSON and the newline.
        EXPECT_EQ(dumps(engine.command("host")).size(), 1023u);
    }
    set("FAKE_WG_LONG", "1025");
    Engine engine(fake_wg(), quick());
    // One byte over the limit and the reply is not cut short or parsed; the order fails as if the
    // component had ended.
    EXPECT_EQ(refusal<NetError>([&] { engine.command("host"); }), kEnded);
}

TEST_F(EngineTest, ComponentThatEndedIsReportedAndNeverKillsTheProgram) {
    set("FAKE_WG_EXIT_AFTER", "1");
    Engine engine(fake_wg(), quick());
    // The component answers this one order and then exits, so the order itself must still succeed.
    EXPECT_NO_THROW(engine.command("remove", {{"grant", kGrant}}));
    // The exit happens in another process some time after the reply, so the test polls for it, for
    // 60 seconds at most.
    const auto start = Clock::now();
    while (engine.running() && seconds_since(start) < 60) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(engine.running());
    // Writing into the pipe of an ended process must fail as an error, not end the tests.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(refusal<NetError>([&] { engine.command("remove", {{"grant", kGrant}}); }), kEnded);
    // Closing after the process is already gone, and closing twice, must both do nothing harmful.
    // Later orders still get the ordinary error.
    engine.close();
    engine.close();
    EXPECT_EQ(refusal<NetError>([&] { engine.command("remove"); }), kEnded);
}

TEST_F(EngineTest, ComponentIgnoringEndOfInputIsKilledTwoSecondsAfterClose) {
    // Measured before the variable below is set, since the component of the baseline has to end on
    // its end of input.
    const double bare = bare_close();
    set("FAKE_WG_IGNORE_EOF", "1");
    // Built with the default limits on purpose: the two-second grace under test is the default
    // one, which quick() would replace.
    Engine engine(fake_wg());
    engine.command("remove", {{"grant", kGrant}});
    // Taken before the close, because afterwards process_id() gives -1 and the /proc check would
    // have no number to look for.
    const pid_t pid = engine.process_id();
    ASSERT_GT(pid, 0);
    const auto start = Clock::now();
    engine.close();
    const double took = seconds_since(start);
    // Slightly under the two seconds, to leave room for timer rounding. With a bare close of 0.05
    // s the upper bound is 3 s; with 0.2 s it is 4 s.
    EXPECT_GE(took, 1.9);
    // The grace, then no more than a close's own work, with room for a loaded machine.
    EXPECT_LT(took, 2.0 + std::max(1.0, 10 * bare)) << "a bare close took " << bare << " s";
    EXPECT_FALSE(engine.running());
    EXPECT_EQ(engine.process_id(), -1);
    // A killed process that nobody waited for keeps its /proc entry as a zombie, so a missing
    // entry proves the wait as well as the kill.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1").arg(pid))) << "the process was reaped";
}

TEST_F(EngineTest, ComponentThatEndsOnEndOfInputClosesAtOnce) {
    // A grace far longer than any close on a loaded machine: a close that had
    // to wait for it, and kill, would show plainly.
    Engine engine(fake_wg(), EngineLimits{.reply = 5s, .relay_reply = 10s, .close_grace = 120s});
    const auto start = Clock::now();
    engine.close();
    // Half of the grace: slow machines pass, while a close that waited the grace out could not.
    EXPECT_LT(seconds_since(start), 60.0);
    EXPECT_FALSE(engine.running());
}

TEST_F(EngineTest, ComponentThatCannotStartIsReported) {
    QTemporaryDir dir;
    QFile plain(dir.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("#!/bin/sh\n");
    plain.close();
    // Four ways to fail: no such file, a folder, a file without the execute permission and an
    // empty path. All have to surface from the constructor, with the same text.
    for (const QString& path : {dir.filePath("missing"), dir.path(), plain.fileName(), QString()})
        EXPECT_EQ(refusal<NetError>([&] { Engine engine(path, quick()); }), kNotStarted) << path.toStdString();
}

TEST_F(EngineTest, StartFailureCarriesTheSystemError) {
    try {
        Engine engine(QStringLiteral("/nonexistent/Varkel-wg.exe"), quick());
        FAIL() << "started";
    } catch (const NetError& e) {
        EXPECT_EQ(e.message(), kNotStarted);
        try {
            // Throws the nested cause into the handler below. If nothing is nested it simply
            // returns, and the next line fails the test.
            std::rethrow_if_nested(e);
            FAIL() << "no cause";
        } catch (const std::system_error& cause) {
            // The system's own error number has to survive beside the user's text, here "no such
            // file".
            EXPECT_EQ(cause.code().value(), ENOENT);
        }
    }
}

TEST_F(EngineTest, ComponentPathComesFromTheEnvironmentOrTheResources) {
    set(COMPONENT_ENV, fake_wg().toUtf8().constData());
    EXPECT_EQ(component_path(), fake_wg());
    // Built without a path, so the component named by the variable is the one that starts.
    Engine engine;
    EXPECT_TRUE(engine.running());
    unset(COMPONENT_ENV);
    // Only the path is compared and nothing is started, so the file need not exist where the tests
    // run.
    EXPECT_TRUE(component_path().endsWith(QStringLiteral("build/wgtoolchain/Varkel-wg.exe")));
}

TEST_F(EngineTest, SilentComponentIsEndedAtTheBound) {
    // Taken before the component is told to hang, as the baseline needs an answered order.
    const double bare = bare_close();
    set("FAKE_WG_HANG", "1");
    set("FAKE_WG_IGNORE_EOF", "1");
    // The relay's bound is far off: an order held to it would show plainly.
    Engine engine(fake_wg(), EngineLimits{.reply = 400ms, .relay_reply = 120s, .close_grace = 300ms});
    const auto start = Clock::now();
    EXPECT_EQ(refusal<NetError>([&] { engine.command("add", {{"grant", kGrant}, {"public", kPeer}}); }), kEnded);
    const double took = seconds_since(start);
    // The order must get its full 400 ms. The component also ignores its end of input, so the 300
    // ms grace is spent too before the kill; with a bare close of 0.1 s the limit is 2.7 s.
    EXPECT_GE(took, 0.4);
    EXPECT_LT(took, 0.4 + 0.3 + std::max(2.0, 10 * bare))
        << "the bound plus the close grace; a bare close took " << bare << " s";
    // A timed-out exchange ends the component. Requests carry no number, so a reply arriving late
    // could otherwise be taken for the answer to the next order.
    EXPECT_FALSE(engine.running());
    EXPECT_EQ(refusal<NetError>([&] { engine.command("remove"); }), kEnded);
}

TEST_F(EngineTest, RelayRegistrationWaitsLongerThanLocalOrders) {
    set("FAKE_WG_DELAY_MS", "800");
    // The 800 ms delay lies between the two bounds, so whether an order is answered shows which
    // bound it was held to.
    const EngineLimits limits{.reply = 300ms, .relay_reply = 10s, .close_grace = 300ms};
    struct Case {
        const char* op;
        Json relay;  // null: no field `relay`
        bool answered;
    };
    // The long bound needs both a "host" or "client" op and a relay address that is not empty. A
    // missing relay, an empty one, or an address on "add" leaves the short bound of 300 ms.
    for (const Case& c : {Case{"host", "wss://relay.varkel.invalid/relay/v1", true},
                          Case{"client", "wss://relay.varkel.invalid/relay/v1", true}, Case{"host", nullptr, false},
                          Case{"client", "", false}, Case{"add", "wss://relay.varkel.invalid/relay/v1", false}}) {
        // A new component for each case, because a case that runs out of time ends the one it
        // used.
        Engine engine(fake_wg(), limits);
        Fields fields{{"port", UDP_PORT}};
        // Null leaves the field out, while an empty string is sent as it is; the two are different
        // requests with the same short wait.
        if (!c.relay.is_null()) fields.emplace_back("relay", c.relay);
        const QString got = refusal<NetError>([&] { engine.command(c.op, fields); });
        // The stand-in refuses these orders (no `app`, no grant); only the wait matters here.
        EXPECT_EQ(got != kEnded, c.answered) << c.op << ' ' << dumps(c.relay) << ' ' << got.toStdString();
    }
}

TEST_F(EngineTest, CloseFromAnotherThreadEndsAWaitingExchange) {
    set("FAKE_WG_HANG", "1");
    // A reply bound far longer than any close on a loaded machine.
    Engine engine(fake_wg(), EngineLimits{.reply = 120s, .relay_reply = 120s, .close_grace = 2s});
    // Written by the waiting thread and read only after join(), so it needs no lock.
    QString got;
    std::thread waiter([&] { got = refusal<NetError>([&] { engine.command("remove", {{"grant", kGrant}}); }); });
    // The component has the order: the exchange waits for its reply.
    const auto asked = Clock::now();
    while (logged_requests().isEmpty() && seconds_since(asked) < 60) std::this_thread::sleep_for(5ms);
    // An EXPECT and not an ASSERT: returning here would destroy a thread that was not joined, and
    // that ends the whole test program.
    EXPECT_FALSE(logged_requests().isEmpty());
    const auto start = Clock::now();
    // The other thread is in the middle of its exchange, so close() must not queue behind it;
    // otherwise it would sit out the 120-second reply bound.
    engine.close();
    waiter.join();
    EXPECT_LT(seconds_since(start), 60.0);
    EXPECT_EQ(got, kEnded);
}

TEST_F(EngineTest, ConcurrentOrdersEachGetTheirOwnReply) {
    Engine engine(fake_wg(), EngineLimits{.reply = 10s, .relay_reply = 10s, .close_grace = 2s});
    engine.command("host", {{"port", UDP_PORT}, {"app", 1}});
    std::mutex mu;
    std::set<int> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                // Every grant is different: i stays below 100, so thread 3 at step 14 uses 314,
                // padded with zeros to 32 characters.
                const std::string grant = QByteArray::number(t * 100 + i).rightJustified(32, '0').toStdString();
                const int slot = engine.command("add", {{"grant", grant}, {"public", kPeer}})["slot"].get<int>();
                // The lock guards only the set. The orders above run outside it, so that the
                // threads really compete for the Engine.
                std::lock_guard g(mu);
                seen.insert(slot);
            }
        });
    for (auto& t : threads) t.join();
    // 4 threads with 15 orders each. A reply handed to two callers would make the set smaller, and
    // a lost one would leave a gap in the slots 2 to 61.
    EXPECT_EQ(seen.size(), 60u);
    EXPECT_EQ(*seen.begin(), 2);
    EXPECT_EQ(*seen.rbegin(), 61);
}

// Plays both ends on one machine: station_ is the main PC's component, and each test starts a
// second Engine for the employee PC. A test calls host() before client_order(), which uses the
// public key and slot that host() stores.
class ClientTest : public FakeWgTest {
protected:
    // A station registered for the hub's port with one employee PC added.
    void SetUp() override {
        // The base class set-up has to come first, and the label has to be in the environment
        // before station_ starts, as a process gets its environment at start.
        FakeWgTest::SetUp();
        set("FAKE_WG_GUEST_LABEL", kLabel);
        station_ = std::make_unique<Engine>(fake_wg(), quick());
    }
    // Without arguments the station is reached directly; relay fields are appended to the same
    // order.
    void host(const Fields& relay = {}) {
        Fields order{{"port", UDP_PORT}, {"app", hub_.port()}};
        order.insert(order.end(), relay.begin(), relay.end());
        public_ = station_->command("host", order)["public"].get<std::string>();
        // The station learns only the public half of device_, so a client order with any other
        // private key does not match the added peer.
        const std::string peer = crypto::x25519_public_from_private(device_).toHex().toStdString();
        slot_ = station_->command("add", {{"grant", kGrant}, {"public", peer}})["slot"].get<int>();
    }
    // An empty ticket also empties the relay address, which makes the order a direct one.
    Fields client_order(const QByteArray& device, const std::string& ticket = {}) const {
        return {{"host", "127.0.0.1"},   {"port", UDP_PORT},
                {"public", public_},     {"slot", slot_},
                {"grant", kGrant},       {"private", device.toHex().toStdString()},
                {"relay", ticket.empty() ? std::string() : RELAY_URL.toStdString()},
                {"ticket", ticket}};
    }

    static constexpr char kLabel[] = "guest label 16 b";
    LoopbackListener hub_;
    QByteArray device_ = crypto::random_bytes(32);
    std::unique_ptr<Engine> station_;
    std::string public_;
    int slot_ = 0;
};

TEST_F(ClientTest, ClientReachesTheHubPortWhileItsGrantLasts) {
    host();
    Engine employee(fake_wg(), quick());
    EXPECT_EQ(refusal<NetError>([&] { employee.command("client", client_order(crypto::random_bytes(32))); }),
              kRefused)
        << "another PC's device key";
    // The employee's component is used again after its refusal. The port it returns is a local
    // one, which leads to the hub.
    const int port = employee.command("client", client_order(device_))["port"].get<int>();

    const int peer = connect_loopback(port);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(::send(peer, "ping", 4, MSG_NOSIGNAL), 4);
    // The connection arriving here is the forwarded one: the peer connected to the employee's
    // port, not to the hub's.
    const int served = hub_.accept(30s);
    ASSERT_GE(served, 0);
    EXPECT_EQ(receive(served, 4), "ping");
    // The answer takes the way back, so both directions of the tunnel are covered.
    ASSERT_EQ(::send(served, "pong", 4, MSG_NOSIGNAL), 4);
    EXPECT_EQ(receive(peer, 4), "pong");
    ::close(served);
    ::close(peer);

    station_->command("remove", {{"grant", kGrant}});
    const int late = connect_loopback(port);
    // The local port still accepts after the grant is gone; the removal shows only in the
    // connection ending without a byte.
    ASSERT_GE(late, 0);
    EXPECT_EQ(receive(late, 1), "") << "the connection is dropped";
    EXPECT_EQ(hub_.accept(200ms), -1) << "nothing reaches the hub after remove";
    ::close(late);
}

TEST_F(ClientTest, RelayClientNeedsTheHashOfTheStationsTicket) {
    // The ticket is 32 random bytes written as 64 hex digits, and that text, not the raw bytes, is
    // what gets hashed below.
    const std::string ticket = crypto::random_bytes(32).toHex().toStdString();
    host({{"relay", RELAY_URL.toStdString()}, {"ticket", ticket}, {"stationseed", std::string(64, '5')}});
    // SHA-256 over the 16 bytes of the label followed by the 64 digits, 80 bytes in all. The order
    // matters: the ticket first would give another hash.
    const std::string guest =
        crypto::sha256(QByteArray(kLabel) + QByteArray::fromStdString(ticket)).toHex().toStdString();
    Engine employee(fake_wg(), quick());
    // The station's own ticket is refused on the client side; only the hash derived from it opens
    // the channel.
    EXPECT_EQ(refusal<NetError>([&] { employee.command("client", client_order(device_, ticket)); }),
              U("Сервер доступен. Канал приглашения закрыт или уже занят. После перезапуска главного ПК требуется "
                "новое приглашение. (Код: http_409)"));
    EXPECT_EQ(refusal<NetError>([&] { employee.command("client", client_order(device_)); }), kRefused)
        << "a relay station is not reached directly";
    // Same device key and station as in the two refusals, so the ticket alone makes the
    // difference.
    const int port = employee.command("client", client_order(device_, guest))["port"].get<int>();
    const int peer = connect_loopback(port);
    ASSERT_GE(peer, 0);
    const int served = hub_.accept(30s);
    EXPECT_GE(served, 0);
    ::close(served);
    ::close(peer);
}

// The component must not keep the hub's port: a listening socket of the
// program, even one opened without close-on-exec, is not among its descriptors.
TEST_F(EngineTest, ComponentHoldsNoDescriptorOfTheProgram) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);  // deliberately without SOCK_CLOEXEC
    ASSERT_GE(listener, 0);
    // The port stays zero, so the system picks a free one and test runs do not collide.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(listener, &st), 0);
    // Linux shows an open socket under /proc/<pid>/fd as a link named after its inode, which is
    // how the listener would be recognised in the other process.
    const QString socket_link = QStringLiteral("socket:[%1]").arg(st.st_ino);

    // Started while the listener is open; with the listener closed first there would be nothing to
    // inherit and the test would prove nothing.
    Engine engine(fake_wg(), quick());
    const QByteArray folder = QByteArray("/proc/") + QByteArray::number(engine.process_id()) + "/fd";
    const QDir fds(QString::fromUtf8(folder));
    ASSERT_TRUE(fds.exists());
    std::map<int, QString> targets;
    // Links to pipes and sockets point to no real file, and QDir lists such entries only with the
    // System filter.
    for (const QString& name : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        // readlink() writes no terminator. The zeroed buffer and the one byte held back keep the
        // text terminated.
        char target[256] = {};
        const QByteArray link = folder + '/' + name.toUtf8();
        if (::readlink(link.constData(), target, sizeof target - 1) > 0) targets[name.toInt()] = QString::fromUtf8(target);
    }
    ::close(listener);
    // With no entries the loop below would pass without checking anything.
    ASSERT_FALSE(targets.empty());
    for (const auto& [fd, target] : targets) EXPECT_NE(target, socket_link) << fd;
    // Orders and replies go through pipes on descriptors 0 and 1, and error output is discarded. A
    // missing descriptor reads as an empty string here and fails the check.
    EXPECT_TRUE(targets[0].startsWith(QStringLiteral("pipe:")));
    EXPECT_TRUE(targets[1].startsWith(QStringLiteral("pipe:")));
    EXPECT_EQ(targets[2], QStringLiteral("/dev/null"));
}

}  // namespace
