// The order list's search as a person types it into the window: every
// keystroke refills the list with the orders found. A phone read out from its
// start ("8 916") is the dearest search, since each order's phone is read both
// as digits and as its number proper. Measured: how long a key holds the
// window's thread, and how long until the list shows the orders found; beside
// them bare SQLite reading the orders of such a phone, and the store's plain
// text search.

#include "bench/bench_support.h"

#include "app/store/storage.h"
#include "app/telm/order_list.h"
#include "app/telm/product.h"
#include "app/telm/window.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListView>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace app::bench {

namespace {

// A phone read out from its start: the dearest search.
const QString kTyped = QStringLiteral("8 916");

// Until the list shows what the last change of the search field finds.
void wait_for_entries(telm::TelmWindow& window) {
    while (window.entries->searching()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Empties the search field without a refill, so that the next text is searched anew.
void clear_search(telm::TelmWindow& window) {
    window.search->blockSignals(true);
    window.search->clear();
    window.search->blockSignals(false);
}

// A key typed into the search field, timed until the change of the field's
// text returns (how long the key holds the window's thread; the search may go
// on elsewhere) or until the list holds the orders found.
void order_search_window(benchmark::State& state, bool until_found) {
    const auto file = edition_file(int(state.range(0)));
    telm::TelmStorage store(file->path());
    telm::TelmWindow window(store);
    for (auto _ : state) {
        window.search->setText(kTyped);
        if (until_found) wait_for_entries(window);
        state.PauseTiming();
        wait_for_entries(window);
        clear_search(window);
        state.ResumeTiming();
    }
    state.counters["found"] = window.history->model()->rowCount();
}

void order_search_key(benchmark::State& state) { order_search_window(state, false); }
void order_search_result(benchmark::State& state) { order_search_window(state, true); }

// The bare baseline: SQLite reads the list columns of the orders whose phone
// begins as the dictated one, newest first, through its C API.
void order_search_bare(benchmark::State& state) {
    const auto file = edition_file(int(state.range(0)));
    BareDb db(file->path());
    Stmt find(db,
              "SELECT id, number, date, client, phone, car, plate, total, status, closed, paid, stage FROM orders "
              "WHERE phone LIKE '+7 916%' ORDER BY id DESC");
    long long found = 0;
    for (auto _ : state) {
        found = 0;
        while (find.step()) {
            benchmark::DoNotOptimize(find.text(4));
            ++found;
        }
        find.reset();
    }
    state.counters["found"] = double(found);
}

// The store's own search for the same text over the same rows: the text of
// the six list columns only, without the number, phone and plate readings.
void order_search_store(benchmark::State& state) {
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
    // The window's cases wait untimed for each search to end, so they run a
    // fixed number of keys rather than for a time.
    for (auto [name, fn, keys] : {std::tuple{"order_search/key", &order_search_key, 200},
                                  std::tuple{"order_search/result", &order_search_result, 200},
                                  std::tuple{"order_search/bare", &order_search_bare, 0},
                                  std::tuple{"order_search/store", &order_search_store, 0}}) {
        auto* bench = benchmark::RegisterBenchmark(name, fn)
                          ->Arg(1'000)
                          ->Arg(100'000)
                          ->UseRealTime()
                          ->ComputeStatistics("min", fastest)
                          ->Unit(benchmark::kMillisecond);
        if (keys) bench->Iterations(keys);
        else bench->MinTime(2.0);
    }
    return true;
}();

}  // namespace app::bench
