// Benchmark entry point: runs every registered benchmark, then prints, for
// each <case>/<side> beside its <case>/bare (the side being the store, the
// table layout, ...), how many times the bare time the side takes.

#include "bench/bench_support.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace app::bench {
void register_order_benchmarks();
void register_table_layout_benchmarks();
void register_security_benchmarks();
void register_report_benchmarks();
void register_wire_benchmarks();
void register_hub_benchmarks();
}

namespace {

// Real and CPU time per iteration of each run, in seconds, by "<case>/<side>|<args>".
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                failures_.push_back(run.benchmark_name() + ": " + run.error_message);
                continue;
            }
            // The fastest run stands for the case: a case's own "min" statistic,
            // else the fastest of its repetitions, else (when only the usual
            // aggregates are reported) their median.
            int rank = 2;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "min") rank = 3;
                else if (run.aggregate_name == "median") rank = 1;
                else continue;
            }
            const std::string key = run.run_name.function_name + "|" + run.run_name.args;
            const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
            const Times now{run.GetAdjustedRealTime() / unit, run.GetAdjustedCPUTime() / unit, rank};
            auto known = times_.find(key);
            if (known == times_.end() || rank > known->second.rank ||
                (rank == known->second.rank && rank == 2 && now.real < known->second.real))
                times_[key] = now;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The measured side's time over the bare time of each case; the goals apply to the
    // real time, the time a person waits. False when a goal is missed.
    bool print_ratios(const std::map<std::string, double>& goals) const {
        bool met = true;
        // A case measured on several sides (the search's key and result) names the side in its row.
        std::map<std::string, std::set<std::string>> sides_of;
        for (const auto& [key, times] : times_) {
            const std::string function = key.substr(0, key.find('|'));
            const size_t slash = function.rfind('/');
            if (slash != std::string::npos && function.substr(slash + 1) != "bare")
                sides_of[function.substr(0, slash)].insert(function.substr(slash + 1));
        }
        std::printf("\n%-18s %12s %12s %7s %7s  %s\n", "case", "measured", "bare", "real", "cpu", "goal (real)");
        for (const auto& [key, store] : times_) {
            const size_t bar = key.find('|');
            const std::string function = key.substr(0, bar), args = key.substr(bar + 1);
            const size_t slash = function.rfind('/');
            if (slash == std::string::npos || function.substr(slash + 1) == "bare") continue;
            const std::string name = function.substr(0, slash);
            const std::string shown = sides_of[name].size() > 1 ? function : name;
            auto bare = times_.find(name + "/bare|" + args);
            if (bare == times_.end()) continue;
            const double ratio = store.real / bare->second.real;
            std::string goal;
            if (auto g = goals.find(name); g != goals.end()) {
                const bool ok = ratio <= g->second;
                met = met && ok;
                goal = (ok ? "met, at most " : "MISSED, at most ") + format_ratio(g->second);
            }
            std::printf("%-18s %12s %12s %7s %7s  %s\n", (shown + "/" + args).c_str(), format_time(store.real).c_str(),
                        format_time(bare->second.real).c_str(), format_ratio(ratio).c_str(),
                        format_ratio(store.cpu / bare->second.cpu).c_str(), goal.c_str());
        }
        return met;
    }

    // The store's time at `large` stored orders over its time at `small`, per
    // case measured at both. False when a goal is missed.
    bool print_growth(const std::string& small, const std::string& large,
                      const std::map<std::string, double>& goals) const {
        bool met = true;
        std::printf("\n%-18s %12s %12s %7s  %s\n", "case (store)", small.c_str(), large.c_str(), "growth",
                    "goal (real)");
        for (const auto& [key, at_small] : times_) {
            const size_t bar = key.find('|');
            const std::string function = key.substr(0, bar);
            // The measured side is "/store", or "/telm" for the program's start.
            const size_t slash = function.rfind('/');
            if (key.substr(bar + 1) != small || slash == std::string::npos ||
                (function.compare(slash, std::string::npos, "/store") != 0 &&
                 function.compare(slash, std::string::npos, "/telm") != 0))
                continue;
            auto at_large = times_.find(function + "|" + large);
            if (at_large == times_.end()) continue;
            const std::string name = function.substr(0, slash);
            const double growth = at_large->second.real / at_small.real;
            std::string goal;
            if (auto g = goals.find(name); g != goals.end()) {
                const bool ok = growth <= g->second;
                met = met && ok;
                goal = (ok ? "met, at most " : "MISSED, at most ") + format_ratio(g->second);
            }
            std::printf("%-18s %12s %12s %7s  %s\n", name.c_str(), format_time(at_small.real).c_str(),
                        format_time(at_large->second.real).c_str(), format_ratio(growth).c_str(), goal.c_str());
        }
        return met;
    }

    // The cases that could not run (a wait that ran out, a program that
    // failed), each with its reason; false when there are any.
    bool print_failures() const {
        if (failures_.empty()) return true;
        std::printf("\n%zu benchmark runs failed:\n", failures_.size());
        for (const std::string& failure : failures_) std::printf("  %s\n", failure.c_str());
        return false;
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

    struct Times {
        double real = 0;
        double cpu = 0;
        int rank = 0;  // where the figure comes from; see ReportRuns
    };
    std::map<std::string, Times> times_;
    std::vector<std::string> failures_;
};

}  // namespace

int main(int argc, char** argv) {
    // Documents lay out text with fonts and tables are laid out in shown
    // views, which needs a display; the offscreen one shows nothing.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The column widths the tables read come from an empty settings folder,
    // not the person's own.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    app::bench::Files files;
    app::bench::Files::install(&files);
    app::bench::register_order_benchmarks();
    app::bench::register_table_layout_benchmarks();
    app::bench::register_security_benchmarks();
    app::bench::register_report_benchmarks();
    app::bench::register_wire_benchmarks();
    app::bench::register_hub_benchmarks();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The goals: a save at most 1.5 times its bare statements, a search over
    // the stored orders at most twice a bare scan of the same columns, a PDF of
    // the work order at most 1.3 times Qt printing the same HTML, the XLSX form
    // at most 1.3 times the library writing the same workbook alone, a fit of a
    // table's columns and rows at most 1.5 times Qt's own sizing of them; a
    // secret hash or check at most 1.05 times one bare PBKDF2 call, an
    // encrypted copy's writing or restore at most 1.5 times a bare AES-GCM pass;
    // the stock list at most 1.5 times a bare read and parse of the open orders;
    // a month's cash report and settlements register at most 1.5 times a bare
    // program reading and ordering what each shows (the four-column read of the
    // month's payment rows alone, `month_cash` and `month_settlements`, is
    // printed beside them without a goal: a report must also show each
    // payment's order);
    // the window's order list refilled at most twice the query that feeds it;
    // the program's start on 20 000 orders to its window's first paint (the
    // day's first, which writes the daily copy, and a later one) at most twice a
    // bare Qt Widgets program's start to its empty window; an inspection photo
    // prepared at most 1.3 times Qt decoding, scaling and writing it alone; a
    // sealed 1 MB request at most 1.3 times its JSON text and a bare AES-GCM
    // pass each way, a work order of 50 lines over the wire at most twice its
    // dictionary form written and read; a sealed ping through the hub at most
    // 1.5 times a bare Beast round trip, and at most twice that with 200 idle
    // connections held open; a work order loaded or saved through the hub at
    // most 1.5 times the store's own call plus a bare round trip; 16 clients
    // saving through the hub at once at least 0.8 times the throughput of the
    // same saves straight into the store (at most 1.25 times its time).
    bool met = reporter.print_ratios({{"save_new", 1.5},
                                      {"save_edit", 1.5},
                                      {"search", 2.0},
                                      {"save_pdf", 1.3},
                                      {"xlsx", 1.3},
                                      {"table_fit", 1.5},
                                      {"insert_burst", 1.5},
                                      {"hash", 1.05},
                                      {"verify", 1.05},
                                      {"encrypt_50mb", 1.5},
                                      {"decrypt_50mb", 1.5},
                                      {"stock_table", 1.5},
                                      {"stock_balances", 1.5},
                                      {"stock_value", 1.5},
                                      {"refresh_history", 2.0},
                                      {"crm_save_new", 1.2},
                                      {"crm_save_known", 1.2},
                                      {"crm_clients_all", 2.0},
                                      {"crm_clients_phone", 2.0},
                                      {"crm_reminders", 2.0},
                                      {"rep_sales", 1.5},
                                      {"rep_payroll", 1.5},
                                      {"rep_cash", 1.5},
                                      {"rep_builder", 1.5},
                                      {"month_cash_shown", 1.5},
                                      {"month_settlements_shown", 1.5},
                                      {"start", 2.0},
                                      {"restart", 2.0},
                                      {"photo_12mp", 1.3},
                                      {"seal_1mb", 1.3},
                                      {"wire_order50", 2.0},
                                      {"hub_ping", 1.5},
                                      {"hub_idle", 2.0},
                                      {"hub_load_order", 1.5},
                                      {"hub_save_order", 1.5},
                                      {"hub_save16", 1.25}});
    // A new order's save costs about the same in a large file as in a small
    // one; the list grows no faster than its rows.
    // A month's cash report or settlements register costs about the same in the
    // tenth year as in the first.
    met = reporter.print_growth("1000", "100000",
                                {{"save_new", 1.2}, {"list", 100.0}, {"month_cash", 2.0}, {"month_settlements", 2.0}}) &&
          met;
    // A start of the tenth year costs little more than one of the first year
    // (the day's first start copies the whole file, so only the later one has a goal).
    met = reporter.print_growth("1000", "20000", {{"restart", 1.3}}) && met;
    std::printf("%s\n", met ? "All goals met." : "Some goals missed.");
    // A missed goal is a finding; a case that could not run fails the run.
    const bool all_ran = reporter.print_failures();
    std::fflush(stdout);
    benchmark::Shutdown();
    app::bench::Files::install(nullptr);
    return all_ran ? 0 : 1;
}
