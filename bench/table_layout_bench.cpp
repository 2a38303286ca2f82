// Column fitting runs after every model change of every table: one fit of a
// 10-column table of 2 000 rows beside Qt's own resizeColumnsToContents and
// resizeRowsToContents on the same table, and a burst of single-row inserts
// that must end in one fit.
#include "app/ui/table_layout.h"

#include <QApplication>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

namespace app::bench {

namespace {

constexpr int kColumns = 10;

void fill_row(QStandardItemModel& model, int r) {
    static const char* const texts[] = {"Замена масла двигателя", "1", "1500.00", "Иванов", "12.03.2026",
                                        "шт.",                    "2", "3000.00", "ТО-2",   "да"};
    for (int c = 0; c < kColumns; ++c)
        model.setItem(r, c, new QStandardItem(QString::fromUtf8(texts[c]) + (r % 97 == 0 ? "  (доп.)" : "")));
}

// A shown table of `rows` rows with the work-order window's kind of headings.
struct Table {
    QStandardItemModel model{0, kColumns};
    QTableView view;

    // bare: a table that the layouts leave alone, for Qt's own sizing.
    explicit Table(int rows, bool bare = false) {
        if (bare) view.setProperty(ui::COLUMN_LAYOUT_MARK, QVariant::fromValue<QObject*>(nullptr));
        model.setHorizontalHeaderLabels({"Наименование", "Кол-во", "Цена, ₽", "Мастер", "Дата", "Ед.", "Норма",
                                         "Сумма, ₽", "Вид", "Гарантия"});
        model.setRowCount(rows);
        for (int r = 0; r < rows; ++r) fill_row(model, r);
        view.setModel(&model);
        view.resize(1200, 700);
    }
};

// Runs events until the table has its layout and its first fit is done.
ui::ColumnLayout* laid_out(Table& t) {
    ui::install_table_layouts();
    t.view.show();
    QApplication::processEvents();
    ui::ColumnLayout* layout = ui::column_layout(&t.view);
    layout->timer()->stop();
    layout->fit();
    return layout;
}

void fit_store(benchmark::State& state) {
    Table t(int(state.range(0)));
    ui::ColumnLayout* layout = laid_out(t);
    for (auto _ : state) layout->fit();
}

void fit_bare(benchmark::State& state) {
    Table t(int(state.range(0)), true);
    // The same measuring as the layout's: every row and every column.
    t.view.horizontalHeader()->setResizeContentsPrecision(-1);
    t.view.verticalHeader()->setResizeContentsPrecision(-1);
    t.view.show();
    QApplication::processEvents();
    for (auto _ : state) {
        t.view.resizeColumnsToContents();
        t.view.resizeRowsToContents();
    }
}

// Single-row inserts into a shown table, then the fit the layout makes of them.
void burst_store(benchmark::State& state) {
    const int rows = int(state.range(0));
    int fits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto t = std::make_unique<Table>(0);
        ui::ColumnLayout* layout = laid_out(*t);
        const int before = layout->fit_count();
        state.ResumeTiming();
        for (int r = 0; r < rows; ++r) {
            t->model.insertRow(r);
            fill_row(t->model, r);
        }
        // The burst left one pending fit; run it now instead of waiting 40 ms.
        if (layout->timer()->isActive()) {
            layout->timer()->stop();
            layout->fit();
        }
        fits = layout->fit_count() - before;
        state.PauseTiming();
        t.reset();
        state.ResumeTiming();
    }
    state.counters["fits"] = fits;
}

// The same inserts into a shown table without a layout, then Qt's own sizing.
void burst_bare(benchmark::State& state) {
    const int rows = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto t = std::make_unique<Table>(0, true);
        t->view.horizontalHeader()->setResizeContentsPrecision(-1);
        t->view.verticalHeader()->setResizeContentsPrecision(-1);
        t->view.show();
        QApplication::processEvents();
        state.ResumeTiming();
        for (int r = 0; r < rows; ++r) {
            t->model.insertRow(r);
            fill_row(t->model, r);
        }
        t->view.resizeColumnsToContents();
        t->view.resizeRowsToContents();
        state.PauseTiming();
        t.reset();
        state.ResumeTiming();
    }
}

}  // namespace

void register_table_layout_benchmarks() {
    const auto fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    const std::pair<const char*, void (*)(benchmark::State&)> cases[] = {
        {"table_fit/layout", fit_store},
        {"table_fit/bare", fit_bare},
        {"insert_burst/layout", burst_store},
        {"insert_burst/bare", burst_bare},
    };
    for (const auto& [name, fn] : cases)
        benchmark::RegisterBenchmark(name, fn)
            ->Arg(2000)
            ->Iterations(name[0] == 't' ? 20 : 3)
            ->Repetitions(3)
            ->UseRealTime()
            ->ComputeStatistics("min", fastest)
            ->Unit(benchmark::kMillisecond);
}

}  // namespace app::bench
