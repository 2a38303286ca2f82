// The hub's endpoint on loopback beside a bare Boost.Beast server:
// - hub_ping: a sealed ping round trip (seal, POST, checks, open, reply)
//   against a bare Beast POST of the same request and reply sizes;
// - hub_refuse: a 20 000 001-byte announcement answered 400 with no body
//   read, against an announcement of 2^40 bytes (the time must not grow
//   with the announced size);
// - hub_idle: the same ping while 200 idle connections from other loopback
//   addresses are held open, against the ping alone (goal: at most 2x).
#include "app/core/clock.h"
#include "app/net/hub.h"
#include "app/net/sealed.h"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace app::bench {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

const QString kKey = QStringLiteral("ABCD-EFGH-JKLM-NPQR-STUV");

// A blocking loopback connection from a chosen source address.
int connect_from(int port, const char* source) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<unsigned short>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return fd;
}

// One POST; the whole answer.
std::string round_trip(int port, const std::string& head, const std::string& body, const char* source = "127.0.0.1") {
    const int fd = connect_from(port, source);
    const std::string request = head + body;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[16384];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
}

std::string head_for(std::size_t length) {
    return "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// A hub on a fresh database, serving on a port of its own, with one session.
struct RunningHub {
    QTemporaryDir dir;
    std::shared_ptr<net::Hub> hub;
    QString token;
    int port = 0;
    long long serial = 0;

    RunningHub() {
        net::HubOptions options;
        options.address = QStringLiteral("127.0.0.1");
        options.port = 0;
        hub = net::Hub::open(dir.filePath(QStringLiteral("data.db")), kKey, options);
        hub->start();
        port = hub->listening_port();
        const Json hello = hub->handle(request("hello"), QStringLiteral("127.0.0.1"));
        token = QString::fromStdString(hello.at("token").get<std::string>());
    }
    Json request(const char* op) {
        return Json{{"op", op}, {"id", "bench-" + std::to_string(++serial)}, {"ts", clock().epoch_seconds()},
                    {"token", token.toStdString()}};
    }
    QByteArray sealed_ping() { return net::seal(kKey, request("ping")); }
};

// A bare Beast server: read one request, answer with `reply_size` bytes, close.
struct BareServer {
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::size_t reply_size;
    std::atomic<bool> stopping{false};
    std::thread thread;

    explicit BareServer(std::size_t size) : reply_size(size) {
        thread = std::thread([this] {
            for (;;) {
                tcp::socket socket(io);
                boost::system::error_code ec;
                acceptor.accept(socket, ec);
                if (ec || stopping) return;
                boost::beast::flat_buffer buffer;
                http::request<http::string_body> req;
                http::read(socket, buffer, req, ec);
                http::response<http::string_body> res{http::status::ok, 10};
                res.set(http::field::content_type, "application/octet-stream");
                res.body().assign(reply_size, 'x');
                res.prepare_payload();
                http::write(socket, res, ec);
                socket.shutdown(tcp::socket::shutdown_both, ec);
            }
        });
    }
    ~BareServer() {
        stopping = true;
        ::close(connect_from(acceptor.local_endpoint().port(), "127.0.0.1"));
        thread.join();
    }
    int port() const { return acceptor.local_endpoint().port(); }
};

RunningHub& shared_hub() {
    static RunningHub running;
    return running;
}

void ping_hub(benchmark::State& state) {
    RunningHub& h = shared_hub();
    for (auto _ : state) {
        const QByteArray body = h.sealed_ping();
        const std::string answer = round_trip(h.port, head_for(body.size()), body.toStdString());
        const auto blank = answer.find("\r\n\r\n");
        benchmark::DoNotOptimize(net::open_sealed(kKey, QByteArray::fromStdString(answer.substr(blank + 4))));
    }
}

void ping_bare(benchmark::State& state) {
    RunningHub& h = shared_hub();
    const std::size_t reply_size = net::seal(kKey, Json{{"id", "bench-1"}, {"ok", true}}).size();
    BareServer bare(reply_size);
    for (auto _ : state) {
        // The same sealing work on the client side; its length varies with the id and time.
        const QByteArray request = h.sealed_ping();
        const std::string answer = round_trip(bare.port(), head_for(request.size()), request.toStdString());
        benchmark::DoNotOptimize(answer);
    }
}

void refuse_hub(benchmark::State& state) {
    RunningHub& h = shared_hub();
    for (auto _ : state) benchmark::DoNotOptimize(round_trip(h.port, head_for(20'000'001), std::string()));
}

void refuse_bare(benchmark::State& state) {
    RunningHub& h = shared_hub();
    for (auto _ : state)
        benchmark::DoNotOptimize(round_trip(h.port, head_for(std::size_t(1) << 40), std::string()));
}

void idle_hub(benchmark::State& state) {
    RunningHub& h = shared_hub();
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
        const std::string source = "127.0.1." + std::to_string(2 + i / 8);  // 8 waiting per address at most
        idle.push_back(connect_from(h.port, source.c_str()));
    }
    for (auto _ : state) {
        const QByteArray body = h.sealed_ping();
        benchmark::DoNotOptimize(round_trip(h.port, head_for(body.size()), body.toStdString(), "127.0.2.1"));
    }
    for (int fd : idle) ::close(fd);
}

void idle_bare(benchmark::State& state) {
    RunningHub& h = shared_hub();
    for (auto _ : state) {
        const QByteArray body = h.sealed_ping();
        benchmark::DoNotOptimize(round_trip(h.port, head_for(body.size()), body.toStdString(), "127.0.2.1"));
    }
}

}  // namespace

void register_hub_benchmarks() {
    struct Case {
        const char* name;
        void (*fn)(benchmark::State&);
    };
    for (const Case& c : {Case{"hub_ping/store", &ping_hub}, Case{"hub_ping/bare", &ping_bare},
                          Case{"hub_refuse/store", &refuse_hub}, Case{"hub_refuse/bare", &refuse_bare},
                          Case{"hub_idle/store", &idle_hub}, Case{"hub_idle/bare", &idle_bare}})
        benchmark::RegisterBenchmark(c.name, c.fn)->Unit(benchmark::kMicrosecond)->UseRealTime();
}

}  // namespace app::bench
