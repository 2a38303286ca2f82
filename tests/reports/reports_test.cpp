/*
 * Tests for the reports themselves: date parsing and periods, the arithmetic of the report rows,
 * who may see what, and the figures of the output, sales, pay, cash and debt reports. The first
 * tests need no store; the ReportsTest ones share a shop built by the fixture, whose March orders
 * feed several reports, so its numbers recur from test to test and changing the fixture moves many
 * of them together. The last test builds a database with an older orders table and opens it
 * through the store. Amounts compared as text check the number of decimals as well as the value.
 */
#include "app/reports/reports.h"

#include "app/core/errors.h"
#include "app/reports/report_builder.h"
#include "tests/reports/report_fixture.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

namespace {

using app::D;
using app::Json;

const QDate MAR1(2024, 3, 1), MAR31(2024, 3, 31);

// An invalid date in the table means the text must be refused. Surrounding spaces and one-digit
// days or months are accepted, while a two-digit year, a three-digit day, trailing text and days
// missing from the calendar are not.
TEST(ParseRu, DaysOfTheForm) {
    struct Case {
        const char* text;
        QDate date;
    };
    const Case cases[] = {
        {"5.3.2024", QDate(2024, 3, 5)}, {" 05.03.2024 ", QDate(2024, 3, 5)}, {"29.02.2024", QDate(2024, 2, 29)},
        {"05.03.24", {}}, {"31.02.2024", {}}, {"5.3.2024x", {}}, {"", {}}, {"2024-03-05", {}}, {"005.03.2024", {}},
        {"0.3.2024", {}}, {"5..2024", {}}, {"5.13.2024", {}},
    };
    for (const auto& c : cases) {
        const auto got = app::parse_ru(U(c.text));
        if (c.date.isValid()) EXPECT_EQ(got, c.date) << c.text;
        else EXPECT_FALSE(got) << c.text;
    }
    // A missing value is treated like unreadable text: no date and no exception.
    EXPECT_FALSE(app::parse_ru(std::nullopt));
}

// The key is the first day of the bucket, and the title is made for display.
TEST(Period, BucketsAndTitles) {
    struct Case {
        QDate day;
        const char* group;
        QDate key;
        const char* title;
    };
    // Weeks run from Monday to Sunday: Sunday 10.03.2024 still belongs to the week of 04.03.
    // Wednesday 01.01.2025 goes back to Monday 30.12.2024, and the title carries the year of the
    // week's last day. A group that is not recognised, such as year, is treated as day.
    const Case cases[] = {
        {QDate(2024, 3, 5), "month", QDate(2024, 3, 1), "март 2024"},
        {QDate(2024, 3, 5), "week", QDate(2024, 3, 4), "04.03–10.03.2024"},
        {QDate(2024, 3, 5), "day", QDate(2024, 3, 5), "05.03.2024"},
        {QDate(2024, 3, 5), "year", QDate(2024, 3, 5), "05.03.2024"},
        {QDate(2025, 1, 1), "week", QDate(2024, 12, 30), "30.12–05.01.2025"},
        {QDate(2024, 3, 10), "week", QDate(2024, 3, 4), "04.03–10.03.2024"},
        {QDate(2024, 12, 31), "month", QDate(2024, 12, 1), "декабрь 2024"},
    };
    for (const auto& c : cases) {
        const auto [key, title] = app::_period(c.day, U(c.group));
        EXPECT_EQ(key, c.key) << c.group;
        EXPECT_EQ(title, U(c.title));
    }
}

TEST(Preset, NamedPeriodsAcrossMonthAndYearEnds) {
    struct Case {
        const char* name;
        QDate today, first, last;
    };
    // Month ends follow the calendar: the month before 31.03.2024 ends on 29.02 in a leap year,
    // and the month before January lies in the previous year. A week or year is returned whole,
    // even when its end is later than today.
    const Case cases[] = {
        {"today", QDate(2024, 3, 5), QDate(2024, 3, 5), QDate(2024, 3, 5)},
        {"month", QDate(2024, 2, 29), QDate(2024, 2, 1), QDate(2024, 2, 29)},
        {"month", QDate(2023, 12, 31), QDate(2023, 12, 1), QDate(2023, 12, 31)},
        {"prev_month", QDate(2024, 1, 10), QDate(2023, 12, 1), QDate(2023, 12, 31)},
        {"prev_month", QDate(2024, 3, 31), QDate(2024, 2, 1), QDate(2024, 2, 29)},
        {"week", QDate(2024, 3, 10), QDate(2024, 3, 4), QDate(2024, 3, 10)},
        {"week", QDate(2025, 1, 1), QDate(2024, 12, 30), QDate(2025, 1, 5)},
        {"year", QDate(2024, 7, 7), QDate(2024, 1, 1), QDate(2024, 12, 31)},
    };
    for (const auto& c : cases) {
        const auto [first, last] = app::preset(U(c.name), c.today);
        EXPECT_EQ(first, c.first) << c.name << " " << c.today.toString().toStdString();
        EXPECT_EQ(last, c.last) << c.name;
    }
    // A name without fixed dates is refused with ValueError, and the message is the name itself.
    // Reaching ADD_FAILURE means nothing was thrown.
    for (const char* name : {"custom", "quarter"}) {
        try {
            app::preset(U(name), QDate(2024, 1, 1));
            ADD_FAILURE() << name;
        } catch (const app::ValueError& e) {
            EXPECT_EQ(e.message(), U(name));
        }
    }
    // Without a date argument, preset takes today from the app's clock. The fixed clock is
    // declared before the pin, so it outlives the object that refers to it.
    app::FixedClock fixed{QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9))};
    app::ScopedClock pin{fixed};
    EXPECT_EQ(app::preset(u"today"), std::pair(QDate(2026, 3, 5), QDate(2026, 3, 5)));
}

TEST(ReportRecords, SalesMarginsCashTotalsAndOwnSets) {
    // Calculated figures come out with two decimals even on an empty row, while a stored field
    // keeps its plain 0.
    app::SalesRow fresh{U("март")};
    EXPECT_EQ(fresh.parts_margin().str(), "0.00");
    EXPECT_EQ(fresh.earned().str(), "0.00");
    EXPECT_EQ(fresh.works.str(), "0");
    app::SalesRow row{U("x")};
    row.parts = D("1000");
    row.parts_no_cost = D("200");
    row.parts_cost = D("500");
    // 1000 of parts less 200 sold without a known cost and 500 of cost leaves 300. Once
    // net_parts_margin is set, it is returned instead of this calculation.
    EXPECT_EQ(row.parts_margin().str(), "300.00");
    row.net_parts_margin = D("250");
    EXPECT_EQ(row.parts_margin(), D("250"));
    row.revenue = D("1000");
    row.master_pay = D("100");
    row.admin_pay = D("50");
    // 1000 − 500 parts cost − 100 − 50 = 350. The parts without a known cost are not taken off
    // here.
    EXPECT_EQ(row.earned().str(), "350.00");  // the administrator's pay is taken off too

    app::SalesRow total{U("Итого")};
    app::SalesRow held{U("y")};
    held.net_parts_margin = D("100");
    held.orders = 2;
    total.add(held);
    // The total began with no net margin of its own; adding a row that has one must bring it over,
    // or the total would fall back to the calculated margin.
    EXPECT_EQ(total.net_parts_margin->str(), "100.00");
    EXPECT_EQ(total.orders, 2);

    app::CashRow cash{U("01.03.2024")};
    // Asking for a payment method that has no entry gives zero.
    EXPECT_EQ(cash.get(u"cash"), D("0"));
    EXPECT_EQ(cash.total().str(), "0.00");
    cash.put(U("cash"), D("100.005"));
    cash.put(U("card"), D("0.01"));
    // 100.005 + 0.01 = 100.015, shown in kopecks as 100.02.
    EXPECT_EQ(cash.total().str(), "100.02");

    app::MasterRow a{U("a")}, b{U("b")};
    a.orders.insert(1);
    // Each row owns its set of order ids, so an id added to one does not show in another.
    EXPECT_TRUE(b.orders.empty());
}

// The store comes from the base class and is ready before the shop is built from it. shop.id maps
// an order's number to its row id, which is what the reports put into their order sets.
class ReportsTest : public PinnedStoreTest {
protected:
    fixture::Shop shop = fixture::build(s);
    long long id(int number) { return shop.id.at(number); }
    void as(long long user_id) { s.set_actor(s.user(user_id)); }
    void set_owner_password() { s.db.execute("INSERT OR REPLACE INTO settings VALUES ('_owner', 'hash')"); }
};

TEST_F(ReportsTest, ViewerAnswersAndRefusals) {
    // With no owner password set, a store without an actor answers as the owner. The three parts
    // are the owner flag, the key for saved variants and the employee name, which stays empty for
    // the owner.
    EXPECT_EQ(app::viewer(s), (app::Viewer{true, U("owner:0"), U("")}));
    as(shop.owner);
    EXPECT_EQ(app::viewer(s), (app::Viewer{true, QStringLiteral("owner:%1").arg(shop.owner), U("")}));
    as(shop.anna);
    EXPECT_EQ(app::viewer(s), (app::Viewer{false, QStringLiteral("user:%1").arg(shop.anna), U("Анна")}));
    s._payroll_owner = true;  // an owner session under an employee's account
    EXPECT_EQ(app::viewer(s), (app::Viewer{true, U("owner:0"), U("")}));

    // Gives the refusal text, or an empty string if viewer accepts the caller. Another kind of
    // exception is not caught and fails the test.
    auto refusal = [&] {
        try {
            app::viewer(s);
        } catch (const app::PermissionError& e) {
            return e.message();
        }
        return QString();
    };
    // Changing the actor also ends the owner session set above; otherwise viewer would still
    // answer owner:0 here. For the same reason the flag is set again after the next actor.
    s.set_actor(std::nullopt);
    set_owner_password();
    EXPECT_EQ(refusal(), U("Войдите под своей учётной записью."));
    as(shop.sidorov);  // switched off: refused even in an owner session
    s._payroll_owner = true;
    EXPECT_EQ(refusal(), U("Войдите под действующей учётной записью."));
    // A user object that was not read from the store: having a name is not enough, an active
    // account must stand behind it.
    app::User ghost;
    ghost.name = U("ghost");
    s.set_actor(ghost);
    EXPECT_EQ(refusal(), U("Войдите под действующей учётной записью."));

    // Another account answering to the same name, in another case or with spaces,
    // even a switched-off one, makes the personal reports ambiguous.
    const QString clash = U("Владелец должен указать уникальное имя сотрудника для личных отчётов.");
    as(shop.petrov);
    EXPECT_EQ(refusal(), QString());
    fixture::add_user(s, "петров2", "staff", " ПЕТРОВ ", false);
    EXPECT_EQ(refusal(), clash);
    // The clashing account has to go first, or the two similar names added next would be refused
    // because of it and prove nothing.
    s.db.execute("DELETE FROM users WHERE name = ?", {U("петров2")});
    fixture::add_user(s, "Пётров", "staff", "");  // ё is not е
    // Names are compared whole: one that merely begins with Петров does not clash.
    fixture::add_user(s, "x", "staff", "Петров  Иван");
    EXPECT_EQ(refusal(), QString());
    as(shop.anna);
    // Both the login name and the employee name of other accounts count. This account's employee
    // name is different, yet its login alone makes Анна ambiguous.
    fixture::add_user(s, "Анна", "staff", "Другая");  // a login name equal to her employee name
    EXPECT_EQ(refusal(), clash);
}

TEST_F(ReportsTest, GeneralReportsAreTheOwners) {
    as(shop.anna);
    const QString msg = U("Общие отчёты доступны только владельцу.");
    // Takes any callable and returns the refusal text, or an empty string when the call goes
    // through.
    auto refused = [&](auto&& call) {
        try {
            call();
        } catch (const app::PermissionError& e) {
            return e.message();
        }
        return QString();
    };
    EXPECT_EQ(refused([&] { app::sales(s, MAR1, MAR31); }), msg);
    EXPECT_EQ(refused([&] { app::cash(s, MAR1, MAR31); }), msg);
    EXPECT_EQ(refused([&] { app::debts(s); }), msg);
    EXPECT_EQ(refused([&] { app::payroll(s, MAR1, MAR31); }), msg);
    EXPECT_EQ(refused([&] { app::workshop_output(s, MAR1, MAR31); }), msg);
    EXPECT_EQ(refused([&] { app::closed_orders(s, MAR1, MAR31); }), msg);
    EXPECT_EQ(refused([&] { app::order_parts_cost(s, id(1)); }), msg);
    // These two entry points stay open to employees because they narrow the result to the caller
    // themselves, as the catalogue does with its sources.
    EXPECT_NO_THROW(app::_serve_check(s, u"build_report"));
    EXPECT_NO_THROW(app::_serve_check(s, u"builder_catalog"));
    // The pay sheet's own check, for a caller that passed another gate.
    EXPECT_FALSE(app::payroll_allowed(s));
    // The functions in app::plain skip the general owner check, so the pay sheet repeats its own
    // and answers with a different text.
    EXPECT_EQ(refused([&] { app::plain::payroll(s, MAR1, MAR31); }), U("Расчётная ведомость доступна только владельцу."));

    s.set_actor(std::nullopt);
    // Nobody logged in may see pay while there is no owner password. Setting one closes that, and
    // the owner session opens it again.
    EXPECT_TRUE(app::payroll_allowed(s));
    set_owner_password();
    EXPECT_FALSE(app::payroll_allowed(s));
    s._payroll_owner = true;
    EXPECT_TRUE(app::payroll_allowed(s));
}

TEST_F(ReportsTest, ClosedOrdersOfAPeriodByDateAndNumber) {
    // The result pairs the closing date with the order, by date and then by number: orders 1 and 2
    // share 10.03, and order 3 closed on the last day of the period.
    const auto got = app::closed_orders(s, MAR1, MAR31);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].second.number, 1);
    EXPECT_EQ(got[1].second.number, 2);
    EXPECT_EQ(got[2].second.number, 3);
    EXPECT_EQ(got[2].first, MAR31);
    EXPECT_EQ(got[0].second.db_id, id(1));
    // Both ends count; the reopened order never does.
    EXPECT_EQ(app::closed_orders(s, MAR31, QDate(2024, 4, 1)).size(), 2u);
    EXPECT_TRUE(app::closed_orders(s, QDate(2024, 3, 11), QDate(2024, 3, 30)).empty());
}

TEST_F(ReportsTest, WorkOutputFromSnapshotsAndPresentRules) {
    const app::OutputReport r = app::workshop_output(s, MAR1, MAR31);
    ASSERT_EQ(r.rows.size(), 4u);
    struct Want {
        const char *master, *hours, *works, *pay, *rate;
        long long lines;
        std::set<long long> orders;
    };
    // One row per mechanic, with work that names nobody gathered in a row of its own. Иванов's 300
    // is not 30 % of the 900 shown, which would be 270: his pay is read from what was frozen with
    // the order. The row also keeps the name he had then.
    const Want want[] = {
        {"Петров", "3", "2500.00", "1000.00", "40 % от работ", 2, {id(1), id(2)}},
        {"Сидоров", "1.0", "1000.00", "500.00", "500 ₽ за н/ч", 1, {id(1)}},
        {"Иванов", "1", "900.00", "300.00", "30 % от работ", 1, {id(3)}},  // as frozen, before the renaming
        {"Без исполнителя", "0", "300.00", "0", "", 1, {id(2)}},
    };
    for (size_t i = 0; i < 4; ++i) {
        const auto& row = r.rows[i];
        EXPECT_EQ(row.master, U(want[i].master));
        // Hours and pay are compared as numbers, so 1 and 1.0 are equal; the sum of works is
        // compared as text and must have two decimals.
        EXPECT_EQ(row.hours, D(want[i].hours)) << i;
        EXPECT_EQ(row.works_sum.str().toStdString(), want[i].works) << i;
        EXPECT_EQ(row.pay, D(want[i].pay)) << i;
        EXPECT_EQ(row.pay_text, U(want[i].rate)) << i;
        EXPECT_EQ(row.lines, want[i].lines);
        EXPECT_EQ(row.orders, want[i].orders);
    }
    EXPECT_EQ(r.hours, D("5"));
    // 2500 + 1000 + 900 + 300. The sales test counts 4800 of works for the same period, with a
    // discount of 100.
    EXPECT_EQ(r.works_sum.str(), "4700.00");
    EXPECT_EQ(r.pay.str(), "1800.00");
    // Distinct orders, not a sum over the rows: order 1 appears under two mechanics and would
    // otherwise count twice.
    EXPECT_EQ(r.orders, 3);
    ASSERT_EQ(r.details.size(), 5u);
    EXPECT_EQ(r.details[2].master, U("Петров"));  // the legacy line's name, trimmed
    EXPECT_EQ(r.details[2].sum.str(), "1500.00");
    EXPECT_EQ(r.details[0].plate, U("А001АА"));

    const auto days = app::output_days(r.details);
    // Lines are grouped by date and mechanic. Five lines make four rows because Петров's two lines
    // of 10.03, from different orders, are merged.
    ASSERT_EQ(days.size(), 4u);  // 10.03: Без исполнителя, Петров, Сидоров; 31.03: Иванов
    EXPECT_EQ(days[0].master, U("Без исполнителя"));
    EXPECT_EQ(days[1].master, U("Петров"));
    EXPECT_EQ(days[1].lines, 2);
    EXPECT_EQ(days[1].orders, (std::set<long long>{id(1), id(2)}));
    EXPECT_EQ(days[3].date, MAR31);

    // Someone who may not see pay still gets the hours and sums.
    s.set_actor(s.user(shop.anna));
    const auto hidden = app::plain::workshop_output(s, MAR1, MAR31);
    EXPECT_EQ(hidden.pay.str(), "0.00");
    EXPECT_EQ(hidden.rows[0].pay_text, U(""));
    EXPECT_EQ(hidden.works_sum.str(), "4700.00");
}

TEST_F(ReportsTest, WorkOutputMixedRatesAndEmptyPeriod) {
    // A second Петров line of another rule on 11.03.
    app::Order o;
    o.number = 9;
    o.works = {fixture::work("Сварка", "Петров", "2", "1", "100")};
    s.db.execute("UPDATE masters SET pay_mode = 'hour' WHERE name = ?", {U("Петров")});
    // The empty object stands for an order with no frozen pay, so its line is paid by the
    // mechanic's present rule.
    fixture::put(s, o, U("closed"), U("11.03.2024"), Json::object());
    const auto r = app::workshop_output(s, MAR1, MAR31);
    EXPECT_EQ(r.rows[0].pay_text, U("разные ставки за период"));
    // Switching Петров to hourly pay also changes his earlier line without frozen pay: 600 by
    // percentage becomes 40 × 2 = 80. With 400 frozen and 80 for the new line the sum is 560, and
    // two kinds of rate in one row replace the rate text.
    EXPECT_EQ(r.rows[0].pay, D("560.00"));  // 400 frozen + 40 × 2 h twice by today's rule
    const auto none = app::workshop_output(s, QDate(2023, 1, 1), QDate(2023, 1, 31));
    EXPECT_TRUE(none.rows.empty());
    EXPECT_EQ(none.orders, 0);
    EXPECT_EQ(none.pay.str(), "0.00");
}

TEST_F(ReportsTest, SalesByMonthAndDay) {
    const auto [rows, total] = app::sales(s, MAR1, MAR31, u"month");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].period, U("март 2024"));
    const struct {
        const char* name;
        app::Decimal got;
        const char* want;
    } figures[] = {
        {"works", total.works, "4800.00"},           {"parts", total.parts, "1300.00"},
        {"discount", total.discount, "100.00"},      {"revenue", total.revenue, "6000.00"},
        {"parts_cost", total.parts_cost, "500.00"},  {"parts_no_cost", total.parts_no_cost, "500.00"},
        {"master_pay", total.master_pay, "1800.00"}, {"admin_pay", total.admin_pay, "352.00"},
        {"margin", total.parts_margin(), "300.00"},  {"earned", total.earned(), "3348.00"},
    };
    for (const auto& f : figures) EXPECT_EQ(f.got.str().toStdString(), f.want) << f.name;
    EXPECT_EQ(total.orders, 3);
    EXPECT_EQ(total.period, U("Итого"));

    // Grouped by day when no step is given. Days without closed orders get no row.
    const auto by_day = app::sales(s, MAR1, QDate(2024, 4, 30)).first;
    ASSERT_EQ(by_day.size(), 3u);
    EXPECT_EQ(by_day[0].period, U("10.03.2024"));
    EXPECT_EQ(by_day[0].orders, 2);
    EXPECT_EQ(by_day[2].period, U("01.04.2024"));
    const auto by_week = app::sales(s, MAR1, QDate(2024, 4, 30), u"week").first;
    // 31.03.2024 is a Sunday and 01.04 a Monday, so orders closed on neighbouring days fall into
    // different weeks and there are three rows.
    ASSERT_EQ(by_week.size(), 3u);
    EXPECT_EQ(by_week[0].period, U("04.03–10.03.2024"));  // closed on a Sunday

    // The legacy order's stock write-off, half up at the kopeck: 1.5 × 333.33.
    EXPECT_EQ(app::order_parts_cost(s, id(1)).str(), "500.00");
    EXPECT_EQ(app::order_parts_cost(s, id(2)).str(), "0.00");
    const auto empty = app::sales(s, QDate(2023, 1, 1), QDate(2023, 1, 31));
    EXPECT_TRUE(empty.first.empty());
    EXPECT_EQ(empty.second.revenue, D("0"));
}

TEST_F(ReportsTest, PaySheetOfBothSnapshotForms) {
    const app::PaySheet sheet = app::payroll(s, MAR1, MAR31);
    // Three orders closed in March, but one enters the sheet just as this count: Петров's second
    // line from the output report has no pay row here.
    EXPECT_EQ(sheet.legacy_orders, 1);
    ASSERT_EQ(sheet.details.size(), 6u);
    const auto& admin = sheet.details[2];
    EXPECT_EQ(admin.employee, U("Анна"));
    EXPECT_EQ(admin.role, U("Ведение заказа"));
    EXPECT_EQ(admin.description, U("Доля от работ"));
    // What is left of the works after the mechanics are paid: 2000 − 400 − 500 = 1100, and 20% of
    // it is 220.
    EXPECT_EQ(admin.basis.str(), "1100.00");
    EXPECT_EQ(admin.rate, U("20% от остатка работ"));
    EXPECT_EQ(admin.work_pay.str(), "220.00");
    const auto& part = sheet.details[3];
    EXPECT_EQ(part.role, U("Запчасти"));
    EXPECT_EQ(part.rate, U("4% от наценки 300.00 ₽"));
    // 4% of 300 = 12. A parts row fills parts_pay and leaves work_pay at zero, so the two kinds of
    // pay can be totalled apart.
    EXPECT_EQ(part.parts_pay.str(), "12.00");
    EXPECT_EQ(part.work_pay.str(), "0");
    const auto& old = sheet.details[5];  // the older form: one row for both shares, no part rows
    EXPECT_EQ(old.description, U("Доля от работ и запчастей (прежняя схема)"));
    EXPECT_EQ(old.rate, U("20% от остатка работ; 4% от наценки 0 ₽"));
    // 900 − 300 = 600, and 20% of that gives 120.
    EXPECT_EQ(old.basis.str(), "600.00");
    EXPECT_EQ(old.work_pay.str(), "120.00");

    ASSERT_EQ(sheet.rows.size(), 6u);
    // The details follow the orders, while these rows are sorted by date, then employee, then
    // role. Анна therefore comes first on 10.03 and again on 31.03.
    const char* order[][2] = {{"Анна", "Ведение заказа"}, {"Анна", "Запчасти"}, {"Петров", "Работы"},
                              {"Сидоров", "Работы"},      {"Анна", "Ведение заказа"}, {"Иванов", "Работы"}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(sheet.rows[i].employee, U(order[i][0])) << i;
        EXPECT_EQ(sheet.rows[i].role, U(order[i][1])) << i;
    }
    EXPECT_EQ(sheet.rows[4].date, MAR31);

    // Pay accrual off: only the work rows.
    const auto april = app::payroll(s, QDate(2024, 4, 1), QDate(2024, 4, 1));
    ASSERT_EQ(april.details.size(), 1u);
    EXPECT_EQ(april.details[0].role, U("Работы"));
}

TEST_F(ReportsTest, CashByPaymentDateAndDebts) {
    // Payments count by their own date, whatever the state of the order.
    const app::CashReport r = app::cash(s, MAR1, MAR31);
    ASSERT_EQ(r.days.size(), 4u);
    EXPECT_EQ(r.days[0].period, U("05.03.2024"));
    EXPECT_EQ(r.days[0].get(u"card").str(), "1000.00");
    EXPECT_EQ(r.days[2].period, U("15.03.2024"));  // the prepayment of the order in work
    EXPECT_EQ(r.total.count, 4);
    ASSERT_EQ(r.total.by.size(), 3u);
    EXPECT_EQ(r.total.by[0].first, U("card"));
    EXPECT_EQ(r.total.by[1].first, U("cash"));
    EXPECT_EQ(r.total.get(u"cash").str(), "3300.00");
    // 1000 by card and 3300 in cash leave 900 for the third method.
    EXPECT_EQ(r.total.total().str(), "5200.00");
    ASSERT_EQ(r.details.size(), 4u);
    EXPECT_EQ(r.details[1].method, U("Наличные"));
    EXPECT_EQ(r.details[1].number, 1);
    // A period that ends before it begins gives an empty report, not an error.
    EXPECT_TRUE(app::cash(s, MAR31, MAR1).days.empty());

    const auto debts = app::debts(s);
    // Order 2 came to 2300 and 1000 was paid. The order still in work has a prepayment but is not
    // listed as a debt.
    ASSERT_EQ(debts.size(), 1u);
    EXPECT_EQ(debts[0].number, 2);
    EXPECT_EQ(debts[0].debt.str(), "1300.00");
    EXPECT_EQ(debts[0].paid.str(), "1000.00");
    EXPECT_EQ(debts[0].phone, U("+7 900 000-00-02"));
}

TEST(ReportsOlderFile, PaymentsOfAnOrderMigratedWithThemCount) {
    TempStore t;
    {
        // This table has no paid column. The inner block closes the connection before the store
        // opens the same file and brings it up to date.
        app::Db db(t.file());
        db.exec_script(
            "CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, number INTEGER, date TEXT, client TEXT, "
            "phone TEXT, car TEXT, plate TEXT, total TEXT, data TEXT, updated TEXT, "
            "status TEXT NOT NULL DEFAULT 'open', closed TEXT NOT NULL DEFAULT '')");
        db.execute(
            "INSERT INTO orders(number, total, data, status, closed) VALUES (1, '1000.00', ?, 'closed', '02.03.2024')",
            {U(R"({"number": 1, "works": [{"name": "Ремонт", "qty": "1", "price": "1000"}],
                  "payments": [{"date": "02.03.2024", "amount": "1000", "method": "cash"}]})")});
        db.execute(
            "INSERT INTO orders(number, total, data, status, closed) VALUES (2, '1000.00', ?, 'closed', '02.03.2024')",
            {U(R"({"number": 2, "works": [{"name": "Ремонт", "qty": "1", "price": "1000"}],
                  "payments": [{"date": "02.03.2024", "amount": "400", "method": "card"}]})")});
        // Its data cannot be parsed; opening the store and running the reports must get past such
        // a row.
        db.execute("INSERT INTO orders(number, total, data) VALUES (3, '0', 'not json')");
    }
    auto& s = t.open();
    // The new column is filled from the payments inside the order's data, here 1000.
    EXPECT_EQ(s.db.query_one("SELECT paid FROM orders WHERE number = 1")->text("paid"), "1000.00");
    const auto r = app::cash(s, MAR1, MAR31);
    // 1000 + 400, read from the payments that came with the orders.
    EXPECT_EQ(r.total.total().str(), "1400.00");
    const auto debts = app::debts(s);
    ASSERT_EQ(debts.size(), 1u);
    EXPECT_EQ(debts[0].number, 2);

    // A stale paid text no longer lists a fully paid order with a debt of zero.
    s.db.execute("UPDATE orders SET paid = '0' WHERE number = 1");
    // The debt is worked out from the payments themselves, so order 1 stays off the list although
    // its paid text now says 0; order 2 is still the one entry.
    EXPECT_EQ(app::debts(s).size(), 1u);
}

}  // namespace
