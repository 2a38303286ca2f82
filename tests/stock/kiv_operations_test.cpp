/*
 * Checks the exact integer forms of stock amounts and the lots that remain after a series of
 * movements. JSON quantities and prices become thousandths and kopecks or are refused, decimals
 * are rounded without refusal, and operation ids are brought to one spelling. The second half
 * builds movement lists from short tables, runs them through app::remaining_lots and compares
 * which receipts are left, with how much, and whether their other columns came through unchanged.
 */
#include "app/stock/kiv_operations.h"

#include "app/core/errors.h"
#include "app/store/storage.h"

#include <gtest/gtest.h>
#include <limits>

using app::Json;

namespace {

TEST(ValidatedNumbersTest, UnitsAndCentsAcceptExactPositiveValues) {
    const std::vector<std::tuple<Json, long long>> units = {
        {Json("0.001"), 1},     {Json("999999"), 999999000}, {Json(" 2 "), 2000}, {Json("1e3"), 1000000},
        {Json("1.2500"), 1250}, {Json(1.5), 1500},           {Json(7), 7000},     {Json("+3"), 3000},
    };
    for (const auto& [value, expected] : units) EXPECT_EQ(app::units(value), expected) << value.dump();
    const std::vector<std::tuple<Json, long long>> cents = {
        {Json("12.30"), 1230}, {Json("99999999"), 9999999900LL}, {Json(0.1), 10}, {Json("1E-2"), 1}};
    for (const auto& [value, expected] : cents) EXPECT_EQ(app::cents(value), expected) << value.dump();
}

TEST(ValidatedNumbersTest, RefusedWithTheFieldsOwnText) {
    // 0.0005 is finer than a thousandth, and 999999.001 is just over the limit of 999999. JSON
    // true is refused, not read as 1.
    const std::vector<Json> bad_units = {Json("1,5"), Json("0.0005"), Json("0"), Json("-0"), Json("-1"),
                                         Json("999999.001"), Json("1000000"), Json("NaN"), Json("Infinity"),
                                         Json(""), Json("abc"), Json(nullptr), Json(true), Json::array()};
    for (const Json& v : bad_units) {
        try {
            app::units(v);
            // Reached only if units did not throw; without it a wrongly accepted value would pass
            // unnoticed.
            ADD_FAILURE() << "accepted " << v.dump();
        } catch (const app::ValueError& e) {
            EXPECT_EQ(e.message(), "Проверьте поле «Количество».") << v.dump();
        }
    }
    for (const Json& v : {Json("12.305"), Json("-5"), Json("NaN"), Json("Infinity"), Json("100000000")}) {
        try {
            app::cents(v);
            ADD_FAILURE() << "accepted " << v.dump();
        } catch (const app::ValueError& e) {
            EXPECT_EQ(e.message(), "Проверьте поле «Цена».") << v.dump();
        }
    }
}

// Halves go away from zero: 2.0005 is 2000.5 thousandths and gives 2001, where rounding to even
// would give 2000; -0.0005 gives -1. Through app::D a comma works as the decimal point and
// unreadable text ends as 0.
TEST(ValidatedNumbersTest, MilliAndStockQuantityNeverRefuse) {
    EXPECT_EQ(app::_milli(app::D("1,5")), 1500);
    EXPECT_EQ(app::_milli(app::D("0.0015")), 2);
    EXPECT_EQ(app::_milli(app::D("-0.0015")), -2);
    EXPECT_EQ(app::_milli(app::D("-0.0005")), -1);
    EXPECT_EQ(app::_milli(app::D("2.0005")), 2001);
    EXPECT_EQ(app::_milli(app::D("junk")), 0);
    EXPECT_EQ(app::stock_quantity(app::D("2.50")).str(), "2.5");
    EXPECT_EQ(app::stock_quantity(app::D("1.23456")).str(), "1.235");
    EXPECT_EQ(app::stock_quantity(app::D("2")).str(), "2");
    EXPECT_EQ(app::stock_quantity(app::D("0.001")).str(), "0.001");
}

TEST(OperationIdTest, EveryUuidSpellingHasOneNormalForm) {
    const QString normal = "0123456789abcdef0123456789abcdef";
    for (const char* spelling : {"0123456789ABCDEF0123456789ABCDEF", "{01234567-89ab-cdef-0123-456789abcdef}",
                                 "urn:uuid:01234567-89AB-CDEF-0123-456789ABCDEF", "0123456789abcdef0123456789abcdef"})
        EXPECT_EQ(app::operation_id(Json(spelling)), normal) << spelling;
    for (const Json& bad : {Json(std::string(31, 'a')), Json(std::string(33, 'a')),
                            Json("0123456789abcdeg0123456789abcdef"), Json(nullptr), Json(5)}) {
        EXPECT_THROW(app::operation_id(bad), app::ValueError) << bad.dump();
    }
    // The loop above has already shown that this input throws; here only the message is pinned.
    try {
        app::operation_id(Json(std::string(31, 'a')));
    } catch (const app::ValueError& e) {
        EXPECT_EQ(e.message(), "badly formed hexadecimal UUID string");
    }
    // A new id is already in normal form, so normalising returns it unchanged.
    const QString fresh = app::new_operation_id();
    EXPECT_EQ(app::operation_id(Json(fresh.toStdString())), fresh);
    EXPECT_NE(app::new_operation_id(), fresh);
}

TEST(InspectionVocabularyTest, TenZonesFourConditions) {
    EXPECT_EQ(app::ZONES.size(), 10);
    EXPECT_EQ(app::ZONES.front(), "Передняя часть");
    EXPECT_EQ(app::ZONES.back(), "Другое");
    EXPECT_EQ(app::CONDITIONS, (QStringList{"Без замечаний", "Повреждение", "Требует проверки", "Отсутствует"}));
}

}  // namespace

namespace {

// A movement of the FIFO tests: type, signed thousandths and purchase line.
struct Move {
    const char* type;
    long long qty;
    const char* line = "";
};

// Ids run from 1 in list order, so a movement sits at index id - 1, which the test below relies
// on. Price, cost, bin and document derive from the id, so a value taken from another movement
// shows up.
std::vector<app::Lot> movements_of(const std::vector<Move>& moves) {
    std::vector<app::Lot> out;
    long long id = 0;
    for (const Move& m : moves) {
        app::Lot lot;
        lot.id = ++id;
        lot.date = QStringLiteral("2026-03-%1 10:00").arg(id, 2, 10, QLatin1Char('0'));
        lot.doc = QStringLiteral("ТН-%1").arg(id);
        lot.type = QString::fromLatin1(m.type);
        lot.qty_milli = m.qty;
        lot.price = QString::number(id * 10);
        lot.cost = QString::number(id * 7);
        lot.stock_bin = QStringLiteral("A-%1").arg(id);
        lot.purchase_line = QString::fromLatin1(m.line);
        out.push_back(lot);
    }
    return out;
}

TEST(RemainingLotsTest, LayersLeftAfterIssuesReturnsAndShortfalls) {
    struct Case {
        const char* what;
        std::vector<Move> moves;
        std::vector<std::pair<long long, long long>> layers;  // movement id → thousandths left
    };
    // Where 7000 are issued first, receipt 2 covers 5000, receipt 3 the other 2000 and keeps 2000,
    // and receipt 4 stays whole. A return whose layer is gone adds to the shortfall but spares
    // other layers: receipt 2 keeps its 5000, and a later receipt of 4000 keeps 2000. In the last
    // case the shortfall is 2^64, beyond a signed 64-bit number, and the receipts cannot cover it.
    const std::vector<Case> cases = {
        {"oldest receipt goes first", {{"in", 5000}, {"in", 3000}, {"out", -6000}}, {{2, 2000}}},
        {"an issue before any receipt waits for it", {{"writeoff", -2000}, {"in", 5000}}, {{2, 3000}}},
        {"a receipt used up by the shortfall forms no layer", {{"out", -2000}, {"in", 2000}}, {}},
        {"the shortfall reduces the next receipts oldest first",
         {{"out", -7000}, {"in", 5000}, {"initial", 4000}, {"in", 1000}},
         {{3, 2000}, {4, 1000}}},
        {"more out than in leaves nothing", {{"in", 1000}, {"out", -3000}, {"inventory", -1}}, {}},
        {"a return takes its own line's layer only",
         {{"in", 5000}, {"in", 4000, "L"}, {"supplier_return", -3000, "L"}},
         {{1, 5000}, {2, 1000}}},
        {"a return whose layer was issued becomes shortfall",
         {{"in", 5000, "L"}, {"in", 5000}, {"out", -5000}, {"supplier_return", -2000, "L"}},
         {{2, 5000}}},
        {"... which the next receipt makes good",
         {{"in", 5000, "L"}, {"in", 5000}, {"out", -5000}, {"supplier_return", -2000, "L"}, {"in", 4000}},
         {{2, 5000}, {5, 2000}}},
        {"a layer emptied by its return is skipped by later issues",
         {{"in", 2000, "L"}, {"in", 3000}, {"supplier_return", -2000, "L"}, {"out", -1000}},
         {{2, 2000}}},
        {"a layer emptied by issues is skipped by the return of its line",
         {{"in", 2000, "L"}, {"in", 3000, "L"}, {"out", -2000}, {"supplier_return", -1000, "L"}},
         {{2, 2000}}},
        {"a return of another line takes nothing here",
         {{"in", 2000, "L"}, {"supplier_return", -1000, "M"}, {"in", 1000}},
         {{1, 2000}}},
        {"a return without a line takes from no layer", {{"in", 5000}, {"supplier_return", -3000}, {"in", 4000}},
         {{1, 5000}, {3, 1000}}},
        {"any positive movement is a receipt; zero changes nothing",
         {{"writeoff", 1500}, {"inventory", 0}, {"out", 0}, {"inventory", 250}},
         {{1, 1500}, {4, 250}}},
        {"goods sold and returned by a reopened order come back as a new layer",
         {{"in", 3000}, {"out", -3000}, {"initial", 3000}},
         {{3, 3000}}},
        {"no movements", {}, {}},
        {"quantities at the ends of the range",
         {{"out", std::numeric_limits<long long>::min()}, {"out", std::numeric_limits<long long>::min()},
          {"in", std::numeric_limits<long long>::max()}, {"in", 5}},
         {}},
    };
    for (const Case& c : cases) {
        const auto moves = movements_of(c.moves);
        const auto layers = app::remaining_lots(moves);
        std::vector<std::pair<long long, long long>> got;
        // The pairs are compared in the order returned, so layers in a wrong order fail too.
        for (const auto& l : layers) got.emplace_back(l.id, l.qty_milli);
        EXPECT_EQ(got, c.layers) << c.what;
        for (const auto& l : layers) {  // every column but the quantity is the receipt's own
            app::Lot receipt = moves[l.id - 1];
            receipt.qty_milli = l.qty_milli;
            EXPECT_EQ(l, receipt) << c.what;
        }
    }
}

}  // namespace
