// The store's work-order paths beside bare SQLite doing the same statements:
// saving a new order, the next number, saving an edit, the list (all orders
// and the orders in work), the search and loading, at 1 000 and 100 000 stored
// orders where the cost may grow with the table.
//
// Every pair is named <case>/store and <case>/bare; main() prints the ratio of
// each pair. The bare side binds values computed once before the loop, so the
// ratio is what the store costs on top of SQLite itself.

#include "bench/bench_support.h"

#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/model/models.h"
#include "app/store/storage.h"

#include <QDateTime>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace app::bench {

namespace {

// A search a person types: part of a surname, in another case than stored.
const QString kNeedle = QStringLiteral("ПЕТР");

// ---------------------------------------------------------------- saving a new order

void save_new_store(benchmark::State& state) {
    const int stored = int(state.range(0));
    const auto file = Files::get().copy(stored);
    long long number = next_number_of(file->path());
    Storage store(file->path());
    Order order = sample_order();
    for (auto _ : state) {
        order.db_id.reset();
        order.number = number++;
        benchmark::DoNotOptimize(store.save_order(order));
    }
}

// The statements save_order runs for a new order whose number is free:
// the number check, the row, the settings read for the counter, the counter
// and three journal rows (the order and its two payments).
void save_new_bare(benchmark::State& state) {
    const int stored = int(state.range(0));
    const auto file = Files::get().copy(stored);
    long long number = next_number_of(file->path());

    const Order order = sample_order();
    const std::string data = dumps(order.to_dict());
    const std::string date = order.date.toStdString(), year = order.date.mid(6, 4).toStdString();
    const std::string client = order.client.toStdString(), phone = order.phone.toStdString(),
                      car = order.car.toStdString(), plate = order.plate_vin.toStdString();
    const std::string total = money(order.total()).to_string(), paid = money(order.paid()).to_string();
    const std::string updated =
        clock().now().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toStdString();
    const std::string stamp = clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    // The journal texts as the store writes them (the number as of the first save).
    const QString title = QStringLiteral("№ ") + QString::number(number) + QStringLiteral(", ") + order.plate_vin;
    std::vector<std::pair<std::string, std::string>> journal{
        {"order_new", (title + QStringLiteral(", ") + fmt_money(order.total()) + QStringLiteral(" ₽")).toStdString()}};
    for (const Payment& p : order.payments)
        journal.emplace_back("pay", (title + QStringLiteral(": ") + fmt_money(p.amount) + QStringLiteral(" ₽, ") +
                                     p.method_title().toLower() + QStringLiteral(", долг ") +
                                     fmt_money(order.debt()) + QStringLiteral(" ₽"))
                                        .toStdString());

    BareDb db(file->path());
    Stmt taken(db,
               "SELECT id, number, date, plate, client FROM orders WHERE number=? AND substr(date, 7, 4)=? AND id IS "
               "NOT ? ORDER BY id LIMIT 1");
    Stmt insert(db,
                "INSERT INTO orders(number, date, client, phone, car, plate, total, data, updated, status, closed, "
                "paid, stage) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
    Stmt settings(db, "SELECT key, value FROM settings");
    Stmt counter(db, "INSERT OR REPLACE INTO settings VALUES ('next_number', ?)");
    Stmt audit(db,
               "INSERT INTO audit(ts, user_id, user_name, pc, action, entity, entity_id, text) VALUES "
               "(?,?,?,?,?,?,?,?)");
    Stmt begin(db, "BEGIN IMMEDIATE");
    Stmt commit(db, "COMMIT");

    for (auto _ : state) {
        const long long n = number++;
        begin.run();
        taken.bind(1, n).bind(2, year).bind_null(3);
        if (taken.step()) state.SkipWithError("the number is taken");
        taken.reset();
        insert.bind(1, n).bind(2, date).bind(3, client).bind(4, phone).bind(5, car).bind(6, plate).bind(7, total);
        insert.bind(8, data).bind(9, updated).bind(10, "open").bind(11, "").bind(12, paid).bind(13, "");
        insert.run();
        const long long id = db.last_insert_rowid();
        long long next = 0;
        while (settings.step())
            if (settings.text(0) == "next_number") next = std::stoll(std::string(settings.text(1)));
        settings.reset();
        const std::string next_text = std::to_string(std::max(next, n + 1));
        counter.bind(1, next_text).run();
        for (const auto& [action, text] : journal) {
            audit.bind(1, stamp).bind_null(2).bind(3, "").bind(4, "").bind(5, action).bind(6, "order");
            audit.bind(7, id).bind(8, text).run();
        }
        commit.run();
    }
}

// ---------------------------------------------------------------- the next number

void peek_store(benchmark::State& state) {
    Storage store(Files::get().master(int(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(store.peek_next_number());
}

// The settings read the counter comes from, and the counter's text as a number.
void peek_bare(benchmark::State& state) {
    BareDb db(Files::get().master(int(state.range(0))));
    Stmt settings(db, "SELECT key, value FROM settings");
    for (auto _ : state) {
        long long next = 0;
        while (settings.step())
            if (settings.text(0) == "next_number") next = std::stoll(std::string(settings.text(1)));
        settings.reset();
        benchmark::DoNotOptimize(next);
    }
}

// ---------------------------------------------------------------- saving an edit

// The edit changes the client, so every save writes the row and one journal row.
const std::array<QString, 2> kClients{QStringLiteral("Петров Иван Сергеевич"), QStringLiteral("Петрова Анна Олеговна")};

void save_edit_store(benchmark::State& state) {
    const int stored = int(state.range(0));
    const auto file = Files::get().copy(stored);
    Storage store(file->path());
    Order order = store.load_order(stored / 2);
    size_t i = 0;
    for (auto _ : state) {
        order.client = kClients[++i % 2];
        benchmark::DoNotOptimize(store.save_order(order));
    }
}

// The statements save_order runs for a stored order: reading its stored data,
// the row and one journal row.
void save_edit_bare(benchmark::State& state) {
    const int stored = int(state.range(0));
    const auto file = Files::get().copy(stored);
    const long long id = stored / 2;
    Order order = Storage(file->path()).load_order(id);

    struct Version {
        std::string client, data, total, paid, journal;
    };
    std::array<Version, 2> versions;
    for (size_t v = 0; v < 2; ++v) {
        order.client = kClients[v];
        versions[v] = {order.client.toStdString(), dumps(order.to_dict()), money(order.total()).to_string(),
                       money(order.paid()).to_string(),
                       "№ " + std::to_string(order.number) + ", А123ВС777: клиент: " + order.client.toStdString()};
    }
    const std::string date = order.date.toStdString(), phone = order.phone.toStdString(),
                      car = order.car.toStdString(), plate = order.plate_vin.toStdString();
    const std::string updated =
        clock().now().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toStdString();
    const std::string stamp = clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();

    BareDb db(file->path());
    Stmt load(db, "SELECT data FROM orders WHERE id=?");
    Stmt update(db,
                "UPDATE orders SET number=?, date=?, client=?, phone=?, car=?, plate=?, total=?, data=?, updated=?, "
                "status=?, closed=?, paid=?, stage=? WHERE id=?");
    Stmt audit(db,
               "INSERT INTO audit(ts, user_id, user_name, pc, action, entity, entity_id, text) VALUES "
               "(?,?,?,?,?,?,?,?)");
    Stmt begin(db, "BEGIN IMMEDIATE");
    Stmt commit(db, "COMMIT");

    std::string stored_data;
    size_t i = 0;
    for (auto _ : state) {
        const Version& v = versions[++i % 2];
        begin.run();
        load.bind(1, id);
        if (load.step()) stored_data = load.text(0);
        load.reset();
        update.bind(1, order.number).bind(2, date).bind(3, v.client).bind(4, phone).bind(5, car).bind(6, plate);
        update.bind(7, v.total).bind(8, v.data).bind(9, updated).bind(10, "open").bind(11, "").bind(12, v.paid);
        update.bind(13, "").bind(14, id).run();
        audit.bind(1, stamp).bind_null(2).bind(3, "").bind(4, "").bind(5, "order_edit").bind(6, "order");
        audit.bind(7, id).bind(8, v.journal).run();
        commit.run();
        benchmark::DoNotOptimize(stored_data.data());
    }
}

// ---------------------------------------------------------------- the list and the search

// One row of the list as a hand-written reader would keep it.
struct ListRow {
    long long id = 0;
    long long number = 0;
    std::string date, client, phone, car, plate, total, status, closed, paid, stage;
};

ListRow list_row(const Stmt& st) {
    auto s = [&st](int col) { return std::string(st.text(col)); };
    return {st.integer(0), st.integer(1), s(2), s(3), s(4), s(5), s(6), s(7), s(8), s(9), s(10), s(11)};
}

// The bytes of a list row as text: each cell as the list shows it, integers
// in decimal digits.
size_t text_size(const ListRow& r) {
    size_t n = std::to_string(r.id).size() + std::to_string(r.number).size();
    for (const std::string* s : {&r.date, &r.client, &r.phone, &r.car, &r.plate, &r.total, &r.status, &r.closed,
                                 &r.paid, &r.stage})
        n += s->size();
    return n;
}

// The heap in use now, in bytes: what malloc has handed out and not taken
// back, in its arenas and in blocks of their own.
double heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
}

// Rows, the heap the listed rows hold per row while the list is kept, and the
// text of a row, so that the two can be compared.
void count_rows(benchmark::State& state, size_t rows, double heap, double text) {
    state.counters["rows"] = double(rows);
    if (rows == 0) return;
    state.counters["heap/row"] = heap / double(rows);
    state.counters["text/row"] = text / double(rows);
}

// Minor page faults of the process so far: memory touched for the first time.
double minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_minflt);
}

// The list as the store gives it: all orders newest first, or the orders in
// work oldest first, read into the list the caller keeps, as the window does.
void list_store_of(benchmark::State& state, const std::optional<QString>& status, const char* sql) {
    Storage store(Files::get().master(int(state.range(0))));
    RowList list;
    store.list_orders(list, status);  // the first read makes the list's memory
    const double before = heap_in_use();
    const double faults_before = minor_faults();
    for (auto _ : state) {
        store.list_orders(list, status);
        benchmark::DoNotOptimize(list.size());
    }
    // Pages a later read first touches: none when it reuses the first one's memory.
    state.counters["faults/call"] = (minor_faults() - faults_before) / double(state.iterations());
    const size_t rows = list.size();
    // What the kept list holds, apart from what SQLite's page cache took meanwhile.
    const double held = before - [&] {
        list = RowList();
        return heap_in_use();
    }();
    // The text of the rows, read the hand-written way, outside the timed loop.
    BareDb db(Files::get().master(int(state.range(0))));
    Stmt st(db, sql);
    const std::string status_text = status ? status->toStdString() : std::string();
    if (status) st.bind(1, status_text);
    double text = 0;
    while (st.step()) text += double(text_size(list_row(st)));
    st.reset();
    count_rows(state, rows, held, text);
}

void list_bare_of(benchmark::State& state, const char* sql, const char* status) {
    BareDb db(Files::get().master(int(state.range(0))));
    Stmt st(db, sql);
    if (status) st.bind(1, status);
    size_t rows = 0;
    double heap = 0, text = 0;
    const double faults_before = minor_faults();
    for (auto _ : state) {
        double with_list = 0;
        {
            std::vector<ListRow> list;
            while (st.step()) list.push_back(list_row(st));
            st.reset();
            with_list = heap_in_use();
            rows = list.size();
            benchmark::DoNotOptimize(list.data());
        }
        heap = with_list - heap_in_use();
    }
    state.counters["faults/call"] = (minor_faults() - faults_before) / double(state.iterations());
    while (st.step()) text += double(text_size(list_row(st)));
    st.reset();
    count_rows(state, rows, heap, text);
}

void list_store(benchmark::State& state) { list_store_of(state, std::nullopt, kListSql); }
void list_bare(benchmark::State& state) { list_bare_of(state, kListSql, nullptr); }
void list_open_store(benchmark::State& state) { list_store_of(state, QStringLiteral("open"), kOpenListSql); }
void list_open_bare(benchmark::State& state) { list_bare_of(state, kOpenListSql, "open"); }

void search_store(benchmark::State& state) {
    Storage store(Files::get().master(int(state.range(0))));
    size_t rows = 0;
    for (auto _ : state) {
        const auto found = store.list_orders(std::nullopt, kNeedle);
        rows = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["found"] = double(rows);
}

// The same test as the store's: each of the six columns as text, lower-cased,
// holding the lower-cased needle; an empty cell or a 0 number never matches.
void search_bare(benchmark::State& state) {
    BareDb db(Files::get().master(int(state.range(0))));
    Stmt st(db, kListSql);
    const QString needle = kNeedle.toLower();
    size_t rows = 0;
    for (auto _ : state) {
        std::vector<ListRow> found;
        while (st.step()) {
            for (int col : {1, 2, 3, 4, 5, 6}) {
                if (st.type(col) == SQLITE_NULL) continue;
                const std::string_view cell = st.text(col);
                if (cell.empty() || (col == 1 && st.integer(col) == 0)) continue;
                if (QString::fromUtf8(cell.data(), qsizetype(cell.size())).toLower().contains(needle)) {
                    found.push_back(list_row(st));
                    break;
                }
            }
        }
        st.reset();
        rows = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["found"] = double(rows);
}

// ---------------------------------------------------------------- loading

// Ids spread over the whole table, the same sequence on both sides.
long long nth_id(size_t i, long long stored) { return 1 + (long long)(i * 7919 % size_t(stored)); }

void load_store(benchmark::State& state) {
    const long long stored = state.range(0);
    Storage store(Files::get().master(int(stored)));
    size_t i = 0;
    for (auto _ : state) {
        Order order = store.load_order(nth_id(i++, stored));
        benchmark::DoNotOptimize(order.works.data());
    }
}

void load_bare(benchmark::State& state) {
    const long long stored = state.range(0);
    BareDb db(Files::get().master(int(stored)));
    Stmt st(db, "SELECT data FROM orders WHERE id=?");
    size_t i = 0;
    for (auto _ : state) {
        st.bind(1, nth_id(i++, stored));
        Json data;
        if (st.step()) {
            const std::string_view text = st.text(0);
            data = Json::parse(text.begin(), text.end());
        }
        st.reset();
        benchmark::DoNotOptimize(data.size());
    }
}

// Noise on a shared machine only ever adds time, so the fastest repetition is
// the steadiest figure of a case; main() compares those.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

}  // namespace

void register_order_benchmarks() {
    constexpr int kSmall = 1'000;
    constexpr int kLarge = 100'000;
    // A save writes a row each time, so both sides save the same number of
    // orders on equal copies of one file.
    struct Save {
        const char* name;
        void (*fn)(benchmark::State&);
        int stored;
        int iterations;
    };
    for (const Save& s : {Save{"save_new/store", &save_new_store, kSmall, 1000},
                          Save{"save_new/bare", &save_new_bare, kSmall, 1000},
                          Save{"save_new/store", &save_new_store, kLarge, 30},
                          Save{"save_new/bare", &save_new_bare, kLarge, 30},
                          Save{"save_edit/store", &save_edit_store, kSmall, 1000},
                          Save{"save_edit/bare", &save_edit_bare, kSmall, 1000},
                          Save{"save_edit/store", &save_edit_store, kLarge, 1000},
                          Save{"save_edit/bare", &save_edit_bare, kLarge, 1000}})
        benchmark::RegisterBenchmark(s.name, s.fn)
            ->Arg(s.stored)
            ->Iterations(s.iterations)
            ->UseRealTime()
            ->ComputeStatistics("min", fastest)
            ->Unit(benchmark::kMicrosecond);
    for (const auto& [name, fn] : {std::pair{"peek/store", &peek_store}, {"peek/bare", &peek_bare}})
        for (int stored : {kSmall, kLarge})
            benchmark::RegisterBenchmark(name, fn)
                ->Arg(stored)
                ->UseRealTime()
                ->ComputeStatistics("min", fastest)
                ->Unit(benchmark::kMicrosecond);
    for (const auto& [name, fn] : {std::pair{"list/store", &list_store}, {"list/bare", &list_bare},
                                   {"list_open/store", &list_open_store}, {"list_open/bare", &list_open_bare}})
        for (int stored : {kSmall, kLarge})
            benchmark::RegisterBenchmark(name, fn)
                ->Arg(stored)
                ->MinTime(stored == kLarge ? 2.0 : 0.5)
                ->UseRealTime()
                ->ComputeStatistics("min", fastest)
                ->Unit(benchmark::kMillisecond);
    for (const auto& [name, fn] : {std::pair{"search/store", &search_store}, {"search/bare", &search_bare}})
        benchmark::RegisterBenchmark(name, fn)
            ->Arg(kLarge)
            ->MinTime(2.0)
            ->UseRealTime()
            ->ComputeStatistics("min", fastest)
            ->Unit(benchmark::kMillisecond);
    for (const auto& [name, fn] : {std::pair{"load/store", &load_store}, {"load/bare", &load_bare}})
        benchmark::RegisterBenchmark(name, fn)
            ->Arg(kLarge)
            ->UseRealTime()
            ->ComputeStatistics("min", fastest)
            ->Unit(benchmark::kMicrosecond);
}

}  // namespace app::bench
