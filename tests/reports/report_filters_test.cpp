/*
 * Follows a report condition through its stages: which operators a column offers, how typed text
 * becomes a decimal, date or folded text, which condition lists are refused, and whether a row
 * matches. Refusals are compared by their exact message, with an empty string meaning that nothing
 * was thrown. The matching tests pass raw conditions straight to match, so they cover parsing as
 * well as comparison. The last test fixes the text order by code point.
 */
#include "app/reports/report_filters.h"

#include "app/core/errors.h"
#include "app/reports/report_builder.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

namespace {

using app::D;
using app::Json;

const QString NUM = U("В числовом условии укажите конечное число от −10¹⁸ до 10¹⁸.");
const QString DATE = U("Укажите корректную дату: ДД.ММ.ГГГГ.");
const QString TEXT = U("Значение условия должно быть текстом до 250 символов.");

TEST(ReportFilters, OperatorsPerColumn) {
    // Joins key=label pairs in the order returned, so the checks below fix the order of the
    // operators as well as their wording.
    auto keys = [](QStringView field, QStringView kind) {
        QStringList out;
        for (const auto& [k, label] : app::operators(field, kind)) out << k.toString() + "=" + label.toString();
        return out.join(u',');
    };
    EXPECT_EQ(keys(u"employee", u"text"), U("in=Одно из выбранных,not_in=Кроме выбранных,empty=Не заполнено,not_empty=Заполнено"));
    EXPECT_TRUE(keys(u"date", u"date").startsWith(U("between=За период,eq=В указанную дату")));
    EXPECT_TRUE(keys(u"date", u"date").endsWith(U("empty=Не заполнено,not_empty=Заполнено")));
    EXPECT_TRUE(keys(u"client", u"text").startsWith(U("contains=Содержит")));
    EXPECT_EQ(app::operators(u"paid", u"money").size(), 9u);
    EXPECT_EQ(app::LABELS[6].label, U("От…до"));
}

TEST(ReportFilters, ValueOfByKind) {
    struct Case {
        const char* text;
        const char* kind;
        const char* want;  // decimal text, ISO date, folded text; nullptr: refused
        QString message;
    };
    // A comma is a decimal mark and spaces may separate thousands, so "1,500.50" has two marks and
    // is refused. Both ends of ±10¹⁸ are allowed, one more is not. A week without a day means its
    // Monday: 2024-W05 gives 29 January. 2021 has no week 53, while 2020-W53-7 falls on 3 January
    // 2021. A two-digit year is taken literally, so 24 is the year 24. Text is fully case-folded,
    // which turns ß into ss.
    const Case cases[] = {
        {"1 500,50", "money", "1500.50", {}},
        {"1\u00a0500,50", "money", "1500.50", {}},
        {"1,500.50", "money", nullptr, NUM},
        {"12,50", "number", "12.50", {}},
        {"1e18", "number", "1E+18", {}},
        {"-1E18", "number", "-1E+18", {}},
        {"1000000000000000001", "number", nullptr, NUM},
        {"Infinity", "number", nullptr, NUM},
        {"NaN", "money", nullptr, NUM},
        {"", "number", nullptr, NUM},
        {" .5 ", "number", "0.5", {}},
        {"1.2.2024", "date", "2024-02-01", {}},
        {"2024-02-01", "date", "2024-02-01", {}},
        {"20240201", "date", "2024-02-01", {}},
        {" 01 . 02 . 2024 ", "date", "2024-02-01", {}},
        {"2024-W05-4", "date", "2024-02-01", {}},
        {"2024W054", "date", "2024-02-01", {}},
        {"2024-W05", "date", "2024-01-29", {}},
        {"2021-W53", "date", nullptr, DATE},
        {"2020-W53-7", "date", "2021-01-03", {}},
        {"01.02.24", "date", "0024-02-01", {}},
        {"31.02.2024", "date", nullptr, DATE},
        {"1.2.2024.", "date", nullptr, DATE},
        {"2024/02/01", "date", nullptr, DATE},
        {"", "date", nullptr, DATE},
        {"", "text", "", {}},
        {"Straße Ё", "text", "strasse ё", {}},
    };
    for (const auto& c : cases) {
        if (!c.want) {
            EXPECT_EQ(refusal<app::ValueError>([&] { app::value_of(Json(c.text), U(c.kind)); }), c.message) << c.text;
            continue;
        }
        const app::FValue v = app::value_of(Json(c.text), U(c.kind));
        QString got;
        // The decimal is compared as text so that its scale counts too: "12,50" must stay 12.50
        // and not shrink to 12.5.
        if (const auto* d = std::get_if<app::Decimal>(&v)) got = d->str();
        else if (const auto* d = std::get_if<QDate>(&v)) got = d->toString(Qt::ISODate);
        else got = std::get<QString>(v);
        EXPECT_EQ(got, U(c.want)) << c.text;
    }
    // The limit is inclusive: 250 characters pass and 251 do not.
    EXPECT_EQ(refusal<app::ValueError>([] { app::value_of(Json(std::string(250, 'a')), u"text"); }), QString());
    EXPECT_EQ(refusal<app::ValueError>([] { app::value_of(Json(std::string(251, 'a')), u"text"); }), TEXT);
    // A JSON number is refused even for a numeric kind, and with the text message, because values
    // must arrive as strings.
    EXPECT_EQ(refusal<app::ValueError>([] { app::value_of(Json(5), u"number"); }), TEXT);
}

// Builds a condition with exactly the three keys the validator accepts; value is a string, or an
// array for between, in and not_in.
Json cond(const char* field, const char* op, Json value) { return Json{{"field", field}, {"op", op}, {"value", value}}; }

TEST(ReportFilters, ValidateInItsOrder) {
    const auto& allowed = app::sources::payments_allowed;
    // Gives the refusal message, or an empty string when the filters pass.
    auto check = [&](Json filters) { return refusal<app::ValueError>([&] { app::validate_filters(filters, allowed, app::FIELDS); }); };
    Json nine = Json::array();
    for (int i = 0; i < 9; ++i) nine.push_back(cond("client", "contains", "a"));
    EXPECT_EQ(check(nine), U("В отчёте можно задать до восьми условий."));
    // Something other than an array gets the same message as a list that is too long, while an
    // empty array is fine.
    EXPECT_EQ(check(Json::object()), U("В отчёте можно задать до восьми условий."));
    EXPECT_EQ(check(Json::array()), QString());
    Json extra = cond("client", "contains", "a");
    // The key set must match exactly: a fourth key is refused here, and a missing value just
    // below.
    extra["x"] = 1;
    EXPECT_EQ(check({extra}), U("Некорректное условие отбора."));
    EXPECT_EQ(check({Json{{"field", "client"}, {"op", "eq"}}}), U("Некорректное условие отбора."));
    EXPECT_EQ(check({cond("hours", "eq", "1")}), U("Некорректное условие отбора."));  // not a payments column
    EXPECT_EQ(check({cond("paid", "starts", "1")}), U("Это условие недоступно для выбранного поля."));
    EXPECT_EQ(check({cond("paid", "contains", "1")}), QString());  // accepted on every column
    EXPECT_EQ(check({cond("client", "empty", " ")}), U("Для проверки заполнения значение не нужно."));
    EXPECT_EQ(check({cond("method", "in", Json::array())}), U("Выберите от одного до ста значений."));
    // Repeated values count towards the limit and are not refused themselves, so a hundred equal
    // entries pass and the next one fails.
    Json hundred = Json::array();
    for (int i = 0; i < 100; ++i) hundred.push_back("a");
    EXPECT_EQ(check({cond("method", "in", hundred)}), QString());
    hundred.push_back("a");
    EXPECT_EQ(check({cond("method", "in", hundred)}), U("Выберите от одного до ста значений."));
    EXPECT_EQ(check({cond("paid", "between", {"5", "1"})}), U("Начало диапазона должно быть не больше конца."));
    EXPECT_EQ(check({cond("paid", "between", {"1"})}), U("Начало диапазона должно быть не больше конца."));
    // The ends are parsed before they are compared, so a bad number reports itself and not the
    // range.
    EXPECT_EQ(check({cond("paid", "between", {"x", "1"})}), NUM);
    EXPECT_EQ(check({cond("date", "gt", "2024-13-01")}), DATE);
}

// One row with a value of each kind. discount and car are left unset and employee is blank but
// present, because the operators treat missing and blank values differently.
app::ReportRow sample() {
    app::ReportRow r;
    r.set(u"date", QDate(2024, 3, 10));
    r.set(u"client", U("Иван Петров"));
    r.set(u"employee", U("  "));
    r.set(u"paid", D("1100.00"));
    r.set(u"hours", app::Decimal::from_text("5E+20"));  // beyond the range of a typed value
    return r;
}

TEST(ReportFilters, MatchPerKindAndOperator) {
    const app::ReportRow row = sample();
    struct Case {
        const char* field;
        const char* op;
        Json value;
        bool want;
    };
    // Text operators work on numbers and dates through their written form: 1100.00 contains "100",
    // and the date is searched as 10.03.2024. Order and equality use the parsed value, so "1100,0"
    // equals 1100.00 and "1e3" is below it. A missing text counts as an empty one, which is why
    // car equals "", whereas a missing number fails even ne and not_in.
    const Case cases[] = {
        {"paid", "eq", "1100", true},
        {"paid", "ne", "1100,0", false},
        {"paid", "gt", "1 099,99", true},
        {"paid", "lt", "1100", false},
        {"paid", "gte", "1100", true},
        {"paid", "lte", "1e3", false},
        {"paid", "between", {"1000", "1100"}, true},
        {"paid", "contains", "100", true},
        {"paid", "not_contains", "100", false},
        {"paid", "starts", "11", true},
        {"paid", "in", {"5", "1100.000"}, true},
        {"paid", "not_in", {"5"}, true},
        {"hours", "gt", "1e18", true},  // a row's own figure is compared as it is
        {"discount", "ne", "1", false},  // a missing number never matches
        {"discount", "not_in", {"1"}, false},
        {"discount", "empty", "", true},
        {"date", "eq", "10.03.2024", true},
        {"date", "between", {"2024-03-01", "2024-03-10"}, true},
        {"date", "gt", "2024-03-10", false},
        {"date", "contains", "10.03.2024", true},
        {"client", "contains", "ПЕТ", true},
        {"client", "starts", "иван", true},
        {"client", "eq", "иван петров", true},
        {"client", "not_contains", "сидор", true},
        {"client", "lt", "я", true},
        {"employee", "empty", "", true},
        {"employee", "not_empty", "", false},
        {"employee", "eq", "  ", true},  // a blank text is still compared in a text column
        {"employee", "not_in", {"a"}, true},
        {"car", "eq", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::match(row, cond(c.field, c.op, c.value), app::FIELDS), c.want) << c.field << " " << c.op;
    // match refuses an unknown operator by itself and does not rely on validate_filters having run
    // first.
    EXPECT_EQ(refusal<app::ValueError>([&] { app::match(row, cond("paid", "like", "1"), app::FIELDS); }), U("Неизвестное условие."));
}

TEST(ReportFilters, CodePointOrder) {
    // In UTF-16 this character starts with the unit D83D, which is below FF21, though its code
    // point 1F600 is above it.
    const QString astral = QString::fromUcs4(U"\U0001F600");
    EXPECT_TRUE(app::cp_less(u"\uFF21", astral));  // UTF-16 units would say otherwise
    EXPECT_FALSE(app::cp_less(astral, u"\uFF21"));
    EXPECT_TRUE(app::cp_less(u"A", u"b"));
    EXPECT_TRUE(app::cp_less(u"ab", u"abc"));
}

}  // namespace
