// The program's start-up, process by process: from starting the executable
// `telm` on a data folder of 20 000 orders (and of 1 000, for how the start
// grows with the years) to the first paint of its window
// (offscreen), beside a bare Qt Widgets program that opens the same database
// with plain SQLite and shows one empty main window. Both report the moment of
// that first paint and then end by themselves (TELM_EXIT_AFTER_FIRST_PAINT=1
// for `telm`); the time measured is start to first paint.

#include "bench/bench_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace app::bench {

namespace {

constexpr int kOrders = 20'000;
constexpr int kFewOrders = 1'000;  // the same start with a first year's orders

// The environment of every run: offscreen, boxes written to standard error
// instead of waiting for a click, and a home folder of the benchmark's own
// (settings, caches) shared by every run of both programs. The offscreen
// display gets a desk PC's 1920 × 1080 screen: on its own 800 × 800 the
// program's window would fit itself smaller than the bare one's 1240 × 820.
QProcessEnvironment start_environment(const QString& home) {
    const QString screen = QDir(home).filePath(QStringLiteral("screen.json"));
    QFile config(screen);
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        config.write(R"({"screens": [{"name": "offscreen", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                     R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})") < 0)
        throw std::runtime_error("cannot write " + screen.toStdString());
    config.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + screen);
    env.insert(QStringLiteral("TELM_PROMPTS"), QStringLiteral("stderr"));
    env.insert(QStringLiteral("TELM_EXIT_AFTER_FIRST_PAINT"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(home).filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QDir(home).filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), QDir(home).filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir(home).filePath(QStringLiteral("runtime")));
    return env;
}

// Runs one program to its end; the seconds from its start to its first paint
// (as it reports that moment), or an error naming what went wrong. The exit,
// after the first paint, is not counted on either side.
double run(const QString& exe, const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    const auto started = std::chrono::steady_clock::now();
    p.start(exe, args);
    const bool finished = p.waitForFinished(120'000);
    if (!finished || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error(QFileInfo(exe).fileName().toStdString() + " failed (" +
                                 std::to_string(p.exitCode()) + "): " + p.readAllStandardError().toStdString());
    const QByteArray out = p.readAllStandardOutput();
    const QByteArray mark = "first-paint-ns ";
    const qsizetype at = out.indexOf(mark);
    if (at < 0) throw std::runtime_error(QFileInfo(exe).fileName().toStdString() + " did not report its first paint");
    const qsizetype end = out.indexOf('\n', at);
    bool ok = false;
    const long long painted = out.mid(at + mark.size(), end < 0 ? -1 : end - at - mark.size()).toLongLong(&ok);
    if (!ok) throw std::runtime_error("unreadable first-paint report: " + out.toStdString());
    return double(painted - std::chrono::nanoseconds(started.time_since_epoch()).count()) * 1e-9;
}

void copy_tree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(path));
        const bool ok = it.fileInfo().isDir() ? QDir().mkpath(target) : QFile::copy(path, target);
        if (!ok) throw std::runtime_error("cannot copy " + path.toStdString());
    }
}

// The data folder every run starts from: the orders file as the program leaves
// it after one start (opened, today's copy in "Резервные копии"), built once.
struct StartFolders {
    QString home;
    QString data;  // the template data folder
    QProcessEnvironment env;
};

const StartFolders& start_folders(int orders) {
    static std::map<int, StartFolders> made;
    if (auto known = made.find(orders); known != made.end()) return known->second;
    const QDir root(Files::get().folder());
    StartFolders f;
    f.home = root.filePath(QStringLiteral("start-home-%1").arg(orders));
    f.data = root.filePath(QStringLiteral("start-data-%1").arg(orders));
    QDir().mkpath(f.home);
    // Qt wants the runtime folder private to its user.
    const QString runtime = QDir(f.home).filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(f.data);
    f.env = start_environment(f.home);
    const auto file = edition_file(orders);
    if (!QFile::copy(file->path(), QDir(f.data).filePath(QStringLiteral("data.db"))))
        throw std::runtime_error("cannot copy the orders file");
    run(QStringLiteral(VARKEL_TELM_EXE), {QStringLiteral("--data-dir"), f.data}, f.env);
    return made.emplace(orders, std::move(f)).first->second;
}

enum class Side { telm, bare };

// `first_of_day`: the folder holds no copy of today yet, so the start writes it
// (the first start of a day); otherwise today's copy is there (every later start).
void start(benchmark::State& state, Side side, bool first_of_day) {
    static bool warmed[2][2] = {};
    try {
        const StartFolders& folders = start_folders(int(state.range(0)));
        int runs = 0;
        auto once = [&] {
            // A fresh copy of the data folder for every run, so no run sees another's writes.
            const QString folder = QDir(Files::get().folder()).filePath(QStringLiteral("start-run-%1").arg(++runs));
            copy_tree(folders.data, folder);
            if (first_of_day) QDir(QDir(folder).filePath(QStringLiteral("Резервные копии"))).removeRecursively();
            const double seconds =
                side == Side::telm
                    ? run(QStringLiteral(VARKEL_TELM_EXE), {QStringLiteral("--data-dir"), folder}, folders.env)
                    : run(QStringLiteral(VARKEL_BARE_WINDOW_EXE), {QDir(folder).filePath(QStringLiteral("data.db"))},
                          folders.env);
            QDir(folder).removeRecursively();
            return seconds;
        };
        // Libraries and font caches read once before the measured runs of a case.
        if (!std::exchange(warmed[int(side)][int(first_of_day)], true)) once();
        for (auto _ : state) state.SetIterationTime(once());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

}  // namespace

// Each start is one process; ten of them, the fastest standing for the case.
const bool registered_startup = [] {
    struct Case {
        const char* name;
        Side side;
        bool first_of_day;
    };
    for (const Case& c : {Case{"start/telm", Side::telm, true}, Case{"start/bare", Side::bare, true},
                          Case{"restart/telm", Side::telm, false}, Case{"restart/bare", Side::bare, false}}) {
        benchmark::RegisterBenchmark(c.name, [c](benchmark::State& state) { start(state, c.side, c.first_of_day); })
            ->Arg(kOrders)
            ->Arg(kFewOrders)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(10)
            ->ReportAggregatesOnly(true)
            ->ComputeStatistics("min", fastest)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace app::bench

