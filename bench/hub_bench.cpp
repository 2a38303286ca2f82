// The hub's endpoint on loopback beside a bare Boost.Beast server:
// - hub_ping: a sealed ping round trip (seal, POST, checks, open, reply)
//   against a bare Beast POST of the same request and reply sizes;
// - hub_refuse: a 20 000 001-byte announcement answered 400 with no body
//   read, against an announcement of 2^40 bytes (the time must not grow
//   with the announced size);
// - hub_idle: the same ping while 200 idle connections from other loopback
//   addresses are held open, against the ping alone (goal: at most 2x);
// - hub_serve_ping: the hub's own work on a ping (serve_post without
//   sockets), for reading the others;
// - hub_ping_5000: the ping on a hub holding 5000 recent request ids (a
//   request looks its own id up; past the record's limit, expired ids go from
//   the front of the arrival queue, so nothing walks the record) against the
//   same with few;
// - hub_load_order, hub_save_order: `call load_order` of a stored work order
//   and `call save_order` of a new one through the hub, against the store's
//   own load_order/save_order plus a bare round trip of the same sizes (goal:
//   at most 1.5x);
// - hub_save16: 16 clients, each from a loopback address of its own, saving
//   new orders at once through the hub, against the same number of saves
//   straight into the store one after another (goal: at most 1.25x the time,
//   that is at least 0.8x the throughput); every number must be distinct and
//   every save's journal row present, else the case fails.
#include "app/core/clock.h"
#include "app/net/hub.h"
#include "app/net/sealed.h"
#include "app/net/wire_types.h"
#include "app/store/storage.h"
#include "bench/bench_support.h"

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
#include <barrier>
#include <memory>
#include <mutex>
#include <set>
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

// The one hub of the process. Every case starts with the hub's record of seen
// request ids emptied, as on a hub that has had fewer than SEEN_IDS_LIMIT
// requests in the last 20 minutes; hub_ping_5000 measures a full record.
RunningHub& shared_hub() {
    static RunningHub running;
    std::lock_guard guard(running.hub->state_mu);
    running.hub->seen_ids.clear();
    running.hub->seen_order.clear();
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

// The ping on a hub that holds as many recent request ids as it keeps.
void ping_full_record(benchmark::State& state) {
    RunningHub& h = shared_hub();
    {
        std::lock_guard guard(h.hub->state_mu);
        const double now = clock().epoch_seconds();
        for (std::size_t i = 0; i < net::SEEN_IDS_LIMIT; ++i) {
            const QString id = "seen-" + QString::number(i);
            h.hub->seen_ids[id] = now;
            h.hub->seen_order.emplace_back(now, id);
        }
    }
    ping_hub(state);
}

void serve_only(benchmark::State& state) {
    RunningHub& h = shared_hub();
    for (auto _ : state) {
        const QByteArray body = h.sealed_ping();
        benchmark::DoNotOptimize(h.hub->serve_post(QStringLiteral("/rpc"), body.size(), body, QStringLiteral("127.0.0.1")));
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

// The body of an HTTP answer.
QByteArray body_of(const std::string& answer) {
    const auto blank = answer.find("\r\n\r\n");
    return blank == std::string::npos ? QByteArray() : QByteArray::fromStdString(answer.substr(blank + 4));
}

// A workplace of its own: a session from its own loopback address, making
// sealed store calls through the hub's port.
struct Workplace {
    RunningHub& h;
    std::string source;
    QString token;
    // Request ids are never used twice in a process, whichever workplace sends them.
    static inline std::atomic<long long> serial{0};

    Workplace(RunningHub& hub, std::string from, const std::string& pc) : h(hub), source(std::move(from)) {
        const Json hello{{"op", "hello"}, {"id", "place-" + std::to_string(++serial)}, {"ts", clock().epoch_seconds()}, {"pc", pc}};
        token = QString::fromStdString(h.hub->handle(hello, QString::fromStdString(source)).at("token").get<std::string>());
    }
    QByteArray sealed_call(const char* method, net::List args) {
        const Json request{{"op", "call"},
                           {"id", "place-" + std::to_string(++serial)},
                           {"ts", clock().epoch_seconds()},
                           {"token", token.toStdString()},
                           {"method", method},
                           {"args", net::pack(net::Value(std::move(args)))}};
        return net::seal(kKey, request);
    }
    // The opened reply of a sealed request; throws when the hub refused it.
    Json send(const QByteArray& sealed) {
        const std::string answer = round_trip(h.port, head_for(sealed.size()), sealed.toStdString(), source.c_str());
        Json reply = net::open_sealed(kKey, body_of(answer));
        if (!reply.value("ok", false)) throw std::runtime_error("the hub refused a call: " + reply.dump());
        return reply;
    }
    Order load(long long id) {
        const Json reply = send(sealed_call("load_order", {net::Value(id)}));
        return net::from_value<Order>(net::unpack(reply.at("result")));
    }
    // The saved order as the hub returns it in the call's arguments (with its id and number).
    Order save(const Order& order) {
        const Json reply = send(sealed_call("save_order", {net::to_value(order)}));
        return net::from_value<Order>(net::unpack(reply.at("args")).as<net::List>().at(0));
    }
};

Order new_order() {
    Order order = sample_order();
    order.db_id.reset();
    return order;
}

// The sizes of one call through the hub: its sealed request and reply bodies.
struct CallSizes {
    std::size_t request = 0;
    std::size_t reply = 0;
};

// A bare round trip of the sizes of a call: a request of that many bytes to
// a bare server answering that many.
struct BareTrip {
    BareServer server;
    std::string head;
    std::string body;
    explicit BareTrip(CallSizes sizes) : server(sizes.reply), head(head_for(sizes.request)), body(sizes.request, 'x') {}
    void run() { benchmark::DoNotOptimize(round_trip(server.port(), head, body)); }
};

long long stored_order(RunningHub& h) {
    std::lock_guard guard(h.hub->mu);
    Order order = new_order();
    return h.hub->st->save_order(order);
}

void load_order_hub(benchmark::State& state) {
    RunningHub& h = shared_hub();
    Workplace w(h, "127.0.3.1", "bench-load");
    const long long id = stored_order(h);
    w.load(id);  // the first call of a process builds the record registry
    for (auto _ : state) benchmark::DoNotOptimize(w.load(id));
}

void load_order_bare(benchmark::State& state) {
    RunningHub& h = shared_hub();
    Workplace w(h, "127.0.3.1", "bench-load");
    const long long id = stored_order(h);
    const QByteArray request = w.sealed_call("load_order", {net::Value(id)});
    BareTrip trip({std::size_t(request.size()), std::size_t(net::seal(kKey, w.send(request)).size())});
    for (auto _ : state) {
        {
            std::lock_guard guard(h.hub->mu);
            benchmark::DoNotOptimize(h.hub->st->load_order(id));
        }
        trip.run();
    }
}

void save_order_hub(benchmark::State& state) {
    RunningHub& h = shared_hub();
    Workplace w(h, "127.0.3.2", "bench-save");
    const Order order = new_order();
    w.save(order);  // the first call of a process builds the record registry
    for (auto _ : state) benchmark::DoNotOptimize(w.save(order));
}

void save_order_bare(benchmark::State& state) {
    RunningHub& h = shared_hub();
    Workplace w(h, "127.0.3.2", "bench-save");
    const Order order = new_order();
    const QByteArray request = w.sealed_call("save_order", {net::to_value(order)});
    BareTrip trip({std::size_t(request.size()), std::size_t(net::seal(kKey, w.send(request)).size())});
    for (auto _ : state) {
        {
            std::lock_guard guard(h.hub->mu);
            Order fresh = order;
            benchmark::DoNotOptimize(h.hub->st->save_order(fresh));
        }
        trip.run();
    }
}

constexpr int kClients = 16;
constexpr int kSavesEach = 2;

// What is wrong with the saves of `ids` (numbers given back `numbers`): a
// repeated number, or an order without its journal row; empty when nothing.
std::string check_saves(RunningHub& h, const std::vector<long long>& ids, const std::vector<long long>& numbers) {
    if (std::set<long long>(numbers.begin(), numbers.end()).size() != numbers.size())
        return "two saved orders got the same number";
    std::lock_guard guard(h.hub->mu);
    Db& db = h.hub->st->db;
    for (long long id : ids) {
        const auto number = db.scalar("SELECT number FROM orders WHERE id=?", {id});
        const auto rows = db.scalar("SELECT COUNT(*) FROM audit WHERE action='order_new' AND entity='order' AND entity_id=?",
                                    {id});
        if (number.is_null() || rows.get<long long>() != 1)
            return "order " + std::to_string(id) + " has no stored row or not exactly one journal row";
    }
    return {};
}

void save16_hub(benchmark::State& state) {
    RunningHub& h = shared_hub();
    std::vector<std::unique_ptr<Workplace>> places;
    for (int i = 0; i < kClients; ++i)
        places.push_back(std::make_unique<Workplace>(h, "127.0.4." + std::to_string(i + 1), "bench-pc-" + std::to_string(i)));
    const Order order = new_order();
    std::mutex saved_mu;
    std::vector<long long> ids, numbers;
    std::string failure;
    std::atomic<bool> done{false};
    // Every iteration: all clients start together, and the iteration ends when the last one is through.
    std::barrier start(kClients + 1), finish(kClients + 1);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            for (;;) {
                start.arrive_and_wait();
                if (done) return;
                for (int k = 0; k < kSavesEach; ++k) {
                    try {
                        const Order saved = places[std::size_t(i)]->save(order);
                        std::lock_guard guard(saved_mu);
                        ids.push_back(saved.db_id.value_or(0));
                        numbers.push_back(saved.number);
                    } catch (const std::exception& e) {
                        std::lock_guard guard(saved_mu);
                        failure = e.what();
                    }
                }
                finish.arrive_and_wait();
            }
        });
    for (auto _ : state) {
        start.arrive_and_wait();
        finish.arrive_and_wait();
    }
    done = true;
    start.arrive_and_wait();
    for (auto& t : clients) t.join();
    if (failure.empty()) failure = check_saves(h, ids, numbers);
    state.counters["saves"] = double(ids.size());
    if (!failure.empty()) {
        static std::string error;  // the message must outlive the run
        error = failure;
        state.SkipWithError(error.c_str());
    }
}

void save16_bare(benchmark::State& state) {
    RunningHub& h = shared_hub();
    const Order order = new_order();
    for (auto _ : state) {
        for (int n = 0; n < kClients * kSavesEach; ++n) {
            std::lock_guard guard(h.hub->mu);
            Order fresh = order;
            benchmark::DoNotOptimize(h.hub->st->save_order(fresh));
        }
    }
}

}  // namespace

void register_hub_benchmarks() {
    struct Case {
        const char* name;
        void (*fn)(benchmark::State&);
    };
    for (const Case& c : {Case{"hub_ping/store", &ping_hub}, Case{"hub_ping/bare", &ping_bare}, Case{"hub_serve_ping", &serve_only},
                          Case{"hub_ping_5000/store", &ping_full_record}, Case{"hub_ping_5000/bare", &ping_hub},
                          Case{"hub_refuse/store", &refuse_hub}, Case{"hub_refuse/bare", &refuse_bare},
                          Case{"hub_idle/store", &idle_hub}, Case{"hub_idle/bare", &idle_bare},
                          Case{"hub_load_order/store", &load_order_hub}, Case{"hub_load_order/bare", &load_order_bare},
                          Case{"hub_save_order/store", &save_order_hub}, Case{"hub_save_order/bare", &save_order_bare},
                          Case{"hub_save16/store", &save16_hub}, Case{"hub_save16/bare", &save16_bare}})
        benchmark::RegisterBenchmark(c.name, c.fn)->Unit(benchmark::kMicrosecond)->UseRealTime();
}

}  // namespace app::bench
