// The pay settlement of an order being closed, at a typical size and at 500
// lines, beside the least that any settlement does: the discount spread over
// the lines (their totals and running shares to the kopeck) and a copy of a
// finished snapshot of the same shape. The ratio is what the pay rules, the
// per-line rounding and the decimal texts cost on top.

#include "app/crm/crm.h"
#include "app/model/models.h"
#include "app/reports/payroll.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <vector>

namespace app::bench {

namespace {

struct PayCase {
    Order order;
    Json settings;
    std::map<QString, Master> masters;
    std::map<long long, Decimal> stock_costs;
};

// Half work lines (two mechanics, both pay modes), half part lines from the
// stock (ten items, so lines of one item share their cost), the shop and the
// client; a fixed discount; pay accrual on.
PayCase pay_case(int lines) {
    PayCase c;
    c.settings = Json{{"payroll_enabled", true},     {"payroll_administrators", Json::array()},
                      {"admin_work_percent", "20"},  {"admin_parts_percent", "4"},
                      {"parts_pay_basis", "margin"}};
    for (const auto& [name, mode, value] : {std::tuple{"Иванов", "percent", "40"}, {"Петров", "hour", "650"}}) {
        Master m;
        m.name = QString::fromUtf8(name);
        m.pay_mode = QString::fromUtf8(mode);
        m.pay_value = D(value);
        c.masters[m.name] = m;
    }
    for (long long item = 1; item <= 10; ++item) c.stock_costs[item] = D("123.45") + Decimal(item);
    c.order.administrator = QStringLiteral("Анна");
    c.order.discount = D("777");
    for (int i = 0; i < lines / 2; ++i) {
        WorkLine w;
        w.name = QStringLiteral("Работа %1").arg(i);
        w.master = i % 2 ? QStringLiteral("Иванов") : QStringLiteral("Петров");
        w.hours = D("1.3");
        w.qty = Decimal(1 + i % 3);
        w.price = D("1850");
        c.order.works.push_back(w);

        PartLine p;
        p.name = QStringLiteral("Запчасть %1").arg(i);
        p.qty = D("1.5");
        p.price = D("640.50");
        p.author = QStringLiteral("Олег");
        if (i % 3 == 0) {
            p.item_id = 1 + i % 10;
        } else if (i % 3 == 1) {
            p.source = QStringLiteral("shop");
            p.purchase_price = D("410");
        } else {
            p.source = QStringLiteral("client");
            p.price = Decimal();
        }
        c.order.parts.push_back(p);
    }
    return c;
}

void settlement_payroll(benchmark::State& state) {
    const PayCase c = pay_case(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(settlement(c.order, c.settings, c.masters, c.stock_costs));
}

void settlement_bare(benchmark::State& state) {
    const PayCase c = pay_case(int(state.range(0)));
    const Json finished = settlement(c.order, c.settings, c.masters, c.stock_costs);
    for (auto _ : state) {
        benchmark::DoNotOptimize(discounted_bases(c.order));
        Json copy = finished;
        benchmark::DoNotOptimize(copy);
    }
}

double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

const bool registered = [] {
    for (const auto& [name, fn] :
         {std::pair{"settlement/payroll", &settlement_payroll}, {"settlement/bare", &settlement_bare}})
        benchmark::RegisterBenchmark(name, fn)
            ->Arg(10)
            ->Arg(500)
            ->UseRealTime()
            ->ComputeStatistics("min", fastest)
            ->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace

}  // namespace app::bench
