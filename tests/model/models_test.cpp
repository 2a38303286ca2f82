/*
 * Checks work-order records, the sums derived from them, and their passage to JSON text and back.
 * Small helpers build lines and payments from decimal texts; two more turn stored text into an
 * Order and an Order into text, so the dictionary tests can compare exact strings, key order
 * included. Reading is tolerant of odd values, which either become a default or are kept for
 * writing back, but a broken structure raises DataError. The row id travels outside the dictionary
 * and has to be passed in separately. The tests build their own records and share just one
 * constant text, so they can run in any order.
 */
#include "app/core/errors.h"
#include "app/model/models.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using app::D;
using app::Decimal;
using app::Item;
using app::Json;
using app::Order;
using app::PartLine;
using app::Payment;
using app::WorkLine;

namespace {

// The row id is a separate argument because from_dict does not take it from the map; without it
// the order has no id.
Order read(const std::string& json_text, std::optional<long long> db_id = std::nullopt) {
    return Order::from_dict(app::loads(json_text), db_id);
}
// Keys come out in a fixed order and decimals as texts with their digits kept, so two results can
// be compared as plain strings.
std::string text(const Order& order) { return app::dumps(order.to_dict()); }

// Quantity, price and hours are passed as texts because a Decimal keeps the digits it was written
// with: "1500.00" and "1500" are equal in value but are written back differently.
WorkLine work(const char* qty, const char* price, const char* hours = "0") {
    WorkLine w;
    w.name = U("Работа");
    w.qty = D(qty);
    w.price = D(price);
    w.hours = D(hours);
    return w;
}
// An item_id of nullopt makes a line that is not tied to a stock item. Zero is a real id here, as
// HoursAndStockNeeds shows.
PartLine part(const char* name, std::optional<long long> item_id, const char* qty, const char* price = "0") {
    PartLine p;
    p.name = U(name);
    p.item_id = item_id;
    p.qty = D(qty);
    p.price = D(price);
    return p;
}
// The method stays at the record's default, "cash", unless the test sets another.
Payment payment(const char* amount) {
    Payment p;
    p.amount = D(amount);
    return p;
}

// The exact text of an untouched order, with no db_id in it. A field added to the dictionary form,
// or a changed default, has to be followed here, in the filled order below and in the list of
// field names.
const std::string kDefaultOrderText =
    R"({"number": 1, "date": "", "client": "", "phone": "", "car": "", "plate_vin": "", "mileage": "", )"
    R"("reason": "", "works": [], "parts": [], "hour_rate": "0", "discount": "0", "discount_percent": false, )"
    R"("warranty": "", "recommendations": "", "next_visit": "", "master": "", "status": "open", "closed": "", )"
    R"("stage": "", "payments": [], "rate_name": "", "created_by": "", "administrator": "", "payroll": {}, )"
    R"("fiscal_done": false, "skip_purchase_prompt": false, "declined_parts": {}})";

// ---------------------------------------------------------------- records and computed members

TEST(Records, DefaultsAreEmptyTextsNotNone) {
    const WorkLine w;
    EXPECT_EQ(w.qty.to_string(), "1");
    EXPECT_EQ(w.hours.to_string(), "0");
    EXPECT_EQ(w.price.to_string(), "0");
    EXPECT_EQ(w.total().to_string(), "0.00");
    // A null QString stands for a stored JSON null, which differs from an empty text. A default
    // that was null would make a new order unequal to one read from empty texts.
    EXPECT_FALSE(w.name.isNull());

    const PartLine p;
    EXPECT_EQ(p.qty.to_string(), "1");
    EXPECT_EQ(p.unit, U("шт"));
    EXPECT_FALSE(p.item_id.has_value());
    // An unset purchase price means that none is known, which is kept apart from a price of zero:
    // the first is written as null, the second as "0".
    EXPECT_FALSE(p.purchase_price.has_value());
    EXPECT_EQ(p.total().to_string(), "0.00");
    EXPECT_FALSE(p.author.isNull());

    const Payment pay;
    EXPECT_EQ(pay.method, U("cash"));
    EXPECT_EQ(pay.method_title(), U("Наличные"));

    const Item item;
    EXPECT_EQ(item.kind, U("part"));
    EXPECT_EQ(item.unit, U("шт"));
    EXPECT_FALSE(item.id.has_value());
    EXPECT_FALSE(item.barcodes.has_value());
    EXPECT_FALSE(item.bin_location.has_value());

    const Order o;
    EXPECT_EQ(o.number, 1);
    EXPECT_EQ(o.status, U("open"));
    EXPECT_FALSE(o.client.isNull());
    EXPECT_FALSE(o.db_id.has_value());
    EXPECT_TRUE(o.is_empty());
    EXPECT_FALSE(o.is_closed());
    // The stage code is empty by default, and an empty code shows the same title as an unknown
    // one.
    EXPECT_EQ(o.stage_title(), U("В работе"));
    // With no lines or payments the sums must come out as zero. The comparison is by value, so 0
    // and 0.00 both pass.
    for (const Decimal& m :
         {o.works_total(), o.parts_total(), o.subtotal(), o.discount_amount(), o.total(), o.paid(), o.debt()})
        EXPECT_EQ(m, Decimal(0));
}

TEST(Records, OrderFieldsAreListedInDeclarationOrder) {
    std::vector<std::string> names;
    // Apart from db_id, which is not written to the dictionary, this order is also the key order
    // in kDefaultOrderText. Moving a field therefore affects more than this list.
    app::for_each_field<Order>([&](const auto& field) { names.push_back(field.name); });
    // clang-format off
    const std::vector<std::string> expected = {
        "number", "date", "client", "phone", "car", "plate_vin", "mileage", "reason", "works", "parts",
        "hour_rate", "discount", "discount_percent", "warranty", "recommendations", "next_visit", "master",
        "status", "closed", "stage", "payments", "rate_name", "created_by", "administrator", "payroll",
        "fiscal_done", "db_id", "skip_purchase_prompt", "declined_parts",
    };
    // clang-format on
    EXPECT_EQ(names, expected);
}

TEST(Lines, TotalsAndRepricing) {
    EXPECT_EQ(work("1.5", "999.99").total().to_string(), "1499.99");  // 1499.985 half up

    struct Case {
        const char* hours;
        const char* qty;
        bool manual;
        const char* price_after;
    };
    // The new price is hours times rate, rounded to two places: 1.25 × 1500 = 1875.00 and 0.333 ×
    // 1500 = 499.50. Quantity stays out because total() multiplies by it later; including it here
    // would count it twice. A manual price is left as it was, down to its missing decimals.
    const std::vector<Case> cases = {
        {"1.25", "1", false, "1875.00"},
        {"0.333", "1", false, "499.50"},
        {"1.25", "3", false, "1875.00"},  // the price is per unit
        {"1.25", "1", true, "777"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hours) + " h x " + c.qty + (c.manual ? " manual" : ""));
        WorkLine w = work(c.qty, "777", c.hours);
        w.price_manual = c.manual;
        w.recalc_price(1500);
        EXPECT_EQ(w.price.to_string(), c.price_after);
    }
}

TEST(Lines, TitlesAndTexts) {
    struct QtyCase {
        const char* qty;
        QString unit;
        const char* expected;
    };
    // Trailing zeros go, the decimal point becomes a comma and the unit is trimmed, so "1.50" with
    // " кг " gives "1,5 кг". The unit "шт" is left out, but the match is case-sensitive, so "ШТ"
    // is shown. A blank or null unit leaves no trailing space.
    const std::vector<QtyCase> qty_cases = {
        {"2", U("шт"), "2"},   {"4.5", U("л"), "4,5 л"},      {"3", U("  "), "3"},
        {"3", QString(), "3"}, {"1.50", U(" кг "), "1,5 кг"}, {"2", U("ШТ"), "2 ШТ"},
    };
    for (const QtyCase& c : qty_cases) {
        PartLine p;
        p.qty = D(c.qty);
        p.unit = c.unit;
        EXPECT_EQ(p.qty_text(), U(c.expected)) << c.qty << " " << c.unit.toStdString();
    }

    Item item;
    for (const auto& [kind, title] : std::vector<std::pair<const char*, const char*>>{
             {"part", "Запчасть"}, {"consumable", "Расходник"}, {"", "Запчасть"}, {"Consumable", "Запчасть"}}) {
        // Titles depend on the exact code: "Consumable" with a capital letter is not recognised
        // and falls back to the title of a part.
        item.kind = U(kind);
        EXPECT_EQ(item.kind_title(), U(title)) << kind;
    }

    Payment pay;
    for (const auto& [method, title] : std::vector<std::pair<const char*, const char*>>{
             {"transfer", "Перевод / СБП"}, {"bank", "Безнал по счёту"}, {"crypto", "Не указан"}, {"", "Не указан"}}) {
        // An unknown or empty code gets its own title instead of passing for cash, although cash
        // is the default of a new payment.
        pay.method = U(method);
        EXPECT_EQ(pay.method_title(), U(title)) << method;
    }

    struct BrandCase {
        const char* article;
        const char* brand;
        const char* expected;
    };
    for (const BrandCase& c : std::vector<BrandCase>{
             {" 0986 ", " Bosch ", "0986 / Bosch"}, {"   ", "Bosch", "Bosch"}, {"0986", "", "0986"}, {"", " ", ""}}) {
        // Both halves are trimmed, and the slash appears just when both have something left: "   "
        // with "Bosch" gives "Bosch".
        item.article = U(c.article);
        item.brand = U(c.brand);
        EXPECT_EQ(item.article_brand(), U(c.expected)) << c.article << "|" << c.brand;
        // With both halves blank the result must still be an empty text, not a null one.
        EXPECT_FALSE(item.article_brand().isNull());
    }
}

// ---------------------------------------------------------------- order totals

TEST(OrderTotals, DiscountBounds) {
    struct Case {
        const char* label;
        std::vector<const char*> work_prices;
        bool percent;
        const char* discount;
        const char* amount;
        const char* total;
    };
    // A percentage is held between 0 and 100, so 150 takes the full 1000.00 and -5 takes nothing.
    // A fixed discount is capped at the subtotal but has no lower bound: 1000.00 − (−100.00) =
    // 1100.00. Rounding comes before subtraction: 50 % of 0.05 is 0.025, rounded to 0.03, which
    // leaves 0.02. A discount that is no number counts as zero.
    const std::vector<Case> cases = {
        {"percent above 100", {"1000.00"}, true, "150", "1000.00", "0.00"},
        {"negative percent", {"1000.00"}, true, "-5", "0.00", "1000.00"},
        {"10 % of 333.33", {"333.33"}, true, "10", "33.33", "300.00"},
        {"50 % of 0.05 half up", {"0.05"}, true, "50", "0.03", "0.02"},
        {"percent as junk", {"100"}, true, "abc", "0.00", "100.00"},
        {"fixed above subtotal", {"1000.00"}, false, "1500", "1000.00", "0.00"},
        {"negative fixed raises the total", {"1000.00"}, false, "-100", "-100.00", "1100.00"},
        {"fixed rounded first", {"10"}, false, "0.005", "0.01", "9.99"},
        {"no lines", {}, false, "100", "0.00", "0.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Order o;
        // A quantity of 1 makes the subtotal equal to the sum of the listed prices.
        for (const char* price : c.work_prices) o.works.push_back(work("1", price));
        o.discount_percent = c.percent;
        o.discount = D(c.discount);
        EXPECT_EQ(o.discount_amount().to_string(), c.amount);
        EXPECT_EQ(o.total().to_string(), c.total);
    }
}

TEST(OrderTotals, KopecksAreRoundedPerLineAndPayment) {
    Order o;
    // Rounding each line first gives 0.01 + 0.01 = 0.02, while rounding the plain sum of 0.010
    // would give 0.01. The printed lines therefore add up to the printed total. Payments follow
    // the same rule below.
    o.works = {work("1", "0.005"), work("1", "0.005")};
    EXPECT_EQ(o.works[0].total().to_string(), "0.01");
    EXPECT_EQ(o.works_total().to_string(), "0.02");
    o.payments = {payment("0.005"), payment("0.005")};
    EXPECT_EQ(o.paid().to_string(), "0.02");

    // Each of 100 lines of 3 × 0.333 = 0.999 rounds to 1.00 on its own.
    for (int i = 0; i < 100; ++i) o.parts.push_back(part("Шайба", std::nullopt, "3", "0.333"));
    EXPECT_EQ(o.parts_total().to_string(), "100.00");
    // The two work lines add 0.02 to the 100.00 of parts, and the 0.02 already paid brings the
    // debt back to 100.00. Without rounding per line the parts would come to 99.90.
    EXPECT_EQ(o.subtotal().to_string(), "100.02");
    EXPECT_EQ(o.debt().to_string(), "100.00");
}

TEST(OrderTotals, DebtIsNeverNegative) {
    Order o;
    o.works = {work("1", "1000.00")};
    o.payments = {payment("700"), payment("500")};
    EXPECT_EQ(o.paid().to_string(), "1200.00");
    EXPECT_EQ(o.debt(), Decimal(0));
    // The sign is checked as well because a negative zero equals 0 in value and would pass the
    // comparison above. Payments of 1200.00 against 1000.00 leave a debt of 0, not −200.00.
    EXPECT_FALSE(o.debt().is_negative());
    o.payments.pop_back();
    EXPECT_EQ(o.debt().to_string(), "300.00");
}

TEST(OrderTotals, HoursAndStockNeeds) {
    Order o;
    o.works = {work("2", "0", "1.5"), work("1", "0", "0.333")};
    // Hours are multiplied by quantity and not rounded to two places: 2 × 1.5 + 1 × 0.333 = 3.333.
    EXPECT_EQ(o.total_hours().to_string(), "3.333");

    // Lines with the same item id are added up: item 9 needs 1 + 1000 = 1001 and item 5 needs 1.5
    // + 2 = 3.5. The line with a blank name and the one without an id are skipped, so item 7 does
    // not appear. Id 0 counts like any other, so the id must be tested for presence and not for
    // being non-zero.
    o.parts = {part("Фильтр", 9, "1"),          part("Масло", 5, "1.5"), part("  ", 7, "4"),
               part("Свой", std::nullopt, "2"), part("Масло", 5, "2"),   part("Фильтр", 9, "1E+3"),
               part("Прокладка", 0, "1")};
    const app::StockNeeds needs = o.stock_needs();
    ASSERT_EQ(needs.size(), 3u);
    EXPECT_EQ(needs[0].first, 9);  // first-seen order, not sorted
    EXPECT_EQ(needs[0].second.to_string(), "1001");
    EXPECT_EQ(needs[1].first, 5);
    EXPECT_EQ(needs[1].second.to_string(), "3.5");
    EXPECT_EQ(needs[2].first, 0);
    EXPECT_EQ(needs[2].second.to_string(), "1");
}

TEST(OrderTotals, ApplyRateTakesAnyNumberText) {
    Order o;
    WorkLine manual = work("1", "999", "2");
    manual.price_manual = true;
    o.works = {work("1", "0", "2"), manual};
    // The space is read as a thousands separator, so the rate is 1500 and two hours cost 3000.00.
    // The line with a manual price keeps its 999.
    o.apply_rate(U("1 500"));
    EXPECT_EQ(o.hour_rate.to_string(), "1500");
    EXPECT_EQ(o.works[0].price.to_string(), "3000.00");
    EXPECT_EQ(o.works[1].price.to_string(), "999");
}

TEST(OrderState, EmptinessStageAndStatus) {
    struct Case {
        const char* label;
        std::function<void(Order&)> fill;
        bool empty;
    };
    // Emptiness looks at whether something was entered, not at whether it is useful: two blanks as
    // the client or a line without a name already count. Mileage, master, dates, warranty,
    // discount and even payments do not. A null client is treated like an empty one.
    const std::vector<Case> cases = {
        {"client of two blanks", [](Order& o) { o.client = U("  "); }, false},
        {"one unnamed work line", [](Order& o) { o.works.push_back(WorkLine{}); }, false},
        {"one unnamed part line", [](Order& o) { o.parts.push_back(PartLine{}); }, false},
        {"reason only", [](Order& o) { o.reason = U("стук"); }, false},
        {"mileage, master, next visit and payments",
         [](Order& o) {
             o.mileage = U("84 500");
             o.master = U("Петров");
             o.next_visit = U("01.06.2026");
             o.payments = {payment("1"), payment("2"), payment("3")};
         },
         true},
        {"date, warranty and discount",
         [](Order& o) {
             o.date = U("01.12.2026");
             o.warranty = U("6 месяцев");
             o.discount = D(5);
         },
         true},
        {"client none", [](Order& o) { o.client = QString(); }, true},
    };
    for (const Case& c : cases) {
        Order o;
        c.fill(o);
        EXPECT_EQ(o.is_empty(), c.empty) << c.label;
    }

    Order o;
    o.stage = U("ready");
    EXPECT_EQ(o.stage_title(), U("Готов, ждёт клиента"));
    // An unknown code falls back to the title of the empty stage instead of failing or showing the
    // raw code.
    o.stage = U("lost");
    EXPECT_EQ(o.stage_title(), U("В работе"));
    o.stage = U("");
    o.status = U("closed");
    EXPECT_TRUE(o.is_closed());
    EXPECT_EQ(o.stage_title(), U("В работе"));
    // The status is compared exactly, so a capital letter makes the order count as not closed.
    o.status = U("Closed");
    EXPECT_FALSE(o.is_closed());
}

// ---------------------------------------------------------------- dictionary form

TEST(OrderDict, DefaultOrderTextIsExact) {
    EXPECT_EQ(text(Order{}), kDefaultOrderText);
    // An empty map reads as a default order, with the row id given.
    const Order o = read("{}", 42);
    EXPECT_EQ(text(o), kDefaultOrderText);
    EXPECT_EQ(o.db_id, 42);
    // The id is set by name and the remaining members keep their defaults, so this fails if an
    // empty map reads as anything but a default order.
    EXPECT_EQ(o, Order{.db_id = 42});
}

TEST(OrderDict, FilledOrderTextIsExact) {
    Order o;
    o.number = 17;
    o.date = U("05.03.2026");
    o.client = U("Иванов \"Пётр\"");
    WorkLine w = work("2", "1500.00", "1.0");
    w.comment = U("с\tтабуляцией");
    w.price_manual = true;
    o.works = {w};
    PartLine p = part("Масло 5W-30", 12, "4.5", "820");
    p.unit = U("л");
    p.source = U("stock");
    p.purchase_price = D("610.50");
    o.parts = {p};
    Payment pay = payment("1000");
    pay.method = U("card");
    pay.date = U("05.03.2026");
    o.payments = {pay};
    o.discount = D("10");
    o.discount_percent = true;
    // The payroll and declined parts are held as JSON and written out unchanged, so the amounts in
    // them are plain texts here and not Decimals.
    o.payroll = Json::object({{"admin", "150.00"}});
    o.declined_parts = Json::object({{"12|Масло", "1.5"}});
    o.db_id = 99;
    // Quotes and tabs are escaped while Cyrillic letters are written as they are. Decimals appear
    // as texts with their own digits, such as "1.0" and "1500.00", but the item id is a number.
    // The row id 99 does not appear.
    EXPECT_EQ(text(o),
              R"({"number": 17, "date": "05.03.2026", "client": "Иванов \"Пётр\"", "phone": "", "car": "", )"
              R"("plate_vin": "", "mileage": "", "reason": "", "works": [{"name": "Работа", )"
              R"("comment": "с\tтабуляцией", "hours": "1.0", "qty": "2", "price": "1500.00", "price_manual": true, )"
              R"("master": ""}], "parts": [{"name": "Масло 5W-30", "article": "", "qty": "4.5", "price": "820", )"
              R"("item_id": 12, "unit": "л", "source": "stock", "purchase_price": "610.50", "author": ""}], )"
              R"("hour_rate": "0", "discount": "10", "discount_percent": true, "warranty": "", "recommendations": "", )"
              R"("next_visit": "", "master": "", "status": "open", "closed": "", "stage": "", "payments": [{)"
              R"("date": "05.03.2026", "amount": "1000", "method": "card", "by": "", "receipt": "", "fiscal": ""}], )"
              R"("rate_name": "", "created_by": "", "administrator": "", "payroll": {"admin": "150.00"}, )"
              R"("fiscal_done": false, "skip_purchase_prompt": false, "declined_parts": {"12|Масло": "1.5"}})");

    // The row id has to be passed in again because the text does not hold it.
    const Order back = read(text(o), 99);
    EXPECT_EQ(back, o);
    // The text is compared as well as the value because equality treats 0 and 0.00 as the same,
    // and the digits must survive too.
    EXPECT_EQ(text(back), text(o));
}

// What a stored value reads as, shown as the value written back at that place.
TEST(OrderDict, TolerantReadings) {
    // For the order number, empty values such as 0, "", null and [] read as 1. Text may have
    // blanks around it and underscores between digits, and a fraction is cut towards zero, so
    // -12.9 gives -12. An unknown status is kept as stored, while an unknown stage is replaced by
    // the empty one.
    struct Case {
        const char* stored;   // the stored map
        const char* pointer;  // where to look in the form written back
        const char* written;  // JSON of the value found there
    };
    // Decimals that cannot be read or are out of range become 0, and so do true and null. A
    // missing key differs from an empty value: a work line without "qty" gets 1, but "qty": ""
    // gives 0. Flags go by whether the value is empty, so the text "false" reads as true. A
    // payment with a missing or unknown method becomes "other", although a payment created in
    // memory starts as cash.
    const std::vector<Case> cases = {
        {R"({"number": 0})", "/number", "1"},
        {R"({"number": ""})", "/number", "1"},
        {R"({"number": null})", "/number", "1"},
        {R"({"number": []})", "/number", "1"},
        {R"({"number": "12"})", "/number", "12"},
        {R"({"number": " -12 "})", "/number", "-12"},
        {R"({"number": "1_000"})", "/number", "1000"},
        {R"({"number": 12.9})", "/number", "12"},
        {R"({"number": -12.9})", "/number", "-12"},
        {R"({"number": true})", "/number", "1"},
        {R"({"status": ""})", "/status", R"("open")"},
        {R"({"status": null})", "/status", R"("open")"},
        {R"({"status": "closed"})", "/status", R"("closed")"},
        {R"({"status": "archived"})", "/status", R"("archived")"},
        {R"({"status": 5})", "/status", "5"},
        {R"({"stage": "ready"})", "/stage", R"("ready")"},
        {R"({"stage": "Ready"})", "/stage", R"("")"},
        {R"({"stage": 3})", "/stage", R"("")"},
        {R"({"stage": null})", "/stage", R"("")"},
        {R"({"hour_rate": "1 500,50"})", "/hour_rate", R"("1500.50")"},
        {R"({"hour_rate": 1500})", "/hour_rate", R"("1500")"},
        {R"({"hour_rate": 0.1})", "/hour_rate", R"("0.1")"},
        {R"({"hour_rate": 1500.0})", "/hour_rate", R"("1500.0")"},
        {R"({"hour_rate": "abc"})", "/hour_rate", R"("0")"},
        {R"({"hour_rate": true})", "/hour_rate", R"("0")"},
        {R"({"hour_rate": null})", "/hour_rate", R"("0")"},
        {R"({"discount": [1]})", "/discount", R"("0")"},
        {R"({"discount": "1E+15"})", "/discount", R"("0")"},
        {R"({"discount_percent": "false"})", "/discount_percent", "true"},
        {R"({"discount_percent": "0"})", "/discount_percent", "true"},
        {R"({"discount_percent": 0})", "/discount_percent", "false"},
        {R"({"fiscal_done": {}})", "/fiscal_done", "false"},
        {R"({"payroll": null})", "/payroll", "{}"},
        {R"({"payroll": 0})", "/payroll", "{}"},
        {R"({"payroll": []})", "/payroll", "{}"},
        {R"({"payroll": {"b": "1.50", "a": 2}})", "/payroll", R"({"b": "1.50", "a": 2})"},
        {R"({"declined_parts": [1]})", "/declined_parts", "[1]"},
        {R"({"works": ""})", "/works", "[]"},
        {R"({"parts": {}})", "/parts", "[]"},
        {R"({"works": [{}]})", "/works/0",
         R"({"name": "", "comment": "", "hours": "0", "qty": "1", "price": "0", "price_manual": false, "master": ""})"},
        {R"({"works": [{"qty": ""}]})", "/works/0/qty", R"("0")"},
        {R"({"works": [{"qty": null}]})", "/works/0/qty", R"("0")"},
        {R"({"works": [{"hours": "1,5"}]})", "/works/0/hours", R"("1.5")"},
        {R"({"works": [{"price_manual": "false"}]})", "/works/0/price_manual", "true"},
        {R"({"parts": [{"name": "x", "unit": ""}]})", "/parts/0",
         R"({"name": "x", "article": "", "qty": "1", "price": "0", "item_id": null, "unit": "шт", "source": "", )"
         R"("purchase_price": null, "author": ""})"},
        {R"({"parts": [{"unit": null}]})", "/parts/0/unit", R"("шт")"},
        {R"({"parts": [{"unit": 0}]})", "/parts/0/unit", R"("шт")"},
        {R"({"parts": [{"unit": "л"}]})", "/parts/0/unit", R"("л")"},
        {R"({"parts": [{"purchase_price": ""}]})", "/parts/0/purchase_price", R"("0")"},
        {R"({"parts": [{"purchase_price": null}]})", "/parts/0/purchase_price", "null"},
        {R"({"parts": [{"purchase_price": 610.5}]})", "/parts/0/purchase_price", R"("610.5")"},
        {R"({"parts": [{"item_id": 5}]})", "/parts/0/item_id", "5"},
        {R"({"payments": [{"amount": "100"}]})", "/payments/0",
         R"({"date": "", "amount": "100", "method": "other", "by": "", "receipt": "", "fiscal": ""})"},
        {R"({"payments": [{"method": "card"}]})", "/payments/0/method", R"("card")"},
        {R"({"payments": [{"method": "CARD"}]})", "/payments/0/method", R"("other")"},
        {R"({"payments": [{"method": 1}]})", "/payments/0/method", R"("other")"},
        {R"({"payments": [{"method": null}]})", "/payments/0/method", R"("other")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Checking the value after a full read and write covers both directions at once, so a
        // reading that is right in memory but written differently also fails.
        const Json written = read(c.stored).to_dict();
        EXPECT_EQ(app::dumps(written.at(Json::json_pointer(c.pointer))), c.written);
    }
}

// A "db_id" key in the stored map has no effect: with 9 as the argument the id is 9, and without
// an argument there is none. It is not written back either.
TEST(OrderDict, RowIdComesOnlyFromTheArgument) {
    EXPECT_FALSE(read(R"({"db_id": 5})").db_id.has_value());
    EXPECT_EQ(read(R"({"db_id": 5})", 9).db_id, 9);
    EXPECT_FALSE(read(R"({"db_id": 5})", 9).to_dict().contains("db_id"));
}

TEST(OrderDict, MalformedStructureFails) {
    // Tolerance ends where a list, a line or a code has the wrong structure. An empty text or map
    // passes as an empty list in TolerantReadings, but null, 5 or "x" does not. A number text must
    // be whole, so "12.0" fails although the number 12.9 is accepted, and 9223372036854775808 is
    // one more than a 64-bit signed integer can hold. A stage or method that is a list or map
    // fails even when it is empty.
    const std::vector<const char*> cases = {
        R"({"works": null})",
        R"({"works": 5})",
        R"({"parts": true})",
        R"({"payments": "x"})",
        R"({"works": {"a": {}}})",
        R"({"works": [1]})",
        R"({"parts": [{}, []]})",
        R"({"payments": [null]})",
        R"({"number": "12a"})",
        R"({"number": "12.0"})",
        R"({"number": [1]})",
        R"({"number": {"a": 1}})",
        R"({"number": 1e300})",
        R"({"number": 9223372036854775808})",
        R"({"stage": []})",
        R"({"stage": {"a": 1}})",
        R"({"payments": [{"method": []}]})",
        R"({"payments": [{"method": {"cash": 1}}]})",
        R"([])",
        R"("order")",
    };
    for (const char* stored : cases) EXPECT_THROW(read(stored), app::DataError) << stored;

    try {
        read(R"({"parts": [{}, {"qty": 1}], "payments": [{}, {"method": ["cash"]}]})");
        FAIL() << "no error";
    } catch (const app::DataError& e) {
        // The message names the place with an index counted from zero, so payments[1] is the
        // second payment. The parts before it are valid, including a quantity given as a number.
        EXPECT_STREQ(e.what(), "work order data: payments[1].method: a list where a code was expected");
    }
}

// Stored values of unexpected kinds are written back as they were read.
TEST(OrderDict, UnchangedValuesAreWrittenBackIdentically) {
    // Each odd value sits under a known key and must come back in its own JSON kind, so the record
    // has to remember more than the text it shows. The string is written exactly as dumps formats
    // it, spaces and number forms included, because it is compared whole.
    const std::string stored =
        R"({"number": 3, "date": "", "client": null, "phone": 79001234567, "car": 1.5, "plate_vin": true, )"
        R"("mileage": {"km": 84500}, "reason": [1, "стук"], "works": [{"name": null, "comment": 0, "hours": "0", )"
        R"("qty": "1", "price": "0", "price_manual": false, "master": false}], "parts": [{"name": 12, "article": [], )"
        R"("qty": "1", "price": "0", "item_id": 5.0, "unit": 7, "source": null, "purchase_price": null, )"
        R"("author": 1e+16}, {"name": "a", "article": "", "qty": "1", "price": "0", "item_id": "5", "unit": "шт", )"
        R"("source": "", "purchase_price": null, "author": ""}], "hour_rate": "0", "discount": "0", )"
        R"("discount_percent": false, "warranty": "", "recommendations": "", "next_visit": "", "master": "", )"
        R"("status": ["closed"], "closed": "", "stage": "", "payments": [{"date": 20260305, "amount": "0", )"
        R"("method": "cash", "by": null, "receipt": {}, "fiscal": ""}], "rate_name": "", "created_by": "", )"
        R"("administrator": "", "payroll": [1, 2], "fiscal_done": false, "skip_purchase_prompt": false, )"
        R"("declined_parts": "x"})";
    const Order o = read(stored);
    EXPECT_EQ(text(o), stored);

    EXPECT_TRUE(o.client.isNull());
    // In memory the field is a text that code can show or search, while the number itself is kept
    // for writing back.
    EXPECT_EQ(o.phone, U("79001234567"));
    EXPECT_EQ(o.car, U("1.5"));
    // A list becomes its JSON text, so it does not equal "closed" and the order counts as open.
    EXPECT_EQ(o.status, U("[\"closed\"]"));
    EXPECT_FALSE(o.is_closed());
    EXPECT_EQ(o.parts[0].item_id, 5);  // a whole float names the item
    // The text "5" does not name an item, so this line adds nothing to the stock needs, but the
    // text is still written back.
    EXPECT_FALSE(o.parts[1].item_id.has_value());
    ASSERT_EQ(o.stock_needs().size(), 1u);
    EXPECT_EQ(o.stock_needs()[0].first, 5);
    // The stored unit 7 reads as the text "7" and is shown after the quantity 1.
    EXPECT_EQ(o.parts[0].qty_text(), U("1 7"));

    // Once the program changes a field, the new value is written.
    Order changed = o;
    changed.phone = U("+7 900 123-45-67");
    // Going from null to an empty text counts as a change, so "" is written and not the remembered
    // null.
    changed.client = U("");
    changed.status = U("closed");
    changed.parts[0].item_id = 6;
    changed.parts[1].item_id = 7;
    const Json d = changed.to_dict();
    EXPECT_EQ(d["client"], "");
    EXPECT_EQ(d["phone"], "+7 900 123-45-67");
    EXPECT_EQ(d["status"], "closed");
    // A field that was not touched keeps its stored number even though others in the same order
    // changed.
    EXPECT_EQ(d["car"], 1.5);
    EXPECT_EQ(d["parts"][0]["item_id"], 6);
    // Setting an id replaces the remembered value, here the text "5", with a plain number.
    EXPECT_EQ(d["parts"][1]["item_id"], 7);
    EXPECT_NE(changed, o);
}

TEST(OrderDict, UnknownKeysAreDropped) {
    // Keys are matched by exact case, so "Number" does not override "number". Unknown keys inside
    // a work line are dropped as well, unlike odd values under known keys, which survive.
    const Order o = read(R"({"extra": 1, "number": 4, "works": [{"name": "a", "old_key": 2}], "Number": 9})");
    const Json d = o.to_dict();
    EXPECT_FALSE(d.contains("extra"));
    EXPECT_FALSE(d.contains("Number"));
    EXPECT_FALSE(d["works"][0].contains("old_key"));
    EXPECT_EQ(d["number"], 4);
}

TEST(OrderDict, DecimalTextsKeepTheirExponent) {
    const Order o = read(R"({"hour_rate": "1500.00", "discount": "-0.00", "works": [{"price": "1E+3", "qty": "1.50"}],)"
                         R"( "parts": [{"purchase_price": "0.000001", "price": "1000000000000"}]})");
    EXPECT_EQ(o.hour_rate.to_string(), "1500.00");
    EXPECT_EQ(o.discount.to_string(), "-0.00");
    // The sign of a negative zero is part of what is kept, although its value equals 0.
    EXPECT_TRUE(o.discount.is_negative());
    EXPECT_EQ(o.works[0].price.to_string(), "1E+3");
    EXPECT_EQ(o.works[0].qty.to_string(), "1.50");
    EXPECT_EQ(o.parts[0].purchase_price->to_string(), "0.000001");
    EXPECT_EQ(o.parts[0].price.to_string(), "0");  // 10^12 is beyond the range of stored numbers

    const Order back = read(text(o));
    // A second read and write must change nothing, even for the price that was replaced by 0 on
    // the first read.
    EXPECT_EQ(text(back), text(o));
    EXPECT_EQ(back.works[0].price.to_string(), "1E+3");

    // A price of 10^12 set in memory is written as it is and reads back as 0.
    Order big;
    big.works = {work("1", "0")};
    big.works[0].price = Decimal(1000000) * Decimal(1000000);
    EXPECT_EQ(big.to_dict()["works"][0]["price"], "1000000000000");
    EXPECT_EQ(read(text(big)).works[0].price.to_string(), "0");
}

TEST(OrderDict, EqualityComparesValues) {
    Order a;
    Order b;
    // Changes just the number of decimals, which makes a different text but the same value.
    b.hour_rate = D("0.00");
    EXPECT_EQ(a, b);  // 0 equals 0.00
    b.client = QString();
    EXPECT_NE(a, b);  // none is not the empty text
    // Puts the client back to the default so that the next comparison depends on the payroll
    // alone.
    b.client = U("");
    b.payroll = Json::object({{"x", 1}, {"y", 2}});
    a.payroll = Json::object({{"y", 2}, {"x", 1}});
    EXPECT_EQ(a, b);  // maps regardless of key order
    // Both read as the client text "5", but the stored kinds differ, and so would the text written
    // back.
    EXPECT_NE(read(R"({"client": 5})"), read(R"({"client": "5"})"));
}

TEST(ItemDict, PlainFieldsAndNone) {
    Item item;
    // Unlike the text fields, barcodes and bin_location may be absent, and are then written as
    // null.
    EXPECT_EQ(app::dumps(item.to_dict()),
              R"({"id": null, "kind": "part", "name": "", "article": "", "brand": "", "unit": "шт", )"
              R"("purchase_price": "0", "sale_price": "0", "min_qty": "0", "note": "", "archived": false, )"
              R"("barcodes": null, "bin_location": null})");
    item.id = 3;
    // Set but empty, which must stay apart from not set through the round trip; the checks below
    // look for both the value and a non-null text.
    item.barcodes = U("");
    item.bin_location = U("A-1");
    item.min_qty = D("2.50");
    const Item back = Item::from_dict(item.to_dict());
    EXPECT_EQ(back, item);
    ASSERT_TRUE(back.barcodes.has_value());
    EXPECT_FALSE(back.barcodes->isNull());
    EXPECT_EQ(back.min_qty.to_string(), "2.50");
    // A missing key reads as not set, the same as a stored null.
    EXPECT_FALSE(Item::from_dict(Json::object()).bin_location.has_value());
}

}  // namespace
