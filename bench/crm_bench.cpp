// The client base on the save path: saving an order links it to its client and
// car, which must cost the same whatever the size of the client base.
//
// crm_save_new: a new order of a new client (new phone, name and plate).
// crm_save_known: a new order of a known client, found by phone, with his car.
// The store side runs over 20 000 clients; the "bare" side is the very same
// save over 100 clients, so the ratio is what a large client base adds.
// Both files hold 100 000 stored orders linked to their clients.

#include "bench/bench_support.h"

#include "app/storage.h"

#include <benchmark/benchmark.h>

#include <string>

namespace app::bench {

namespace {

constexpr int kOrders = 100'000;
constexpr int kLargeBase = 20'000;
constexpr int kSmallBase = 100;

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

}  // namespace

BENCHMARK(crm_save_new_store)->Name("crm_save_new/store")->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(crm_save_new_bare)->Name("crm_save_new/bare")->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(crm_save_known_store)->Name("crm_save_known/store")->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(crm_save_known_bare)->Name("crm_save_known/bare")->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace app::bench
