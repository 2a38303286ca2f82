// The stock list beside a bare read of what it cannot avoid reading: the
// stored forms of every open work order, parsed as JSON.
//
// stock_table/store is Storage::stock_table() on a file with 5 000 item cards,
// two movements per card and 2 000 open orders of five stock lines each;
// stock_table/bare selects the same open orders' data with bare SQLite and
// parses each one. Goal: at most 1.5 times the bare time.

#include "bench/bench_support.h"

#include "app/core/json.h"
#include "app/store/storage.h"

#include <benchmark/benchmark.h>

#include <random>

namespace app::bench {
namespace {

constexpr int kItems = 5000;
constexpr int kOpenOrders = 2000;

// A store file with the stock and the open orders, made once per process.
const QString& stock_file() {
    static const QString file = [] {
        const QString path = Files::get().folder() + QStringLiteral("/stock.db");
        Storage store(path);
        BareDb db(path);
        db.exec("BEGIN");
        std::mt19937 rng(20260305);
        {
            Stmt item(db, "INSERT INTO items(name, article, brand, purchase_price, sale_price, min_qty) "
                          "VALUES (?, ?, 'Марка', '120.50', '180', ?)");
            Stmt move(db, "INSERT INTO movements(item_id, date, type, qty_milli, price, cost, batch) "
                          "VALUES (?, '2026-03-05 10:00', ?, ?, '120.50', '120.50', '')");
            for (int i = 1; i <= kItems; ++i) {
                const std::string name = "Запчасть " + std::to_string(rng() % 100000) + " № " + std::to_string(i);
                item.bind(1, name).bind(2, "ART-" + std::to_string(i)).bind(3, std::to_string(rng() % 4)).run();
                const long long id = db.last_insert_rowid();
                move.bind(1, id).bind(2, "in").bind(3, 1000LL * (1 + rng() % 20)).run();
                move.bind(1, id).bind(2, "writeoff").bind(3, -500LL * (rng() % 4)).run();
            }
        }
        {
            Stmt insert(db, "INSERT INTO orders(number, date, client, plate, total, data, status) "
                            "VALUES (?, '05.03.2026', 'Петров Иван', 'А123ВС777', '0', ?, 'open')");
            Order order = sample_order();
            for (int i = 1; i <= kOpenOrders; ++i) {
                for (PartLine& p : order.parts) p.item_id = 1 + static_cast<long long>(rng() % kItems);
                order.number = i;
                insert.bind(1, i).bind(2, dumps(order.to_dict())).run();
            }
        }
        db.exec("COMMIT");
        return path;
    }();
    return file;
}

void stock_table_store(benchmark::State& state) {
    Storage store(stock_file());
    for (auto _ : state) benchmark::DoNotOptimize(store.stock_table());
}

void stock_table_bare(benchmark::State& state) {
    BareDb db(stock_file());
    Stmt open(db, "SELECT id, data FROM orders WHERE status='open'");
    for (auto _ : state) {
        size_t parsed = 0;
        while (open.step()) {
            const std::string_view data = open.text(1);
            const Json order = Json::parse(data.begin(), data.end());
            parsed += order.size();
        }
        open.reset();
        benchmark::DoNotOptimize(parsed);
    }
}

BENCHMARK(stock_table_store)->Name("stock_table/store")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(stock_table_bare)->Name("stock_table/bare")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace app::bench
