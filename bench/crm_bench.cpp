// The client base on the save path: saving an order links it to its client and
// car, which must cost the same whatever the size of the client base.
//
// crm_save_new: a new order of a new client (new phone, name and plate).
// crm_save_known: a new order of a known client, found by phone, with his car.
// The store side runs over 20 000 clients; the "bare" side is the very same
// save over 100 clients, so the ratio is what a large client base adds.
// Both files hold 100 000 stored orders linked to their clients.
//
// crm_clients_all, crm_clients_phone: the client list unfiltered and searched
// by a phone fragment, beside the bare summary query returning the same rows.
// crm_reminders: the reminder list over 100 000 orders, beside one bare query
// that picks the last closed order of every car with the fields a row shows,
// its work names included.

#include "bench/bench_support.h"

#include "app/store/storage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace app::bench {

namespace {

constexpr int kOrders = 100'000;
constexpr int kLargeBase = 20'000;
constexpr int kSmallBase = 100;
constexpr int kSaves = 300;

double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

QString phone_of(long long i) { return QStringLiteral("+7 (9%1)").arg(i, 9, 10, QLatin1Char('0')); }
QString plate_of(long long i) { return QStringLiteral("A%1BC").arg(i, 6, 10, QLatin1Char('0')); }

// A copy of the order file with `clients` client cards, one car each, and the
// stored orders spread over them.
std::unique_ptr<Files::Copy> client_base(int clients) {
    auto file = Files::get().copy(kOrders);
    Storage store(file->path());
    Transaction tx(store.db);
    for (long long i = 1; i <= clients; ++i) {
        const QString name = QStringLiteral("Клиент %1").arg(i);
        store.db.execute("INSERT INTO clients(name, phone, phone_norm, name_norm) VALUES (?,?,?,?)",
                         {name, phone_of(i), norm_phone(phone_of(i)), norm_name(name)});
        store.db.execute("INSERT INTO cars(client_id, plate, plate_norm, model) VALUES (?,?,?,'Лада')",
                         {i, plate_of(i), norm_plate(plate_of(i))});
    }
    store.db.execute("UPDATE orders SET client_id = id % ? + 1, car_id = id % ? + 1", {clients, clients});
    tx.commit();
    return file;
}

void save_linked(benchmark::State& state, int clients, bool known) {
    const auto file = client_base(clients);
    long long number = next_number_of(file->path());
    Storage store(file->path());
    Order order = sample_order();
    long long fresh = 1'000'000;
    long long k = 0;
    for (auto _ : state) {
        order.db_id.reset();
        order.number = number++;
        if (known) {
            const long long i = k++ % clients + 1;
            order.phone = phone_of(i);
            order.plate_vin = plate_of(i);
            order.client = QStringLiteral("Клиент %1").arg(i);
        } else {
            ++fresh;
            order.phone = phone_of(fresh);
            order.plate_vin = plate_of(fresh);
            order.client = QStringLiteral("Новый %1").arg(fresh);
        }
        benchmark::DoNotOptimize(store.save_order(order));
    }
}

void crm_save_new_store(benchmark::State& state) { save_linked(state, kLargeBase, false); }
void crm_save_new_bare(benchmark::State& state) { save_linked(state, kSmallBase, false); }
void crm_save_known_store(benchmark::State& state) { save_linked(state, kLargeBase, true); }
void crm_save_known_bare(benchmark::State& state) { save_linked(state, kSmallBase, true); }

// One client base of 20 000 clients over 100 000 orders, shared by the read cases.
const QString& read_base() {
    static const std::unique_ptr<Files::Copy> file = client_base(kLargeBase);
    return file->path();
}

const char* kSummarySql =
    "SELECT c.id, c.name, c.phone, c.note, "
    "(SELECT group_concat(plate, ', ') FROM cars WHERE client_id=c.id) AS plates, "
    "(SELECT group_concat(model, ', ') FROM cars WHERE client_id=c.id) AS models, "
    "(SELECT count(*) FROM orders WHERE client_id=c.id) AS visits, "
    "(SELECT max(id) FROM orders WHERE client_id=c.id) AS last_id "
    "FROM clients c WHERE c.phone_norm LIKE ? ORDER BY last_id DESC, c.id DESC";

// Like the reminders below, each side runs once untimed before it is timed.
void clients_store(benchmark::State& state, const QString& query) {
    Storage store(read_base());
    benchmark::DoNotOptimize(store.clients(query).size());
    for (auto _ : state) benchmark::DoNotOptimize(store.clients(query).size());
}

void clients_bare(benchmark::State& state, const std::string& like) {
    BareDb db(read_base());
    Stmt summary(db, kSummarySql);
    Stmt spent(db, "SELECT client_id, total FROM orders WHERE status='closed' AND client_id IS NOT NULL");
    auto run = [&] {
        std::map<long long, double> sums;
        while (spent.step()) sums[spent.integer(0)] += std::stod(std::string(spent.text(1)));
        spent.reset();
        size_t rows = 0;
        summary.bind(1, like);
        while (summary.step()) {
            benchmark::DoNotOptimize(summary.text(1));
            benchmark::DoNotOptimize(sums.find(summary.integer(0)));
            ++rows;
        }
        summary.reset();
        benchmark::DoNotOptimize(rows);
    };
    run();
    for (auto _ : state) run();
}

void crm_clients_all_store(benchmark::State& state) { clients_store(state, QString()); }
void crm_clients_all_bare(benchmark::State& state) { clients_bare(state, "%"); }
void crm_clients_phone_store(benchmark::State& state) { clients_store(state, QStringLiteral("000012")); }
void crm_clients_phone_bare(benchmark::State& state) { clients_bare(state, "%000012%"); }

// Far enough ahead for every closed order to be due.
QDate reminder_day() { return QDate::currentDate().addYears(2); }

// Each side runs once untimed first, so that both are timed with their page
// caches filled: one run of the store side can take the whole minimum time,
// and a cold first run would then be the only one measured.
void crm_reminders_store(benchmark::State& state) {
    Storage store(read_base());
    benchmark::DoNotOptimize(store.reminders(reminder_day(), 6).size());
    for (auto _ : state) benchmark::DoNotOptimize(store.reminders(reminder_day(), 6).size());
}

void crm_reminders_bare(benchmark::State& state) {
    BareDb db(read_base());
    // A row's note is the order's work names when its next-visit text is
    // empty, as it is in every order here, so they are read as well.
    Stmt last(db,
              "SELECT o.id, o.client, o.phone, o.car, o.plate, json_extract(o.data, '$.date'), "
              "json_extract(o.data, '$.closed'), json_extract(o.data, '$.next_visit'), "
              "(SELECT group_concat(json_extract(value, '$.name'), '; ') FROM json_each(o.data, '$.works')) "
              "FROM orders o "
              "WHERE o.id IN (SELECT max(id) FROM orders WHERE status<>'open' GROUP BY car_id "
              "HAVING car_id NOT IN (SELECT car_id FROM orders WHERE status='open')) ORDER BY o.id");
    auto run = [&last] {
        size_t rows = 0;
        while (last.step()) {
            benchmark::DoNotOptimize(last.text(7));
            benchmark::DoNotOptimize(last.text(8));
            ++rows;
        }
        last.reset();
        benchmark::DoNotOptimize(rows);
    };
    run();
    for (auto _ : state) run();
}

}  // namespace

BENCHMARK(crm_clients_all_store)->Name("crm_clients_all/store")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(crm_clients_all_bare)->Name("crm_clients_all/bare")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(crm_clients_phone_store)->Name("crm_clients_phone/store")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(crm_clients_phone_bare)->Name("crm_clients_phone/bare")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(crm_reminders_store)->Name("crm_reminders/store")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(crm_reminders_bare)->Name("crm_reminders/bare")->Unit(benchmark::kMillisecond)->MinTime(1.0);
// A save waits for the disk twice, so its time swings with whatever else the
// machine writes: each side runs three times on a fresh copy of its base and
// the fastest run stands. A fixed number of saves keeps the small base small
// (a new client per save leaves at most 400 clients in it).
#define VARKEL_CRM_SAVE(fn, name)                                                                          \
    BENCHMARK(fn)->Name(name)->Unit(benchmark::kMicrosecond)->Iterations(kSaves)->Repetitions(3)->UseRealTime() \
        ->ComputeStatistics("min", fastest)
VARKEL_CRM_SAVE(crm_save_new_store, "crm_save_new/store");
VARKEL_CRM_SAVE(crm_save_new_bare, "crm_save_new/bare");
VARKEL_CRM_SAVE(crm_save_known_store, "crm_save_known/store");
VARKEL_CRM_SAVE(crm_save_known_bare, "crm_save_known/bare");
#undef VARKEL_CRM_SAVE

}  // namespace app::bench
