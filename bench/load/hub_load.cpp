// The hub under load, faults and attack, on loopback only (127.0.0.0/8).
// Every section is bounded in requests and time and prints its figures:
//   calls     sealed `call`s (save, load, list) from 1, 4, 16 and 32 workplaces,
//             each from a loopback address of its own: throughput, p50/p95/p99
//   held      `changes` and `lock` while a long report holds the hub's store
//   big       one request of 20 000 000 bytes: time and peak memory
//   idle      200 idle connections and a trickling peer beside an honest workplace
//   replay    the seen-ids table at 200 requests a second for 1 300 s of clock
//   restart   the main PC restarted while 16 workplaces (the workplace's own store) work,
//             each dialling from a loopback address of its own as a PC of its own
//   stop      `stop` while 16 workplaces save
//   floods    honest small calls and 8 MiB uploads beside four floods of peers
//             without a key (idle connections past the caps, trickled large
//             bodies, whole 20 MB junk bodies, invitation guesses), each alone
//             and all at once, with the processor time of the hub and of the peers
//   tunnel    a ping through the stand-in tunnel component beside a direct one,
//             and `client_port` asked again for the same settings
// Usage: varkel_hub_load [section ...]   (none: all)
#include "app/core/clock.h"
#include "app/model/models.h"
#include "app/net/connection.h"
#include "app/net/http_client.h"
#include "app/net/hub.h"
#include "app/net/hub_tunnel.h"
#include "app/net/net_config.h"
#include "app/net/remote_storage.h"
#include "app/net/sealed.h"
#include "app/net/wire.h"
#include "app/net/wire_types.h"
#include "app/store/storage.h"
#include "app/tunnel/client.h"
#include "app/tunnel/constants.h"
#include "app/tunnel/device_key.h"
#include "bench/bench_support.h"
#include "tests/net/accounts_support.h"
#include "tests/net/loopback_client.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using app::Json;
using Clock = std::chrono::steady_clock;
namespace net = app::net;

// Both ends must hold this one key: the hubs are opened with it, Workplace seals and opens with
// it, and the restart and tunnel sections write it into their client settings.
const QString kKey = QStringLiteral("ABCD-EFGH-JKLM-NPQR-STUV");
// Sections take a copy of a file of this size, so their figures can be compared; load calls for
// order 1 rely on the file not being empty.
constexpr int kOrders = 2000;  // orders in the file before the load starts

// Measured on the steady clock, not on app::clock(), so the figures stay real while section_replay
// moves the application's clock.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Resident and peak resident memory of this process, in bytes.
long long status_kb(const char* field) {
    // `field` is given with its colon, as "VmRSS:". The kernel writes the name, a tab, padding and
    // a number in kB: the substr skips name and tab, stoll skips the padding and stops at the
    // unit, and the factor 1024 turns the result into bytes.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::strlen(field) + 1)) * 1024;
    // A field that is not found reads as 0 rather than failing the run.
    return 0;
}
// Writing 5 to clear_refs makes Linux set the peak (VmHWM) back to the present resident size. The
// temporary stream closes at the end of the statement, so the reset has happened when the function
// returns.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// All zeros stand for "no samples", which is what percentiles returns for an empty vector.
struct Percentiles {
    double p50 = 0, p95 = 0, p99 = 0, max = 0;
};
// Takes its own copy to sort, so the caller's samples keep their order. A quantile is the element
// at index q times the count, rounded down and held to the last one: of 60 samples p50 is v[30],
// and p99 is v[59], the same as the maximum.
Percentiles percentiles(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))]; };
    return {at(0.50), at(0.95), at(0.99), v.back()};
}

// A workplace speaking raw sealed requests from its own loopback address.
class Workplace {
public:
    // Makes no connection; hello() has to succeed before requests carry a token. An object belongs
    // to one thread at a time, since token_ and serial_ have no lock.
    Workplace(int port, std::string source, QString pc) : port_(port), source_(std::move(source)), pc_(std::move(pc)) {}

    // The opened reply, or null when the exchange failed (status in `status`).
    Json exchange(const Json& req, int* status = nullptr) {
        // The request is sealed before the try block, which covers the socket exchange alone. A
        // connection that fails is turned into status 0, so a caller can tell "no answer" from a
        // refusal with an HTTP status.
        const QByteArray body = net::seal(kKey, req);
        loopback::Reply reply;
        try {
            reply = loopback::post(port_, "/rpc", body.toStdString(), source_.c_str());
        } catch (const std::exception&) {
            reply.status = 0;
        }
        if (status) *status = reply.status;
        // This makes a null Json, not a pointer. Callers therefore test is_object() before they
        // use value(), which needs an object.
        if (reply.status != 200) return nullptr;
        return net::open_sealed(kKey, QByteArray::fromStdString(reply.body));
    }
    // `fields` comes by value and is completed here, so op, id and ts given by a caller are
    // overwritten. The id is the pc name and a running number, such as "ПК-1-3" for the third
    // request of ПК-1: two workplaces with the same pc name on one hub would send the same ids,
    // and the hub keeps a record of ids it has seen.
    Json request(const char* op, Json fields = Json::object()) {
        fields["op"] = op;
        fields["id"] = pc_.toStdString() + "-" + std::to_string(++serial_);
        fields["ts"] = app::clock().epoch_seconds();
        // Before hello() there is no token, and the field is left out altogether rather than sent
        // empty.
        if (!token_.isEmpty()) fields["token"] = token_.toStdString();
        return fields;
    }
    bool hello() {
        // Cleared first so that the greeting itself goes without an old token. After a failed
        // greeting it stays empty, and later requests are sent without one.
        token_.clear();
        const Json r = exchange(request("hello", Json{{"pc", pc_.toStdString()}}));
        if (!r.is_object() || !r.value("ok", false)) return false;
        token_ = QString::fromStdString(r.at("token").get<std::string>());
        return true;
    }
    // The arguments travel as one packed list, an empty one when the method takes none. Like
    // exchange(), it gives null when there was no answer with status 200.
    Json call(const char* method, net::List args = {}) {
        return exchange(request("call", Json{{"method", method}, {"args", net::pack(net::Value(std::move(args)))}}));
    }

private:
    int port_;
    std::string source_;
    QString pc_;
    QString token_;
    // Raised before use, so the first id ends in 1; it is not reset by a second hello(), which
    // keeps ids from repeating.
    long long serial_ = 0;
};

app::Order new_order(int n) {
    app::Order o = app::bench::sample_order();
    // Without an id of its own the sample is stored as a new order; with the id left in, repeated
    // saves would all name the same one.
    o.db_id.reset();
    // section_calls finds the orders of its run by this prefix (LIKE 'Нагрузка %'), so the text
    // here and in its two queries must change together.
    o.client = QStringLiteral("Нагрузка %1").arg(n);
    return o;
}

// Port 0 lets the system choose a free port, which the caller then reads with listening_port(). A
// port of its own is passed when a hub must come back where the last one was, as in
// section_restart. The hub is already serving when this returns.
std::shared_ptr<net::Hub> open_hub(const QString& file, int port = 0) {
    net::HubOptions options;
    options.address = QStringLiteral("127.0.0.1");
    options.port = port;
    auto hub = net::Hub::open(file, kKey, options);
    hub->start();
    return hub;
}

// ---------------------------------------------------------------- calls

void section_calls() {
    std::printf("\n## calls: save, load and list through the hub (%d orders in the file)\n", kOrders);
    std::printf("| workplaces | requests | seconds | requests/s | p50 ms | p95 ms | p99 ms | max ms | failed |\n"
                "|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (int threads : {1, 4, 16, 32}) {
        // A new copy and a new hub for every row: the counts at the end of the loop body then
        // cover this row's saves alone, and a later row does not list the orders of an earlier
        // one.
        auto copy = app::bench::Files::get().copy(kOrders);
        auto hub = open_hub(copy->path());
        const int port = hub->listening_port();
        // Shares 480 requests among the threads but gives none fewer than 30: 480, 120 and 30 each
        // for 1, 4 and 16 threads, and 30 instead of 15 for 32 threads, which makes 960 in that
        // row.
        const int per_thread = std::max(30, 480 / threads);
        // One vector per thread, all made before the threads start, so a thread appends to its own
        // without a lock. by_kind is shared between the threads and needs kind_mu.
        std::vector<std::vector<double>> lat(static_cast<std::size_t>(threads));
        std::vector<double> by_kind[3];
        std::mutex kind_mu;
        std::atomic<int> failed{0};
        std::mutex numbers_mu;
        std::set<long long> ids;
        // The time for the throughput starts before the threads do, so their greetings are part of
        // it; the latencies below leave the greetings out.
        const auto start = Clock::now();
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                Workplace w(port, "127.0.2." + std::to_string(t + 1), QStringLiteral("ПК-%1").arg(t + 1));
                if (!w.hello()) {
                    // A workplace that could not greet counts its whole share as failed, so the
                    // row does not look good merely because fewer requests were made.
                    failed += per_thread;
                    return;
                }
                // The load calls read the order this thread saved last. Id 1, an order of the
                // prepared file, is used until a first save has succeeded.
                long long mine = 1;
                for (int i = 0; i < per_thread; ++i) {
                    const auto t0 = Clock::now();
                    Json r;
                    // Save, load and list take turns by i % 3, and by_kind and the labels printed
                    // at the end use the same numbering.
                    switch (i % 3) {
                    // The factor 1000 keeps client names apart between threads as long as a thread
                    // makes no more than 1000 requests: thread 2 at i = 3 saves "Нагрузка 2003".
                    case 0: r = w.call("save_order", {net::to_value(new_order(t * 1000 + i))}); break;
                    case 1: r = w.call("load_order", {net::Value(mine)}); break;
                    default: r = w.call("list_orders"); break;
                    }
                    const double ms = ms_since(t0);
                    // Recorded before the reply is judged, so refused and failed calls are in the
                    // percentiles too.
                    lat[std::size_t(t)].push_back(ms);
                    {
                        std::lock_guard g(kind_mu);
                        by_kind[i % 3].push_back(ms);
                    }
                    if (!r.is_object() || !r.value("ok", false)) {
                        ++failed;
                        continue;
                    }
                    if (i % 3 == 0) {
                        mine = r.at("result").get<long long>();
                        std::lock_guard g(numbers_mu);
                        // insert() reports false when the id was given out before; two
                        // acknowledged saves with one id are a failure even though both replies
                        // said ok.
                        if (!ids.insert(mine).second) ++failed;
                    }
                }
            });
        for (auto& th : pool) th.join();
        const double seconds = ms_since(start) / 1000;
        // Merged only after the join above, when no thread appends any more.
        std::vector<double> all;
        for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
        const auto p = percentiles(all);
        // Every acknowledged save is stored once, under a number of its own.
        const long long stored =
            hub->st->db.scalar("SELECT COUNT(*) FROM orders WHERE client LIKE 'Нагрузка %'").get<long long>();
        // The number is counted together with characters 7 to 10 of the date, which in a date
        // written dd.mm.yyyy are the year, so the same number in two years counts as two. The
        // workers have been joined, so no save of theirs can slip in between the two counts.
        const long long numbers = hub->st->db
                                      .scalar("SELECT COUNT(DISTINCT substr(date, 7, 4) || '-' || number) FROM "
                                              "orders WHERE client LIKE 'Нагрузка %'")
                                      .get<long long>();
        // Compares the rows in the file with the ids acknowledged to the clients, and the distinct
        // numbers with the rows. Any mismatch adds one to the failures, however many orders are
        // affected.
        if (stored != static_cast<long long>(ids.size()) || numbers != stored) ++failed;
        std::printf("| %d | %zu | %.2f | %.0f | %.2f | %.2f | %.2f | %.2f | %d |\n", threads, all.size(), seconds,
                    double(all.size()) / seconds, p.p50, p.p95, p.p99, p.max, failed.load());
        const char* kinds[] = {"save", "load", "list"};
        for (int k = 0; k < 3; ++k) {
            // The indented rows split the same samples by kind: a slow list would otherwise hide
            // behind quick loads in the row above.
            const auto pk = percentiles(by_kind[k]);
            std::printf("|   %s | %zu | | | %.2f | %.2f | %.2f | %.2f | |\n", kinds[k], by_kind[k].size(), pk.p50, pk.p95,
                        pk.p99, pk.max);
        }
        hub->stop();
    }
}

// ---------------------------------------------------------------- held

void section_held() {
    std::printf("\n## held: `changes` and `lock`, sent together while a long report holds the store for 6 s\n");
    auto copy = app::bench::Files::get().copy(kOrders);
    auto hub = open_hub(copy->path());
    const int port = hub->listening_port();
    Workplace w(port, "127.0.4.1", QStringLiteral("ПК-опрос"));
    Workplace other(port, "127.0.4.2", QStringLiteral("ПК-замок"));
    // Both greetings are made before the store is held, so that no wait for a session gets into
    // the two figures.
    if (!w.hello() || !other.hello()) {
        std::printf("hello failed\n");
        return;
    }
    // Raised by the report thread once it owns the mutex. The requests are sent only after that;
    // otherwise one of them could reach the hub while the store is still free and show nothing.
    std::atomic<bool> held{false};
    std::thread report([&] {
        // What a report of many years does: the hub's store is busy, its mutex held.
        std::lock_guard g(hub->mu);
        // Set inside the lock, and the guard lives until the sleep is over, so the store stays
        // held for the full 6 s, longer than the 4 s the table compares with.
        held = true;
        std::this_thread::sleep_for(std::chrono::seconds(6));
    });
    while (!held) std::this_thread::yield();
    // The poll and a lock request from another workplace, both sent while the report runs.
    double lock_ms = 0;
    // The lock request has a thread of its own so that it waits side by side with the poll; sent
    // one after the other, the second might meet a store that is already free.
    std::thread locker([&] {
        const auto t1 = Clock::now();
        other.exchange(other.request("lock", Json{{"order_id", 1}}));
        lock_ms = ms_since(t1);
    });
    const auto t0 = Clock::now();
    w.exchange(w.request("changes", Json{{"since", 0}}));
    const double changes_ms = ms_since(t0);
    // lock_ms is a plain double written by the locker thread, so it may be read only after this
    // join.
    locker.join();
    report.join();
    // The last column is what goes beyond 4000 ms and never falls below 0: an answer after 5200 ms
    // shows 1200, one after 30 ms shows 0.
    std::printf("| request | answered after ms | beyond the 4 s poll time-out ms |\n|---|---:|---:|\n");
    std::printf("| changes | %.0f | %.0f |\n| lock | %.0f | %.0f |\n", changes_ms,
                std::max(0.0, changes_ms - 4000), lock_ms, std::max(0.0, lock_ms - 4000));
    hub->stop();
}

// ---------------------------------------------------------------- big

void section_big() {
    std::printf("\n## big: one request of 20 000 000 bytes\n");
    auto copy = app::bench::Files::get().copy(kOrders);
    auto hub = open_hub(copy->path());
    Workplace w(hub->listening_port(), "127.0.5.1", QStringLiteral("ПК-большой"));
    w.hello();
    // A ping padded so that its envelope is just under the limit.
    auto padded = [&] {
        // Each call of the lambda takes a new request from the workplace, and with it a new id.
        // The body sent over loopback and the one served in process are therefore two different
        // requests, not one sent twice.
        Json req = w.request("ping");
        // Seals the ping once without padding to learn what the envelope costs. The 16 here and
        // the 12 below leave 28 bytes of room, out of which the "pad" member's own name and
        // punctuation must come.
        const std::size_t overhead = net::seal(kKey, req).size() + 16;
        req["pad"] = std::string(std::size_t(net::MAX_BODY) - overhead - 12, 'x');
        return net::seal(kKey, req);
    };
    double ms = 0;
    int status = 0;
    long long size = 0;
    {
        const std::string body = padded().toStdString();
        size = static_cast<long long>(body.size());
        // The clock starts when the body is already built, so padding and sealing 20 MB are not
        // part of the time over loopback.
        const auto t0 = Clock::now();
        status = loopback::post(hub->listening_port(), "/rpc", body, "127.0.5.1").status;
        ms = ms_since(t0);
    }
    // The hub's own memory for such a request: the body is in hand before the
    // peak is reset, so what is measured is what serving it adds.
    const QByteArray body = padded();
    // The present size is the base and is read before the peak is reset; the body is already
    // counted in it.
    const long long before = status_kb("VmRSS:");
    reset_peak();
    const auto t1 = Clock::now();
    // Hub and client share this process, so over a socket the client's copies would be counted as
    // well. Calling serve_post directly leaves the sending side out.
    const auto reply = hub->serve_post(QStringLiteral("/rpc"), body.size(), body, QStringLiteral("127.0.5.1"));
    const double serve_ms = ms_since(t1);
    // VmHWM now holds the highest size since reset_peak(), even if the memory has been given back
    // by this time.
    const long long peak = status_kb("VmHWM:");
    // The last column is in multiples of the body, not in bytes: 60 000 000 bytes added for a body
    // of 20 000 000 print as 3.00.
    std::printf("| body bytes | status over loopback | ms over loopback | ms served in process | memory added "
                "while serving, bodies |\n|---:|---:|---:|---:|---:|\n| %lld | %d | %.0f | %.0f | %.2f |\n",
                size, status, ms, serve_ms, double(peak - before) / double(body.size()));
    if (reply.status != 200) std::printf("(served in process: status %d)\n", reply.status);
    hub->stop();
}

// ---------------------------------------------------------------- idle

void section_idle() {
    std::printf("\n## idle: an honest workplace beside 200 idle connections and a trickling peer\n");
    auto copy = app::bench::Files::get().copy(kOrders);
    auto hub = open_hub(copy->path());
    const int port = hub->listening_port();
    auto honest_run = [&](const char* label) {
        // The label is part of the pc name, so the two runs on the one hub make different request
        // ids although both count from 1.
        Workplace w(port, "127.0.6.1", QStringLiteral("ПК-честный-%1").arg(QString::fromUtf8(label)));
        std::vector<double> lat;
        int failed = 0;
        if (!w.hello()) {
            // Without a session the run goes on all the same, so the table gets its row; the
            // status of a ping shows how the hub answers this address, 0 meaning no answer.
            int status = 0;
            w.exchange(w.request("ping"), &status);
            std::printf("(hello failed; a ping's status %d)\n", status);
            failed = 1;
        }
        for (int i = 0; i < 60; ++i) {
            const auto t0 = Clock::now();
            // Even turns load order 1 and odd turns list the orders, 30 of each, both times with
            // the same mix so that the two rows can be compared.
            const Json r = w.call(i % 2 ? "list_orders" : "load_order", i % 2 ? net::List{} : net::List{net::Value(1LL)});
            lat.push_back(ms_since(t0));
            if (!r.is_object() || !r.value("ok", false)) ++failed;
        }
        const auto p = percentiles(lat);
        std::printf("| %s | %.2f | %.2f | %.2f | %d |\n", label, p.p50, p.p99, p.max, failed);
    };
    std::printf("| case | p50 ms | p99 ms | max ms | failed |\n|---|---:|---:|---:|---:|\n");
    honest_run("alone");
    // The sockets stay open for as long as they are in this vector; that is what makes the
    // connections idle ones.
    std::vector<std::unique_ptr<loopback::Socket>> idle;
    for (int i = 0; i < 200; ++i) {
        const std::string source = "127.0.7." + std::to_string(i + 2);
        try {
            idle.push_back(std::make_unique<loopback::Socket>(port, source.c_str(), 1000));
            // Half of the connections promise a body of 100 bytes and never send it, the other
            // half say nothing at all: the hub is left waiting at two different points of a
            // request.
            if (i % 2) idle.back()->send(loopback::post_head("/rpc", "100"));  // headers, then nothing
        } catch (const std::exception&) {
        }
    }
    // Checked in both loops of the trickling thread, so it ends soon after the flag is set and not
    // after a whole request, which at 50 ms a byte would take more than 50 s.
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        // One byte every 50 ms, over fresh connections as the hub closes them.
        const std::string request = loopback::post_head("/rpc", "1000") + std::string(1000, 'x');
        while (!done) {
            try {
                loopback::Socket s(port, "127.0.8.1", 1000);
                for (std::size_t i = 0; i < request.size() && !done; ++i) {
                    // The hub has closed the connection; the outer loop opens a new one and starts
                    // the request from its first byte.
                    if (!s.send(request.substr(i, 1))) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            } catch (const std::exception&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    });
    honest_run("200 idle + trickling");
    done = true;
    trickle.join();
    // A connection that could not be opened is skipped without a message above, so the real number
    // is printed for the reader to judge the row by.
    std::printf("(%zu idle connections were opened)\n", idle.size());
    idle.clear();
    hub->stop();
}

// ---------------------------------------------------------------- replay

void section_replay() {
    std::printf("\n## replay: the seen-ids table at 200 requests a second (the clock moved, no sockets)\n");
    auto copy = app::bench::Files::get().copy(kOrders);
    app::FixedClock fixed{QDateTime::currentDateTimeUtc()};
    // From here to the end of the section the application's clock is `fixed` and moves only when
    // set. The hub's sense of time and the ts of the requests both follow it, so more than 20
    // minutes pass without waiting.
    app::ScopedClock pin{fixed};
    net::HubOptions options;
    options.address = QStringLiteral("127.0.0.1");
    options.port = 0;
    // Opened but not started: the requests go straight to handle() on this thread, which is why
    // seen_ids can be read between them without taking state_mu.
    auto hub = net::Hub::open(copy->path(), kKey, options);
    const QString ip = QStringLiteral("127.0.9.1");
    std::printf("| clock s | ids held | µs a request (last 10 000) | resident MB |\n|---:|---:|---:|---:|\n");
    long long n = 0;
    auto t0 = Clock::now();
    for (int second = 1; second <= 1300; ++second) {
        for (int k = 0; k < 200; ++k) {
            // 200 steps of 5 ms make one second, so the 1300 turns of the outer loop send 260 000
            // requests. The clock moves before ts is read, so the two agree.
            fixed.set(fixed.now().addMSecs(5));
            Json req = Json::object();
            req["op"] = "ping";
            std::string id = std::to_string(++n);
            // Ids run "r1", "r2" and so on without a repeat, since a repeated one would not add an
            // entry to the table.
            id.insert(id.begin(), 'r');
            req["id"] = id;
            req["ts"] = fixed.epoch_seconds();
            hub->handle(req, ip);
            // Time is taken over blocks of 10 000 requests, but a row is printed only for the
            // first block and then at every 50 000.
            if (n % 10000 == 0) {
                // Milliseconds to microseconds, shared over the block: 80 ms for 10 000 requests
                // are 8 µs each. Building the request and moving the clock are included.
                const double us = ms_since(t0) * 1000 / 10000;
                if (n % 50000 == 0 || n == 10000)
                    std::printf("| %d | %zu | %.1f | %.1f |\n", second, hub->seen_ids.size(), us,
                                double(status_kb("VmRSS:")) / 1e6);
                // Restarted after every block, printed or not, so a row speaks of its last 10 000
                // requests and not of everything since the row before. Taken after the printing,
                // which is thereby left out.
                t0 = Clock::now();
            }
        }
    }
    std::printf("| 1300 | %zu | — | %.1f |\n", hub->seen_ids.size(), double(status_kb("VmRSS:")) / 1e6);
    hub->stop();
}

// ---------------------------------------------------------------- stop

void section_stop() {
    std::printf("\n## stop: the hub stopped while 16 workplaces save\n");
    auto copy = app::bench::Files::get().copy(kOrders);
    auto hub = open_hub(copy->path());
    const int port = hub->listening_port();
    long long last_before = 0;  // orders above this id were saved by the workplaces
    {
        // Read under the store's mutex, before the first workplace starts; a save made earlier
        // than this would be missing from the count at the end.
        std::lock_guard g(hub->mu);
        last_before = hub->st->db.scalar("SELECT COALESCE(MAX(id), 0) FROM orders").get<long long>();
    }
    // `stopping` is set just before the hub is stopped and makes a refused workplace give up;
    // `done` is set after stop() has returned and ends the others.
    std::atomic<bool> done{false}, stopping{false};
    std::atomic<int> acknowledged{0}, refused{0};
    std::mutex ids_mu;
    std::vector<long long> ids;
    std::vector<std::thread> pool;
    for (int t = 0; t < 16; ++t)
        pool.emplace_back([&, t] {
            Workplace w(port, "127.0.10." + std::to_string(t + 1), QStringLiteral("ПК-%1").arg(t + 1));
            if (!w.hello()) return;
            for (int i = 0; i < 200 && !done; ++i) {
                const Json r = w.call("save_order", {net::to_value(new_order(t * 1000 + i))});
                if (r.is_object() && r.value("ok", false)) {
                    // Counted only when the client has the hub's ok in hand. A save that was
                    // stored but whose answer got lost falls into the other branch, and the last
                    // column of the table is there to show it.
                    ++acknowledged;
                    std::lock_guard g(ids_mu);
                    ids.push_back(r.at("result").get<long long>());
                } else {
                    ++refused;
                    // Before the stop a refusal is merely counted and the next save is tried.
                    // Afterwards the first one ends the thread, which gives at most one failure a
                    // workplace from the stop itself.
                    if (stopping) break;  // the hub is gone: a workplace says so and stops
                }
            }
        });
    // Gives the workplaces time to greet and be in the middle of saving, so that the stop meets
    // requests under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto t0 = Clock::now();
    // Must come before stop(): a workplace refused while the hub is closing has to see it, or it
    // would run through its remaining saves as failures.
    stopping = true;
    hub->stop();
    const double stop_ms = ms_since(t0);
    done = true;
    const auto t1 = Clock::now();
    for (auto& th : pool) th.join();
    const double join_ms = ms_since(t1);
    // Every acknowledged save is in the file, and every save in the file was
    // acknowledged (one that was not is saved again by its person: a second order).
    app::Storage st(copy->path());
    // An acknowledged id counts as missing when the file does not hold exactly one row for it. The
    // ids can be read without ids_mu, as the threads have been joined.
    long long missing = 0;
    for (long long id : ids)
        if (st.db.scalar("SELECT COUNT(*) FROM orders WHERE id=?", {id}).get<long long>() != 1) ++missing;
    const long long saved = st.db.scalar("SELECT COUNT(*) FROM orders WHERE id>?", {last_before}).get<long long>();
    // The last figure is the rows saved less the acknowledged rows that are really there. With 100
    // acknowledged, 1 of them missing and 101 rows saved, it is 101 - 100 + 1 = 2.
    std::printf("| stop ms | workplaces ended after ms | saves acknowledged | failed (one a workplace at the stop) | "
                "acknowledged but missing | saved but not acknowledged |\n"
                "|---:|---:|---:|---:|---:|---:|\n| %.0f | %.0f | %d | %d | %lld | %lld |\n",
                stop_ms, join_ms, acknowledged.load(), refused.load(), missing,
                saved - static_cast<long long>(ids.size()) + missing);
}

// ---------------------------------------------------------------- floods

double thread_cpu_ms() {
    // Covers the calling thread alone, so both readings of a difference must be taken on the same
    // thread.
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
double process_cpu_ms() {
    // Covers the threads of the whole process, those already ended included: hub, peers and honest
    // workplace together.
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Peers without a key, each on threads of its own until stopped; the
// processor time of those threads is summed when they end.
class Flood {
public:
    // The peer must watch `done` and return soon after it turns true, because stop() waits for it.
    // It must also keep its exceptions to itself: one that leaves a thread's function ends the
    // process.
    void add(std::function<void(const std::atomic<bool>& done)> peer) {
        // The thread holds `this`, so the Flood has to stay where it is until its threads are
        // joined.
        threads_.emplace_back([this, peer = std::move(peer)] {
            const double t0 = thread_cpu_ms();
            peer(done_);
            // A peer adds its time once, at its end, so the sum is complete only after stop() has
            // joined them all.
            std::lock_guard g(mu_);
            cpu_ms_ += thread_cpu_ms() - t0;
        });
    }
    // Stops the peers; their processor time in ms.
    double stop() {
        // The flag is never lowered again, so a Flood serves for one run; a peer added later would
        // find it already set. A second call joins nothing and returns the same sum.
        done_ = true;
        for (auto& t : threads_) t.join();
        threads_.clear();
        return cpu_ms_;
    }
    // Needed for a way out that skips stop(): destroying a std::thread that has not been joined
    // would end the process.
    ~Flood() { stop(); }

private:
    std::atomic<bool> done_{false};
    std::mutex mu_;
    double cpu_ms_ = 0;
    std::vector<std::thread> threads_;
};

// Each flood uses a third number of its own (13 to 18), which keeps its addresses apart from those
// of the other floods and of the honest workplaces on 12.
std::string address(int net, int host) { return "127.0." + std::to_string(net) + "." + std::to_string(host); }

// 24 addresses opening connections as fast as they are taken, each keeping up to its cap and more.
void flood_idle(Flood& f, int port) {
    for (int t = 0; t < 3; ++t)
        f.add([port, t](const std::atomic<bool>& done) {
            // Held connections are closed by leaving this queue or when the thread ends. Thread t
            // goes round its own 8 hosts, 1 to 8, 9 to 16 and 17 to 24 for the three threads.
            std::deque<std::unique_ptr<loopback::Socket>> held;
            for (int i = 0; !done; ++i) {
                try {
                    held.push_back(std::make_unique<loopback::Socket>(port, address(13, 1 + t * 8 + i % 8).c_str(), 1000));
                } catch (const std::exception&) {
                }
                // Bounds the open sockets to 200 a thread, 25 an address when every connection
                // succeeds, and gives up the oldest first.
                if (held.size() > 200) held.pop_front();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
}

// 8 addresses × 4 bodies of 20 000 000 bytes: 4.5 MB at once, then a byte every 100 ms, opened again when cut.
void flood_trickle(Flood& f, int port) {
    for (int a = 0; a < 8; ++a)
        for (int c = 0; c < 4; ++c)
            f.add([port, a](const std::atomic<bool>& done) {
                // The head announces the full 20 000 000 bytes although they are not all meant to
                // arrive: the hub must decide what to keep room for on the announcement and the
                // first burst.
                const std::string head = loopback::post_head("/rpc", "20000000");
                const std::string burst(4'500'000, 't');
                while (!done) {
                    try {
                        loopback::Socket s(port, address(14, a + 1).c_str(), 2000);
                        loopback::trickle(s, head, burst, done);
                    } catch (const std::exception&) {
                    }
                    // Also keeps a refused connection from being tried again in a tight loop,
                    // which would measure connecting and not trickling.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            });
}

// 3 senders of whole 20 000 000-byte junk bodies, rotating over 150
// addresses: as fast as loopback takes them, or `per_second` bytes a second
// each (1 MB pieces paced).
void flood_junk_at(Flood& f, int port, long long per_second) {
    for (int t = 0; t < 3; ++t)
        f.add([port, t, per_second](const std::atomic<bool>& done) {
            const std::string head = loopback::post_head("/rpc", "20000000");
            const std::string junk(20'000'000, 'j');
            constexpr std::size_t kPiece = 1'000'000;
            // The pause after a piece of 1 MB, in microseconds. At 125 000 000 / 3 bytes a second
            // it is 24 000 µs. The time of sending comes on top, so the rate asked for is an upper
            // bound. With per_second 0 there is no pause, and the division is not reached.
            const auto pause = std::chrono::microseconds(per_second > 0 ? 1'000'000LL * kPiece / per_second : 0);
            // Starting at t and stepping by 3 gives each sender 50 of the 150 addresses for
            // itself, as 150 is a multiple of 3: sender 1 uses the hosts 2, 5 and so on up to 149.
            for (int i = t; !done; i += 3) {
                try {
                    loopback::Socket s(port, address(15, 1 + i % 150).c_str(), 10000);
                    bool open = s.send(head);
                    for (std::size_t sent = 0; open && sent < junk.size() && !done; sent += kPiece) {
                        // A send that fails, as when the hub has closed the connection, ends this
                        // body; the next turn goes on from another address.
                        open = s.send(std::string_view(junk).substr(sent, kPiece));
                        if (pause.count() > 0) std::this_thread::sleep_for(pause);
                    }
                    // The answer is read only while the connection still took what was sent.
                    if (open) s.read_all();
                } catch (const std::exception&) {
                }
            }
        });
}
void flood_junk(Flood& f, int port) { flood_junk_at(f, port, 0); }

// Bodies given up a byte short of their end and opened again at once, one at a time from each of `addresses`.
void flood_short_bodies(Flood& f, int port, int net, int addresses, loopback::ShortBodyShape shape) {
    // One thread for each address, so an address never has more than one body under way.
    for (int a = 0; a < addresses; ++a)
        f.add([port, net, a, shape](const std::atomic<bool>& done) {
            // The helper counts into these; the table has no column for them, so each thread hands
            // over its own pair.
            std::atomic<int> begun{0}, closed_short{0};
            loopback::short_bodies(port, address(net, a + 1), shape, done, begun, closed_short);
        });
}
// 64 addresses, one body of 300 000 bytes each: 4 000 bytes at once, then 3 500 every 100 ms.
void flood_short_trickle(Flood& f, int port) {
    // After the first 4 000 bytes some 85 pieces remain, so one body keeps its connection for
    // about 8.5 s before it is given up.
    flood_short_bodies(f, port, 17, 64, {.length = 300'000, .burst = 4'000, .piece = 3'500});
}
// 10 addresses, one body of 20 MB each: 6.5 MB at once, then 2 MB/s (together about 160 Mbit/s).
void flood_short_lan(Flood& f, int port) {
    // 13.5 MB follow the burst in 68 pieces, about 6.8 s a body at this speed.
    flood_short_bodies(f, port, 18, 10, {.length = 20'000'000, .burst = 6'500'000, .piece = 200'000});
}
// Together 1 Gbit/s, what the fastest network of a workshop carries.
void flood_junk_lan(Flood& f, int port) { flood_junk_at(f, port, 125'000'000 / 3); }

// 16 guessers of invitation grants.
void flood_guesses(Flood& f, int port) {
    for (int t = 0; t < 16; ++t)
        f.add([port, t](const std::atomic<bool>& done) {
            for (long long i = 0; !done; ++i) {
                // Each thread guesses in a range of its own, a thousand million numbers wide. The
                // exclusive-or maps different numbers to different numbers, so no guess is
                // repeated; written in hex, it is filled up with zeros to 32 digits.
                const std::string grant = QByteArray::number((t * 1'000'000'000LL + i) ^ 0x5eed5eedLL, 16)
                                              .rightJustified(32, '0')
                                              .toStdString();
                try {
                    loopback::post(port, "/invite/" + grant, std::string(200, 'g'), address(16, t + 1).c_str());
                } catch (const std::exception&) {
                }
            }
        });
}

void section_floods() {
    std::printf("\n## floods: honest small calls (`changes`) and three 8 MiB uploads from a second workplace beside "
                "peers without a key\n");
    std::printf("(idle: 24 addresses opening connections past the caps; trickle: 8 addresses × 4 bodies of 20 MB, "
                "4.5 MB then a byte every 100 ms; junk: 3 senders of whole 20 MB bodies over 150 addresses, "
                "as fast as loopback takes them or together at 1 Gbit/s; "
                "guesses: 16 invitation guessers; given up trickled: 64 addresses, one body of 300 000 bytes each, "
                "4 000 bytes then 3 500 every 100 ms, given up a byte short and opened again; given up at LAN speed: "
                "10 addresses, one body of 20 MB each, 6.5 MB then 2 MB/s, given up a byte short and opened again; "
                "%u processors)\n",
                std::thread::hardware_concurrency());
    std::printf("| floods | calls | p50 ms | p95 ms | max ms | failed | uploads ok | uploads max s | seconds, the floods' end too | "
                "processor s: all | the peers | the honest workplace | the hub |\n"
                "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    using Starter = void (*)(Flood&, int);
    // A starter only adds its threads to the Flood and returns, so listing several makes them run
    // together. "none" is the row the others are to be read against.
    const std::vector<std::pair<const char*, std::vector<Starter>>> cases{
        {"none", {}},
        {"idle", {flood_idle}},
        {"trickle", {flood_trickle}},
        {"junk", {flood_junk}},
        {"guesses", {flood_guesses}},
        {"all four", {flood_idle, flood_trickle, flood_junk, flood_guesses}},
        {"junk at 1 Gbit/s", {flood_junk_lan}},
        {"all four, junk at 1 Gbit/s", {flood_idle, flood_trickle, flood_junk_lan, flood_guesses}},
        {"given up trickled", {flood_short_trickle}},
        {"given up at LAN speed", {flood_short_lan}},
    };
    for (const auto& [label, starters] : cases) {
        // Every case has a hub and a file of its own, so what one flood leaves behind in the hub
        // does not weigh on the next row.
        auto copy = app::bench::Files::get().copy(kOrders);
        auto hub = open_hub(copy->path());
        const int port = hub->listening_port();
        Workplace w(port, "127.0.12.1", QStringLiteral("ПК-честный"));
        // The uploads come from a second workplace, greeted before the floods like the first.
        Workplace uploader(port, "127.0.12.2", QStringLiteral("ПК-выгрузка"));
        if (!w.hello() || !uploader.hello()) {
            std::printf("| %s | hello failed |\n", label);
            continue;
        }
        // An 8 MiB request: a ping padded to that length.
        Json big = uploader.request("ping");
        big["pad"] = std::string(8u << 20, 'x');
        // Sealed once, ahead of the measurements; the same bytes serve for the three uploads, so
        // the uploads' figures hold no sealing work.
        const QByteArray upload = net::seal(kKey, big);
        // Read after the hub is up, the greetings are done and the upload is sealed, which keeps
        // their processor time out of the row.
        const double cpu0 = process_cpu_ms();
        const auto t0 = Clock::now();
        Flood flood;
        for (Starter start : starters) start(flood, port);
        // This wait is within both the seconds and the processor time of the row; the row without
        // floods does not have it.
        if (!starters.empty()) std::this_thread::sleep_for(std::chrono::seconds(2));  // the floods are under way
        // The honest requests and uploads are made on this thread, so its own processor time from
        // here on is the honest side's share.
        const double honest_cpu0 = thread_cpu_ms();
        std::vector<double> lat;
        int failed = 0, uploads_ok = 0;
        double upload_max = 0;
        for (int i = 0; i < 300; ++i) {
            // True at i = 50, 150 and 250. The "/ 3" in the printed row counts on exactly these
            // three, so the two must change together.
            if (i % 100 == 50) {
                const auto u0 = Clock::now();
                int status = 0;
                try {
                    // A plain socket, so that the time is that of sending and waiting; the head
                    // and the body go out separately and the large body is not copied behind the
                    // head.
                    loopback::Socket s(port, "127.0.12.2", 10000);
                    s.send(loopback::post_head("/rpc", std::to_string(upload.size())));
                    s.send(std::string_view(upload.constData(), std::size_t(upload.size())));
                    status = loopback::parse(s.read_all()).status;
                } catch (const std::exception&) {
                }
                // The longest upload is kept even when it failed, so one that ran into a time-out
                // shows here as well as in the number that succeeded.
                upload_max = std::max(upload_max, ms_since(u0) / 1000);
                if (status == 200) ++uploads_ok;
            }
            // Started after any upload of this turn, so the latencies are those of the small calls
            // alone.
            const auto c0 = Clock::now();
            const Json r = w.exchange(w.request("changes", Json{{"since", 0}}));
            lat.push_back(ms_since(c0));
            if (!r.is_object() || !r.value("ok", false)) ++failed;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const double honest_cpu = thread_cpu_ms() - honest_cpu0;
        // The peers must be joined before the process time is read below: until then their share
        // is not complete, and the subtraction for the hub would charge it with their work.
        const double peers_cpu = flood.stop();
        const double seconds = ms_since(t0) / 1000;
        const double all_cpu = process_cpu_ms() - cpu0;
        const auto p = percentiles(lat);
        // The hub runs in this process and has no clock of its own here, so its share is what
        // remains: of 30 s in all, 12 s for the peers and 3 s for the honest side leave 15 s.
        std::printf("| %s | %zu | %.2f | %.2f | %.2f | %d | %d / 3 | %.2f | %.1f | %.1f | %.1f | %.1f | %.1f |\n", label,
                    lat.size(), p.p50, p.p95, p.max, failed, uploads_ok, upload_max, seconds, all_cpu / 1000,
                    peers_cpu / 1000, honest_cpu / 1000, (all_cpu - peers_cpu - honest_cpu) / 1000);
        // Brings each row out as its case ends, also when the output goes to a pipe or a file,
        // where it would be held back in a buffer.
        std::fflush(stdout);
        hub->stop();
    }
}

// ---------------------------------------------------------------- restart

void section_restart() {
    std::printf("\n## restart: the main PC restarted while 16 workplaces, each from an address of its own, save and "
                "list through their own store\n");
    auto copy = app::bench::Files::get().copy(kOrders);
    QTemporaryDir workplace_data;  // the workplaces' logo cache and payment journal
    // The environment belongs to the whole process, so it is set before the threads start and
    // taken back after they are joined. The directory must outlive the workplaces that write to
    // it.
    qputenv("APPDATA", workplace_data.path().toUtf8());
    auto hub = open_hub(copy->path());
    // Kept for the second hub: the workplaces dial the port in their settings and would not find
    // one that came back elsewhere.
    const int port = hub->listening_port();
    const Json cfg{{"mode", "client"}, {"host", "127.0.0.1"}, {"port", port}, {"key", kKey.toStdString()}};
    constexpr int kThreads = 16, kCalls = 30;
    std::atomic<int> ok{0}, failed{0}, before_restart{0};
    std::atomic<bool> restarted{false};
    // One slot a thread, written by that thread alone and read after the join. -1 stands for a
    // workplace that had no answer after the restart.
    std::vector<double> recovery(kThreads, -1);  // ms from the restart to the thread's next answer
    // A plain value, set before `restarted` turns true; threads read it only after seeing the
    // flag, so the flag must stay the later of the two.
    Clock::time_point restart_at;
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([&, t] {
            std::unique_ptr<net::RemoteStorage> w;
            try {
                auto conn = net::Connection::for_config(cfg);
                conn->pc = QStringLiteral("РМ-%1").arg(t + 1);
                // A PC of its own: the hub's cap on one address's connections is not what is measured.
                const QString source = QStringLiteral("127.0.11.%1").arg(t + 1);
                // Replaces the connection's way of sending a request by the same POST from a
                // chosen source address. It has to be in place before the greeting, which would
                // otherwise go out from the common address.
                conn->open_url = [source](const QString& url, const QByteArray& body, std::chrono::milliseconds limit) {
                    net::HttpAnswer answer = net::http_post(url, body, limit, source);
                    return net::Exchange{answer.status, std::move(answer.body)};
                };
                // The greeting needs the connection, which the next line moves into the store, so
                // the two steps cannot change places.
                const Json hello = net::RemoteStorage::_hello(*conn);
                w = std::make_unique<net::RemoteStorage>(std::move(conn), hello);
            } catch (const std::exception&) {
                // The whole share is booked as failed, so that the main thread's wait, which also
                // ends when all calls are used up, cannot hang on workplaces that never started.
                failed += kCalls;
                return;
            }
            for (int i = 0; i < kCalls; ++i) {
                try {
                    net::List args;
                    if (i % 2 == 0) {
                        args.push_back(net::to_value(new_order(t * 1000 + i)));
                        w->call("save_order", args);
                    } else {
                        w->call("list_orders", args);
                    }
                    ++ok;
                    // Keeps only the first success after the new hub is up; the later ones find
                    // the slot filled.
                    if (restarted && recovery[std::size_t(t)] < 0) recovery[std::size_t(t)] = ms_since(restart_at);
                    if (!restarted) ++before_restart;
                } catch (const std::exception& e) {
                    // The main PC is down: the person sees the sentence and tries again a little later.
                    if (failed++ == 0) std::printf("(first failure: %s)\n", e.what());
                    // A failed call has used up its turn and the loop goes on with the next one,
                    // so successes and failures together come to 480. The pause keeps a workplace
                    // from spending all its turns while the hub is away.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
        });
    while (before_restart < kThreads * 4 && ok + failed < kThreads * kCalls) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Reached when the workplaces have 64 answers between them, four each on average, so the
    // restart falls into running work.
    restart_at = Clock::now();
    hub->stop();
    // The new hub is opened while `hub` still refers to the old one, so the stop() above has to
    // come first to free the port.
    hub = open_hub(copy->path(), port);
    const double restart_ms = ms_since(restart_at);
    restarted = true;
    for (auto& th : pool) th.join();
    const double all_ms = ms_since(restart_at);
    // Leaves out the slots still at -1; the size of this vector is the number of workplaces that
    // came back.
    std::vector<double> rec;
    for (double r : recovery)
        if (r >= 0) rec.push_back(r);
    const auto p = percentiles(rec);
    std::size_t sessions = 0;
    {
        // The new hub is still serving, so its sessions are counted under the mutex that guards
        // them.
        std::lock_guard g(hub->state_mu);
        sessions = hub->sessions.size();
    }
    std::printf("| restart ms | calls ok | calls failed (hub down: tried again after 100 ms) | workplaces back | sessions on the new hub | back after ms, p50 / max | all done after ms |\n"
                "|---:|---:|---:|---:|---:|---:|---:|\n| %.0f | %d | %d | %zu / %d | %zu | %.0f / %.0f | %.0f |\n",
                restart_ms, ok.load(), failed.load(), rec.size(), kThreads, sessions, p.p50, p.max, all_ms);
    hub->stop();
    qunsetenv("APPDATA");
}

// ---------------------------------------------------------------- tunnel

#ifdef VARKEL_FAKE_WG
void section_tunnel() {
    std::printf("\n## tunnel: a workplace's ping through the stand-in component beside a direct one\n");
    QTemporaryDir dir;
    const auto setenv_q = [](const char* name, const QString& value) { qputenv(name, value.toUtf8()); };
    for (const char* name : {"FAKE_WG_FAIL_OP", "FAKE_WG_REPLY", "FAKE_WG_LONG", "FAKE_WG_ERROR", "FAKE_WG_RELAY",
                             "FAKE_WG_HANG", "FAKE_WG_DELAY_MS", "FAKE_WG_EXIT_AFTER", "FAKE_WG_IGNORE_EOF",
                             "FAKE_WG_LOG"})
        qunsetenv(name);
    qputenv("VARKEL_WG_COMPONENT", VARKEL_FAKE_WG);
    qputenv("FAKE_WG_GUEST_LABEL", app::tunnel::GUEST_LABEL);
    setenv_q("FAKE_WG_DIR", dir.path());
    setenv_q("APPDATA", dir.filePath(QStringLiteral("employee-data")));
    // The main PC and the employee's PC protect their secrets with keys of their own.
    const auto on_main_pc = [&] { setenv_q("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("main-config"))); };
    // Both PCs live in this one process, and the variable says whose configuration directory is in
    // use. The right one must be set before each step that reads or writes a secret, hence the
    // switching back and forth below.
    const auto on_employee_pc = [&] { setenv_q("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("employee-config"))); };
    on_main_pc();

    auto copy = app::bench::Files::get().copy(kOrders);
    auto hub = open_hub(copy->path());
    long long employee = 0;
    {
        std::lock_guard g(hub->mu);
        app::Storage& st = *hub->st;
        st._sec_set({{QStringLiteral("_owner"), cheap_hash(QStringLiteral("хозяин"))}});
        st.db.execute("INSERT INTO users(name, role, pw, active, created, rights) VALUES (?, 'staff', ?, 1, '', ?)",
                      {QStringLiteral("Иван"), cheap_hash(QStringLiteral("пароль")), QStringLiteral("pay")});
        // Read under the same lock as the insert, so the highest id is that of the employee just
        // added.
        employee = st.db.scalar("SELECT MAX(id) FROM users").get<long long>();
    }
    on_employee_pc();
    // The device code is the prefix and the hex digits of the public key, worked out from the
    // private device key. It is made under the employee's directory, so it is the employee's key
    // and not the main PC's.
    const QString code = app::tunnel::DEVICE_PREFIX +
                         QString::fromLatin1(app::crypto::x25519_public_from_private(app::tunnel::device_key().bytes()).toHex());
    on_main_pc();
    // The main PC makes the invitation for that device code; saving and accepting it then happen
    // as the employee, whose device key it was made for.
    const QString text = net::invite(*hub, employee, code, QStringLiteral("127.0.0.1"));
    on_employee_pc();
    Json settings = net::save_tunnel_invitation(text);
    net::accept_invitation(settings);

    // Sends 300 pings one after another, prints their row and returns the median, which the line
    // on the forwarder's share compares.
    auto pings = [](net::RemoteStorage& w, const char* label) {
        std::vector<double> lat;
        for (int i = 0; i < 300; ++i) {
            const auto t0 = Clock::now();
            w.ping();
            lat.push_back(ms_since(t0));
        }
        const auto p = percentiles(lat);
        std::printf("| %s | %.3f | %.3f | %.3f |\n", label, p.p50, p.p95, p.p99);
        return p.p50;
    };
    std::printf("| ping | p50 ms | p95 ms | p99 ms |\n|---|---:|---:|---:|\n");
    double through = 0, direct = 0;
    {
        auto w = net::RemoteStorage::connect(settings);
        through = pings(*w, "through the tunnel component (stand-in forwarder)");
    }
    {
        on_main_pc();
        // The same hub by its own port with the shared key, past the tunnel component, so the two
        // rows differ in the way taken and not in the hub.
        const Json direct_cfg{{"mode", "client"}, {"host", "127.0.0.1"}, {"port", hub->listening_port()},
                              {"key", kKey.toStdString()}};
        auto w = net::RemoteStorage::connect(direct_cfg);
        direct = pings(*w, "direct on loopback");
        // Switched back because the client_port calls below use the employee's settings.
        on_employee_pc();
    }
    // Compares the medians: 0.9 ms through the component and 0.6 ms direct print as 0.300 ms and
    // 1.50×.
    std::printf("(the forwarder's share: %.3f ms a ping, %.2f×)\n", through - direct, through / direct);

    // The one client: asked again for the same settings, no new component starts.
    const int first = app::tunnel::client_port(settings);
    const auto t0 = Clock::now();
    bool same = true;
    // The calls go on after a mismatch is found? No: && skips the rest, so the time below stands
    // for 1000 calls only while the answer is "yes".
    for (int i = 0; i < 1000; ++i) same = same && app::tunnel::client_port(settings) == first;
    // The total in milliseconds over 1000 calls is the microseconds of one call, so no conversion
    // is needed.
    std::printf("| client_port asked again | µs a call | same port, no new component |\n|---|---:|---|\n| 1 000 times | %.2f | %s |\n",
                ms_since(t0), same ? "yes" : "NO");
    // The client is closed while the hub still serves and the variables are still set, then the
    // main PC's directory is put back for the hub's own stop.
    app::tunnel::close_client();
    on_main_pc();
    hub->stop();
    qunsetenv("VARKEL_WG_COMPONENT");
    qunsetenv("APPDATA");
}
#endif

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    app::bench::Files files;
    // Makes `files` the store that Files::get() hands to the sections. It lives in main, so the
    // pointer is taken back before it goes out of scope.
    app::bench::Files::install(&files);
    std::vector<std::string> wanted(argv + 1, argv + argc);
    // With no arguments every section runs. A name that matches nothing is passed over without a
    // message, and the order of the arguments plays no part: the sections run in the order below.
    auto want = [&](const char* name) {
        return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end();
    };
    std::printf("# The hub under load (loopback), %s\n",
                QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8().constData());
    if (want("calls")) section_calls();
    if (want("held")) section_held();
    if (want("big")) section_big();
    if (want("idle")) section_idle();
    if (want("replay")) section_replay();
    if (want("restart")) section_restart();
    if (want("stop")) section_stop();
    if (want("floods")) section_floods();
#ifdef VARKEL_FAKE_WG
    if (want("tunnel")) section_tunnel();
#endif
    std::fflush(stdout);
    app::bench::Files::install(nullptr);
    return 0;
}
