#pragma once
// A stand-in for the main PC's endpoint on 127.0.0.1: the real HTTP server
// with a handler whose answers a test writes (a status, or the reply object
// to a request it opens), for the answers the real hub never gives.
#include "app/net/http_server.h"
#include "app/net/sealed.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class FakeMainPc : public app::net::HttpHandler {
public:
    explicit FakeMainPc(QString key) : key_(std::move(key)) {}

    // The answers (change them through set()). The status to answer with (200: the reply below).
    int status = 200;
    // The reply object to an opened request; by default an echo of its id.
    std::function<app::Json(const app::Json& request)> reply = [](const app::Json& r) {
        return app::Json{{"id", r.at("id")}, {"ok", true}};
    };
    // The key replies are sealed with.
    QString reply_key;
    // Raw reply bytes in place of a sealed reply, when set.
    std::optional<QByteArray> raw;
    // While true, requests wait (bounded) before they are answered.
    bool hold = false;

    std::optional<int> refuse_before_body(const QString&, std::optional<long long>, const QString&) override {
        return std::nullopt;
    }
    app::net::HttpReply serve(const QString& path, long long, const QByteArray& body, const QString&) override {
        std::unique_lock lock(mu_);
        paths.push_back(path);
        requests.push_back(app::net::open_sealed(key_, body));
        released_.wait_for(lock, std::chrono::seconds(5), [&] { return !hold; });
        if (status != 200) return {status, {}};
        if (raw) return {200, *raw};
        return {200, app::net::seal(reply_key.isEmpty() ? key_ : reply_key, reply(requests.back()))};
    }
    void timed_out(const QString&) override {}
    std::optional<int> bad_length(const QString&) override { return std::nullopt; }

    // Changes the answers; under the handler's lock, which its serving threads take.
    template <class F>
    void set(F&& change) {
        std::lock_guard lock(mu_);
        change(*this);
    }
    std::vector<app::Json> seen_requests() {
        std::lock_guard lock(mu_);
        return requests;
    }
    std::vector<QString> seen_paths() {
        std::lock_guard lock(mu_);
        return paths;
    }

    void release() {
        {
            std::lock_guard lock(mu_);
            hold = false;
        }
        released_.notify_all();
    }
private:
    std::vector<QString> paths;
    std::vector<app::Json> requests;
    QString key_;
    std::mutex mu_;
    std::condition_variable released_;
};

// The fake served on a free loopback port.
struct FakeServer {
    explicit FakeServer(const QString& key)
        : handler(std::make_shared<FakeMainPc>(key)), server(QStringLiteral("127.0.0.1"), 0, handler, {}, "fake-main-pc") {}
    ~FakeServer() {
        handler->release();
        server.stop();
    }
    int port() const { return server.port(); }
    std::shared_ptr<FakeMainPc> handler;
    app::net::HttpServer server;
};
