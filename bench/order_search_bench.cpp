// The order list's search as a person types it into the window: every
// keystroke refills the list with the orders found. A phone read out from its
// start ("8 916") is the dearest search, since each order's phone is read both
// as digits and as its number proper; beside it the store's plain text search.

#include "bench/bench_support.h"

#include "app/store/storage.h"
#include "app/telm/product.h"
#include "app/telm/window.h"

#include <QAbstractItemModel>
#include <QLineEdit>
#include <QListView>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace app::bench {

namespace {

constexpr int kOrders = 100'000;
// A phone read out from its start: the dearest search.
const QString kTyped = QStringLiteral("8 916");

// The window refills its list on each change of the search field's text.
void order_search_window(benchmark::State& state) {
    const auto file = edition_file(int(state.range(0)));
    telm::TelmStorage store(file->path());
    telm::TelmWindow window(store);
    int found = 0;
    for (auto _ : state) {
        window.search->setText(kTyped);
        found = window.history->model()->rowCount();
        state.PauseTiming();
        window.search->blockSignals(true);
        window.search->clear();
        window.search->blockSignals(false);
        state.ResumeTiming();
    }
    state.counters["found"] = found;
}

// The store's own search for the same text over the same rows: the text of
// the six list columns only, without the number, phone and plate readings.
void order_search_bare(benchmark::State& state) {
    const auto file = edition_file(int(state.range(0)));
    telm::TelmStorage store(file->path());
    RowList rows;
    for (auto _ : state) {
        store.list_orders(rows, std::nullopt, kTyped);
        benchmark::DoNotOptimize(rows.size());
    }
}

double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

}  // namespace

const bool order_search_registered = [] {
    for (auto [name, fn] : {std::pair{"order_search/window", &order_search_window},
                            std::pair{"order_search/bare", &order_search_bare}})
        benchmark::RegisterBenchmark(name, fn)
            ->Arg(kOrders)
            ->UseRealTime()
            ->MinTime(2.0)
            ->ComputeStatistics("min", fastest)
            ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace app::bench
