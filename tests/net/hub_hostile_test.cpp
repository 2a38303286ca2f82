// The hub among hostile peers: thousands of forged, damaged, replayed, stale
// and malformed requests from many addresses, interleaved with one honest
// workplace that saves orders with payments. Nothing hostile is served,
// nothing honest is lost or doubled, and an address that sent nothing hostile
// is answered at the end, over loopback. Slow bodies of the largest size from
// a peer without a key shut no workplace out.
#include "tests/net/hub_support.h"
#include "tests/net/loopback_client.h"

#include "app/model/models.h"
#include "app/net/sealed.h"
#include "app/net/wire.h"
#include "app/net/wire_types.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

namespace {

using app::Json;
using app::net::PostReply;

const QString kHonest = QStringLiteral("127.0.0.1");
const QString kForeignKey = QStringLiteral("ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ");

class HostileTest : public HubTest {
protected:
    std::shared_ptr<app::net::Hub> hub = open_hub();
    void TearDown() override { hub->stop(); }

    PostReply post(const QByteArray& body, const QString& ip, std::optional<long long> length = std::nullopt,
                   const QString& path = QStringLiteral("/rpc")) {
        return hub->serve_post(path, length ? length : std::optional<long long>(body.size()), body, ip);
    }
    Json opened(const PostReply& reply) { return app::net::open_sealed(kTestKey, reply.body); }

    app::Order order_with_payment(int n) {
        app::Order o;
        o.client = QStringLiteral("Клиент %1").arg(n);
        o.date = QStringLiteral("05.03.2026");
        app::Payment p;
        p.date = o.date;
        p.amount = app::Decimal::from_text(QStringLiteral("%1.50").arg(100 + n));
        o.payments.push_back(p);
        return o;
    }
    Json save_call(const QString& token, const app::Order& o) {
        return request("call", token,
                       Json{{"method", "save_order"},
                            {"args", app::net::pack(app::net::Value(app::net::List{app::net::to_value(o)}))}});
    }
};

TEST_F(HostileTest, TenThousandHostileRequestsServeNothingAndLoseNothingHonest) {
    const QString honest = hello(*hub, "ПК-кассы", kHonest);
    std::vector<QByteArray> honest_bodies;  // sealed honest requests, for replaying
    std::map<long long, int> saved;         // order id -> honest number n
    int honest_saves = 0;

    const int kRequests = 10'000;
    for (int i = 0; i < kRequests; ++i) {
        advance_ms(1);
        // Hostile peers: five loopback addresses that soon get blocked, a fresh
        // loopback address for most requests, and addresses outside this PC's networks.
        const QString ip = i % 10 == 9  ? QStringLiteral("203.0.113.%1").arg(i % 7 + 1)
                           : i % 3 == 0 ? QStringLiteral("127.0.0.%1").arg(2 + i % 5)
                                        : QStringLiteral("127.1.%1.%2").arg(i / 200).arg(2 + i % 200);
        if (i % 25 == 0) {
            // The honest workplace saves an order with a payment.
            const int n = ++honest_saves;
            const QByteArray body = app::net::seal(kTestKey, save_call(honest, order_with_payment(n)));
            honest_bodies.push_back(body);
            const PostReply reply = post(body, kHonest);
            ASSERT_EQ(reply.status, 200) << "honest request " << n;
            const Json r = opened(reply);
            ASSERT_EQ(r.value("ok", false), true) << r.dump();
            ASSERT_TRUE(saved.emplace(r.at("result").get<long long>(), n).second) << "one id given twice";
            continue;
        }
        PostReply reply;
        std::string what;
        switch (i % 12) {
        case 0:
            what = "forged";
            reply = post(app::net::seal(kForeignKey, save_call(honest, order_with_payment(-i))), ip);
            break;
        case 1: {
            what = "damaged";
            QByteArray body = app::net::seal(kTestKey, save_call(honest, order_with_payment(-i)));
            body[(i * 7919) % body.size()] = char(body[(i * 7919) % body.size()] ^ 0x20);
            reply = post(body, ip);
            break;
        }
        case 2:
            what = "replay";
            reply = honest_bodies.empty() ? post(QByteArray("x"), ip)
                                          : post(honest_bodies[std::size_t(i) % honest_bodies.size()], ip);
            break;
        case 3: {
            what = "stale";
            Json req = save_call(honest, order_with_payment(-i));
            req["ts"] = now() - app::net::SKEW - 0.5 - (i % 3) * 1e6;
            reply = post(app::net::seal(kTestKey, req), ip);
            break;
        }
        case 4: {
            what = "not a number";
            Json req = save_call(honest, order_with_payment(-i));
            const Json stamps[] = {std::numeric_limits<double>::quiet_NaN(), "1772719629", nullptr, Json::array()};
            req["ts"] = stamps[i % 4];
            reply = post(app::net::seal(kTestKey, req), ip);
            break;
        }
        case 5:
            what = "unknown op";
            reply = post(app::net::seal(kTestKey, request("drop_everything", honest)), ip);
            break;
        case 6: {
            what = "underscore name";
            Json req = request("call", honest, Json{{"method", "_sec_set"}, {"args", Json::array()}});
            reply = post(app::net::seal(kTestKey, req), ip);
            break;
        }
        case 7:
            what = "oversized";
            reply = post(QByteArray(64, 'x'), ip, app::net::MAX_BODY + 1 + i);
            break;
        case 8:
            what = "no length";
            reply = hub->serve_post(QStringLiteral("/rpc"), std::nullopt, QByteArray("{}"), ip);
            break;
        case 9:
            what = "not an object";
            reply = post(app::net::seal(kTestKey, Json::array({"call", "save_order"})), ip);
            break;
        case 10:
            what = "wrong path";
            reply = post(app::net::seal(kTestKey, request("hello")), ip, std::nullopt,
                         i % 2 ? QStringLiteral("/admin") : QStringLiteral("/invite/deadbeef"));
            break;
        default:
            what = "junk";
            reply = post(QByteArray::fromStdString(std::string(std::size_t(i % 97), char(i))), ip);
            break;
        }
        // Refused at the door, or answered with an error: never served.
        if (reply.status == 200) {
            const Json r = opened(reply);
            ASSERT_FALSE(r.value("ok", false)) << what << " was served: " << r.dump();
            ASSERT_TRUE(r.contains("error")) << what;
        } else {
            ASSERT_TRUE(reply.status == 400 || reply.status == 403 || reply.status == 404 || reply.status == 429)
                << what << ": " << reply.status;
        }
    }

    // Every honest order once, with its one payment, under a number of its own.
    app::Storage& st = *hub->st;
    EXPECT_EQ(st.db.scalar("SELECT COUNT(*) FROM orders").get<long long>(), honest_saves);
    std::set<long long> numbers;
    for (const auto& [id, n] : saved) {
        const app::Order o = st.load_order(id);
        EXPECT_EQ(o.client, QStringLiteral("Клиент %1").arg(n));
        ASSERT_EQ(o.payments.size(), 1u) << "order " << n;
        EXPECT_EQ(o.payments[0].amount, app::Decimal::from_text(QStringLiteral("%1.50").arg(100 + n)));
        EXPECT_TRUE(numbers.insert(o.number).second) << "number " << o.number << " twice";
    }
    EXPECT_EQ(st.db.scalar("SELECT COUNT(*) FROM order_payments").get<long long>(), honest_saves);
    EXPECT_EQ(st.db.scalar("SELECT COUNT(DISTINCT order_id) FROM order_payments").get<long long>(), honest_saves);

    // The honest address was never counted against; a quiet one is answered over the socket.
    const auto honest_failures = hub->failures.find(kHonest);
    EXPECT_TRUE(honest_failures == hub->failures.end() || honest_failures->second.empty());
    hub->start();
    const QByteArray ping = app::net::seal(kTestKey, request("hello", QString(), Json{{"pc", "ПК-2"}}));
    const auto reply = loopback::post(hub->listening_port(), "/rpc", ping.toStdString(), "127.0.0.200");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(app::net::open_sealed(kTestKey, QByteArray::fromStdString(reply.body)).at("ok"), true);
}

TEST_F(HostileTest, PollsAreAnsweredWhileInvitationGuessesFloodABusyHub) {
    hub->start();
    const int port = hub->listening_port();
    const QString token = hello(*hub, "ПК-опрос", kHonest);
    std::vector<std::unique_ptr<loopback::Socket>> guesses;
    int answered = 0;
    {
        // A long report holds the store throughout.
        std::unique_lock report(hub->mu);
        // 80 guessed grants from 8 addresses, all sent before any is answered.
        for (int i = 0; i < 80; ++i) {
            const std::string source = "127.0.3." + std::to_string(1 + i % 8);
            const std::string grant = QByteArray::number(0x5eed0000LL + i, 16).rightJustified(32, '0').toStdString();
            try {
                auto s = std::make_unique<loopback::Socket>(port, source.c_str(), 5000);
                s->send(loopback::post_head("/invite/" + grant, "200") + std::string(200, 'g'));
                guesses.push_back(std::move(s));
            } catch (const std::exception&) {
                // closed before it was taken: as good as refused
            }
        }
        for (int i = 0; i < 20; ++i) {
            const QByteArray poll = app::net::seal(kTestKey, request("changes", token, Json{{"since", 0}}));
            const auto reply = loopback::post(port, "/rpc", poll.toStdString(), "127.0.0.1");
            if (reply.status == 200 && opened(PostReply{200, QByteArray::fromStdString(reply.body)}).value("ok", false))
                ++answered;
        }
    }
    EXPECT_EQ(answered, 20);
    // Every guess was refused or closed, none served.
    for (auto& g : guesses) {
        const int status = loopback::parse(g->read_all()).status;
        EXPECT_TRUE(status == 403 || status == 429 || status == 0) << status;
    }
}

// Large bodies announced by a peer without a key and sent slowly: an honest
// workplace at another address is answered throughout.
class BodyFloodTest : public HostileTest {
protected:
    void SetUp() override {
        hub->stop();
        app::net::HubOptions options;
        // A pause of 2 s at most, then at least 2 000 bytes a second.
        options.limits.body_idle = std::chrono::milliseconds(2000);
        options.limits.body_min_rate = 2000;
        hub = open_hub(options);
        hub->start();
    }

    // One honest exchange over loopback: its status and the opened reply (null unless 200).
    std::pair<int, Json> honest(const Json& req) {
        const QByteArray body = app::net::seal(kTestKey, req);
        const auto reply = loopback::post(hub->listening_port(), "/rpc", body.toStdString(), "127.0.0.1");
        if (reply.status != 200) return {reply.status, nullptr};
        return {200, opened(PostReply{200, QByteArray::fromStdString(reply.body)})};
    }
};

TEST_F(BodyFloodTest, ThreeSlowBodiesOfTheLargestSizeFromOneAddressShutNoWorkplaceOut) {
    // One round of the workplace: hello, a save and the list, each answered.
    const auto round = [&](int n, const std::string& when) {
        const auto [hello_status, hello] = honest(request("hello", QString(), Json{{"pc", "ПК-кассы"}}));
        EXPECT_EQ(hello_status, 200) << when;
        if (hello_status != 200 || !hello.value("ok", false)) return false;
        const QString token = QString::fromStdString(hello.at("token").get<std::string>());
        const auto [save_status, saved] = honest(save_call(token, order_with_payment(n)));
        EXPECT_EQ(save_status, 200) << when;
        EXPECT_TRUE(saved.is_object() && saved.value("ok", false)) << saved.dump();
        const auto [list_status, listed] = honest(
            request("call", token, Json{{"method", "list_orders"}, {"args", app::net::pack(app::net::Value(app::net::List{}))}}));
        EXPECT_EQ(list_status, 200) << when;
        EXPECT_TRUE(listed.is_object() && listed.value("ok", false)) << listed.dump();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return true;
    };
    // The workplace's rounds alone first: the baseline of its pace beside the bodies.
    const auto alone_start = std::chrono::steady_clock::now();
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(round(1000 + n, "alone"));
    const auto alone = (std::chrono::steady_clock::now() - alone_start) / 3;
    // At 1 000 bytes a second (cut by the rate, then sent again) and at 2 500,
    // just above the least rate, for 5 s each.
    for (const int rate : {1000, 2500}) {
        std::atomic<bool> done{false};
        std::vector<std::thread> bodies;
        for (int c = 0; c < 3; ++c)
            bodies.emplace_back([&] {
                const std::string piece(static_cast<std::size_t>(rate / 10), 'j');
                while (!done) {
                    try {
                        loopback::Socket s(hub->listening_port(), "127.0.20.1", 2000);
                        bool open = s.send(loopback::post_head("/rpc", "20000000"));
                        while (open && !done) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(100));
                            open = s.send(piece);
                        }
                    } catch (const std::exception&) {
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the three are in
        // 5 s of rounds, and at least six of them however slow the machine.
        const auto start = std::chrono::steady_clock::now();
        int rounds = 0;
        bool answered = true;
        while (answered && (rounds < 6 || std::chrono::steady_clock::now() - start < std::chrono::seconds(5))) {
            ++rounds;
            answered = round(rounds, "rate " + std::to_string(rate) + ", round " + std::to_string(rounds));
        }
        const auto beside = (std::chrono::steady_clock::now() - start) / rounds;
        done = true;
        for (auto& t : bodies) t.join();
        // A round beside the bodies keeps the pace of one alone, give or take a loaded machine's scheduling.
        EXPECT_LT(beside, 10 * alone) << "rate " << rate << ": "
                                      << std::chrono::duration<double>(beside).count() << " s a round against "
                                      << std::chrono::duration<double>(alone).count() << " s alone";
    }
}

// Large bodies sent at once to within a little of their end and left there,
// from three addresses of a peer without a key, started again when cut: the
// limits shortened so that three such bodies fill the budget and a body has
// stopped after half a second without bytes.
class ParkedBodiesTest : public HostileTest {
protected:
    void SetUp() override {
        hub->stop();
        app::net::HubOptions options;
        options.limits.max_bodies_in_flight = 18'000'000;
        options.limits.max_body_share_per_address = 6'000'000;
        options.limits.body_pace_window = std::chrono::milliseconds(500);
        hub = open_hub(options);
        hub->start();
    }
    // A save of an order about 600 KB long, whose reply the workplace waits
    // for at most its time-out; status 0 when none came in time.
    std::pair<int, Json> save(const QString& token, int n) {
        app::Order o = order_with_payment(n);
        o.recommendations = QString(300'000, QChar(u'ж'));
        const std::string body = app::net::seal(kTestKey, save_call(token, o)).toStdString();
        loopback::Socket s(hub->listening_port(), "127.0.0.1", kWorkplaceTimeoutMs);
        s.send(loopback::post_head("/rpc", std::to_string(body.size())) + body);
        const auto reply = loopback::parse(s.read_all());
        if (reply.status != 200) return {reply.status, nullptr};
        return {200, opened(PostReply{200, QByteArray::fromStdString(reply.body)})};
    }
    // The workplace's time-out here only ends a hang: how long a save beside
    // the attackers may take is measured against the same save alone.
    static constexpr int kWorkplaceTimeoutMs = 30'000;
};

TEST_F(ParkedBodiesTest, AWorkplaceSavesBesideThemWithinItsTimeOutAndIsNeverCountedAgainst) {
    const QString token = hello(*hub, "ПК-кассы", kHonest);
    // A save alone first: the baseline of a save beside the attackers.
    const auto alone_start = std::chrono::steady_clock::now();
    ASSERT_EQ(save(token, 100).first, 200);
    const auto alone = std::chrono::steady_clock::now() - alone_start;
    // The attackers hold their bodies for a minute: a save that waited for
    // them to end would show plainly.
    std::vector<std::unique_ptr<loopback::Parker>> attackers;
    for (int a = 1; a <= 3; ++a)
        attackers.push_back(std::make_unique<loopback::Parker>(hub->listening_port(), "127.0.21." + std::to_string(a),
                                                               6'000'000, 5'999'000, std::chrono::seconds(60)));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until &&
           !std::all_of(attackers.begin(), attackers.end(), [](const auto& p) { return p->parked() > 0; }))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int acknowledged = 0;
    for (int n = 1; n <= 8; ++n) {
        if (n == 4) {
            // The workplace gives one up halfway (its time-out, or the person closed the window).
            loopback::Socket s(hub->listening_port(), "127.0.0.1", kWorkplaceTimeoutMs);
            s.send(loopback::post_head("/rpc", "600000") + std::string(300'000, 'x'));
        }
        const auto started = std::chrono::steady_clock::now();
        const auto [status, saved] = save(token, n);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(status, 200) << "save " << n;
        // The same save alone many times over (the hub also reads the
        // attackers' bodies meanwhile) and a wait for room (the pace window)
        // many times over: far below the attackers' hold and the time-out.
        EXPECT_LT(took, 10 * alone + 10 * std::chrono::milliseconds(500))
            << "save " << n << " took " << std::chrono::duration<double>(took).count() << " s, alone "
            << std::chrono::duration<double>(alone).count() << " s";
        if (status == 200 && saved.value("ok", false)) ++acknowledged;
    }
    attackers.clear();
    // Every save the workplace was told of is stored, and only those.
    EXPECT_EQ(acknowledged, 8);
    {
        std::lock_guard guard(hub->mu);
        // With the save made alone.
        EXPECT_EQ(hub->st->db.scalar("SELECT COUNT(*) FROM orders").get<long long>(), acknowledged + 1);
    }
    hub->stop();
    // The stalling counted against the attackers, never against the workplace.
    EXPECT_EQ(hub->failures.count(kHonest), 0u);
    int attacker_failures = 0;
    for (const auto& [peer, times] : hub->failures)
        if (peer.startsWith(QStringLiteral("127.0.21."))) attacker_failures += int(times.size());
    EXPECT_GT(attacker_failures, 0);
}

}  // namespace
