// The HTTP endpoint on loopback with a handler of the test's own: what is
// decided before the body, bounded bodies, connections and memory, deadlines,
// floods, stopping, and a second server on a held port.
#include "app/net/http_server.h"
#include "tests/net/loopback_client.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

// Present under the address sanitizer only.
extern "C" void __sanitizer_purge_allocator() __attribute__((weak));

namespace {

using app::net::HttpLimits;
using app::net::HttpReply;
using app::net::HttpServer;

// Echoes the body (or tells its size); refuses other paths and bodies over
// `longest` with 400, and peers on a list with 429. Requests of the peers
// listed as key holders prove a key.
class EchoHandler : public app::net::HttpHandler {
public:
    std::optional<int> refuse_before_body(const QString& path, std::optional<long long> length,
                                          const QString& peer) override {
        ++headers_seen;
        if (peer == blocked_peer) return 429;
        if (path != QStringLiteral("/rpc") || !length || *length <= 0 || *length > longest) return 400;
        return std::nullopt;
    }
    HttpReply serve(const QString&, long long length, const QByteArray& body, const QString& peer) override {
        ++served;
        if (body.size() < length) ++short_served;
        bool proved = false;
        {
            std::unique_lock lock(mu);
            // A test may hold a request in its handler; never longer than 10 s.
            released.wait_for(lock, std::chrono::seconds(10), [&] { return !hold; });
            proved = key_holders.contains(peer);
        }
        if (!echo) return HttpReply{200, QByteArray::number(body.size()), proved};
        return HttpReply{200, "echo:" + body + padding, proved};
    }
    void timed_out(const QString& peer) override {
        std::lock_guard guard(mu);
        timeouts.push_back(peer);
    }
    std::optional<int> bad_length(const QString&) override { return std::nullopt; }

    void release() {
        std::lock_guard guard(mu);
        hold = false;
        released.notify_all();
    }

    QString blocked_peer = QStringLiteral("127.0.0.9");
    long long longest = 1000;
    bool echo = true;    // false: the reply is the body's size
    QByteArray padding;  // appended to every reply
    std::atomic<int> headers_seen{0};
    std::atomic<int> served{0};
    std::atomic<int> short_served{0};  // bodies shorter than their length
    std::mutex mu;
    std::condition_variable released;
    bool hold = false;
    std::vector<QString> timeouts;
    std::set<QString> key_holders;
};

// A POST's head whose Content-Length carries `value` exactly as written.
std::string head_with_length(const std::string& value, const std::string& more_headers = "") {
    return "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length:" + value + "\r\n" + more_headers + "\r\n";
}

// The allocator's own free memory handed back to the system: under the
// address sanitizer its quarantine of freed blocks too.
void purge_allocator() {
    if (__sanitizer_purge_allocator) __sanitizer_purge_allocator();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    ::malloc_trim(0);  // under a sanitizer glibc's heap is not the program's
#endif
}

// Under the thread sanitizer every byte written has shadow bytes beside it,
// so resident memory while bodies live is several times the program's own.
#if defined(__SANITIZE_THREAD__)
constexpr bool kResidentIsTheProgramsOwn = false;
#else
constexpr bool kResidentIsTheProgramsOwn = true;
#endif

// This process's resident memory, in bytes.
long long resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using loopback::eventually;
using loopback::Parker;
using Parkers = std::vector<std::unique_ptr<Parker>>;

// `count` parkers from addresses 127.0.`net`.1 on, each announcing `length`.
Parkers park(int port, int net, int count, long long length, long long sent, milliseconds hold) {
    Parkers parkers;
    for (int a = 1; a <= count; ++a)
        parkers.push_back(std::make_unique<Parker>(port, "127.0." + std::to_string(net) + "." + std::to_string(a),
                                                   length, sent, hold));
    return parkers;
}

bool all_parked(const Parkers& parkers) {
    return std::all_of(parkers.begin(), parkers.end(), [](const auto& p) { return p->parked() > 0; });
}

struct Upload {
    loopback::Reply reply;
    Clock::duration took{};
};

// `total` bytes from `source` in pieces of `piece`, `every` apart (all at once without a pause).
Upload upload(int port, const char* source, std::size_t total, std::size_t piece, milliseconds every = milliseconds(0)) {
    Upload out;
    const auto t0 = Clock::now();
    loopback::Socket s(port, source, 30000);
    bool open = s.send(loopback::post_head("/rpc", std::to_string(total)));
    const std::string bytes(piece, 'u');
    for (std::size_t sent = 0; open && sent < total; sent += piece) {
        if (sent > 0 && every.count() > 0) std::this_thread::sleep_for(every);
        open = s.send(std::string_view(bytes).substr(0, std::min(piece, total - sent)));
    }
    out.reply = loopback::parse(s.read_all());
    out.took = Clock::now() - t0;
    return out;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The longest an upload beside stalled bodies may take: the same upload alone
// on the same server just before, many times over (the server also reads the
// stalled bodies meanwhile, on a machine that may be loaded), and a wait for
// room many times over; far below the parkers' hold, which an upload stalled
// behind them would wait for, and the client's time-out.
Clock::duration beside_stalled(Clock::duration alone, milliseconds pace_window) {
    return 10 * alone + 10 * pace_window;
}

class HttpServerTest : public ::testing::Test {
protected:
    std::shared_ptr<EchoHandler> handler = std::make_shared<EchoHandler>();
    std::unique_ptr<HttpServer> server;
    int port = 0;

    void start(HttpLimits limits = {}) {
        server = std::make_unique<HttpServer>(QStringLiteral("127.0.0.1"), 0, handler, limits);
        port = server->port();
        ASSERT_GT(port, 0);
    }
    void SetUp() override { start(); }
};

TEST_F(HttpServerTest, APostIsAnsweredOnceAndTheConnectionClosed) {
    const auto reply = loopback::post(port, "/rpc", "hello");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.version, "HTTP/1.0");
    EXPECT_EQ(reply.headers.at("content-type"), "application/octet-stream");
    EXPECT_EQ(reply.headers.at("content-length"), "10");
    EXPECT_EQ(reply.body, "echo:hello");
}

TEST_F(HttpServerTest, RefusalsComeBeforeAnyByteOfTheBody) {
    struct Case {
        const char* name;
        std::string head;
        int status;
    } cases[] = {
        {"other path", loopback::post_head("/rpc/", "5"), 400},
        {"too long", loopback::post_head("/rpc", "1001"), 400},
        {"no length", loopback::post_head("/rpc", ""), 400},
        {"zero length", loopback::post_head("/rpc", "0"), 400},
        {"an empty length", head_with_length(""), 400},
        {"a blank length", head_with_length("   "), 400},
        {"a negative length", head_with_length(" -5"), 400},
        {"minus zero", head_with_length(" -0", "X-After: 1\r\n"), 400},
        {"a length beyond any integer", loopback::post_head("/rpc", "99999999999999999999999"), 400},
        {"a length that is no number", loopback::post_head("/rpc", "12abc"), 0},
        {"a sign alone", head_with_length(" +"), 0},
        {"two signs", head_with_length(" +-3"), 0},
        {"a second length beside a signed one", head_with_length(" 5", "Content-Length: -5\r\n"), 0},
        {"a signed length beside chunks", head_with_length(" +3", "Transfer-Encoding: chunked\r\n"), 0},
        {"not a POST", "GET /rpc HTTP/1.1\r\nHost: x\r\n\r\n", 501},
        {"garbage", "\x01\x02 nonsense\r\n\r\n", 0},
    };
    for (const auto& c : cases) {
        loopback::Socket s(port);
        s.send(c.head);  // headers only: a reply proves the body was never waited for
        EXPECT_EQ(loopback::parse(s.read_all()).status, c.status) << c.name;
    }
    {
        loopback::Socket s(port, "127.0.0.9");
        s.send(loopback::post_head("/rpc", "5"));
        EXPECT_EQ(loopback::parse(s.read_all()).status, 429);
    }
    EXPECT_EQ(handler->served, 0);
}

TEST_F(HttpServerTest, ALengthWithAPlusSignIsReadAsItsNumber) {
    for (const std::string& more : {std::string(), std::string("X-After: 1\r\nX-More: 2\r\n")}) {
        loopback::Socket s(port);
        s.send(head_with_length(" +3", more) + "abcdef");  // what follows the length is not the body
        const auto reply = loopback::parse(s.read_all());
        EXPECT_EQ(reply.status, 200) << more;
        EXPECT_EQ(reply.body, "echo:abc") << more;
    }
}

TEST_F(HttpServerTest, AShortBodyIsServedAsItArrived) {
    loopback::Socket s(port);
    s.send(loopback::post_head("/rpc", "100") + "abc");
    s.shutdown_send();
    const auto reply = loopback::parse(s.read_all());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "echo:abc");
}

TEST_F(HttpServerTest, ABodyInManyPiecesIsReadWhole) {
    loopback::Socket s(port);
    s.send(loopback::post_head("/rpc", "1000"));
    const std::string piece(100, 'z');
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(s.send(piece));
    const auto reply = loopback::parse(s.read_all());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.size(), 1005u);
}

TEST_F(HttpServerTest, RequestsHeldAtOnceEachHaveAThreadAndThreadsServeAgain) {
    // Twelve requests inside the handler at the same time: none waits for another.
    handler->hold = true;
    std::vector<std::unique_ptr<loopback::Socket>> peers;
    for (int i = 0; i < 12; ++i) {
        peers.push_back(std::make_unique<loopback::Socket>(port, ("127.0.1." + std::to_string(i + 1)).c_str()));
        peers.back()->send(loopback::post_head("/rpc", "2") + "hi");
    }
    for (int i = 0; i < 12000 && handler->served < 12; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(handler->served, 12);
    handler->release();
    for (auto& p : peers) EXPECT_EQ(loopback::parse(p->read_all()).body, "echo:hi");
    // The threads kept from them serve the next requests.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(loopback::post(port, "/rpc", std::to_string(i)).body, "echo:" + std::to_string(i));
}

TEST_F(HttpServerTest, AReplyLargerThanTheSocketTakesAtOnceArrivesWhole) {
    handler->padding = QByteArray(8 << 20, 'p');
    for (const char* body : {"first", "second"}) {
        const auto reply = loopback::post(port, "/rpc", body);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.headers.at("content-length"), std::to_string(reply.body.size()));
        EXPECT_EQ(reply.body.size(), std::strlen(body) + 5 + (8u << 20));
        EXPECT_EQ(reply.body.substr(0, 5 + std::strlen(body)), std::string("echo:") + body);
    }
}

TEST_F(HttpServerTest, SlowPeersRunOutOfTimeAndAreCounted) {
    start(HttpLimits{.header_deadline = std::chrono::milliseconds(300), .body_idle = std::chrono::milliseconds(300)});
    {
        loopback::Socket idle(port, "127.0.0.2");
        bool timed_out = true;
        EXPECT_EQ(idle.read_all(&timed_out), "");
        EXPECT_FALSE(timed_out) << "the server closed the connection";
    }
    {
        loopback::Socket trickle(port, "127.0.0.3");
        trickle.send(loopback::post_head("/rpc", "10") + "ab");
        EXPECT_EQ(trickle.read_all(), "");
    }
    // The deadline closes the socket before the server's own handler runs: wait for the count, bounded.
    for (int i = 0; i < 12000; ++i) {
        {
            std::lock_guard guard(handler->mu);
            if (handler->timeouts.size() >= 2) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard guard(handler->mu);
    EXPECT_EQ(handler->timeouts, (std::vector<QString>{QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")}));
}

TEST_F(HttpServerTest, ABodyThatKeepsComingOutlastsTheHeaderDeadlineWhileSlowPeersAreCut) {
    // The deadlines shortened: headers 0.4 s; a body may pause 1 s and must
    // average 1 000 bytes a second after that allowance.
    start(HttpLimits{.header_deadline = std::chrono::milliseconds(400),
                     .body_idle = std::chrono::milliseconds(1000),
                     .body_min_rate = 1000});
    handler->longest = 100'000;
    // Sends `head` at once, then `pieces` of `piece` bytes `every` apart, then
    // reads the reply; `sent`: the pieces that went out before the server
    // closed; `timed_out`: the server never closed.
    struct Peer {
        std::string source, head;
        int pieces;
        std::string piece;
        std::chrono::milliseconds every;
    };
    const std::vector<Peer> peers{
        // 6 000 bytes over about 1.2 s, three times the header deadline.
        {"127.0.0.2", loopback::post_head("/rpc", "6000"), 60, std::string(100, 'b'), std::chrono::milliseconds(20)},
        // Headers a byte every 100 ms: never complete within 0.4 s.
        {"127.0.0.3", "POST /rpc HTTP/1.1\r\nX-Slow: ", 100, "h", std::chrono::milliseconds(100)},
        // A body a byte every 200 ms: far behind 1 000 bytes a second.
        {"127.0.0.4", loopback::post_head("/rpc", "5000"), 50, "b", std::chrono::milliseconds(200)},
        // A body that stops after its first bytes.
        {"127.0.0.5", loopback::post_head("/rpc", "5000") + "abc", 0, "", std::chrono::milliseconds(0)},
    };
    struct Outcome {
        int sent = 0;
        bool timed_out = false;
        loopback::Reply reply;
    };
    std::vector<Outcome> outcomes(peers.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < peers.size(); ++i)
        threads.emplace_back([&p = peers[i], &o = outcomes[i], this] {
            loopback::Socket s(port, p.source.c_str(), 15000);
            s.send(p.head);
            for (; o.sent < p.pieces; ++o.sent) {
                std::this_thread::sleep_for(p.every);
                if (!s.send(p.piece)) break;
            }
            o.reply = loopback::parse(s.read_all(&o.timed_out));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(outcomes[0].reply.status, 200) << "the steady body was cut after " << outcomes[0].sent << " pieces";
    EXPECT_EQ(outcomes[0].reply.body.size(), 6005u);
    for (std::size_t i = 1; i < peers.size(); ++i) {
        EXPECT_EQ(outcomes[i].reply.status, 0) << peers[i].source;
        EXPECT_FALSE(outcomes[i].timed_out) << peers[i].source << " was never cut";
        EXPECT_TRUE(peers[i].pieces == 0 || outcomes[i].sent < peers[i].pieces) << peers[i].source << " sent it all";
    }
    std::lock_guard guard(handler->mu);
    std::sort(handler->timeouts.begin(), handler->timeouts.end());
    EXPECT_EQ(handler->timeouts, (std::vector<QString>{QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4"),
                                                       QStringLiteral("127.0.0.5")}));
}

TEST_F(HttpServerTest, WhenAllConnectionsAreTakenTheLongestWaitingOneGoes) {
    start(HttpLimits{.max_connections = 4, .max_per_address = 8});
    std::vector<std::unique_ptr<loopback::Socket>> idle;
    for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<loopback::Socket>(port, "127.0.0.2"));
    // Each new connection pushes out the oldest waiting one, so an honest client still gets through.
    const auto reply = loopback::post(port, "/rpc", "ping", "127.0.0.4");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(idle[0]->read_all(), "") << "the oldest idle connection was closed";
}

TEST_F(HttpServerTest, OneAddressMayKeepOnlyAFewConnectionsWaitingOrBeingServed) {
    start(HttpLimits{.max_connections = 64, .max_per_address = 2});
    for (const bool served : {false, true}) {
        handler->hold = served;
        // Two connections of one address: waiting for their bodies, or with requests held in the handler.
        loopback::Socket a(port, "127.0.0.2"), b(port, "127.0.0.2");
        if (served) {
            a.send(loopback::post_head("/rpc", "1") + "a");
            b.send(loopback::post_head("/rpc", "1") + "b");
            ASSERT_TRUE(eventually([&] { return handler->served == 2; }));
        } else {
            // Once the server has seen both, a third from the same address is closed at once.
            loopback::Socket probe(port, "127.0.0.5");
            probe.send(loopback::post_head("/rpc", "1") + "x");
            EXPECT_EQ(loopback::parse(probe.read_all()).status, 200);
        }
        loopback::Socket c(port, "127.0.0.2");
        bool timed_out = true;
        EXPECT_EQ(c.read_all(&timed_out), "") << served;
        EXPECT_FALSE(timed_out) << served;
        if (served) {
            // Other addresses are still served while the handler holds those two.
            loopback::Socket other(port, "127.0.0.3");
            other.send(loopback::post_head("/rpc", "2") + "ok");
            ASSERT_TRUE(eventually([&] { return handler->served == 3; }));
            handler->release();
            EXPECT_EQ(loopback::parse(other.read_all()).body, "echo:ok");
            EXPECT_EQ(loopback::parse(a.read_all()).body, "echo:a");
        } else {
            EXPECT_EQ(loopback::post(port, "/rpc", "ok", "127.0.0.3").status, 200);
        }
        handler->served = 0;
    }
}

TEST_F(HttpServerTest, AnUploadThatKeepsComingSurvivesAConnectionFlood) {
    start(HttpLimits{.max_connections = 16, .max_per_address = 8});
    handler->longest = 16 << 20;
    handler->echo = false;
    // Connections as fast as they go from 24 addresses, each address keeping
    // up to its cap open: every new one finds the table full.
    std::atomic<bool> done{false};
    std::atomic<int> opened{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < 3; ++t)
        flood.emplace_back([&, t] {
            std::deque<std::unique_ptr<loopback::Socket>> held;
            for (int i = 0; !done && i < 20'000; ++i) {
                const std::string source = "127.0.5." + std::to_string(1 + (t * 8 + i % 8));
                try {
                    held.push_back(std::make_unique<loopback::Socket>(port, source.c_str(), 1000));
                    ++opened;
                } catch (const std::exception&) {
                }
                if (held.size() > 200) held.pop_front();
                // Paced so that the server takes each while it is still open.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    ASSERT_TRUE(eventually([&] { return opened > 64; }));
    // 8 MiB in pieces a little apart, so that the flood fills the table many times over meanwhile.
    const std::size_t total = 8u << 20;
    const std::string piece(64 << 10, 'u');
    loopback::Reply reply;
    int pieces = 0;
    {
        loopback::Socket upload(port, "127.0.2.1", 30000);
        upload.send(loopback::post_head("/rpc", std::to_string(total)));
        for (; pieces < int(total / piece.size()); ++pieces) {
            if (!upload.send(piece)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        reply = loopback::parse(upload.read_all());
    }
    const int flood_size = opened;
    done = true;
    for (auto& t : flood) t.join();
    EXPECT_EQ(pieces, int(total / piece.size())) << "the upload was cut";
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, std::to_string(total));
    EXPECT_GT(flood_size, 100);
}

TEST_F(HttpServerTest, ANewcomerBeyondItsOwnAddressShareIsRefusedBeforeItsBodyAndNoOneElse) {
    start(HttpLimits{.max_body_share_per_address = 600'000});
    handler->longest = 1 << 20;
    handler->echo = false;
    handler->hold = true;
    // 300 000 bytes of 127.0.0.2's share, held in the handler.
    loopback::Socket first(port, "127.0.0.2");
    first.send(loopback::post_head("/rpc", "300000") + std::string(300'000, 'a'));
    ASSERT_TRUE(eventually([&] { return handler->served == 1; }));
    {
        // Headers only: the reply proves the body was never waited for.
        loopback::Socket beyond(port, "127.0.0.2");
        beyond.send(loopback::post_head("/rpc", "400000"));
        EXPECT_EQ(loopback::parse(beyond.read_all()).status, 503);
    }
    EXPECT_EQ(handler->headers_seen, 2) << "the handler let it in; the share refused it";
    // Another address's large body and the same address's small one need none of that share.
    loopback::Socket other(port, "127.0.0.3");
    other.send(loopback::post_head("/rpc", "400000") + std::string(400'000, 'b'));
    loopback::Socket small(port, "127.0.0.2");
    small.send(loopback::post_head("/rpc", "1000") + std::string(1000, 's'));
    ASSERT_TRUE(eventually([&] { return handler->served == 3; }));
    handler->release();
    EXPECT_EQ(loopback::parse(first.read_all()).body, "300000");
    EXPECT_EQ(loopback::parse(other.read_all()).body, "400000");
    EXPECT_EQ(loopback::parse(small.read_all()).body, "1000");
    // The first body's share came back with its reply.
    loopback::Socket again(port, "127.0.0.2");
    again.send(loopback::post_head("/rpc", "400000") + std::string(400'000, 'c'));
    EXPECT_EQ(loopback::parse(again.read_all()).body, "400000");
}

TEST_F(HttpServerTest, TrickledLargeBodiesFromManyAddressesShutOutNoOneAndMemoryStaysInTheBudget) {
    constexpr long long kBudget = 40'000'000;
    start(HttpLimits{.max_bodies_in_flight = kBudget});
    handler->longest = 20'000'000;
    handler->echo = false;  // the handler keeps no copy: what the bodies hold is the server's
    const std::string upload(8u << 20, 'u');
    const std::string burst(4'500'000, 'f');
    const std::string head = loopback::post_head("/rpc", "20000000");
    // Sent as it is: a copy of it would stay with the address sanitizer's freed blocks.
    auto send_upload = [&] {
        loopback::Socket s(port, "127.0.8.1", 30000);
        const bool sent = s.send(loopback::post_head("/rpc", std::to_string(upload.size()))) && s.send(upload);
        return std::make_pair(sent, loopback::parse(s.read_all()));
    };
    // One upload before the measure: the threads and buffers of both sides exist.
    EXPECT_EQ(send_upload().second.status, 200);
    purge_allocator();
    const long long before = resident_bytes();
    std::atomic<long long> peak{0};
    auto sample = [&] { peak = std::max(peak.load(), resident_bytes() - before); };

    // 8 addresses × 4 connections, each announcing 20 000 000 bytes: 4.5 MB at
    // once, then a byte every 100 ms, opened again whenever cut or refused.
    std::atomic<bool> done{false};
    std::atomic<int> opened{0};
    std::vector<std::thread> flood;
    for (int a = 0; a < 8; ++a)
        for (int c = 0; c < 4; ++c)
            flood.emplace_back([&, a] {
                const std::string source = "127.0.7." + std::to_string(a + 1);
                for (int round = 0; !done && round < 1000; ++round) {
                    try {
                        loopback::Socket s(port, source.c_str(), 2000);
                        ++opened;
                        loopback::trickle(s, head, burst, done);
                    } catch (const std::exception&) {
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            });
    ASSERT_TRUE(eventually([&] { return opened > 64; }, std::chrono::seconds(30)));
    // The honest workplace: ordinary calls, and an 8 MiB upload at full speed, three times over.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(loopback::post(port, "/rpc", "call", "127.0.8.1").status, 200) << round;
            sample();
        }
        const auto [sent, reply] = send_upload();
        EXPECT_TRUE(sent) << "cut in round " << round;
        EXPECT_EQ(reply.status, 200) << round;
        EXPECT_EQ(reply.body, std::to_string(upload.size())) << round;
        sample();
    }
    for (int i = 0; i < 20; ++i) {
        sample();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    done = true;
    for (auto& t : flood) t.join();
    // Within the budget and a small margin (the 40 threads of both sides, the
    // allocator's own pages and, in the sanitized build, its caches and
    // shadow), during the flood and after it.
    constexpr long long kMargin = 24LL << 20;
    if (kResidentIsTheProgramsOwn) {
        EXPECT_LT(peak.load(), kBudget + kMargin) << "the process grew " << (peak.load() >> 20) << " MiB";
    }
    ASSERT_TRUE(eventually([&] { return loopback::post(port, "/rpc", "after", "127.0.8.2").status == 200; }));
    purge_allocator();
    if (kResidentIsTheProgramsOwn) {
        EXPECT_LT(resident_bytes() - before, kMargin)
            << "the process stayed " << ((resident_bytes() - before) >> 20) << " MiB larger";
    }
}

// Limits shortened for the large-body tests: three bodies of the largest size
// fill the budget, and a body has stopped when half a second brought less
// than the least rate.
HttpLimits three_body_limits() {
    return HttpLimits{.max_body = 6'000'000,
                      .max_bodies_in_flight = 18'000'000,
                      .max_body_share_per_address = 6'000'000,
                      .body_pace_window = milliseconds(500)};
}

TEST_F(HttpServerTest, BodiesSentFastThenStalledFromThreeAddressesNeitherCutNorStallAnUploadAndCountAgainstThem) {
    start(three_body_limits());
    handler->longest = 6'000'000;
    handler->echo = false;
    // The uploads alone first: the baselines of their times beside the attackers.
    const Upload fast_alone = upload(port, "127.0.31.2", 6'000'000, 64 << 10);
    const Upload slow_alone = upload(port, "127.0.31.2", 400'000, 20'000, milliseconds(100));
    ASSERT_EQ(fast_alone.reply.status, 200);
    ASSERT_EQ(slow_alone.reply.status, 200);
    // Each all but 1 000 bytes of the largest body at once, then nothing
    // (started again when cut, or after 60 s): their average since the
    // headers stays above LAN speed throughout the test.
    Parkers attackers = park(port, 30, 3, 6'000'000, 5'999'000, std::chrono::seconds(60));
    ASSERT_TRUE(eventually([&] { return all_parked(attackers); }, std::chrono::seconds(60)));
    // The largest body at full speed: a tenth of a second alone.
    const auto window = three_body_limits().body_pace_window;
    for (int round = 0; round < 2; ++round) {
        const Upload fast = upload(port, "127.0.31.1", 6'000'000, 64 << 10);
        EXPECT_EQ(fast.reply.status, 200) << round;
        EXPECT_EQ(fast.reply.body, "6000000") << round;
        EXPECT_LT(fast.took, beside_stalled(fast_alone.took, window))
            << "held " << seconds(fast.took) << " s in round " << round << ", " << seconds(fast_alone.took)
            << " s alone";
    }
    // 400 000 bytes at 200 000 a second: 2 s alone, each time read whole in about that.
    for (int round = 0; round < 3; ++round) {
        const Upload slow = upload(port, "127.0.31.1", 400'000, 20'000, milliseconds(100));
        EXPECT_EQ(slow.reply.status, 200) << "cut in round " << round;
        EXPECT_EQ(slow.reply.body, "400000") << round;
        EXPECT_LT(slow.took, beside_stalled(slow_alone.took, window))
            << "held " << seconds(slow.took) << " s in round " << round << ", " << seconds(slow_alone.took)
            << " s alone";
    }
    attackers.clear();
    // The stalling was counted against the attackers' addresses, never the workplace's.
    std::lock_guard guard(handler->mu);
    EXPECT_EQ(std::count(handler->timeouts.begin(), handler->timeouts.end(), QStringLiteral("127.0.31.1")), 0);
    EXPECT_TRUE(std::any_of(handler->timeouts.begin(), handler->timeouts.end(),
                            [](const QString& p) { return p.startsWith(QStringLiteral("127.0.30.")); }));
    EXPECT_EQ(handler->short_served, 0);
}

TEST_F(HttpServerTest, AnUploadBesideBodiesParkedShortOfTheirEndIsAnsweredWithinSeconds) {
    // The honest upload runs over loopback at full speed; but a server under
    // the sanitizers on a loaded machine, reading the stream beside it, may
    // take it in slower than 8 Mbit/s for a pace window, and a body behind
    // LAN speed may be cut to make room for the stream's. Judged over the
    // usual second, with the bar of LAN speed at the least rate, it stays an
    // upload over the workshop's network.
    HttpLimits limits = three_body_limits();
    limits.body_pace_window = HttpLimits{}.body_pace_window;
    limits.body_lan_rate = limits.body_min_rate;
    start(limits);
    handler->longest = 6'000'000;
    handler->echo = false;
    // The upload alone first: the baseline of its time beside the parked bodies.
    const Upload alone = upload(port, "127.0.34.2", 6'000'000, 64 << 10);
    ASSERT_EQ(alone.reply.status, 200);
    // Four bodies of the largest size, each parked 100 bytes short of its
    // end: more than the budget together.
    Parkers parked = park(port, 32, 4, 6'000'000, 5'999'900, std::chrono::seconds(60));
    // Beside them a stream of 300 000-byte bodies from four other addresses,
    // each sent to within a byte of its end and left there.
    std::atomic<bool> done{false};
    std::vector<std::thread> stream;
    for (int a = 1; a <= 4; ++a)
        stream.emplace_back([&, a] {
            const std::string source = "127.0.33." + std::to_string(a);
            const std::string request = loopback::post_head("/rpc", "300000") + std::string(299'999, 's');
            std::deque<std::unique_ptr<loopback::Socket>> open;
            while (!done) {
                try {
                    open.push_back(std::make_unique<loopback::Socket>(port, source.c_str(), 1000));
                    open.back()->send(request);
                } catch (const std::exception&) {
                }
                if (open.size() > 6) open.pop_front();
                std::this_thread::sleep_for(milliseconds(250));
            }
        });
    ASSERT_TRUE(eventually([&] { return all_parked(parked); }));
    std::this_thread::sleep_for(milliseconds(600));
    for (int round = 0; round < 2; ++round) {
        const Upload honest = upload(port, "127.0.34.1", 6'000'000, 64 << 10);
        EXPECT_EQ(honest.reply.status, 200) << round;
        EXPECT_EQ(honest.reply.body, "6000000") << round;
        EXPECT_LT(honest.took, beside_stalled(alone.took, limits.body_pace_window))
            << "held " << seconds(honest.took) << " s in round " << round << ", " << seconds(alone.took)
            << " s alone";
    }
    done = true;
    for (auto& t : stream) t.join();
    parked.clear();
    std::lock_guard guard(handler->mu);
    EXPECT_EQ(std::count(handler->timeouts.begin(), handler->timeouts.end(), QStringLiteral("127.0.34.1")), 0);
}

TEST_F(HttpServerTest, AnAbandonedUploadIsNeverServedAndItsShareComesBackAtOnce) {
    // A body is judged over 5 s here: the one that fills the budget stays at
    // LAN speed throughout, so the upload beside it waits.
    start(HttpLimits{.max_body = 2'000'000,
                     .max_bodies_in_flight = 1'000'000,
                     .max_body_share_per_address = 2'000'000,
                     .body_pace_window = std::chrono::seconds(5)});
    handler->longest = 2'000'000;
    handler->echo = false;
    // Three workplaces, each of which proved its key with a small call.
    for (const char* workplace : {"127.0.40.1", "127.0.40.2", "127.0.40.3"}) {
        handler->key_holders.insert(QString::fromLatin1(workplace));
        ASSERT_EQ(loopback::post(port, "/rpc", "hello", workplace).status, 200);
    }
    handler->served = 0;
    // Given up while it was being read: not served short.
    {
        loopback::Socket s(port, "127.0.40.3");
        s.send(loopback::post_head("/rpc", "500000") + std::string(300'000, 'a'));
    }
    // Given up while it waited for room.
    auto filler = std::make_unique<loopback::Socket>(port, "127.0.40.1", 10000);
    filler->send(loopback::post_head("/rpc", "2000000") + std::string(1'999'000, 'f'));
    std::this_thread::sleep_for(milliseconds(200));
    {
        loopback::Socket given_up(port, "127.0.40.2", 10000);
        given_up.send(loopback::post_head("/rpc", "2000000") + std::string(1'000'000, 'g'));
        ASSERT_TRUE(eventually([&] { return handler->headers_seen == 6; }));
        std::this_thread::sleep_for(milliseconds(300));
    }
    // The same workplace's next upload at once: its share is free again.
    loopback::Socket next(port, "127.0.40.2", 10000);
    ASSERT_TRUE(next.send(loopback::post_head("/rpc", "2000000")));
    std::thread rest([&] { next.send(std::string(2'000'000, 'n')); });
    std::this_thread::sleep_for(milliseconds(300));
    filler.reset();  // the budget frees
    rest.join();
    const auto reply = loopback::parse(next.read_all());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "2000000");
    EXPECT_EQ(handler->served, 1);
    EXPECT_EQ(handler->short_served, 0);
    std::lock_guard guard(handler->mu);
    EXPECT_TRUE(handler->timeouts.empty()) << "a peer that closed was counted";
}

TEST_F(HttpServerTest, ALargeBodyGivenUpCountsAgainstAnAddressWithoutStandingAlone) {
    handler->longest = 1'000'000;
    handler->key_holders.insert(QStringLiteral("127.0.43.1"));
    ASSERT_EQ(loopback::post(port, "/rpc", "hello", "127.0.43.1").status, 200);  // its key proved
    for (const char* peer : {"127.0.43.1", "127.0.43.2"}) {
        loopback::Socket s(port, peer);
        s.send(loopback::post_head("/rpc", "500000") + std::string(300'000, 'a'));
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(handler->mu);
        return !handler->timeouts.empty();
    }));
    // A small body given up is served as it arrived (and judged by its handler), never counted here.
    {
        loopback::Socket s(port, "127.0.43.3");
        s.send(loopback::post_head("/rpc", "5000") + std::string(3'000, 's'));
    }
    ASSERT_TRUE(eventually([&] { return handler->served == 2; }));
    std::lock_guard guard(handler->mu);
    EXPECT_EQ(handler->timeouts, std::vector<QString>{QStringLiteral("127.0.43.2")});
    EXPECT_EQ(handler->short_served, 1);
}

TEST_F(HttpServerTest, BodiesArrivingInLockStepPassTheBudgetByOneBodyAtMost) {
    constexpr long long kBudget = 24'000'000, kBody = 12'000'000;
    start(HttpLimits{.max_body = kBody, .max_bodies_in_flight = kBudget, .max_body_share_per_address = kBody});
    handler->longest = kBody;
    handler->echo = false;  // the handler keeps no copy: what the bodies hold is the server's
    EXPECT_EQ(upload(port, "127.0.41.1", kBody, 1 << 20).reply.status, 200);  // threads and buffers exist
    purge_allocator();
    const long long before = resident_bytes();
    std::atomic<long long> peak{0};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), resident_bytes() - before);
            std::this_thread::sleep_for(milliseconds(5));
        }
    });
    // Eight addresses, one body each, 64 KiB a round every 10 ms, each round
    // sent to all before the next: equal bytes left all along. A body the
    // server holds back takes what its socket takes.
    constexpr int kBodies = 8;
    const std::string piece(64 << 10, 'l');
    std::vector<std::unique_ptr<loopback::Socket>> bodies;
    std::vector<long long> sent(kBodies, 0);
    for (int a = 0; a < kBodies; ++a) {
        bodies.push_back(std::make_unique<loopback::Socket>(port, ("127.0.42." + std::to_string(a + 1)).c_str(), 30000));
        bodies.back()->send(loopback::post_head("/rpc", std::to_string(kBody)));
    }
    const auto until = Clock::now() + std::chrono::seconds(60);
    for (bool more = true; more && Clock::now() < until;) {
        more = false;
        for (int a = 0; a < kBodies; ++a) {
            const long long rest = std::min<long long>(kBody - sent[std::size_t(a)], static_cast<long long>(piece.size()));
            sent[std::size_t(a)] += static_cast<long long>(bodies[std::size_t(a)]->send_now(std::string_view(piece).substr(0, std::size_t(rest))));
            more = more || sent[std::size_t(a)] < kBody;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    std::vector<int> statuses;
    for (auto& b : bodies) statuses.push_back(loopback::parse(b->read_all()).status);
    done = true;
    sampler.join();
    for (int status : statuses) EXPECT_EQ(status, 200);
    // The budget, one body beyond it, and the margin of the flood test.
    constexpr long long kMargin = 24LL << 20;
    if (kResidentIsTheProgramsOwn) {
        EXPECT_LT(peak.load(), kBudget + kBody + kMargin) << "the process grew " << (peak.load() >> 20) << " MiB";
    }
}

TEST_F(HttpServerTest, AtStopAReplyThePeerNeverReadsHasAShortDeadlineOfItsOwn) {
    start(HttpLimits{.stop_write_deadline = std::chrono::milliseconds(1500)});
    handler->padding = QByteArray(32 << 20, 'r');
    loopback::Socket reader_that_never_reads(port, "127.0.0.2", 30000);
    reader_that_never_reads.send(loopback::post_head("/rpc", "1") + "x");
    // The reply has begun: the peer reads its first bytes, then no more.
    ASSERT_EQ(reader_that_never_reads.read_some(8), "HTTP/1.0");
    const auto t0 = std::chrono::steady_clock::now();
    server->begin_stop(t0 + std::chrono::milliseconds(200));
    server->stop();
    const auto took = std::chrono::steady_clock::now() - t0;
    // The write deadline is 30 s; the stop wait and the short deadline make
    // 1.7 s, and a loaded machine adds to that far less than the rest.
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_GE(took, std::chrono::milliseconds(1500)) << "the reply was cut before its short deadline";
}

TEST_F(HttpServerTest, MemoryGoesBackAfterAFloodOfLargeBodies) {
    start(HttpLimits{.max_bodies_in_flight = 1LL << 30});
    handler->longest = 8 << 20;
    handler->echo = false;  // the handler keeps no copy: what stays is the server's
    const std::string body(4 << 20, 'f');
    auto flood = [&](int senders) {
        std::vector<int> statuses(senders, -1);
        std::vector<std::thread> threads;
        for (int i = 0; i < senders; ++i)
            threads.emplace_back([&, i] {
                const std::string source = "127.0.6." + std::to_string(i + 1);
                loopback::Socket s(port, source.c_str(), 20000);
                s.send(loopback::post_head("/rpc", std::to_string(body.size())));
                s.send(body);
                statuses[i] = loopback::parse(s.read_all()).status;
            });
        for (auto& t : threads) t.join();
        for (int status : statuses) EXPECT_EQ(status, 200);
    };
    flood(2);  // the threads of both sides exist before the measure
    // What earlier tests left with the allocator does not count.
    purge_allocator();
    const long long before = resident_bytes();
    for (int round = 0; round < 3; ++round) flood(16);  // 192 MiB of bodies, 64 MiB at a time
    const long long grown = resident_bytes() - before;
    EXPECT_LT(grown, 24LL << 20) << "the process stayed " << (grown >> 20) << " MiB larger";
}
TEST_F(HttpServerTest, ASecondServerOnAHeldPortFailsAndTheFirstGoesOn) {
    try {
        HttpServer second(QStringLiteral("127.0.0.1"), port, handler);
        ADD_FAILURE() << "bound a held port";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::address_in_use);
    }
    EXPECT_EQ(loopback::post(port, "/rpc", "still").status, 200);
}

TEST_F(HttpServerTest, StoppingAnswersTheRequestsBeingServedAndClosesTheRest) {
    handler->hold = true;
    loopback::Socket served(port, "127.0.0.2");
    served.send(loopback::post_head("/rpc", "3") + "abc");
    ASSERT_TRUE(eventually([&] { return handler->served == 1; }));
    loopback::Socket waiting(port, "127.0.0.3");
    waiting.send(loopback::post_head("/rpc", "10") + "ab");
    server->begin_stop(std::chrono::steady_clock::now() + std::chrono::seconds(20));
    // The connection still waiting for its body closes at once, and so does the listener.
    bool timed_out = true;
    EXPECT_EQ(waiting.read_all(&timed_out), "");
    EXPECT_FALSE(timed_out);
    EXPECT_THROW(loopback::Socket(port, "127.0.0.4"), std::runtime_error);
    // The request being served has its reply.
    handler->release();
    EXPECT_EQ(loopback::parse(served.read_all()).body, "echo:abc");
    server->stop();

    // A request that outlasts the wait is cut.
    start();
    handler->hold = true;
    loopback::Socket late(port, "127.0.0.2");
    late.send(loopback::post_head("/rpc", "3") + "xyz");
    ASSERT_TRUE(eventually([&] { return handler->served == 2; }));
    server->begin_stop(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    EXPECT_EQ(loopback::parse(late.read_all(&timed_out)).status, 0);
    EXPECT_FALSE(timed_out);
    handler->release();
    server.reset();
    // A new server binds the same port at once.
    HttpServer again(QStringLiteral("127.0.0.1"), port, handler);
    EXPECT_EQ(loopback::post(port, "/rpc", "x").status, 200);
}

}  // namespace
