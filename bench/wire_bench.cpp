// The workplace network's hot paths beside the same work done directly:
// a 1 MB request sealed and opened against the JSON library's own text plus
// one AES-256-GCM pass each way; a work order of 50 lines packed, written,
// read and unpacked against its own dictionary form written and read; and a
// 20 000 000-byte request holding one byte string, from the received body to
// the bytes, with its peak memory in bodies (at most 5). The received body is
// the request's own, so it is opened where it lies.

#include "app/core/crypto.h"
#include "app/net/sealed.h"
#include "app/net/wire.h"
#include "app/net/wire_types.h"
#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>

namespace app::bench {

namespace {

const QString kKey = QStringLiteral("ABCD-EFGH-JKLM-NPQR-STUV");
constexpr std::size_t kRequestBytes = 1'000'000;
constexpr std::size_t kBigBody = 20'000'000;

// A store call that saves orders, about 1 MB as JSON text.
const Json& request_1mb() {
    static const Json request = [] {
        Json args = Json::array();
        const Json order = net::pack(net::to_value(sample_order()));
        Json r{{"id", "00112233445566778899aabb"}, {"ts", 1767225600.25}, {"op", "call"}, {"name", "save_order"}};
        while (dumps(args).size() < kRequestBytes) args.push_back(order);
        r["args"] = std::move(args);
        return r;
    }();
    return request;
}

void seal_1mb_store(benchmark::State& state) {
    const Json& request = request_1mb();
    for (auto _ : state) benchmark::DoNotOptimize(net::open_sealed(kKey, net::seal(kKey, request)));
    state.SetBytesProcessed(state.iterations() * std::int64_t(kRequestBytes));
}

void seal_1mb_bare(benchmark::State& state) {
    const Json& request = request_1mb();
    const QByteArray key = crypto::sha256("Varkel-key-v1ABCDEFGHJKLMNPQRSTUV");
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    for (auto _ : state) {
        const std::string text = request.dump();
        const QByteArray nonce = crypto::random_bytes(crypto::kNonceLen);
        QByteArray sealed;
        crypto::gcm_encrypt(k, reinterpret_cast<const unsigned char*>(nonce.constData()), "Varkel", 6, text.data(),
                            text.size(), sealed);
        QByteArray plain;
        crypto::gcm_decrypt(k, reinterpret_cast<const unsigned char*>(nonce.constData()), "Varkel", 6,
                            sealed.constData(), std::size_t(sealed.size()), plain);
        benchmark::DoNotOptimize(Json::parse(plain.constData(), plain.constData() + plain.size()));
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kRequestBytes));
}

Order order_of_50_lines() {
    Order order = sample_order();
    const Order one = order;
    while (order.works.size() + order.parts.size() < 50) {
        order.works.insert(order.works.end(), one.works.begin(), one.works.end());
        order.parts.insert(order.parts.end(), one.parts.begin(), one.parts.end());
    }
    return order;
}

void order50_store(benchmark::State& state) {
    const Order order = order_of_50_lines();
    for (auto _ : state) {
        const std::string text = dumps(net::pack(net::to_value(order)));
        benchmark::DoNotOptimize(net::from_value<Order>(net::unpack(loads(text))));
    }
}

void order50_bare(benchmark::State& state) {
    const Order order = order_of_50_lines();
    for (auto _ : state) {
        const std::string text = dumps(order.to_dict());
        benchmark::DoNotOptimize(Order::from_dict(loads(text)));
    }
}

long status_kb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0) return std::stol(line.substr(n));
    return 0;
}

// The received body of a request holding one byte string, 20 000 000 bytes in all.
const QByteArray& big_body() {
    static const QByteArray body = [] {
        const Json empty{{"op", "call"}, {"args", Json::array({Json{{"$b", ""}}})}};
        const std::size_t frame = dumps(empty).size() + 28;
        const std::size_t text_len = (kBigBody - frame) / 4 * 4;
        QByteArray bytes(qsizetype(text_len / 4 * 3), '\0');
        for (qsizetype i = 0; i < bytes.size(); i += 997) bytes[i] = char(i);
        Json request = empty;
        request["args"][0]["$b"] = crypto::base64_encode(bytes).toStdString();
        return net::seal(kKey, request);  // 20 000 000 bytes less the 0 to 3 that Base64 cannot fill
    }();
    return body;
}

void b20mb_store(benchmark::State& state) {
    const QByteArray& body = big_body();
    // The bytes as the server hands them over: a request's own copy.
    auto received = [&] { return QByteArray(body.constData(), body.size()); };
    auto run = [&](QByteArray request_body) {
        const net::Value request = net::unpack(net::open_sealed(kKey, std::move(request_body)));
        benchmark::DoNotOptimize(net::from_value<QByteArray>(request.as<net::Map>().find("args")->as<net::List>()[0]));
    };
    for (auto _ : state) run(received());
    // Peak memory of one run beyond what was resident before (the received body included), in bodies.
    QByteArray last = received();
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    const long before = status_kb("VmRSS:");
    run(std::move(last));
    const double bodies = double(status_kb("VmHWM:") - before) * 1024.0 / double(body.size());
    state.counters["memory_x_body"] = bodies;
    state.counters["body_bytes"] = double(body.size());
    if (bodies > 5.0) {
        static std::string error;  // the message must outlive the run
        error = "peak memory " + std::to_string(bodies) + " times the body, above 5";
        state.SkipWithError(error.c_str());
    }
}

void b20mb_bare(benchmark::State& state) {
    const QByteArray& body = big_body();
    const QByteArray key = crypto::sha256("Varkel-key-v1ABCDEFGHJKLMNPQRSTUV");
    for (auto _ : state) {
        QByteArray plain;
        crypto::gcm_decrypt(reinterpret_cast<const unsigned char*>(key.constData()),
                            reinterpret_cast<const unsigned char*>(body.constData()), "Varkel", 6,
                            body.constData() + 12, std::size_t(body.size() - 12), plain);
        const Json request = Json::parse(plain.constData(), plain.constData() + plain.size());
        benchmark::DoNotOptimize(QByteArray::fromBase64(
            QByteArray::fromStdString(request["args"][0]["$b"].get_ref<const std::string&>())));
    }
}

}  // namespace

void register_wire_benchmarks() {
    struct Case {
        const char* name;
        void (*fn)(benchmark::State&);
    };
    for (const Case& c : {Case{"seal_1mb/store", &seal_1mb_store}, Case{"seal_1mb/bare", &seal_1mb_bare},
                          Case{"wire_order50/store", &order50_store}, Case{"wire_order50/bare", &order50_bare},
                          Case{"wire_b20mb/store", &b20mb_store}, Case{"wire_b20mb/bare", &b20mb_bare}})
        benchmark::RegisterBenchmark(c.name, c.fn)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace app::bench
