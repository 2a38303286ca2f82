// How long the window stops answering while its order list is read: the
// longest the window's event loop goes without handling its events, from the
// first picture of a window at the program's start until the whole list is in,
// and from a key typed after another connection wrote to the file until the
// list is read again. Beside each, the same on an empty database: what the
// window's own work (painting, a model reset) holds it for without any list.
// The time reported is that longest hold.

#include "bench/bench_support.h"

#include "app/telm/order_list.h"
#include "app/telm/product.h"
#include "app/telm/window.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace app::bench {

namespace {

// The longest time the event loop went without handling events since start():
// a timer that ticks every millisecond comes that late.
class HoldMeter {
public:
    HoldMeter() {
        ticks_.setInterval(1);
        ticks_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticks_, &QTimer::timeout, [this] { note(); });
    }
    void start() {
        longest_ns_ = 0;
        since_.start();
        started_.start();
        ticks_.start();
    }
    // Since start(), in milliseconds.
    double elapsed_ms() const { return double(started_.nsecsElapsed()) / 1e6; }
    double longest_seconds() {
        note();
        return double(longest_ns_) / 1e9;
    }

private:
    void note() {
        longest_ns_ = std::max(longest_ns_, since_.nsecsElapsed());
        since_.restart();
    }
    QTimer ticks_;
    QElapsedTimer since_, started_;
    qint64 longest_ns_ = 0;
};

// Starts the meter once the window's first picture is painted: installed after
// the window's own filter, it sees the paint first, so its start is queued
// before whatever the window queues for after its first picture.
class StartAtFirstPicture : public QObject {
public:
    explicit StartAtFirstPicture(HoldMeter& meter) : meter_(meter) {}
    bool started = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    meter_.start();
                    started = true;
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    HoldMeter& meter_;
    bool painted_ = false;
};

// Runs the event loop until `done`; false when a minute passed first.
template <class Done>
bool run_until(Done done) {
    const QDeadlineTimer deadline(60'000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

bool list_in(telm::TelmWindow& window) { return window.entries->whole() && !window.entries->searching(); }

// From the first picture of a window at the program's start (the first
// entries and the count shown) until the whole list is in.
void hold_after_first_picture(benchmark::State& state, const QString& file) {
    telm::TelmStorage store(file);
    for (auto _ : state) {
        HoldMeter meter;
        telm::TelmWindow window(store, nullptr, telm::ListFill::after_first_paint);
        window.resize(1240, 820);
        StartAtFirstPicture first_picture(meter);
        window.installEventFilter(&first_picture);
        window.show();
        if (!run_until([&] { return first_picture.started && list_in(window); })) {
            state.SkipWithError("the list was not read within a minute");
            break;
        }
        state.SetIterationTime(meter.longest_seconds());
        state.counters["list_in_ms"] = meter.elapsed_ms();  // the whole list shown, from the first picture
        window.close();
        QCoreApplication::processEvents();
    }
}

void first_picture_store(benchmark::State& state) {
    hold_after_first_picture(state, edition_file(int(state.range(0)))->path());
}
void first_picture_bare(benchmark::State& state) {
    QTemporaryDir folder;
    hold_after_first_picture(state, folder.filePath(QStringLiteral("data.db")));
}

// Another connection changes one order; then a key typed into the search
// field, until the list (read again) shows what it finds.
void hold_after_other_write(benchmark::State& state, const QString& file) {
    telm::TelmStorage store(file);
    telm::TelmWindow window(store);
    window.resize(1240, 820);
    window.show();
    sqlite3* other = nullptr;
    if (sqlite3_open(file.toUtf8().constData(), &other) != SQLITE_OK) {
        state.SkipWithError("no second connection");
        return;
    }
    sqlite3_busy_timeout(other, 10'000);
    run_until([&] { return list_in(window); });
    long long written = 0;
    for (auto _ : state) {
        // The version moves the file's change counter even where no order is changed.
        ++written;
        const std::string sql = "UPDATE orders SET client = 'Клиент " + std::to_string(written) +
                                "' WHERE id = (SELECT max(id) FROM orders); PRAGMA user_version = " +
                                std::to_string(written);
        sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr);
        HoldMeter meter;
        meter.start();
        window.search->setText(QStringLiteral("к"));
        if (!run_until([&] { return list_in(window); })) {
            state.SkipWithError("the list was not read within a minute");
            break;
        }
        state.SetIterationTime(meter.longest_seconds());
        state.counters["list_in_ms"] = meter.elapsed_ms();  // the list read again and searched, from the key
        window.search->clear();
        run_until([&] { return list_in(window); });
    }
    sqlite3_close(other);
}

void other_write_store(benchmark::State& state) { hold_after_other_write(state, edition_file(int(state.range(0)))->path()); }
void other_write_bare(benchmark::State& state) {
    QTemporaryDir folder;
    { telm::TelmStorage made(folder.filePath(QStringLiteral("data.db"))); }
    hold_after_other_write(state, folder.filePath(QStringLiteral("data.db")));
}

double longest(const std::vector<double>& times) { return *std::max_element(times.begin(), times.end()); }

}  // namespace

const bool window_hold_registered = [] {
    // The bare cases run on an empty file whatever the number; it only pairs
    // them with the measured cases in the report.
    for (auto [name, fn] : {std::pair{"window_hold/first_picture/store", &first_picture_store},
                            std::pair{"window_hold/first_picture/bare", &first_picture_bare},
                            std::pair{"window_hold/other_write/store", &other_write_store},
                            std::pair{"window_hold/other_write/bare", &other_write_bare}})
        benchmark::RegisterBenchmark(name, fn)
            ->Arg(1'000)
            ->Arg(100'000)
            ->UseManualTime()
            ->Iterations(5)
            ->ComputeStatistics("max", longest)
            ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace app::bench
