// Stock balances and the stock's value beside the bare grouped sum they rest on.
//
// stock_balances/store is Storage::stock() and stock_value/store is
// Storage::stock_value() on a file with 5 000 item cards and 500 000 movements;
// stock_balances/bare and stock_value/bare run the same SUM ... GROUP BY with
// bare SQLite (and, for the value, multiply by the cards' prices read the same
// way). Goal: at most 1.5 times the bare time.

#include "bench/bench_support.h"

#include "app/store/storage.h"

#include <benchmark/benchmark.h>

#include <map>
#include <random>

namespace app::bench {
namespace {

constexpr int kItems = 5000;
constexpr int kMovements = 500000;

const QString& balances_file() {
    static const QString file = [] {
        const QString path = Files::get().folder() + QStringLiteral("/balances.db");
        Storage store(path);
        BareDb db(path);
        db.exec("BEGIN");
        std::mt19937 rng(20261217);
        Stmt item(db, "INSERT INTO items(name, purchase_price) VALUES (?, ?)");
        for (int i = 1; i <= kItems; ++i)
            item.bind(1, "Позиция " + std::to_string(i)).bind(2, std::to_string(50 + rng() % 5000) + ".50").run();
        Stmt move(db, "INSERT INTO movements(item_id, date, type, qty_milli, price, cost, batch) "
                      "VALUES (?, '2026-03-05 10:00', 'in', ?, '0', '0', '')");
        for (int m = 0; m < kMovements; ++m)
            move.bind(1, 1 + static_cast<long long>(rng() % kItems)).bind(2, 250LL * (rng() % 40) - 2000).run();
        db.exec("COMMIT");
        return path;
    }();
    return file;
}

void stock_store(benchmark::State& state) {
    Storage store(balances_file());
    for (auto _ : state) benchmark::DoNotOptimize(store.stock());
}

void stock_bare(benchmark::State& state) {
    BareDb db(balances_file());
    Stmt sum(db, "SELECT item_id, SUM(qty_milli) FROM movements GROUP BY item_id");
    for (auto _ : state) {
        std::map<long long, long long> out;
        while (sum.step()) out[sum.integer(0)] = sum.integer(1);
        sum.reset();
        benchmark::DoNotOptimize(out);
    }
}

void value_store(benchmark::State& state) {
    Storage store(balances_file());
    for (auto _ : state) benchmark::DoNotOptimize(store.stock_value());
}

void value_bare(benchmark::State& state) {
    BareDb db(balances_file());
    Stmt sum(db, "SELECT item_id, SUM(qty_milli) FROM movements GROUP BY item_id");
    Stmt cards(db, "SELECT id, purchase_price FROM items");
    for (auto _ : state) {
        std::map<long long, long long> milli;
        while (sum.step()) milli[sum.integer(0)] = sum.integer(1);
        sum.reset();
        Decimal total;
        while (cards.step()) {
            const auto it = milli.find(cards.integer(0));
            if (it != milli.end())
                total += Decimal(it->second) / Decimal(1000) * Decimal::from_text(std::string(cards.text(1)));
        }
        cards.reset();
        benchmark::DoNotOptimize(total);
    }
}

BENCHMARK(stock_store)->Name("stock_balances/store")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(stock_bare)->Name("stock_balances/bare")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(value_store)->Name("stock_value/store")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(value_bare)->Name("stock_value/bare")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace app::bench
