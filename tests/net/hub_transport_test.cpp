// The hub's endpoint: the status table without sockets, then sealed requests
// over loopback, a held port, and stopping while requests run.
#include "tests/net/hub_support.h"
#include "tests/net/loopback_client.h"

#include "app/model/models.h"
#include "app/net/sealed.h"
#include "app/net/wire.h"
#include "app/net/wire_types.h"
#include "app/store/order_locks.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace {

using app::Json;
using app::net::Hub;

const QString kLan = QStringLiteral("127.0.0.1");
const QString kOutside = QStringLiteral("203.0.113.9");

std::size_t failures_of(Hub& hub, const QString& ip) {
    auto it = hub.failures.find(ip);
    return it == hub.failures.end() ? 0 : it->second.size();
}

class TransportTest : public HubTest {
protected:
    std::shared_ptr<Hub> hub = open_hub();

    QByteArray sealed(const Json& req, const QString& key = kTestKey) { return app::net::seal(key, req); }
    app::net::PostReply post(const QByteArray& body, const QString& ip = kLan, const QString& path = "/rpc") {
        return hub->serve_post(path, body.size(), body, ip);
    }
};

TEST_F(TransportTest, TheStatusTableRowByRow) {
    const QByteArray hello = sealed(request("hello", QString(), {{"pc", "PC1"}}));
    struct Case {
        const char* name;
        QString path;
        std::optional<long long> length;
        int status;
    } refused[] = {
        {"a path that only begins with /rpc", QStringLiteral("/rpc/"), hello.size(), 400},
        {"a query", QStringLiteral("/rpc?x=1"), hello.size(), 400},
        {"an invitation path without grant", QStringLiteral("/invite/"), hello.size(), 400},
        {"no length", QStringLiteral("/rpc"), std::nullopt, 400},
        {"length 0", QStringLiteral("/rpc"), 0, 400},
        {"a negative length", QStringLiteral("/rpc"), -5, 400},
        {"20 000 001 bytes", QStringLiteral("/rpc"), 20'000'001, 400},
    };
    for (const auto& c : refused)
        EXPECT_EQ(hub->serve_post(c.path, c.length, hello, kLan).status, c.status) << c.name;
    EXPECT_EQ(failures_of(*hub, kLan), 0u);

    // 20 000 000 announced is served; the body as it arrived.
    const auto served = hub->serve_post(QStringLiteral("/rpc"), 20'000'000, hello, kLan);
    ASSERT_EQ(served.status, 200);
    const Json reply = app::net::open_sealed(kTestKey, served.body);
    EXPECT_EQ(reply.at("ok"), true);

    // Refused for a reason of permission: not counted.
    EXPECT_EQ(post(sealed(request("hello")), kOutside).status, 403);
    EXPECT_EQ(failures_of(*hub, kOutside) + failures_of(*hub, kLan), 0u);

    // A grant nobody was given counts against its sender, as everything else
    // that goes wrong while serving does; on the tunnel listener against the grant.
    EXPECT_EQ(post(sealed(request("hello")), kLan, QStringLiteral("/invite/0123")).status, 403);
    const QByteArray guess = sealed(request("hello"));
    EXPECT_EQ(hub->serve_post(QStringLiteral("/invite/4567"), guess.size(), guess, kLan, true).status, 403);
    EXPECT_EQ(failures_of(*hub, QStringLiteral("tunnel:4567")), 1u);
    const QByteArray other_key = sealed(request("hello"), QStringLiteral("ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ"));
    EXPECT_EQ(post(other_key).status, 403);
    EXPECT_EQ(post(sealed(Json::array({1, 2}))).status, 403);
    EXPECT_EQ(post(hello.left(hello.size() - 1)).status, 403);  // cut short: the tag fails
    EXPECT_EQ(post(QByteArray("not an envelope at all")).status, 403);
    EXPECT_EQ(failures_of(*hub, kLan), 5u);
    // An error reply of the hub is a served request.
    EXPECT_EQ(post(hello).status, 200);
    const Json replay = app::net::open_sealed(kTestKey, post(hello).body);
    EXPECT_EQ(replay.at("error"), "replay");
    EXPECT_EQ(failures_of(*hub, kLan), 5u);

    for (int i = 0; i < 15; ++i) post(QByteArray("junk"));
    EXPECT_EQ(post(sealed(request("hello"))).status, 429);
    EXPECT_EQ(post(sealed(request("hello")), QStringLiteral("127.0.0.2")).status, 200) << "another address";
}

TEST_F(HubTest, AKeyThatCannotGuardAConnectionIsRefused) {
    if (!QFile::exists(t.file())) QFile::copy(fresh_store_template(), t.file());
    for (const QString& key : {QString(), QStringLiteral("----"), QStringLiteral("ABCD-EFGH")}) {
        try {
            Hub::open(t.file(), key);
            ADD_FAILURE() << key.toStdString();
        } catch (const app::ValueError& e) {
            EXPECT_EQ(e.message(), app::net::KEY_REFUSAL);
        }
    }
}

// ---- over loopback

class LoopbackTest : public TransportTest {
protected:
    int port = 0;
    void SetUp() override {
        hub->start();
        port = hub->listening_port();
        ASSERT_GT(port, 0);
    }
    // One sealed exchange; the opened reply, or null when the status is not 200.
    Json exchange(const Json& req, const char* source = "127.0.0.1", int* status = nullptr) {
        const QByteArray body = sealed(req);
        const auto reply = loopback::post(port, "/rpc", body.toStdString(), source);
        if (status) *status = reply.status;
        if (reply.status != 200) return nullptr;
        EXPECT_EQ(reply.headers.at("content-type"), "application/octet-stream");
        EXPECT_EQ(reply.headers.at("content-length"), std::to_string(reply.body.size()));
        return app::net::open_sealed(kTestKey, QByteArray::fromStdString(reply.body));
    }
};

TEST_F(LoopbackTest, ASealedHelloAndPingAreAnswered) {
    const Json hello = exchange(request("hello", QString(), {{"pc", "PC1"}}));
    ASSERT_TRUE(hello.is_object());
    EXPECT_EQ(hello.at("ok"), true);
    EXPECT_EQ(hello.at("server_pc"), hub->pc.toStdString());
    const QString token = QString::fromStdString(hello.at("token").get<std::string>());
    const Json pong = exchange(request("ping", token));
    EXPECT_EQ(pong.at("ok"), true);
    EXPECT_EQ(hub->find_session(token)->ip, kLan);
}

TEST_F(LoopbackTest, RefusalsBeforeTheBodyAndABlockedAddress) {
    // Too long, empty (counts as 0) and negative lengths: 400 before the body.
    for (const char* length : {" 20000001", "", " -5"}) {
        loopback::Socket s(port);
        s.send(std::string("POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length:") + length + "\r\n\r\n");
        EXPECT_EQ(loopback::parse(s.read_all()).status, 400) << length;
    }
    const QString bad = QStringLiteral("127.0.0.7");
    for (int i = 0; i < 20; ++i) hub->fail(bad);
    loopback::Socket s(port, "127.0.0.7");
    s.send(loopback::post_head("/rpc", "100"));
    EXPECT_EQ(loopback::parse(s.read_all()).status, 429);
    int status = 0;
    exchange(request("hello"), "127.0.0.8", &status);
    EXPECT_EQ(status, 200);
}

TEST_F(LoopbackTest, ASecondHubOnAHeldPortFailsAndTheFirstGoesOn) {
    TempStore other;
    QFile::copy(fresh_store_template(), other.file());
    app::net::HubOptions options;
    options.address = QStringLiteral("127.0.0.1");
    options.port = port;
    auto second = Hub::open(other.file(), kTestKey, options);
    try {
        second->start();
        ADD_FAILURE() << "a second hub bound the port";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::address_in_use);
    }
    EXPECT_EQ(exchange(request("hello")).at("ok"), true);
    // Once the first stops, a new hub binds the port at once.
    hub->stop();
    auto third = Hub::open(other.file(), kTestKey, options);
    EXPECT_NO_THROW(third->start());
}

TEST_F(LoopbackTest, ASaveInFlightAtStopIsAnswered) {
    const Json hello = exchange(request("hello", QString(), {{"pc", "PC1"}}));
    const QString token = QString::fromStdString(hello.at("token").get<std::string>());
    app::Order order;
    order.client = QStringLiteral("Сохранён при остановке");
    const Json save = request("call", token,
                              Json{{"method", "save_order"},
                                   {"args", app::net::pack(app::net::Value(app::net::List{app::net::to_value(order)}))}});
    Json reply = "unset";
    std::thread client, stopper;
    bool listener_closed = false;
    {
        // A long call holds the store while the save arrives and the hub is stopped.
        std::unique_lock held(hub->mu);
        client = std::thread([&] { reply = exchange(save, "127.0.0.2"); });
        for (int i = 0; i < 12000 && hub->requests_in_flight() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(hub->requests_in_flight(), 1);
        stopper = std::thread([h = hub] { h->stop(); });
        // The listener closes at once; the save waits for the store.
        for (int i = 0; i < 12000 && !listener_closed; ++i) {
            try {
                loopback::Socket probe(port, "127.0.0.3");
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            } catch (const std::runtime_error&) {
                listener_closed = true;
            }
        }
    }
    client.join();
    stopper.join();
    EXPECT_TRUE(listener_closed);
    ASSERT_TRUE(reply.is_object()) << "the save in flight was not answered";
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    app::Storage st(t.file());
    EXPECT_EQ(st.load_order(reply.at("result").get<long long>()).client, order.client);
}

TEST_F(LoopbackTest, StoppingWhileARequestRunsNeverUsesAFreedStore) {
    hub->stop();
    app::net::HubOptions options;
    options.stop_wait = std::chrono::milliseconds(50);
    hub = open_hub(options);
    hub->start();
    port = hub->listening_port();

    Json reply = "unset";
    std::atomic<bool> ended{false};
    std::thread client, stopper;
    {
        // The request waits for the hub's mutex, which this thread holds, and
        // so does the stop once its wait for requests in flight is over.
        std::unique_lock held(hub->mu);
        client = std::thread([&] {
            reply = exchange(request("hello", QString(), {{"pc", "PC1"}}));
            ended = true;
        });
        for (int i = 0; i < 12000 && hub->requests_in_flight() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(hub->requests_in_flight(), 1);
        stopper = std::thread([h = hub] { h->stop(); });
        // The stop cuts the request's connection once its wait is over, while
        // the request still waits here. Bounded well below the client's own
        // time-out, which would end the exchange as well.
        for (int i = 0; i < 4000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(ended) << "the stop did not cut the request's connection";
    }
    // Whichever takes the mutex first, the request ends without touching a freed store.
    std::weak_ptr<Hub> weak = hub;
    hub.reset();
    stopper.join();
    client.join();
    EXPECT_TRUE(reply.is_null()) << "the request outlasted the wait: its connection was cut";
    for (int i = 0; i < 12000 && !weak.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(weak.expired()) << "the request let go of the hub";
}

}  // namespace
