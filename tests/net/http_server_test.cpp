// The HTTP endpoint on loopback with a handler of the test's own: what is
// decided before the body, bounded bodies and connections, deadlines, and a
// second server on a held port.
#include "app/net/http_server.h"
#include "tests/net/loopback_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using app::net::HttpLimits;
using app::net::HttpReply;
using app::net::HttpServer;

// Echoes the body; refuses other paths with 400 and peers on a list with 429.
class EchoHandler : public app::net::HttpHandler {
public:
    std::optional<int> refuse_before_body(const QString& path, std::optional<long long> length,
                                          const QString& peer) override {
        ++headers_seen;
        if (peer == blocked_peer) return 429;
        if (path != QStringLiteral("/rpc") || !length || *length <= 0 || *length > 1000) return 400;
        return std::nullopt;
    }
    HttpReply serve(const QString&, long long, const QByteArray& body, const QString&) override {
        ++served;
        {
            std::unique_lock lock(mu);
            // A test may hold a request in its handler; never longer than 10 s.
            released.wait_for(lock, std::chrono::seconds(10), [&] { return !hold; });
        }
        return HttpReply{200, "echo:" + body + padding};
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
    QByteArray padding;  // appended to every reply
    std::atomic<int> headers_seen{0};
    std::atomic<int> served{0};
    std::mutex mu;
    std::condition_variable released;
    bool hold = false;
    std::vector<QString> timeouts;
};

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
        {"a length beyond any integer", loopback::post_head("/rpc", "99999999999999999999999"), 0},
        {"a length that is no number", loopback::post_head("/rpc", "12abc"), 0},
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
    for (int i = 0; i < 1000 && handler->served < 12; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
    start(HttpLimits{.deadline = std::chrono::milliseconds(300)});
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
    for (int i = 0; i < 400; ++i) {
        {
            std::lock_guard guard(handler->mu);
            if (handler->timeouts.size() >= 2) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard guard(handler->mu);
    EXPECT_EQ(handler->timeouts, (std::vector<QString>{QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")}));
}

TEST_F(HttpServerTest, WhenAllConnectionsAreTakenTheLongestWaitingOneGoes) {
    start(HttpLimits{.max_connections = 4, .max_waiting_per_address = 8});
    std::vector<std::unique_ptr<loopback::Socket>> idle;
    for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<loopback::Socket>(port, "127.0.0.2"));
    // Each new connection pushes out the oldest waiting one, so an honest client still gets through.
    const auto reply = loopback::post(port, "/rpc", "ping", "127.0.0.4");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(idle[0]->read_all(), "") << "the oldest idle connection was closed";
}

TEST_F(HttpServerTest, OneAddressMayKeepOnlyAFewConnectionsWaiting) {
    start(HttpLimits{.max_connections = 64, .max_waiting_per_address = 2});
    loopback::Socket a(port, "127.0.0.2"), b(port, "127.0.0.2");
    {
        // Once the server has seen both, a third from the same address is closed at once.
        loopback::Socket probe(port, "127.0.0.5");
        probe.send(loopback::post_head("/rpc", "1") + "x");
        EXPECT_EQ(loopback::parse(probe.read_all()).status, 200);
    }
    loopback::Socket c(port, "127.0.0.2");
    bool timed_out = true;
    EXPECT_EQ(c.read_all(&timed_out), "");
    EXPECT_FALSE(timed_out);
    EXPECT_EQ(loopback::post(port, "/rpc", "ok", "127.0.0.3").status, 200);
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

TEST_F(HttpServerTest, StoppingWhileARequestIsServedDropsOnlyItsReply) {
    handler->hold = true;
    loopback::Socket s(port);
    s.send(loopback::post_head("/rpc", "3") + "abc");
    for (int i = 0; i < 1000 && handler->served == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(handler->served, 1);
    server->stop();
    EXPECT_EQ(loopback::parse(s.read_all()).status, 0);
    handler->release();
    server.reset();
    // A new server binds the same port at once.
    HttpServer again(QStringLiteral("127.0.0.1"), port, handler);
    EXPECT_EQ(loopback::post(port, "/rpc", "x").status, 200);
}

}  // namespace
