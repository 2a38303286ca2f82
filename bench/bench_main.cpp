// Benchmark entry point: runs every registered benchmark, then prints, for
// each <case>/store beside its <case>/bare, how many times the bare time the
// store takes.

#include "bench/bench_support.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace app::bench {
void register_order_benchmarks();
}

namespace {

// Real time per iteration of each run, in seconds, by "<case>/<side>/<args>".
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // With repetitions, the median stands for the case.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            const std::string key = run.run_name.function_name + "|" + run.run_name.args;
            if (median || !medians_.count(key))
                seconds_[key] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (median) medians_[key] = true;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Ratios in the order of the cases; false when a goal is missed.
    bool print_ratios(const std::map<std::string, double>& goals) const {
        bool met = true;
        std::printf("\n%-22s %14s %14s %8s %6s\n", "case", "store", "bare", "ratio", "goal");
        for (const auto& [key, store] : seconds_) {
            const size_t bar = key.find('|');
            const std::string function = key.substr(0, bar), args = key.substr(bar + 1);
            const size_t slash = function.rfind('/');
            if (slash == std::string::npos || function.substr(slash + 1) != "store") continue;
            const std::string name = function.substr(0, slash);
            auto bare = seconds_.find(name + "/bare|" + args);
            if (bare == seconds_.end()) continue;
            const double ratio = store / bare->second;
            std::string goal;
            if (auto g = goals.find(name); g != goals.end()) {
                const bool ok = ratio <= g->second;
                met = met && ok;
                goal = (ok ? "≤ " : "> ") + format_ratio(g->second);
            }
            std::printf("%-22s %14s %14s %8s %6s\n", (name + "/" + args).c_str(), format_time(store).c_str(),
                        format_time(bare->second).c_str(), format_ratio(ratio).c_str(), goal.c_str());
        }
        return met;
    }

private:
    static std::string format_time(double seconds) {
        char text[32];
        if (seconds >= 1e-3) std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
        else std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
        return text;
    }
    static std::string format_ratio(double r) {
        char text[16];
        std::snprintf(text, sizeof text, "%.2fx", r);
        return text;
    }

    std::map<std::string, double> seconds_;
    std::map<std::string, bool> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    app::bench::Files files;
    app::bench::Files::install(&files);
    app::bench::register_order_benchmarks();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The goals: a save at most 1.5 times its bare statements, a search over
    // the stored orders at most twice a bare scan of the same columns.
    const bool met = reporter.print_ratios({{"save_new", 1.5}, {"save_edit", 1.5}, {"search", 2.0}});
    std::printf("%s\n", met ? "All goals met." : "Some goals missed.");
    benchmark::Shutdown();
    app::bench::Files::install(nullptr);
    return 0;
}
