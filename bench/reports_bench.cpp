// Reports over 100 000 orders of five years (80 % closed with a pay snapshot),
// each beside a bare baseline that reads and parses the same orders' JSON
// with SQLite and the JSON library alone:
//   sales, payroll: one month; cash: one month (it reads every paid order);
//   builder: a year of the pay source grouped by person and month, two conditions,
//   beside the same rows grouped by hand in a hash map;
//   settlements register: one month;
// and a month of the tenth year (cash, settlements) at 1 000 and 100 000 orders
// beside a bare read of that month's payment rows, and again (`*_shown`) beside
// a bare read of what the report shows: those rows with their orders' columns.

#include "bench/bench_support.h"

#include "app/reports/accounting.h"
#include "app/core/json.h"
#include "app/reports/report_builder.h"
#include "app/reports/reports.h"
#include "app/store/order_payments.h"
#include "app/store/storage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace app::bench {

namespace {

constexpr int kOrders = 100'000;

double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

const char* kOrderTemplate = R"({"number": @N, "date": "@D", "client": "Клиент @N", "car": "Лада", "plate_vin": "А@NАА",
 "administrator": "Анна", "works": [{"name": "Замена масла", "master": "Петров", "hours": "1", "qty": "1", "price": "1000"},
 {"name": "Диагностика", "master": "Сидоров", "hours": "0.5", "qty": "2", "price": "500"}],
 "parts": [{"name": "Фильтр", "qty": "1", "price": "800", "item_id": 1, "author": "Анна"}],
 "payments": [{"date": "@D", "amount": "2800", "method": "@M"}], "status": "@S", "closed": "@C", "payroll": @P})";

const char* kSnapshot = R"({"version": 2, "enabled": true, "administrator": "Анна",
 "works": [{"master": "Петров", "work": "Замена масла", "hours": "1", "base": "1000.00", "pay": "400.00", "rate_text": "40 % от работ"},
           {"master": "Сидоров", "work": "Диагностика", "hours": "1.0", "base": "1000.00", "pay": "500.00", "rate_text": "500 ₽ за н/ч"}],
 "parts": [{"basis": "300.00", "rule": "margin", "name": "Фильтр", "source": "stock", "sale": "800.00", "cost": "500.00",
            "known": true, "margin": "300.00", "author": "Анна", "pay": "12.00"}],
 "master_pay": "900.00", "admin_work_pay": "220.00", "admin_parts_pay": "12.00", "parts_cost": "500.00",
 "parts_no_cost": "0", "parts_margin": "300.00", "admin_work_percent": "20", "admin_parts_percent": "4"})";

// The report file, built once: order i is dated i/55 days after 1 January 2020.
const QString& report_file() {
    static const QString path = [] {
        const QString file = Files::get().folder() + "/reports.db";
        Storage store(file);
        store.db.execute("INSERT INTO masters(name, pay_mode, pay_value, active) VALUES ('Петров', 'percent', '40', 1)");
        Transaction tx(store.db);
        const QDate start(2020, 1, 1);
        const char* methods[] = {"cash", "card", "transfer"};
        for (int i = 0; i < kOrders; ++i) {
            const QDate day = start.addDays(i / 55);
            const QString date = day.toString("dd.MM.yyyy");
            const bool closed = i % 10 < 8, legacy = i % 10 == 8;
            QString data = QString::fromUtf8(kOrderTemplate);
            data.replace("@N", QString::number(i + 1))
                .replace("@D", date)
                .replace("@M", methods[i % 3])
                .replace("@S", closed || legacy ? "closed" : "open")
                .replace("@C", closed || legacy ? date : "")
                .replace("@P", closed ? QString::fromUtf8(kSnapshot) : "{}");
            data.replace('\n', ' ');
            store.db.execute(
                "INSERT INTO orders(number, date, client, total, data, status, closed, paid) VALUES (?,?,?,?,?,?,?,?)",
                {i + 1, date, QString("Клиент %1").arg(i + 1), "2800.00", data,
                 closed || legacy ? "closed" : "open", closed || legacy ? date : "", "2800.00"});
        }
        // Written past the store, as an older file holds them: the payments
        // tables are made from the stored orders, as at such a file's opening.
        fill_order_payments(store.db);
        tx.commit();
        return file;
    }();
    return path;
}

const QDate kMonthFirst(2023, 3, 1), kMonthLast(2023, 3, 31);

// What every report reads at least: the closed orders' ids and closing dates,
// then the data of those in the period, parsed.
void bare_closed(const QString& file, const QDate& first, const QDate& last, benchmark::State& state) {
    BareDb db(file);
    Stmt ids(db, "SELECT id, closed FROM orders WHERE status='closed'");
    Stmt data(db, "SELECT data FROM orders WHERE id=?");
    for (auto _ : state) {
        size_t n = 0;
        while (ids.step()) {
            const auto closed = parse_ru(QString::fromUtf8(ids.text(1).data(), qsizetype(ids.text(1).size())));
            if (!closed || *closed < first || *closed > last) continue;
            data.bind(1, ids.integer(0));
            data.step();
            const Json j = Json::parse(data.text(0));
            n += j.size();
            data.reset();
        }
        ids.reset();
        benchmark::DoNotOptimize(n);
    }
}

void sales_store(benchmark::State& state) {
    Storage st(report_file());
    for (auto _ : state) benchmark::DoNotOptimize(sales(st, kMonthFirst, kMonthLast));
}
void sales_bare(benchmark::State& state) { bare_closed(report_file(), kMonthFirst, kMonthLast, state); }

void payroll_store(benchmark::State& state) {
    Storage st(report_file());
    for (auto _ : state) benchmark::DoNotOptimize(payroll(st, kMonthFirst, kMonthLast));
}
void payroll_bare(benchmark::State& state) { bare_closed(report_file(), kMonthFirst, kMonthLast, state); }

void cash_store(benchmark::State& state) {
    Storage st(report_file());
    for (auto _ : state) benchmark::DoNotOptimize(cash(st, kMonthFirst, kMonthLast));
}
// Cash reads every order with money received, whatever its date.
void cash_bare(benchmark::State& state) {
    BareDb db(report_file());
    Stmt ids(db, "SELECT id FROM orders WHERE paid NOT IN ('0', '0.00')");
    Stmt data(db, "SELECT data FROM orders WHERE id=?");
    for (auto _ : state) {
        std::vector<long long> all;
        while (ids.step()) all.push_back(ids.integer(0));
        ids.reset();
        size_t n = 0;
        for (long long id : all) {
            data.bind(1, id);
            data.step();
            n += Json::parse(data.text(0)).size();
            data.reset();
        }
        benchmark::DoNotOptimize(n);
    }
}

const QDate kYearFirst(2023, 1, 1), kYearLast(2023, 12, 31);

Json builder_spec() {
    return Json{{"source", "payroll"},
                {"columns", {"employee", "date", "basis", "pay"}},
                {"groups", {"employee", "date"}},
                {"date_group", "month"},
                {"filters",
                 {{{"field", "pay"}, {"op", "gt"}, {"value", "10"}},
                  {{"field", "role"}, {"op", "in"}, {"value", {"Работы", "Запчасти", "Ведение заказа"}}}}}};
}

void builder_store(benchmark::State& state) {
    Storage st(report_file());
    const Json spec = builder_spec();
    for (auto _ : state) benchmark::DoNotOptimize(build_report(st, kYearFirst, kYearLast, spec));
}

// The same rows, grouped by person and month by hand.
void builder_bare(benchmark::State& state) {
    Storage st(report_file());
    for (auto _ : state) {
        Transaction tx(st.db);
        auto [rows, legacy] = _rows(st, u"payroll", kYearFirst, kYearLast, {});
        std::unordered_map<QString, Decimal> sums;
        for (const ReportRow& r : rows) {
            const QDate d = std::get<QDate>(*r.get(u"date"));
            const QString key = value_text(*r.get(u"employee")) + QString::number(d.year() * 100 + d.month());
            sums[key] += std::get<Decimal>(*r.get(u"pay"));
        }
        tx.commit();
        benchmark::DoNotOptimize(sums);
        benchmark::DoNotOptimize(legacy);
    }
}

void settlements_store(benchmark::State& state) {
    Storage st(report_file());
    for (auto _ : state) benchmark::DoNotOptimize(accounting_register(st, kMonthFirst, kMonthLast, "settlements"));
}
// Every order's data in number order, parsed.
void settlements_bare(benchmark::State& state) {
    BareDb db(report_file());
    Stmt data(db, "SELECT id, data FROM orders ORDER BY number, id");
    for (auto _ : state) {
        size_t n = 0;
        while (data.step()) n += Json::parse(data.text(1)).size();
        data.reset();
        benchmark::DoNotOptimize(n);
    }
}

// ---------------------------------------------------------------- a month of the tenth year

// Ten years of a station taking about 27 orders a day, 2020 to 2029, the
// newest on 31 December 2029; a file of N orders holds the newest N, so the
// files of 1 000 and of 100 000 orders share December 2029 whole. As a real
// history: everything older than two weeks is closed and paid, one order in
// twenty paid a week after closing (a debt for a while); of the orders in work
// every third has an advance.
const QString& tenth_year_file(int orders) {
    static std::map<int, QString> made;
    if (auto known = made.find(orders); known != made.end()) return known->second;
    const QString file = Files::get().folder() + QStringLiteral("/tenth-year-%1.db").arg(orders);
    Storage store(file);
    Transaction tx(store.db);
    const QDate end(2029, 12, 31);
    const char* methods[] = {"cash", "card", "transfer"};
    for (int i = 0; i < orders; ++i) {
        const int age = (orders - 1 - i) * 10 / 274;  // days before the end
        const QDate day = end.addDays(-age);
        const QString date = day.toString("dd.MM.yyyy");
        const bool open = age < 14;
        const bool late = !open && i % 20 == 7;
        const QString paid_on = late ? day.addDays(7).toString("dd.MM.yyyy") : date;
        Json data = Json::object();
        data["number"] = i + 1;
        data["date"] = date.toStdString();
        data["client"] = QString("Клиент %1").arg(i + 1).toStdString();
        data["car"] = "Лада";
        data["plate_vin"] = QString("А%1АА").arg(i + 1).toStdString();
        data["works"] = Json::array({Json{{"name", "Замена масла"}, {"qty", "1"}, {"price", "2000"}}});
        data["parts"] = Json::array({Json{{"name", "Фильтр"}, {"qty", "1"}, {"price", "800"}}});
        data["status"] = open ? "open" : "closed";
        data["closed"] = open ? "" : date.toStdString();
        Json payments = Json::array();
        if (!open) payments.push_back(Json{{"date", paid_on.toStdString()}, {"amount", "2800"}, {"method", methods[i % 3]}});
        else if (i % 3 == 0) payments.push_back(Json{{"date", date.toStdString()}, {"amount", "1000"}, {"method", "cash"}});
        data["payments"] = payments;
        const QString paid = !open ? "2800.00" : i % 3 == 0 ? "1000.00" : "0";
        store.db.execute(
            "INSERT INTO orders(number, date, client, plate, total, data, status, closed, paid) VALUES (?,?,?,?,?,?,?,?,?)",
            {i + 1, date, QString("Клиент %1").arg(i + 1), QString("А%1АА").arg(i + 1), "2800.00", dumps(data),
             open ? "open" : "closed", open ? "" : date, paid});
    }
    fill_order_payments(store.db);
    tx.commit();
    return made.emplace(orders, file).first->second;
}

const QDate kLastMonthFirst(2029, 12, 1), kLastMonthLast(2029, 12, 31);

void month_cash_store(benchmark::State& state) {
    Storage st(tenth_year_file(int(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(cash(st, kLastMonthFirst, kLastMonthLast));
}

void month_settlements_store(benchmark::State& state) {
    Storage st(tenth_year_file(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(accounting_register(st, kLastMonthFirst, kLastMonthLast, "settlements"));
}

// The least either report reads: the month's payment rows, into plain structs.
// No goal is set against it (a report must also show each payment's order);
// the goals are against the `_shown` programs below.
void month_payments_bare(benchmark::State& state) {
    struct PaymentRow {
        long long order_id;
        std::string day;
        long long amount;
        std::string method;
    };
    BareDb db(tenth_year_file(int(state.range(0))));
    Stmt rows(db, "SELECT order_id, day, amount, method FROM order_payments WHERE day BETWEEN ? AND ?");
    for (auto _ : state) {
        rows.bind(1, "2029-12-01");
        rows.bind(2, "2029-12-31");
        std::vector<PaymentRow> month;
        while (rows.step())
            month.push_back({rows.integer(0), std::string(rows.text(1)), rows.integer(2), std::string(rows.text(3))});
        rows.reset();
        benchmark::DoNotOptimize(month.data());
    }
}

// What a bare program reads to show the month's cash report: the month's
// payments with the number, client and plate of their order (an order whose
// paid column is zero stays out), by day and number.
void month_cash_shown_bare(benchmark::State& state) {
    struct Shown {
        std::string day;
        long long order_id, seq;
        std::string method;
        long long amount;
        std::string status;
        long long number;
        std::string client, plate;
    };
    BareDb db(tenth_year_file(int(state.range(0))));
    Stmt rows(db,
              "SELECT p.day, p.order_id, p.seq, p.method, p.amount, o.status, o.number, o.client, o.plate "
              "FROM order_payments p JOIN orders o ON o.id = p.order_id "
              "WHERE p.day BETWEEN ? AND ? AND o.paid NOT IN ('0', '0.00')");
    for (auto _ : state) {
        rows.bind(1, "2029-12-01");
        rows.bind(2, "2029-12-31");
        std::vector<Shown> month;
        while (rows.step())
            month.push_back({std::string(rows.text(0)), rows.integer(1), rows.integer(2), std::string(rows.text(3)),
                             rows.integer(4), std::string(rows.text(5)), rows.integer(6), std::string(rows.text(7)),
                             std::string(rows.text(8))});
        rows.reset();
        std::sort(month.begin(), month.end(), [](const Shown& a, const Shown& b) {
            return a.day != b.day ? a.day < b.day : a.number < b.number;
        });
        benchmark::DoNotOptimize(month.data());
    }
}

// What a bare program reads to show the month's settlements: the orders paid
// or closed in the month or with a balance at its start, with their payments
// up to its end summed in kopecks before and within it, by number.
void month_settlements_shown_bare(benchmark::State& state) {
    struct Shown {
        long long id, number;
        std::string date, client, total, closed;
        long long before = 0, within = 0;
    };
    BareDb db(tenth_year_file(int(state.range(0))));
    Stmt rows(db, R"SQL(
SELECT o.id, o.number, o.date, o.client, b.total, b.closed_day, p.day, p.amount
FROM (SELECT order_id FROM order_payments WHERE day BETWEEN ?1 AND ?2
      UNION SELECT order_id FROM order_balances WHERE closed_day BETWEEN ?1 AND ?2
      UNION SELECT order_id FROM order_balances WHERE settled = 0 AND first_day < ?1
      UNION SELECT order_id FROM order_balances WHERE last_day >= ?1 AND first_day < ?1) w
CROSS JOIN order_balances b ON b.order_id = w.order_id
CROSS JOIN orders o ON o.id = w.order_id
LEFT JOIN order_payments p ON p.order_id = w.order_id AND p.day <= ?2)SQL");
    for (auto _ : state) {
        rows.bind(1, "2029-12-01");
        rows.bind(2, "2029-12-31");
        std::vector<Shown> month;
        while (rows.step()) {
            const long long id = rows.integer(0);
            if (month.empty() || month.back().id != id)
                month.push_back({id, rows.integer(1), std::string(rows.text(2)), std::string(rows.text(3)),
                                 std::string(rows.text(4)), std::string(rows.text(5))});
            if (rows.type(6) == SQLITE_NULL) continue;
            (rows.text(6) < "2029-12-01" ? month.back().before : month.back().within) += rows.integer(7);
        }
        rows.reset();
        std::sort(month.begin(), month.end(), [](const Shown& a, const Shown& b) {
            return a.number != b.number ? a.number < b.number : a.id < b.id;
        });
        benchmark::DoNotOptimize(month.data());
    }
}

}  // namespace

void register_report_benchmarks() {
    for (const auto& [name, fn] :
         {std::pair{"rep_sales/store", &sales_store}, {"rep_sales/bare", &sales_bare},
          {"rep_payroll/store", &payroll_store}, {"rep_payroll/bare", &payroll_bare},
          {"rep_cash/store", &cash_store}, {"rep_cash/bare", &cash_bare},
          {"rep_builder/store", &builder_store}, {"rep_builder/bare", &builder_bare},
          {"rep_settlements/store", &settlements_store}, {"rep_settlements/bare", &settlements_bare}})
        benchmark::RegisterBenchmark(name, fn)
            ->Arg(kOrders)
            ->UseRealTime()
            ->Repetitions(3)
            ->ComputeStatistics("min", min_of)
            ->Unit(benchmark::kMillisecond);
    for (const auto& [name, fn] : {std::pair{"month_cash/store", &month_cash_store},
                                   {"month_cash/bare", &month_payments_bare},
                                   {"month_settlements/store", &month_settlements_store},
                                   {"month_settlements/bare", &month_payments_bare},
                                   {"month_cash_shown/store", &month_cash_store},
                                   {"month_cash_shown/bare", &month_cash_shown_bare},
                                   {"month_settlements_shown/store", &month_settlements_store},
                                   {"month_settlements_shown/bare", &month_settlements_shown_bare}})
        for (int orders : {1'000, kOrders})
            benchmark::RegisterBenchmark(name, fn)
                ->Arg(orders)
                ->UseRealTime()
                ->Repetitions(3)
                ->ComputeStatistics("min", min_of)
                ->Unit(benchmark::kMillisecond);
}

}  // namespace app::bench
