/*
 * Checks how quantities, prices and operation ids are read from JSON values. Quantities become
 * whole thousandths and prices whole hundredths; these two readers throw ValueError for input they
 * can't hold exactly, while the milli and stock helpers round instead. Ids in several spellings
 * must come down to one form, and the inspection lists must keep their expected entries.
 */
#include "app/kiv_operations.h"

#include "app/core/errors.h"
#include "app/storage.h"

#include <gtest/gtest.h>
#include <limits>

using app::Json;

namespace {

TEST(ValidatedNumbersTest, UnitsAndCentsAcceptExactPositiveValues) {
    // The result is the value times 1000, so "1.2500" gives 1250. Outer blanks, a plus sign and an
    // exponent are accepted in text, and JSON numbers work as well.
    const std::vector<std::tuple<Json, long long>> units = {
        {Json("0.001"), 1},     {Json("999999"), 999999000}, {Json(" 2 "), 2000}, {Json("1e3"), 1000000},
        {Json("1.2500"), 1250}, {Json(1.5), 1500},           {Json(7), 7000},     {Json("+3"), 3000},
    };
    for (const auto& [value, expected] : units) EXPECT_EQ(app::units(value), expected) << value.dump();
    // The result is the value times 100. Json(0.1) must give exactly 10 although 0.1 has no exact
    // binary form.
    const std::vector<std::tuple<Json, long long>> cents = {
        {Json("12.30"), 1230}, {Json("99999999"), 9999999900LL}, {Json(0.1), 10}, {Json("1E-2"), 1}};
    for (const auto& [value, expected] : cents) EXPECT_EQ(app::cents(value), expected) << value.dump();
}

TEST(ValidatedNumbersTest, RefusedWithTheFieldsOwnText) {
    // "0.0005" is half a thousandth and is refused, not rounded; "999999.001" lies one step above
    // the largest accepted quantity.
    const std::vector<Json> bad_units = {Json("1,5"), Json("0.0005"), Json("0"), Json("-0"), Json("-1"),
                                         Json("999999.001"), Json("1000000"), Json("NaN"), Json("Infinity"),
                                         Json(""), Json("abc"), Json(nullptr), Json(true), Json::array()};
    for (const Json& v : bad_units) {
        try {
            app::units(v);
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

TEST(ValidatedNumbersTest, MilliAndStockQuantityNeverRefuse) {
    EXPECT_EQ(app::_milli(app::D("1,5")), 1500);
    EXPECT_EQ(app::_milli(app::D("0.0015")), 2);
    EXPECT_EQ(app::_milli(app::D("-0.0015")), -2);
    // Halves go away from zero: -0.5 thousandths gives -1 and, below, 2000.5 gives 2001, where
    // rounding to even would give 0 and 2000.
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
    // The loop above already requires this input to throw, so only the message is checked here.
    try {
        app::operation_id(Json(std::string(31, 'a')));
    } catch (const app::ValueError& e) {
        EXPECT_EQ(e.message(), "badly formed hexadecimal UUID string");
    }
    const QString fresh = app::new_operation_id();
    // A new id is already in normal form: reading it back changes nothing.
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
