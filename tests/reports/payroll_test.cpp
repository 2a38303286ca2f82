/*
 * Pins the pay rules at two levels: hand-built settings and orders go straight into the
 * calculation, then a real store closes, saves and reopens orders so that the stored result can be
 * checked. The pure tests share one defaults map, one table of mechanics and one table of stock
 * prices, and each case patches or builds only what it needs. Results are compared as exact
 * decimal text, so a change in rounding, trailing zeros or key order shows up as a failure.
 * Refusals are compared by their full message, which also fixes the order in which the rules run.
 * The store tests build their own mechanics, stock card and acting user before each test.
 */
#include "app/reports/payroll.h"

#include "app/core/errors.h"
#include "tests/store_support.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using app::Json;

// These five texts are listed in the order the rules are tried: work percent, parts percent, parts
// basis, blank names, repeated names. Cases below that break two rules at once rely on that order.
const char* const kWork = "За ведение заказа: введите процент от 0 до 100.";
const char* const kParts = "За продажу запчастей: введите процент от 0 до 100.";
const char* const kBasis = "Выберите правило начисления за запчасти.";
const char* const kBlank = "Укажите непустые имена сотрудников.";
const char* const kSame = "Имена сотрудников должны различаться.";

// Payroll keys as a new database has them, with an unrelated key beside them.
Json defaults() {
    // The percents are strings, as typed input would be. Their values 20 and 4 and the margin rule
    // are behind most expected sums in the settlement tables, so changing them here means
    // recalculating those tables.
    return Json::parse(R"({"org_name": "Сервис", "payroll_enabled": false, "payroll_administrators": [],
                           "admin_work_percent": "20", "admin_parts_percent": "4", "parts_pay_basis": "margin"})");
}

// The defaults with the given keys replaced (or removed, for a "drop" key).
Json with(const std::string& patch_json) {
    Json s = defaults();
    const Json patch = Json::parse(patch_json);
    for (const auto& [key, value] : patch.items()) {
        // The word drop is a marker of this helper, not a setting value. A JSON null in the patch
        // is different: it stays in the map as null, which is how the cases tell a missing key
        // from an empty one.
        if (value == "drop")
            s.erase(key);
        else
            s[key] = value;
    }
    return s;
}

// Turns the outcome into text so that one comparison covers both results: the message on refusal,
// an empty string on acceptance. Only ValueError is caught, so an exception of another type still
// fails the test instead of passing for a refusal.
std::string refusal(const Json& settings) {
    try {
        app::validate_settings(settings);
    } catch (const app::ValueError& e) {
        return e.message().toStdString();
    }
    return "";
}

TEST(ValidateSettings, RefusesTheFirstFailingRuleWithItsMessage) {
    struct Case {
        const char* patch;
        const char* message;
    };
    // Each group walks one rule through wrong ranges, wrong text and wrong JSON types. Cases with
    // two bad keys settle precedence: a bad parts percent together with a bad basis must report
    // the percent, and a bad basis together with a bad name list must report the basis.
    const std::vector<Case> cases{
        {R"({"admin_work_percent": "100.01"})", kWork},
        {R"({"admin_work_percent": "-1"})", kWork},
        {R"({"admin_work_percent": ""})", kWork},
        {R"({"admin_work_percent": "двадцать"})", kWork},
        {R"({"admin_work_percent": "NaN"})", kWork},
        {R"({"admin_work_percent": "Infinity"})", kWork},
        {R"({"admin_work_percent": "-inf"})", kWork},
        {R"({"admin_work_percent": "1 0"})", kWork},  // typed money would read 10; a percent is a plain numeral
        {R"({"admin_work_percent": "12,5,0"})", kWork},
        {R"({"admin_work_percent": 1e16})", kWork},
        {R"({"admin_work_percent": true})", kWork},
        {R"({"admin_work_percent": null})", kWork},
        {R"({"admin_work_percent": ["20"]})", kWork},
        {R"({"admin_work_percent": "drop"})", kWork},
        {R"({"admin_work_percent": "abc", "admin_parts_percent": "abc"})", kWork},
        {R"({"admin_parts_percent": "101"})", kParts},
        {R"({"admin_parts_percent": "4%"})", kParts},
        {R"({"admin_parts_percent": "-0.5", "parts_pay_basis": "x"})", kParts},
        {R"({"parts_pay_basis": "Margin"})", kBasis},
        {R"({"parts_pay_basis": ""})", kBasis},
        {R"({"parts_pay_basis": null})", kBasis},
        {R"({"parts_pay_basis": "x", "payroll_administrators": "Иван"})", kBasis},
        {R"({"payroll_administrators": "Иван"})", kBlank},
        {R"({"payroll_administrators": null})", kBlank},
        {R"({"payroll_administrators": {"a": "Иван"}})", kBlank},
        {R"({"payroll_administrators": ["Иван", ""]})", kBlank},
        {R"({"payroll_administrators": ["Иван", " \t "]})", kBlank},
        {R"({"payroll_administrators": ["Иван", 5]})", kBlank},
        {R"({"payroll_administrators": ["Иван", null]})", kBlank},
        {R"({"payroll_administrators": ["Иван", "иван", ""]})", kBlank},  // every name is checked before comparing
        {R"({"payroll_administrators": ["Иван", " иван "]})", kSame},
        {R"({"payroll_administrators": ["Straße", "STRASSE"]})", kSame},
        {R"({"payroll_administrators": ["Ёлкин", "ЁЛКИН", "Петров"]})", kSame},
    };
    for (const Case& c : cases) {
        // Names the patch in a failure message; without it a failing row of the loop could not be
        // told from the others.
        SCOPED_TRACE(c.patch);
        EXPECT_EQ(refusal(with(c.patch)), c.message);
    }
}

TEST(ValidateSettings, AcceptsValidSettingsWhetherPayIsOnOrOff) {
    // The edges of the range count as valid: 0, 100, +100.000, and -0, which equals zero. Comma
    // and point both work as the decimal mark, outer spaces are ignored, and 1e2 is read as 100. A
    // missing parts basis passes, although a null or empty one is refused above.
    const std::vector<const char*> patches{
        "{}",
        R"({"payroll_enabled": true})",
        R"({"admin_work_percent": "12,5", "admin_parts_percent": "12.5"})",
        R"({"admin_work_percent": " 20 ", "admin_parts_percent": "1e2"})",
        R"({"admin_work_percent": "0", "admin_parts_percent": "100"})",
        R"({"admin_work_percent": "+100.000", "admin_parts_percent": "-0"})",
        R"({"admin_work_percent": 20, "admin_parts_percent": 12.5})",
        R"({"parts_pay_basis": "sale"})",
        R"({"parts_pay_basis": "off"})",
        R"({"parts_pay_basis": "drop"})",
        R"({"payroll_administrators": ["Иван", "Иванов", "Ivan"]})",
        R"({"payroll_administrators": ["Семён", "Семен"]})",  // ё and е differ here
    };
    for (const char* patch : patches) {
        SCOPED_TRACE(patch);
        EXPECT_EQ(refusal(with(patch)), "");
    }
}

TEST(ValidateSettings, LeavesTheMapAsItWas) {
    // Both values are ones a checker might be tempted to tidy: a comma in the percent and spaces
    // around the name. Validation has to accept them without writing a normalised form back.
    const Json s = with(R"({"admin_work_percent": "12,50", "payroll_administrators": [" Иван "]})");
    const Json copy = s;
    app::validate_settings(s);
    EXPECT_EQ(s, copy);
}

TEST(Percent, KeepsTheNumberAsWritten) {
    struct Case {
        Json value;
        const char* text;
    };
    // The result keeps its scale: 20.0 does not shrink to 20, and 0.000 keeps its three zeros.
    // Only the comma and the outer whitespace change, while 1e2 comes back in exponent form as
    // 1E+2. The snapshot tests depend on this, since they compare stored percents as text.
    const std::vector<Case> cases{
        {"20.0", "20.0"}, {"33,333", "33.333"}, {" 12,50\t", "12.50"}, {"1e2", "1E+2"},
        {20, "20"},       {12.5, "12.5"},       {"0.000", "0.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(app::percent(c.value, "x").to_string(), c.text);
    }
    try {
        // The second argument is the label that opens the message. The same ending after a
        // different label gives the texts for the two settings and for a mechanic's own rate.
        app::percent("100.5", U("Ставка мастера"));
        FAIL() << "no refusal";
    } catch (const app::ValueError& e) {
        EXPECT_EQ(e.message(), U("Ставка мастера: введите процент от 0 до 100."));
    }
}

// ---------------------------------------------------------------- settlement

using app::D;
using app::Order;

// Price and hours are per unit: with qty 2, a price of 1500 and 1.5 hours make a line of 3000 and
// 3.0 hours. The defaults of no hours and one unit suit cases that only care about money.
app::WorkLine work(const char* name, const char* master, const char* price, const char* hours = "0",
                   const char* qty = "1") {
    app::WorkLine w;
    w.name = U(name);
    w.master = U(master);
    w.price = D(price);
    w.hours = D(hours);
    w.qty = D(qty);
    return w;
}

// An item id makes the line count as stock even when the source is left empty; the tables rely on
// this. A null purchase leaves the field at its own default, which is how a case says that no
// price was entered, as opposed to passing a negative one.
app::PartLine part(const char* name, std::optional<long long> item, const char* qty, const char* price,
                   const char* source = "", const char* purchase = nullptr, const char* author = "Олег") {
    app::PartLine p;
    p.name = U(name);
    p.item_id = item;
    p.qty = D(qty);
    p.price = D(price);
    p.source = U(source);
    if (purchase) p.purchase_price = D(purchase);
    p.author = U(author);
    return p;
}

app::Master master(const char* name, const char* mode, const char* value, bool active = true) {
    app::Master m;
    m.name = U(name);
    m.pay_mode = U(mode);
    m.pay_value = D(value);
    m.active = active;
    return m;
}

// Built once and keyed by the exact name, so a lookup in another letter case misses. The last two
// entries carry rates out of range on purpose. They do no harm to other tests because a rate is
// checked when a work line uses that mechanic, not when the table is handed over.
const std::map<QString, app::Master>& masters() {
    static const std::map<QString, app::Master> by_name = [] {
        std::map<QString, app::Master> out;
        for (const app::Master& m : {master("Иван", "percent", "40"), master("Пётр", "hour", "500"),
                                     master("Старый", "percent", "50", false), master("Кривой", "percent", "120"),
                                     master("Минус", "hour", "-100")})
            out[m.name] = m;
        return out;
    }();
    return by_name;
}

// The order's discount, administrator and lines in one call.
Order order(std::vector<app::WorkLine> works, std::vector<app::PartLine> parts, const char* discount = "0",
            bool percent_discount = false, const char* administrator = "Анна") {
    Order o;
    o.works = std::move(works);
    o.parts = std::move(parts);
    o.discount = D(discount);
    o.discount_percent = percent_discount;
    o.administrator = U(administrator);
    return o;
}

// Switches accrual on unless the patch itself sets the flag, so a case can still choose its value.
// Tests that want accrual off call the plain patch helper, whose default is off.
Json pay_on(const std::string& patch = "{}") {
    Json s = with(patch);
    if (!Json::parse(patch).contains("payroll_enabled")) s["payroll_enabled"] = true;
    return s;
}

// Purchase price per unit by stock item id. Item 9 is left out deliberately: lines that point to
// it stand for a card that gave no price.
const std::map<long long, app::Decimal> kCosts{{7, D("300")}, {5, D("1.11")}};

// Booleans become 1 or 0 so they fit in the joined text. Everything else must already be a string,
// so an amount stored as a JSON number makes the conversion throw and the test fail.
std::string field(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
    return v.get<std::string>();
}

// Flattens a list of records to one line, fields split by a bar and records by a semicolon. A key
// that is missing throws rather than being skipped, so the expected text cannot match by accident.
std::string joined(const Json& entries, std::initializer_list<const char*> keys) {
    std::string out;
    for (const Json& e : entries) {
        if (!out.empty()) out += "; ";
        bool first = true;
        for (const char* key : keys) {
            out += (first ? "" : "|") + field(e.at(key));
            first = false;
        }
    }
    return out;
}

// Three flat strings instead of nested JSON keep each expected result readable as a row in the
// table, and a mismatch shows the whole row at once.
struct Summary {
    std::string works, parts, totals;
};

Summary summary(const Json& s) {
    Summary out;
    out.works = joined(s.at("works"), {"master", "hours", "base", "pay", "rate_text"});
    out.parts = joined(s.at("parts"), {"source", "sale", "cost", "known", "margin", "basis", "pay"});
    // The snapshot is wrapped in an array of one because the joining helper walks over records;
    // given the bare object, it would walk over its values instead.
    out.totals = joined(Json::array({s}), {"administrator", "master_pay", "admin_work_pay", "admin_parts_pay",
                                           "parts_cost", "parts_no_cost", "parts_margin", "admin_work_percent",
                                           "admin_parts_percent"});
    return out;
}

// Two kinds of executors, parts of all three sources and a 10 % discount.
Order mixed(const char* administrator = "Анна") {
    // The lines come to 1000 + 3000 + 500 + 500 + 0 = 5000, and 10 % off leaves 4500, so each base
    // is nine tenths of its line. The spaces around two of the names check that names are trimmed
    // before lookup and storage.
    return order({work("Диагностика", "Иван", "1000", "1.5"), work("Ремонт", " Пётр ", "1500", "1.5", "2")},
                 {part("Масло", 7, "1", "500"), part("Фильтр", std::nullopt, "2", "250", "shop", "150", " Олег "),
                  part("Свечи", std::nullopt, "4", "0", "client", nullptr, "")},
                 "10", true, administrator);
}

TEST(Settlement, TableOfOrders) {
    struct Case {
        const char* title;
        Order order;
        Json settings;
        Summary expected;
    };
    // Traced for the mixed order: Иван gets 40 % of 900.00 = 360.00, Пётр 3.0 hours at 500 =
    // 1500.00. The administrator gets 20 % of what the works leave, (3600 - 1860) × 0.20 = 348.00,
    // and 4 % of each part's margin, 150 × 0.04 = 6.00. When the mechanics earn more than the
    // works bring in, that remainder counts as zero. A part sold below cost likewise has a zero
    // basis under the margin rule, while its negative margin still enters the margin total.
    const std::vector<Case> cases{
        {"a sum discount spread over three equal lines",
         order({work("Работа", "Иван", "100.00"), work("Работа", "Иван", "100.00"), work("Работа", "Иван", "100.00")}, {},
               "100"),
         pay_on(),
         {"Иван|0|66.67|26.67|40 % от работ; Иван|0|66.66|26.66|40 % от работ; Иван|0|66.67|26.67|40 % от работ", "",
          "Анна|80.00|24.00|0|0|0|0|20|4"}},
        {"a percent discount, both pay modes and every part source", mixed(), pay_on(),
         {"Иван|1.5|900.00|360.00|40 % от работ; Пётр|3.0|2700.00|1500.00|500 ₽ за н/ч",
          "stock|450.00|300.00|1|150.00|150.00|6.00; shop|450.00|300.00|1|150.00|150.00|6.00; client|0.00|0|1|0|0|0.00",
          "Анна|1860.00|348.00|12.00|600.00|0|300.00|20|4"}},
        {"pay accrual off: undiscounted totals, no administrator, no shares", mixed(""), with("{}"),
         {"Иван|1.5|1000.00|400.00|40 % от работ; Пётр|3.0|3000.00|1500.00|500 ₽ за н/ч",
          "stock|500.00|300.00|1|200.00|200.00|0; shop|500.00|300.00|1|200.00|200.00|0; client|0.00|0|1|0|0|0",
          "|1900.00|0|0|600.00|0|400.00|20|4"}},
        {"executors earning more than the works leave nothing to the administrator",
         order({work("Ремонт", "Пётр", "100", "2")}, {}), pay_on(R"({"admin_work_percent": "12,50"})"),
         {"Пётр|2|100.00|1000.00|500 ₽ за н/ч", "", "Анна|1000.00|0.00|0|0|0|0|12.50|4"}},
        {"parts paid on their sale, one sold below cost, two without a cost",
         order({}, {part("Фильтр", std::nullopt, "1", "1000", "shop", "1200"), part(" ", 9, "1", "200"),
                    part("", std::nullopt, "1", "100", "", nullptr, "")}),
         pay_on(R"({"parts_pay_basis": "sale", "admin_parts_percent": "5"})"),
         {"",
          "shop|1000.00|1200.00|1|-200.00|1000.00|50.00; stock|200.00|0|0|0|200.00|10.00; |100.00|0|0|0|100.00|5.00",
          "Анна|0|0.00|65.00|1200.00|300.00|-200.00|20|5"}},
        {"no pay for parts, yet their cost and margin are kept",
         order({}, {part("Фильтр", std::nullopt, "1", "1000", "shop", "600", "")}), pay_on(R"({"parts_pay_basis": "off"})"),
         {"", "shop|1000.00|600.00|1|400.00|0|0.00", "Анна|0|0.00|0.00|600.00|0|400.00|20|4"}},
        {"lines of one stock item cost their summed quantity",
         order({}, {part("Антифриз", 5, "0.5", "10"), part("Антифриз", 5, "0.5", "10"), part("Антифриз", 5, "1", "1")}),
         pay_on(),
         {"", "stock|5.00|0.56|1|4.44|4.44|0.18; stock|5.00|0.55|1|4.45|4.45|0.18; stock|1.00|1.11|1|-0.11|0|0.00",
          "Анна|0|0.00|0.36|2.22|0|8.78|20|4"}},
        {"a zero subtotal", order({work("Осмотр", "Иван", "0")}, {part("Свечи", std::nullopt, "4", "0", "client")}),
         pay_on(), {"Иван|0|0|0.00|40 % от работ", "client|0|0|1|0|0|0.00", "Анна|0.00|0.00|0.00|0|0|0|20|4"}},
        {"a discount of the whole subtotal", order({work("Ремонт", "Иван", "500")}, {}, "500"), pay_on(),
         {"Иван|0|0.00|0.00|40 % от работ", "", "Анна|0.00|0.00|0|0|0|0|20|4"}},
        {"unnamed works: an inactive mechanic is paid, an unknown name is not",
         order({work("", "Старый", "100"), work("  ", " иван ", "100")}, {}), pay_on(),
         {"Старый|0|100.00|50.00|50 % от работ; иван|0|100.00|0|ставка не задана", "", "Анна|50.00|30.00|0|0|0|0|20|4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Every case uses the same mechanics and prices, so differences between rows come from the
        // order and the settings alone.
        const Json snapshot = app::settlement(c.order, c.settings, masters(), kCosts);
        const Summary got = summary(snapshot);
        EXPECT_EQ(got.works, c.expected.works);
        EXPECT_EQ(got.parts, c.expected.parts);
        EXPECT_EQ(got.totals, c.expected.totals);
        EXPECT_EQ(snapshot.at("version"), 2);
        // The flag is recorded even when accrual is off. Mechanics' pay and part costs are still
        // worked out then; only the administrator's name and shares are left empty or zero.
        EXPECT_EQ(snapshot.at("enabled"), app::truthy(c.settings.at("payroll_enabled")));
    }
}

TEST(Settlement, KeysInTheirOrderAndTheOrderUntouched) {
    const Order o = mixed();
    const Order copy = o;
    const Json s = app::settlement(o, pay_on(), masters(), kCosts);
    // Calculating must not alter the order, neither trimming its names nor filling in fields,
    // because callers go on using the same object.
    EXPECT_EQ(o, copy);
    std::vector<std::string> keys;
    for (const auto& [key, value] : s.items()) keys.push_back(key);
    // Order matters as well as presence, because the snapshot is stored as text and other tests
    // compare that text character by character.
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "enabled", "administrator", "works", "parts", "master_pay",
                                              "admin_work_pay", "admin_parts_pay", "parts_cost", "parts_no_cost",
                                              "parts_margin", "admin_work_percent", "admin_parts_percent"}));
    keys.clear();
    for (const auto& [key, value] : s.at("works").at(0).items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"master", "work", "hours", "base", "pay", "rate_text"}));
    keys.clear();
    for (const auto& [key, value] : s.at("parts").at(0).items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"basis", "rule", "name", "source", "sale", "cost", "known", "margin",
                                              "author", "pay"}));
}

TEST(DiscountedBases, AddUpToTheTotalToTheKopeck) {
    struct Case {
        std::vector<const char*> prices;
        const char* discount;
        bool percent;
        std::vector<std::string> bases;
    };
    // The figures follow from rounding the running total and taking differences, not from rounding
    // each line. For three lines of 100.00 less 100, the running totals are 66.67, 133.33 and
    // 200.00, which gives 66.67, 66.66 and 66.67. Rounding each line separately would give 200.01.
    // With a zero subtotal there is nothing to divide by, and the bases are plain 0.
    const std::vector<Case> cases{
        {{"100.00", "100.00", "100.00"}, "100", false, {"66.67", "66.66", "66.67"}},
        {{"0.01", "0.01", "0.01"}, "0.01", false, {"0.01", "0.00", "0.01"}},
        {{"10", "20", "30.33"}, "7", true, {"9.30", "18.60", "28.21"}},
        {{"10", "20"}, "150", true, {"0.00", "0.00"}},  // a percent is capped at 100
        {{"0", "0"}, "5", false, {"0", "0"}},
        {{}, "5", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.discount);
        std::vector<app::WorkLine> works;
        for (const char* price : c.prices) works.push_back(work("Работа", "", price));
        const Order o = order(works, {}, c.discount, c.percent);
        std::vector<std::string> got;
        app::Decimal sum;
        for (const app::Decimal& base : app::discounted_bases(o)) {
            got.push_back(base.to_string());
            sum += base;
        }
        EXPECT_EQ(got, c.bases);
        // Holds for every row, including the empty order, where no base is added and the sum keeps
        // its initial value.
        EXPECT_EQ(sum, o.total());
    }
}

TEST(Settlement, RefusesTheFirstRuleTheOrderBreaks) {
    const char* const shop_part = "Щётки";
    struct Case {
        const char* title;
        Order order;
        Json settings;
        const char* message;
    };
    // A shop part that is complete apart from the one field a case spoils. Leaving out the
    // purchase price, blanking the author or changing the source each triggers a different rule.
    auto shop = [&](const char* purchase, const char* author = "Олег", const char* source = "shop") {
        return part(shop_part, std::nullopt, "1", "100", source, purchase, author);
    };
    auto negative_qty = order({work("Работа", "Иван", "100", "0", "-1")}, {});
    auto negative_discount = order({work("Работа", "Иван", "100")}, {}, "-100");
    // Settings are checked first, even with accrual off, then the administrator, then negative
    // amounts; work lines come before part lines, and within a part the source comes before its
    // price and author. Cases that use plain settings show rules which hold with accrual off too:
    // negative quantity, price, discount or purchase price, and a mechanic's bad rate or hours.
    // The message about an unknown mechanic quotes the work name untrimmed, spaces included.
    const std::vector<Case> cases{
        {"settings first", order({}, {}, "0", false, ""), pay_on(R"({"admin_work_percent": "x"})"), kWork},
        {"settings also with pay accrual off", negative_qty, with(R"({"parts_pay_basis": "x"})"), kBasis},
        {"no administrator", order({}, {}, "0", false, " \t"), pay_on(),
         "Укажите ответственного за наряд: выберите сотрудника или впишите имя."},
        {"no administrator before a negative quantity", order({work("Работа", "", "1", "0", "-1")}, {}, "0", false, ""),
         pay_on(), "Укажите ответственного за наряд: выберите сотрудника или впишите имя."},
        {"negative quantity", negative_qty, with("{}"), "Количество и цена не могут быть отрицательными."},
        {"negative price of a part", order({}, {part("", std::nullopt, "1", "-5")}), with("{}"),
         "Количество и цена не могут быть отрицательными."},
        {"negative discount", negative_discount, with("{}"), "Скидка не может быть отрицательной."},
        {"unknown mechanic", order({work("Замена масла", "Никто", "100")}, {}), pay_on(),
         "Работа «Замена масла»: выберите действующего мастера из настроек."},
        {"mechanic's name in another case", order({work("Замена масла", "иван", "100")}, {}), pay_on(),
         "Работа «Замена масла»: выберите действующего мастера из настроек."},
        {"inactive mechanic", order({work(" Мойка ", "Старый", "100")}, {}), pay_on(),
         "Работа « Мойка »: выберите действующего мастера из настроек."},
        {"percent rate above 100", order({work("", "Кривой", "100")}, {}), with("{}"),
         "Ставка мастера Кривой: введите процент от 0 до 100."},
        {"negative hour rate", order({work("", "Минус", "100", "1")}, {}), with("{}"),
         "Проверьте ставку и нормочасы мастера Минус."},
        {"negative norm-hours", order({work("", " Пётр", "100", "-1")}, {}), with("{}"),
         "Проверьте ставку и нормочасы мастера Пётр."},
        {"work lines before part lines",
         order({work("Замена масла", "Никто", "100")}, {shop(nullptr, "", "")}), pay_on(),
         "Работа «Замена масла»: выберите действующего мастера из настроек."},
        {"part without a source", order({}, {shop("50", "Олег", "склад")}), pay_on(),
         "Запчасть «Щётки»: укажите источник в «Закупка и наценка»."},
        {"part without a source before its price", order({}, {shop(nullptr, "", "")}), pay_on(),
         "Запчасть «Щётки»: укажите источник в «Закупка и наценка»."},
        {"shop part without a purchase price", order({}, {shop(nullptr)}), pay_on(),
         "Запчасть «Щётки»: укажите закупочную цену."},
        {"stock part whose card gave no price", order({}, {part("Щётки", 9, "1", "100")}), pay_on(),
         "Запчасть «Щётки»: укажите закупочную цену."},
        {"part of the client with a price", order({}, {part("Свечи", std::nullopt, "1", "0.01", "client")}), pay_on(),
         "Запчасть клиента «Свечи»: цена продажи должна быть нулевой."},
        {"part without an author", order({}, {shop("50", "  ")}), pay_on(),
         "Запчасть «Щётки»: укажите автора строки для начисления зарплаты."},
        {"stock part without an author under the sale rule", order({}, {part("Щётки", 7, "1", "100", "", nullptr, "")}),
         pay_on(R"({"parts_pay_basis": "sale"})"), "Запчасть «Щётки»: укажите автора строки для начисления зарплаты."},
        {"negative purchase price", order({}, {shop("-1")}), with("{}"),
         "Запчасть «Щётки»: закупочная цена не может быть отрицательной."},
        {"negative purchase price of an unnamed client part",
         order({}, {part("", std::nullopt, "1", "0", "client", "-1")}), pay_on(),
         "Запчасть «»: закупочная цена не может быть отрицательной."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        try {
            app::settlement(c.order, c.settings, masters(), kCosts);
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << "no refusal";
        } catch (const app::ValueError& e) {
            EXPECT_EQ(e.message(), U(c.message));
        }
    }
}

TEST(Settlement, PassesWhatOnlyPayAccrualWouldRefuse) {
    struct Case {
        const char* title;
        Order order;
        Json settings;
    };
    // The counterpart to the refusals above. With accrual off, an unknown mechanic, a strange
    // source and a priced client part all pass. With it on, a field is demanded only where the pay
    // depends on it: hours do not matter to a percent rate, a purchase price is not needed under
    // the sale rule, nor an author when parts earn nothing. The list of administrators in the
    // settings does not limit who may be named.
    const std::vector<Case> cases{
        {"pay accrual off", order({work("Мойка", "Старый", "100"), work("Ремонт", "Никто", "100")},
                                  {part("Щётки", std::nullopt, "1", "100", "склад", nullptr, ""),
                                   part("Свечи", std::nullopt, "1", "100", "client"), part("Щётки", 9, "1", "1")},
                                  "0", false, ""),
         with("{}")},
        {"norm-hours below zero for a percent rate", order({work("Ремонт", "Иван", "100", "-2")}, {}), pay_on()},
        {"no purchase price under the sale rule", order({}, {part("Щётки", std::nullopt, "1", "100", "shop")}),
         pay_on(R"({"parts_pay_basis": "sale"})")},
        {"no author and no price when parts earn nothing",
         order({}, {part("Щётки", std::nullopt, "1", "100", "shop", "50", "")}), pay_on(R"({"parts_pay_basis": "off"})")},
        {"an administrator outside the list", order({}, {}, "0", false, "Кто угодно"),
         pay_on(R"({"payroll_administrators": ["Анна"]})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_NO_THROW(app::settlement(c.order, c.settings, masters(), kCosts));
    }
}

TEST(PaySnapshot, ReadsEveryStoredForm) {
    // This form: read back to the same record and written back to the same text.
    const Json stored = app::settlement(mixed(), pay_on(R"({"admin_parts_percent": "4.0"})"), masters(), kCosts);
    // Reading gives an optional, so the assertion that follows has to stop the test before the
    // value is dereferenced.
    const auto snapshot = app::PaySnapshot::read(stored);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->version, 2);
    EXPECT_EQ(snapshot->administrator, U("Анна"));
    ASSERT_EQ(snapshot->works.size(), 2u);
    EXPECT_EQ(snapshot->works[1].hours.to_string(), "3.0");
    ASSERT_EQ(snapshot->parts.size(), 3u);
    EXPECT_EQ(snapshot->parts[2].source, U("client"));
    // A client's part costs nothing, yet its cost counts as known. That keeps it out of the total
    // of parts without a cost.
    EXPECT_TRUE(snapshot->parts[2].known);
    // The patch uses 4.0 instead of the default 4 so that a lost trailing zero would be noticed.
    EXPECT_EQ(snapshot->admin_parts_percent.to_string(), "4.0");
    // Comparing the dumped text covers key order and number formatting as well as values, which is
    // stricter than comparing the two objects field by field.
    EXPECT_EQ(app::dumps(snapshot->to_json()), app::dumps(stored));

    // The older form has no version; its part entries are not read.
    const auto older = app::PaySnapshot::read(Json::parse(
        R"({"enabled": true, "administrator": "Анна", "works": [{"master": "Иван", "work": "Ремонт", "hours": "1",
            "base": "100.00", "pay": "40.00", "rate_text": "40 % от работ"}], "parts": [{"margin": "5"}],
            "master_pay": "40.00", "admin_work_pay": "12.00", "admin_parts_pay": "3,50", "parts_no_cost": 7})"));
    ASSERT_TRUE(older);
    // A missing version is read as 1. The amounts in this record mix forms on purpose: 3,50 with a
    // comma and 7 as a bare number must both be read as decimals.
    EXPECT_EQ(older->version, 1);
    EXPECT_TRUE(older->parts.empty());
    EXPECT_EQ(older->works.at(0).pay.to_string(), "40.00");
    EXPECT_EQ(older->admin_parts_pay.to_string(), "3.50");
    EXPECT_EQ(older->parts_no_cost.to_string(), "7");
    EXPECT_EQ(older->parts_cost.to_string(), "0");  // missing keys read as zero

    // No snapshot: an open order, or one closed before snapshots were kept.
    for (const char* none : {"{}", "[]", "null", "\"x\""}) EXPECT_FALSE(app::PaySnapshot::read(Json::parse(none))) << none;
}

// ---------------------------------------------------------------- closing on a real store

// A store that pays: two mechanics, one administrator, a stock card of oil.
class PayStoreTest : public PinnedStoreTest {
protected:
    // Id of the oil card, set anew before each test and used for the stock line of the order.
    long long oil = 0;

    // The parts percent and basis are not given, so the expected snapshots show the store's own
    // defaults, 4 and margin. Олег becomes the acting user although the list names only Анна; his
    // name is what the store later fills in for a blank administrator and blank part authors.
    void SetUp() override {
        s.save_settings(Json{{"payroll_enabled", true}, {"payroll_administrators", {"Анна"}}, {"admin_work_percent", "12,5"}});
        add_master("Иван", "percent", "40");
        add_master("Пётр", "hour", "500");
        oil = add_item("Масло 5W-30", "450.5", "10");
        app::User clerk;
        clerk.id = 3;
        clerk.name = U("Олег");
        s.set_actor(clerk);
    }

    // Written straight into the table, with the rate kept as text. Tests later switch a mechanic
    // off or change the rate the same way.
    void add_master(const char* name, const char* mode, const char* value) {
        s.db.execute("INSERT INTO masters(name, pay_mode, pay_value, active) VALUES (?, ?, ?, 1)", {U(name), mode, value});
    }

    // Saves the card first because the receipt needs its id. The receipt is an incoming movement,
    // so it does not disturb the count of outgoing ones.
    long long add_item(const char* name, const char* purchase_price, const char* received) {
        app::Item item;
        item.name = U(name);
        item.purchase_price = D(purchase_price);
        const long long id = s.save_item(item);
        s.add_movement(id, QStringLiteral("in"), Json(received), Json(purchase_price));
        return id;
    }

    // An order as the desk fills it: the administrator and part authors are left to the store.
    Order service() {
        // The subtotal is 1200 + 1500 + 4050 + 650 + 0 = 7400, and the discount of 500 leaves
        // 6900. All bases in the closing test come from the ratio 6900 / 7400.
        Order o = order({work("Замена масла", "Иван", "1200", "0.5"), work("Диагностика ходовой", "Пётр", "1500", "1.5")},
                        {part("Масло 5W-30", oil, "4.5", "900", "", nullptr, ""),
                         part("Фильтр масляный", std::nullopt, "1", "650", "shop", "410", ""),
                         part("Свечи клиента", std::nullopt, "4", "0", "client", nullptr, "")},
                        "500", false, "");
        o.date = QStringLiteral("05.03.2026");
        o.client = U("Смирнов");
        return o;
    }

    // The snapshot exactly as the order's stored text carries it.
    std::string stored_payroll(long long id) {
        const std::string data = s.db.scalar("SELECT data FROM orders WHERE id=?", {id}).get<std::string>();
        // Cuts the raw text between this key and the one stored after it, rather than parsing it,
        // because parsing would hide differences in spacing and order. The 11 is the length of the
        // searched key with its quotes, colon and space. If either key is not found, the whole
        // text is returned, so the failing comparison shows what was stored.
        const auto from = data.find("\"payroll\": ");
        const auto to = data.find(", \"fiscal_done\"", from);
        if (from == std::string::npos || to == std::string::npos) return data;
        return data.substr(from + 11, to - from - 11);
    }

    int out_movements() { return s.db.scalar("SELECT COUNT(*) FROM movements WHERE type='out'").get<int>(); }
};

TEST_F(PayStoreTest, ClosingStoresTheSnapshotTextExactly) {
    Order o = service();
    s.save_order(o);
    ASSERT_TRUE(s.close_order(o, QStringLiteral("06.03.2026")).empty());
    // The oil line shows the whole path. Running totals of 2517.57 after the works and 6293.92
    // after the oil give a sale of 3776.35; 4.5 × 450.5 = 2027.25 is the cost, the margin is
    // 1749.10, and 4 % of it is 69.96. The administrator's work share is (2517.57 - 1197.57) ×
    // 0.125 = 165.00.
    const std::string expected =
        R"({"version": 2, "enabled": true, "administrator": "Олег", "works": [)"
        R"({"master": "Иван", "work": "Замена масла", "hours": "0.5", "base": "1118.92", "pay": "447.57", )"
        R"("rate_text": "40 % от работ"}, )"
        R"({"master": "Пётр", "work": "Диагностика ходовой", "hours": "1.5", "base": "1398.65", "pay": "750.00", )"
        R"("rate_text": "500 ₽ за н/ч"}], "parts": [)"
        R"({"basis": "1749.10", "rule": "margin", "name": "Масло 5W-30", "source": "stock", "sale": "3776.35", )"
        R"("cost": "2027.25", "known": true, "margin": "1749.10", "author": "Олег", "pay": "69.96"}, )"
        R"({"basis": "196.08", "rule": "margin", "name": "Фильтр масляный", "source": "shop", "sale": "606.08", )"
        R"("cost": "410.00", "known": true, "margin": "196.08", "author": "Олег", "pay": "7.84"}, )"
        R"({"basis": "0", "rule": "margin", "name": "Свечи клиента", "source": "client", "sale": "0.00", "cost": "0", )"
        R"("known": true, "margin": "0", "author": "Олег", "pay": "0.00"}], )"
        R"("master_pay": "1197.57", "admin_work_pay": "165.00", "admin_parts_pay": "77.80", "parts_cost": "2437.25", )"
        R"("parts_no_cost": "0", "parts_margin": "1945.18", "admin_work_percent": "12.5", "admin_parts_percent": "4"})";
    EXPECT_EQ(stored_payroll(*o.db_id), expected);
    EXPECT_EQ(app::dumps(o.payroll), expected);  // the caller's object carries what was stored
    EXPECT_EQ(s.load_order(*o.db_id).administrator, U("Олег"));
}

TEST_F(PayStoreTest, CloseSaveReopenCloseKeepsOneFreshSnapshot) {
    Order o = service();
    s.save_order(o);
    ASSERT_TRUE(s.close_order(o, QStringLiteral("06.03.2026")).empty());
    const Json first = o.payroll;
    const std::string first_text = stored_payroll(*o.db_id);

    // Saves of the closed order keep the frozen snapshot and administrator.
    Order edited = o;
    // A made-up snapshot and another administrator are put on a copy of the closed order. Saving
    // it must keep both stored values, so pay cannot change through an ordinary save after
    // closing.
    edited.payroll = Json{{"version", 2}, {"master_pay", "1000000.00"}};
    edited.administrator = U("Анна");
    s.save_order(edited);
    EXPECT_EQ(stored_payroll(*o.db_id), first_text);
    EXPECT_EQ(s.load_order(*o.db_id).administrator, U("Олег"));

    s.reopen_order(o);
    // Reopening clears the snapshot in the caller's object as well as in the stored row; the two
    // must not drift apart.
    EXPECT_EQ(o.payroll, Json::object());
    EXPECT_EQ(stored_payroll(*o.db_id), "{}");

    // A refused close changes nothing: the order stays open, no stock leaves.
    s.db.execute("UPDATE masters SET active=0 WHERE name=?", {U("Иван")});
    // Empties the journal first, so that the later check for no rows speaks of the refused close
    // alone and not of the earlier close and reopen.
    s.db.execute("DELETE FROM audit");
    try {
        s.close_order(o, QStringLiteral("07.03.2026"));
        ADD_FAILURE() << "closed with an inactive mechanic";
    } catch (const app::ValueError& e) {
        EXPECT_EQ(e.message(), U("Работа «Замена масла»: выберите действующего мастера из настроек."));
    }
    EXPECT_EQ(o.status, "open");
    EXPECT_EQ(o.payroll, Json::object());
    EXPECT_EQ(s.load_order(*o.db_id).status, "open");
    EXPECT_EQ(stored_payroll(*o.db_id), "{}");
    // Zero here covers two things: reopening took back the outgoing movement of the first close,
    // and the refused close did not write a new one.
    EXPECT_EQ(out_movements(), 0);
    EXPECT_TRUE(journal_rows(s).empty());

    // Closed again, it is paid by the rules and prices of that moment.
    s.db.execute("UPDATE masters SET active=1, pay_value='50' WHERE name=?", {U("Иван")});
    // Both the price and the mechanic's rate change before the second close, so a snapshot reused
    // from the first close could not give the expected figures.
    o.works[0].price = D("2000");
    s.save_order(o);
    ASSERT_TRUE(s.close_order(o, QStringLiteral("07.03.2026")).empty());
    const std::string data = s.db.scalar("SELECT data FROM orders WHERE id=?", {o.db_id}).get<std::string>();
    size_t snapshots = 0;
    // Counts occurrences in the raw text, stepping one character past each hit. A second snapshot
    // left beside the new one would raise the count above one.
    for (auto at = data.find("\"version\""); at != std::string::npos; at = data.find("\"version\"", at + 1)) ++snapshots;
    EXPECT_EQ(snapshots, 1u);
    EXPECT_NE(o.payroll, first);
    EXPECT_EQ(s.load_order(*o.db_id).payroll, o.payroll);
    EXPECT_EQ(o.payroll.at("works").at(0).at("rate_text"), "50 % от работ");
    EXPECT_EQ(o.payroll.at("works").at(0).at("base"), "1878.05");  // 2000 × 7700 / 8200
    EXPECT_EQ(o.payroll.at("works").at(0).at("pay"), "939.03");  // 939.025, half up
    // One movement after two successful closes: the first was undone by reopening, and of the
    // three parts only the oil comes from stock.
    EXPECT_EQ(out_movements(), 1);
}

TEST_F(PayStoreTest, StockCostIsTheCardPriceAtClosingSpreadOverTheItemsLines) {
    // Received twice at different prices; the card holds the latest one.
    const long long coolant = add_item("Антифриз", "1.05", "10");
    app::Item card = *s.get_item(coolant);
    // Moves the card to 1.11 before the second receipt. With 10 units at each price, the oldest
    // receipt would give a cost of 1.05 and the average 1.08, so the expected 1.11 can only be the
    // card's price.
    card.purchase_price = D("1.11");
    s.save_item(card);
    s.add_movement(coolant, QStringLiteral("in"), Json("10"), Json("1.11"));
    const long long unused = add_item("Щётка", "99", "1");

    // The first two lines take 1 unit together, costing 1.11. Half of that is 0.555, rounded to
    // 0.56, and the second line gets the remaining 0.55. The unnamed line gets no cost even though
    // its card has a price, so its 30.00 is counted as sold without a known cost.
    Order o = order({}, {part("Антифриз", coolant, "0.5", "10"), part("Антифриз", coolant, "0.5", "10"),
                         part("", unused, "1", "30", "", nullptr, "")});
    o.date = QStringLiteral("05.03.2026");
    // Closes an order that has not been saved before, so the close itself has to store it.
    ASSERT_TRUE(s.close_order(o, QStringLiteral("05.03.2026")).empty());
    EXPECT_EQ(joined(o.payroll.at("parts"), {"source", "sale", "cost", "known", "margin"}),
              "stock|5.00|0.56|1|4.44; stock|5.00|0.55|1|4.45; stock|30.00|0|0|0");
    EXPECT_EQ(o.payroll.at("parts_cost"), "1.11");
    EXPECT_EQ(o.payroll.at("parts_no_cost"), "30.00");
    // The cost on the outgoing movement has to agree with the snapshot's parts cost, so that stock
    // records and pay rest on the same price.
    EXPECT_EQ(s.db.scalar("SELECT cost FROM movements WHERE type='out' AND item_id=?", {coolant}).get<std::string>(),
              "1.11");
}

}  // namespace
