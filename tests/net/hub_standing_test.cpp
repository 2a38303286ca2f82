// Workplaces that proved the connection key beside peers without a key that
// use the large-body rules against them, over loopback with the real hub and
// the real workplace client, each PC on a 127.x address of its own: the
// peers without a key give way, and their bodies given up count against them.
#include "tests/net/loopback_client.h"
#include "tests/net/workplace_support.h"

#include "app/net/http_client.h"
#include "app/net/sealed.h"
#include "app/net/wire.h"
#include "app/net/wire_types.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using app::Json;
namespace net = app::net;
using loopback::ShortBodies;
using loopback::ShortBodyShape;
using Attackers = std::vector<std::unique_ptr<ShortBodies>>;

// `count` peers from 127.0.`subnet`.1 on, each sending bodies of `shape`.
Attackers attack(int port, int subnet, int count, const ShortBodyShape& shape) {
    Attackers attackers;
    for (int a = 1; a <= count; ++a)
        attackers.push_back(std::make_unique<ShortBodies>(
            port, "127.0." + std::to_string(subnet) + "." + std::to_string(a), shape));
    return attackers;
}

// Attacks of many addresses take a while to begin on a busy machine.
template <class F>
bool eventually(F&& done) {
    return loopback::eventually(std::forward<F>(done), std::chrono::seconds(60));
}

bool all_begun(const Attackers& attackers) {
    return std::all_of(attackers.begin(), attackers.end(), [](const auto& a) { return a->begun() > 0; });
}

int closed_short(const Attackers& attackers) {
    int n = 0;
    for (const auto& a : attackers) n += a->closed_short();
    return n;
}

// 64 addresses each trickling one body of 300 000 bytes at 35 KB/s, given up a byte short.
const ShortBodyShape kTrickled{.length = 300'000, .burst = 4'000, .piece = 3'500, .every = std::chrono::milliseconds(100)};

// The large-body limits a quarter of the hub's, and the attackers' bodies and
// rates with them, so that a sanitized build moves the workplace's bodies in
// seconds while an attacker's body lasts as long as at full size: the largest
// body 5 MB, the budget 15 MB, one address's share 5 MB, a stopped body below
// 6 250 bytes a second, a workshop upload from 250 000.
app::net::HttpLimits quarter_limits() {
    return app::net::HttpLimits{.max_body = 5'000'000,
                                .body_min_rate = 6'250,
                                .max_bodies_in_flight = 15'000'000,
                                .max_body_share_per_address = 5'000'000,
                                .body_lan_rate = 250'000};
}
// One body of the largest size an address: a third at once, then twice the
// rate of a workshop upload, given up a byte short.
const ShortBodyShape kAtLanSpeed{
    .length = 5'000'000, .burst = 1'625'000, .piece = 50'000, .every = std::chrono::milliseconds(100)};

class StandingTest : public WorkplaceTest {
protected:
    void restart_with(const app::net::HttpLimits& limits) {
        hub->stop();
        app::net::HubOptions options;
        options.address = QStringLiteral("127.0.0.1");
        options.port = 0;
        options.limits = limits;
        hub = app::net::Hub::open(t.file(), kWorkplaceKey, options);
        hub->start();
        port = hub->listening_port();
    }
    // A workplace on a PC of its own at `source`, greeted: its address has standing from then on.
    std::unique_ptr<net::RemoteStorage> workplace_at(const QString& source, const QString& pc) {
        auto conn = net::Connection::for_config(cfg());
        conn->pc = pc;
        conn->open_url = [source](const QString& url, const QByteArray& body, std::chrono::milliseconds limit) {
            net::HttpAnswer answer = net::http_post(url, body, limit, source);
            return net::Exchange{answer.status, std::move(answer.body)};
        };
        const Json hello = net::RemoteStorage::_hello(*conn);
        return std::make_unique<net::RemoteStorage>(std::move(conn), hello);
    }
    static net::List save_args(int n, int text_chars = 0) {
        app::Order o = new_order();
        o.client = QStringLiteral("Клиент %1").arg(n);
        o.recommendations = QString(text_chars, QChar(u'ж'));
        return net::List{net::to_value(o)};
    }
    // A ping padded to about `bytes`.
    static Json padded(std::size_t bytes) { return Json{{"pad", std::string(bytes, 'x')}}; }

    // The failures counted against the addresses that begin with `prefix`; once the hub has stopped.
    int failures_of(const QString& prefix) const {
        int n = 0;
        for (const auto& [peer, times] : hub->failures)
            if (peer.startsWith(prefix)) n += int(times.size());
        return n;
    }
};

TEST_F(StandingTest, SixtyFourAddressesOfTrickledBodiesShutNoWorkplaceOutAndCollectTheFailures) {
    auto w = workplace_at(QStringLiteral("127.0.50.1"), QStringLiteral("РМ-1"));
    Attackers attackers = attack(port, 51, 64, kTrickled);
    ASSERT_TRUE(eventually([&] { return all_begun(attackers); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // every place of the table is taken

    // A hello and a save every 200 ms, each answered within the client's time-out.
    int failed = 0;
    std::string first_failure;
    auto attempt = [&](auto&& step) {
        try {
            step();
        } catch (const std::exception& e) {
            if (failed++ == 0) first_failure = e.what();
        }
    };
    for (int round = 0; round < 30; ++round) {
        attempt([&] { net::RemoteStorage::_hello(*w->conn); });
        attempt([&] {
            net::List args = save_args(round);
            w->call("save_order", args);
        });
        if (round == 15) {
            // A new workplace, whose address has no standing yet, gets in and works.
            attempt([&] {
                auto newcomer = workplace_at(QStringLiteral("127.0.50.2"), QStringLiteral("РМ-2"));
                net::List args = save_args(1000);
                newcomer->call("save_order", args);
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(failed, 0) << first_failure;
    // More than one body an address given up (those the workplace's calls pushed out are not counted).
    EXPECT_TRUE(eventually([&] { return closed_short(attackers) >= 72; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the hub has read their ends
    hub->stop();
    attackers.clear();
    EXPECT_EQ(failures_of(QStringLiteral("127.0.50.")), 0);
    EXPECT_GE(failures_of(QStringLiteral("127.0.51.")), 64);
}

TEST_F(StandingTest, TenAddressesAtLanSpeedLeaveEveryLargeUploadAndSaveAnswered) {
    restart_with(quarter_limits());
    auto w = workplace_at(QStringLiteral("127.0.52.1"), QStringLiteral("РМ-1"));
    Attackers attackers = attack(port, 53, 10, kAtLanSpeed);
    ASSERT_TRUE(eventually([&] { return all_begun(attackers); }));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the budget is full
    int failed = 0;
    std::string first_failure;
    for (int round = 0; round < 8; ++round) {
        try {
            // Uploads of two fifths of the largest body, as 8 MiB is of the hub's;
            // the save lighter, for a sanitized build on a busy machine.
            if (round % 2 == 0) {
                w->_request(QStringLiteral("ping"), padded(2u << 20));
            } else {
                // About 1.2 MB sealed: 600 000 letters of two bytes each.
                net::List args = save_args(round, 600'000);
                w->call("save_order", args);
            }
        } catch (const std::exception& e) {
            if (failed++ == 0) first_failure = "round " + std::to_string(round) + ": " + e.what();
        }
    }
    EXPECT_EQ(failed, 0) << first_failure;
    hub->stop();
    attackers.clear();
    EXPECT_EQ(failures_of(QStringLiteral("127.0.52.")), 0);
}

TEST_F(StandingTest, AnUploadThatStallsOnceBesideBodiesHoldingTheBudgetIsReadWholeAndNeverCounted) {
    restart_with(quarter_limits());
    auto w = workplace_at(QStringLiteral("127.0.54.1"), QStringLiteral("РМ-1"));
    // Four addresses hold 95 % of the largest body each, more than the budget
    // together, and send 6 500 bytes every 250 ms: moving, behind LAN speed.
    Attackers holders = attack(port, 55, 4,
                               ShortBodyShape{.length = 5'000'000, .burst = 4'750'000, .piece = 6'500,
                                              .every = std::chrono::milliseconds(250)});
    ASSERT_TRUE(eventually([&] { return all_begun(holders); }));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int round = 0; round < 2; ++round) {
        // 1 MB sealed, sent at 200 KB/s with one pause of 1.5 s halfway (a stall of the network).
        Json req{{"op", "ping"},
                 {"id", "stall-" + std::to_string(round)},
                 {"ts", time.epoch_seconds()},
                 {"token", w->conn->token().toStdString()},
                 {"pad", std::string(1'000'000, 'x')}};
        const QByteArray body = net::seal(kWorkplaceKey, req);
        loopback::Socket s(port, "127.0.54.1", 30000);
        bool open = s.send(loopback::post_head("/rpc", std::to_string(body.size())));
        constexpr qsizetype kPiece = 20'000;
        for (qsizetype sent = 0; open && sent < body.size(); sent += kPiece) {
            std::this_thread::sleep_for(std::chrono::milliseconds(sent == body.size() / kPiece / 2 * kPiece ? 1500 : 100));
            open = s.send(std::string_view(body.constData() + sent, std::size_t(std::min(kPiece, body.size() - sent))));
        }
        EXPECT_TRUE(open) << "cut in round " << round;
        const loopback::Reply reply = loopback::parse(s.read_all());
        ASSERT_EQ(reply.status, 200) << round;
        EXPECT_EQ(net::open_sealed(kWorkplaceKey, QByteArray::fromStdString(reply.body)).value("ok", false), true);
    }
    hub->stop();
    holders.clear();
    EXPECT_EQ(failures_of(QStringLiteral("127.0.54.")), 0);
}

TEST_F(StandingTest, TwoWorkplacesBehindOneAddressBothUploadBesideBodiesAtLanSpeed) {
    restart_with(quarter_limits());
    // Two programs on one PC (or two PCs behind one router): one address, two sessions.
    auto first = workplace_at(QStringLiteral("127.0.56.1"), QStringLiteral("РМ-1"));
    auto second = workplace_at(QStringLiteral("127.0.56.1"), QStringLiteral("РМ-2"));
    Attackers contenders = attack(port, 57, 6, kAtLanSpeed);
    ASSERT_TRUE(eventually([&] { return all_begun(contenders); }));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::atomic<int> failed{0};
    for (int round = 0; round < 3; ++round) {
        // 3 MB each, at once: more than one address's share without standing.
        auto upload = [&](net::RemoteStorage& w) {
            try {
                w._request(QStringLiteral("ping"), padded(3'000'000));
            } catch (const std::exception& e) {
                ++failed;
                ADD_FAILURE() << "round " << round << ": " << e.what();
            }
        };
        std::thread beside([&] { upload(*second); });
        upload(*first);
        beside.join();
    }
    EXPECT_EQ(failed, 0);
    hub->stop();
    contenders.clear();
    EXPECT_EQ(failures_of(QStringLiteral("127.0.56.")), 0);
}

}  // namespace
