// The work-order window's order list beside the store's query that feeds it:
// refilling the list (after every save and every search keystroke) against
// list_orders returning the same rows, and the window's construction up to
// its first paint against the same window on an empty database.

#include "bench/bench_support.h"

#include "app/store/storage.h"
#include "app/telm/product.h"
#include "app/telm/window.h"

#include <QApplication>
#include <QAbstractItemModel>
#include <QDeadlineTimer>
#include <QListView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace app::bench {

namespace {

constexpr int kOrders = 20'000;
constexpr int kManyOrders = 100'000;  // ten years of a busy station

// The refill after an autosave: the saved order is the window's current one,
// so its entry is selected again.
void refresh_history_store(benchmark::State& state) {
    const auto file = edition_file(int(state.range(0)));
    telm::TelmStorage store(file->path());
    telm::TelmWindow window(store);
    RowList newest;
    store.list_orders(newest);
    if (!newest.empty()) window.load(store.load_order(newest[0].integer("id")));
    for (auto _ : state) {
        window.refresh_history();
        benchmark::DoNotOptimize(window.history->model()->rowCount());
    }
}

// The store's list alone, read into a list kept between calls.
void refresh_history_bare(benchmark::State& state) {
    const auto file = edition_file(int(state.range(0)));
    telm::TelmStorage store(file->path());
    RowList rows;
    for (auto _ : state) {
        store.list_orders(rows);
        benchmark::DoNotOptimize(rows.size());
    }
}

// Paints of one widget, counted from the outside.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

// Runs the event loop until `done`, for at most `limit_ms`; false when the time ran out.
template <class Done>
bool process_events_until(Done done, int limit_ms) {
    const QDeadlineTimer deadline(limit_ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// From the constructor to the first paint of the order list on the shown
// window, at the program window's own size: the window fits itself to its
// screen, and on the offscreen display's 800 × 800 the list would stay hidden.
void first_paint(benchmark::State& state, const QString& path) {
    telm::TelmStorage store(path);
    for (auto _ : state) {
        telm::TelmWindow window(store);
        window.resize(1240, 820);
        PaintWatch watch;
        window.history->viewport()->installEventFilter(&watch);
        window.show();
        if (!process_events_until([&] { return watch.painted; }, 60'000)) {
            state.SkipWithError("the order list was not painted within 60 s of the window's show");
            break;
        }
        state.PauseTiming();
        window.close();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void first_paint_store(benchmark::State& state) { first_paint(state, edition_file(kOrders)->path()); }
// The same window on a new, empty database.
void first_paint_bare(benchmark::State& state) {
    QTemporaryDir folder;
    first_paint(state, folder.filePath(QStringLiteral("data.db")));
}

double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

}  // namespace

// Registered at start, as the other benchmark files do with their macros. A
// refill runs for two seconds; a first paint, which builds a whole window, ten times.
const bool registered = [] {
    struct Case {
        const char* name;
        void (*fn)(benchmark::State&);
        int iterations;  // 0: as many as fit in two seconds
    };
    for (const Case& c : {Case{"refresh_history/store", &refresh_history_store, 0},
                          Case{"refresh_history/bare", &refresh_history_bare, 0},
                          Case{"first_paint/store", &first_paint_store, 10},
                          Case{"first_paint/bare", &first_paint_bare, 10}}) {
        auto* b = benchmark::RegisterBenchmark(c.name, c.fn)->Arg(kOrders)->UseRealTime();
        if (c.iterations) b->Iterations(c.iterations);
        else b->Arg(kManyOrders)->MinTime(2.0);
        b->ComputeStatistics("min", fastest)->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace app::bench
