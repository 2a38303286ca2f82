/*
 * Runs reports from the settings to the finished table over the orders of the shared workshop. The
 * first tests need no database: they check how validate fills in, normalises or refuses a spec and
 * that the source tables agree with the known columns. The others build the shop in the store,
 * then look at the raw rows from _rows and at what build_report makes of them by renaming,
 * filtering, grouping, sorting and totalling. The last test repeats this as an employee, who gets
 * a restricted view. Expected sums follow from the fixture's figures, so changing an order there
 * changes them here.
 */
#include "app/core/errors.h"
#include "app/reports/report_builder.h"
#include "app/reports/reports.h"
#include "tests/reports/report_fixture.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

namespace {

using app::D;
using app::Json;

TEST(ReportSpec, DefaultsAndChecksInOrder) {
    const Json checked = app::validate(Json::object(), true);
    // Comparing the dumped text fixes the order of the keys as well as the defaults.
    EXPECT_EQ(app::dumps(checked),
              R"({"source": "output", "columns": ["date", "employee", "hours", "amount"], "groups": [], )"
              R"("date_group": "day", "filters": [], "filter_mode": "all", "sort": "date", "descending": false, )"
              R"("preset": "month"})");
    EXPECT_EQ(app::validate(Json::object(), false), checked);
    // Validating a finished spec again must change nothing.
    EXPECT_EQ(app::validate(checked, true), checked);

    const QString owner_only = U("Этот отчёт доступен только владельцу.");
    EXPECT_EQ(refusal<app::PermissionError>([] { app::validate({{"source", "sales"}}, false); }), owner_only);
    EXPECT_EQ(refusal<app::PermissionError>([] { app::validate({{"source", "payments"}}, false); }), owner_only);
    // An unknown or null source gets the same permission error even for the owner, so the message
    // does not tell whether a source exists.
    EXPECT_EQ(refusal<app::PermissionError>([] { app::validate({{"source", "nope"}}, true); }), owner_only);
    EXPECT_EQ(refusal<app::PermissionError>([] { app::validate({{"source", nullptr}}, true); }), owner_only);
    EXPECT_EQ(refusal([] { app::validate({{"source", "sales"}}, true); }), QString());

    struct Case {
        Json spec;
        const char* message;  // nullptr: passes
    };
    // The dumped spec may hold 20000 characters: {"sort": "…"} takes 12 around the value, so 19988
    // fit and 19989 do not.
    auto big = [](int n) { return Json{{"sort", std::string(n, 'x')}}; };
    // Each of these letters takes two bytes in UTF-8, so the same count passes only if the limit
    // is in characters.
    auto big_cyr = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "я";
        return Json{{"sort", s}};
    };
    // A null is not the same as a missing key: it is refused where leaving the key out would give
    // the default. Groups must be distinct columns that are not measures, three at most. Once
    // there are groups, the columns have to include all of them and may add only measures, so
    // employee with hours and amount passes. The period dates take ISO forms only, unlike the
    // dates typed into filters.
    const Case cases[] = {
        {Json::array(), "Некорректные настройки отчёта."},
        {big(19988), nullptr},
        {big(19989), "Некорректные настройки отчёта."},
        {big_cyr(19988), nullptr},
        {{{"title", "x"}}, "Неизвестная настройка отчёта."},
        {{{"FIRST", "2024-01-01"}}, "Неизвестная настройка отчёта."},
        {{{"columns", Json::array()}}, "Выберите доступные колонки без повторений."},
        {{{"columns", {"date", "date"}}}, "Выберите доступные колонки без повторений."},
        {{{"columns", {"client"}}}, "Выберите доступные колонки без повторений."},
        {{{"columns", nullptr}}, "Выберите доступные колонки без повторений."},
        {{{"groups", {"date", "employee", "order", "description"}}}, "Выберите до трёх группировок."},
        {{{"groups", {"amount"}}}, "Выберите до трёх группировок."},
        {{{"groups", {"hours"}}}, "Выберите до трёх группировок."},
        {{{"groups", {"date", "date"}}}, "Выберите до трёх группировок."},
        {{{"groups", nullptr}}, "Выберите до трёх группировок."},
        {{{"groups", {"employee"}}, {"columns", {"date", "amount"}}},
         "В сводном отчёте оставьте колонки группировки и числовые показатели."},
        {{{"groups", {"employee"}}, {"columns", {"hours", "amount"}}}, "Добавьте колонки всех выбранных группировок."},
        {{{"groups", {"employee"}}, {"columns", {"employee", "hours", "amount"}}}, nullptr},
        {{{"groups", {"date"}}, {"columns", {"date", "hours"}}}, nullptr},
        {{{"filters", nullptr}}, "В отчёте можно задать до восьми условий."},
        {{{"filter_mode", "ALL"}}, "Выберите: все условия или хотя бы одно."},
        {{{"filter_mode", nullptr}}, "Выберите: все условия или хотя бы одно."},
        {{{"date_group", "year"}}, "Неизвестный шаг даты."},
        {{{"preset", "quarter"}}, "Неизвестный период."},
        {{{"preset", 1}}, "Неизвестный период."},
        {{{"preset", "custom"}}, nullptr},
        {{{"first", nullptr}}, "Некорректная дата."},
        {{{"last", 20240101}}, "Некорректная дата."},
        {{{"last", "01.01.2024"}}, "Некорректная дата."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal([&] { app::validate(c.spec, true); }), c.message ? U(c.message) : QString())
            << app::dumps(c.spec).substr(0, 80);

    // A sort column that the report does not show falls back to the date instead of failing.
    // descending goes by truthiness, so the non-empty string "false" turns it on. Both dates are
    // rewritten in one form: day 5 of week 9 of 2024 is 1 March.
    const Json odd = app::validate({{"sort", "client"}, {"descending", "false"}, {"first", "20240301"},
                                    {"last", "2024-W09-5"}},
                                   true);
    EXPECT_EQ(odd["sort"], "date");
    EXPECT_EQ(odd["descending"], true);
    EXPECT_EQ(odd["first"], "2024-03-01");
    EXPECT_EQ(odd["last"], "2024-03-01");
    EXPECT_EQ(app::validate({{"descending", 0}, {"sort", nullptr}}, true)["descending"], false);
}

TEST(ReportColumns, SourcesUseKnownColumns) {
    for (const auto& s : app::SOURCES) {
        // An empty kind would mean that a source allows a column FIELDS does not know.
        for (QStringView c : s.allowed) EXPECT_FALSE(app::kind_of(app::FIELDS, c).isEmpty()) << c.toString().toStdString();
        // Defaults outside the allowed list would make a spec without columns fail its own
        // validation.
        for (QStringView c : s.defaults)
            EXPECT_NE(std::find(s.allowed.begin(), s.allowed.end(), c), s.allowed.end());
    }
}

class ReportRunTest : public PinnedStoreTest {
protected:
    // Filled by a member initialiser, so the store s must be usable as soon as the base class is
    // constructed, before SetUp runs.
    fixture::Shop shop = fixture::build(s);
    // Both ends belong to the period: order 3, closed on the 31st, is counted.
    const QDate MAR1{2024, 3, 1}, MAR31{2024, 3, 31};
    void as(long long user_id) { s.set_actor(s.user(user_id)); }
    app::BuilderResult report(Json spec) { return app::build_report(s, MAR1, MAR31, spec); }
    static QString text(const app::RValue& v) { return app::value_text(v); }
};

TEST_F(ReportRunTest, RowsOfEachSource) {
    // The last argument holds case-folded employee names, and an empty set means no restriction.
    // Orders 1, 2 and 3 give 2 + 2 + 1 work lines; order 2 is the one without a snapshot, hence
    // the legacy count of 1.
    auto [output, legacy] = app::_rows(s, u"output", MAR1, MAR31, {});
    EXPECT_EQ(output.size(), 5u);
    EXPECT_EQ(legacy, 1);
    // Without a snapshot the row comes from the order's own lines, and the name keeps its spaces
    // at this stage.
    EXPECT_EQ(text(*output[2].get(u"employee")), U(" Петров "));
    EXPECT_EQ(text(*output[2].get(u"amount")), U("1500.00"));
    EXPECT_EQ(text(*output[1].get(u"hours")), U("1.0"));

    auto [pay, pay_legacy] = app::_rows(s, u"payroll", MAR1, MAR31, {});
    // Order 1 gives two mechanics and two rows for Анна, order 3 a mechanic and Анна. Order 2 adds
    // no row but is still counted as legacy.
    ASSERT_EQ(pay.size(), 6u);
    EXPECT_EQ(pay_legacy, 1);
    EXPECT_EQ(text(*pay[2].get(u"description")), U("За ведение заказа"));
    // The basis is the work total less the mechanics' pay: 2000 − 900 = 1100, and 20% of that is
    // the 220.00 in the snapshot.
    EXPECT_EQ(text(*pay[2].get(u"basis")), U("1100.00"));
    EXPECT_EQ(text(*pay[2].get(u"rate")), U("20%"));
    EXPECT_EQ(pay[2].cells[3].first, u"role");  // the administrator row's own key order
    EXPECT_EQ(pay[0].cells[3].first, u"description");
    EXPECT_EQ(text(*pay[3].get(u"rate")), U("4%"));
    // The snapshot of order 3 has no version, so its administrator pay comes under this
    // description, and its 99.00 parts entry produces no row.
    EXPECT_EQ(text(*pay[5].get(u"description")), U("Начисление по прежней схеме"));
    EXPECT_EQ(text(*pay[5].get(u"pay")), U("120.00"));

    auto [sales, sales_legacy] = app::_rows(s, u"sales", MAR1, MAR31, {});
    ASSERT_EQ(sales.size(), 3u);
    EXPECT_EQ(sales_legacy, 1);
    // 900 for mechanics plus 220 and 12 for the administrator make 1132; 2800 − 1132 − 500 of
    // parts cost leaves 1168.
    EXPECT_EQ(text(*sales[0].get(u"salary")), U("1132.00"));
    EXPECT_EQ(text(*sales[0].get(u"earned")), U("1168.00"));
    EXPECT_EQ(text(*sales[1].get(u"salary")), U("0"));  // " Петров " is no mechanic's exact name
    EXPECT_EQ(text(*sales[1].get(u"cost")), U("0.00"));
    // 900 received less 300 and 120 of pay, with no parts cost.
    EXPECT_EQ(text(*sales[2].get(u"earned")), U("480.00"));

    auto [payments, none] = app::_rows(s, u"payments", MAR1, MAR31, {U("анна")});
    // Payments go by their own date, not by the order's closing date, which brings in order 5 and
    // leaves out order 4, paid on 1 April.
    EXPECT_EQ(payments.size(), 4u);  // never restricted, the order in work included
    EXPECT_EQ(none, 0);

    auto [mine, mine_legacy] = app::_rows(s, u"output", MAR1, MAR31, {U("петров")});
    // Names are matched trimmed and case-folded, so " Петров " of order 2 is his as well, and that
    // order makes his legacy count 1.
    EXPECT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine_legacy, 1);
    auto [anna, anna_legacy] = app::_rows(s, u"output", MAR1, MAR31, {U("анна")});
    EXPECT_TRUE(anna.empty());
    // Анна has no work lines, so order 2 does not count as legacy for her: the count follows the
    // restriction.
    EXPECT_EQ(anna_legacy, 0);
}

TEST_F(ReportRunTest, OwnerReportsWithAliasesChoicesAndSorting) {
    auto r = report({{"sort", "amount"}, {"descending", true}});
    EXPECT_EQ(r.title, U("Выработка"));
    EXPECT_EQ(r.headers[3], U("Выполнено на сумму, ₽"));
    EXPECT_EQ(r.types, (std::vector<QString>{"date", "text", "number", "money"}));
    ASSERT_EQ(r.rows.size(), 5u);
    EXPECT_EQ(text(r.rows[0][1]), U("Петров"));  // the legacy " Петров " under the account's name
    EXPECT_EQ(text(r.rows[0][3]), U("1500.00"));
    EXPECT_EQ(text(r.rows[1][1]), U("Петров"));  // equal sums keep their order
    EXPECT_EQ(text(r.rows[2][1]), U("Сидоров"));
    EXPECT_EQ(text(r.totals[3]), U("4700.00"));
    EXPECT_EQ(text(r.totals[0]), U(""));
    EXPECT_EQ(r.count, 5);
    EXPECT_EQ(r.legacy, 1);
    EXPECT_TRUE(r.owner);
    EXPECT_EQ(text(*r.details[0].get(u"employee")), U("Петров"));  // details keep the source order
    ASSERT_EQ(r.choices.size(), 1u);
    // The line without a mechanic adds no empty choice, and Иванов stays apart from the renamed
    // Иванов-Старший.
    EXPECT_EQ(r.choices[0].second, (std::vector<QString>{U("Иванов"), U("Петров"), U("Сидоров")}));

    auto filtered = report({{"filters", {{{"field", "employee"}, {"op", "in"}, {"value", {"петров"}}}}}});
    EXPECT_EQ(filtered.count, 2);
    EXPECT_EQ(filtered.choices[0].second.size(), 3u);  // choices come before filtering
    auto any = report({{"filter_mode", "any"},
                       {"filters",
                        {{{"field", "hours"}, {"op", "gt"}, {"value", "1,5"}},
                         {{"field", "description"}, {"op", "contains"}, {"value", "ДИАГ"}}}}});
    // One row meets each condition: 2 hours for the first, Диагностика for the second. No row
    // meets both, so the mode "all" would give none.
    EXPECT_EQ(any.count, 2);

    auto monthly = report({{"columns", {"date", "hours", "amount"}}, {"groups", {"date"}}, {"date_group", "month"}});
    ASSERT_EQ(monthly.rows.size(), 1u);
    // A month group is dated by its first day, so the closings on the 10th and the 31st fall into
    // one row.
    EXPECT_EQ(std::get<QDate>(monthly.rows[0][0]), MAR1);
    EXPECT_EQ(text(monthly.rows[0][2]), U("4700.00"));
    EXPECT_EQ(std::get<app::Decimal>(monthly.rows[0][1]), D("5"));

    auto people = report({{"source", "payroll"}, {"columns", {"employee", "basis", "pay"}}, {"groups", {"employee"}}});
    ASSERT_EQ(people.rows.size(), 4u);
    EXPECT_EQ(text(people.rows[0][0]), U("Анна"));
    EXPECT_EQ(text(people.rows[0][1]), U(""));  // her rows span two roles
    // 220 + 12 for order 1 and 120 for order 3. Pay adds up across roles, while the basis is left
    // blank because it means different things in each.
    EXPECT_EQ(text(people.rows[0][2]), U("352.00"));
    EXPECT_EQ(text(people.rows[1][0]), U("Иванов"));
    EXPECT_EQ(text(people.rows[1][1]), U("900.00"));
    EXPECT_EQ(text(people.totals[1]), U(""));
    EXPECT_EQ(text(people.totals[2]), U("1552.00"));

    auto pays = report({{"source", "payments"}});
    EXPECT_EQ(pays.choices[1].first, U("method"));
    EXPECT_EQ(pays.choices[1].second, (std::vector<QString>{U("Карта"), U("Наличные"), U("Перевод / СБП")}));
    // A choice list with no values is kept as an empty entry, so the positions of the others do
    // not shift.
    EXPECT_TRUE(pays.choices[0].second.empty());

    auto empty = app::build_report(s, QDate(2023, 1, 1), QDate(2023, 1, 31), Json::object());
    EXPECT_TRUE(empty.rows.empty());
    // Without rows a numeric total is zero and not blank, and the choice list is still there.
    EXPECT_EQ(text(empty.totals[2]), U("0"));
    EXPECT_EQ(empty.choices.size(), 1u);
    EXPECT_EQ(refusal([&] { app::build_report(s, MAR31, MAR1, Json::object()); }),
              U("Проверьте начало и конец периода."));
}

TEST_F(ReportRunTest, AnEmployeeSeesOnlyHisOwnRows) {
    // The owner's test above adds no such row and never calls as(); here the row is written before
    // the actor is switched.
    s.db.execute("INSERT OR REPLACE INTO settings VALUES ('_owner', 'hash')");
    as(shop.anna);
    auto r = report({{"source", "payroll"}});
    EXPECT_FALSE(r.owner);
    // The account is called "anna"; the report goes by its employee_name instead.
    EXPECT_EQ(r.employee, U("Анна"));
    ASSERT_EQ(r.rows.size(), 3u);
    for (const auto& row : r.details) EXPECT_EQ(text(*row.get(u"employee")), U("Анна"));
    EXPECT_EQ(text(r.totals[3]), U(""));  // two roles
    EXPECT_EQ(text(r.totals[4]), U("352.00"));
    // Choices are built from the restricted rows, so they do not reveal other employees' names.
    EXPECT_EQ(r.choices[0].second, (std::vector<QString>{U("Анна")}));
    EXPECT_EQ(r.legacy, 0);
    EXPECT_EQ(refusal<app::PermissionError>([&] { report({{"source", "sales"}}); }),
              U("Этот отчёт доступен только владельцу."));

    // This account has an empty employee_name, so its own name is what matches the rows.
    as(shop.petrov);
    auto own = report(Json::object());
    EXPECT_EQ(own.count, 2);
    EXPECT_EQ(own.legacy, 1);
    // Both rows have the same date and keep their source order, so the second is the one from
    // order 2, with its spaces gone.
    EXPECT_EQ(text(own.rows[1][1]), U("Петров"));
}

}  // namespace
