/*
 * Feeds raw values of many kinds to D and compares the resulting Decimal with literal texts. The
 * same Decimal then goes through money, fmt_money and fmt_num, so a table row pins the whole path
 * from typed text to displayed text. Input that D cannot read, or whose size reaches 10^12, comes
 * out as zero instead of an exception. The later tests cover JSON values, the digits a zero
 * carries, and a number too long for money, which does throw.
 */
#include "app/core/errors.h"
#include "app/model/models.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using app::D;
using app::Decimal;

namespace {

// In the expected texts a middle dot stands for the no-break space between digit groups.
QString nbsp(const char* utf8) { return U(utf8).replace(QChar(u'·'), QChar(0x00A0)); }

// One input with its four expected texts. The call to D is wrapped in a function because the
// inputs differ in type (text, double, integer, nullopt, Decimal), and each lambda lets its own
// argument type pick the conversion.
struct MoneyCase {
    const char* label;
    std::function<Decimal()> d;  // D applied to the input
    const char* d_text;
    const char* money_text;
    const char* fmt_money_text;
    const char* fmt_num_text;
};

TEST(MoneyRules, TableOfInputs) {
    // For "1 234,56" the space is dropped and the comma read as the decimal point, giving 1234.56;
    // fmt_money groups it as 1·234,56 and fmt_num leaves it ungrouped. Halves round away from
    // zero: 0.005 becomes 0.01 and -0.005 becomes -0.01. The size limit applies to D's input, not
    // to the rounded amount, so 999999999999.995 passes and money lifts it to 1000000000000.00.
    // fmt_money drops a zero fraction (2.00 gives 2) but keeps both digits otherwise (1.5 gives
    // 1,50), and an amount that rounds to zero loses its minus sign.
    const std::vector<MoneyCase> cases = {
        {"none", [] { return D(std::nullopt); }, "0", "0.00", "0", "0"},
        {"empty", [] { return D(""); }, "0", "0.00", "0", "0"},
        {"only spaces", [] { return D("   "); }, "0", "0.00", "0", "0"},
        {"abc", [] { return D("abc"); }, "0", "0.00", "0", "0"},
        {"1,5", [] { return D("1,5"); }, "1.5", "1.50", "1,50", "1,5"},
        {"1 234,56", [] { return D("1 234,56"); }, "1234.56", "1234.56", "1·234,56", "1234,56"},
        {"1 234,56 nbsp", [] { return D(U("1\u00A0234,56")); }, "1234.56", "1234.56", "1·234,56", "1234,56"},
        {"1.234,56", [] { return D("1.234,56"); }, "0", "0.00", "0", "0"},
        {"1,234.56", [] { return D("1,234.56"); }, "0", "0.00", "0", "0"},
        {"narrow nbsp", [] { return D(U("1\u202F234")); }, "0", "0.00", "0", "0"},
        {" -12,345 ", [] { return D(" -12,345 "); }, "-12.345", "-12.35", "-12,35", "-12,345"},
        {"- 5", [] { return D("- 5"); }, "-5", "-5.00", "-5", "-5"},
        {"5 -", [] { return D("5 -"); }, "0", "0.00", "0", "0"},
        {"1e3", [] { return D("1e3"); }, "1E+3", "1000.00", "1·000", "1000"},
        {"1_000", [] { return D("1_000"); }, "1000", "1000.00", "1·000", "1000"},
        {"1,000", [] { return D("1,000"); }, "1.000", "1.00", "1", "1"},
        {"inf", [] { return D("inf"); }, "0", "0.00", "0", "0"},
        {"NaN", [] { return D("NaN"); }, "0", "0.00", "0", "0"},
        {"999999999999.99", [] { return D("999999999999.99"); }, "999999999999.99", "999999999999.99",
         "999·999·999·999,99", "999999999999,99"},
        {"1000000000000", [] { return D("1000000000000"); }, "0", "0.00", "0", "0"},
        {"-1e12", [] { return D("-1e12"); }, "0", "0.00", "0", "0"},
        {"float 0.1", [] { return D(0.1); }, "0.1", "0.10", "0,10", "0,1"},
        {"float 1e16", [] { return D(1e16); }, "0", "0.00", "0", "0"},
        {"int 3", [] { return D(3); }, "3", "3.00", "3", "3"},
        {"float 12345.5", [] { return D(12345.5); }, "12345.5", "12345.50", "12·345,50", "12345,5"},
        {"12345", [] { return D("12345"); }, "12345", "12345.00", "12·345", "12345"},
        {"-0", [] { return D("-0"); }, "-0", "-0.00", "0", "0"},
        {"-0.004", [] { return D("-0.004"); }, "-0.004", "-0.00", "0", "-0,004"},
        {"0.005", [] { return D("0.005"); }, "0.005", "0.01", "0,01", "0,005"},
        {"-0.005", [] { return D("-0.005"); }, "-0.005", "-0.01", "-0,01", "-0,005"},
        {"2.675", [] { return D("2.675"); }, "2.675", "2.68", "2,68", "2,675"},
        {"1e-7", [] { return D("1e-7"); }, "1E-7", "0.00", "0", "0,0000001"},
        {"1.10", [] { return D("1.10"); }, "1.10", "1.10", "1,10", "1,1"},
        {"2.00", [] { return D("2.00"); }, "2.00", "2.00", "2", "2"},
        {"1 234 567,891", [] { return D("1 234 567,891"); }, "1234567.891", "1234567.89", "1·234·567,89",
         "1234567,891"},
        {"999999999999.995", [] { return D("999999999999.995"); }, "999999999999.995", "1000000000000.00",
         "1·000·000·000·000", "999999999999,995"},
        {"decimal 0.3333", [] { return D(Decimal::from_text("0.3333")); }, "0.3333", "0.33", "0,33", "0,3333"},
        // Beyond the table: digits of other scripts, a second sign, a lone point, text with a tab.
        {"full-width digits", [] { return D(U("１２,５")); }, "12.5", "12.50", "12,50", "12,5"},
        {"Arabic-Indic digits", [] { return D(U("٣")); }, "3", "3.00", "3", "3"},
        {".5", [] { return D(".5"); }, "0.5", "0.50", "0,50", "0,5"},
        {"5.", [] { return D("5."); }, "5", "5.00", "5", "5"},
        {".", [] { return D("."); }, "0", "0.00", "0", "0"},
        {"tab inside", [] { return D("1\t000"); }, "0", "0.00", "0", "0"},
        {"+-5", [] { return D("+-5"); }, "0", "0.00", "0", "0"},
        {"-0.5", [] { return D("-0.5"); }, "-0.5", "-0.50", "-0,50", "-0,5"},
        {"float 2.0", [] { return D(2.0); }, "2.0", "2.00", "2", "2"},
        {"float nan", [] { return D(std::nan("")); }, "0", "0.00", "0", "0"},
        {"int 10^12", [] { return D(1'000'000'000'000LL); }, "0", "0.00", "0", "0"},
        {"200", [] { return D("200"); }, "200", "200.00", "200", "200"},
        {"1234.5", [] { return D("1234.5"); }, "1234.5", "1234.50", "1·234,50", "1234,5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Decimal d = c.d();
        EXPECT_EQ(d.str(), U(c.d_text));
        EXPECT_EQ(app::money(d).str(), U(c.money_text));
        // Group separators are no-break spaces, which look like plain spaces in a failure message,
        // hence the visible dot in the table. fmt_num below is compared without nbsp because it
        // puts nothing between the digits.
        EXPECT_EQ(app::fmt_money(d), nbsp(c.fmt_money_text));
        EXPECT_EQ(app::fmt_num(d), U(c.fmt_num_text));
    }
}

TEST(MoneyRules, JsonValuesReadByTheirKind) {
    using app::Json;
    EXPECT_EQ(D(Json(nullptr)).str(), "0");
    EXPECT_EQ(D(Json(true)).str(), "0");  // a yes/no value is junk, not 1
    EXPECT_EQ(D(Json(false)).str(), "0");
    EXPECT_EQ(D(Json(1500)).str(), "1500");
    // A JSON float keeps its fractional digit while the integer above does not, so the two kinds
    // stay distinguishable in the text although their values are equal.
    EXPECT_EQ(D(Json(1500.0)).str(), "1500.0");
    EXPECT_EQ(D(Json(0.1)).str(), "0.1");
    EXPECT_EQ(D(Json("1 500,50")).str(), "1500.50");
    EXPECT_EQ(D(Json::array({1})).str(), "0");
    EXPECT_EQ(D(Json::object()).str(), "0");
    // This is 2^64 - 1, which does not fit a signed 64-bit integer. Wrapped, it would turn into -1
    // and pass the size limit; read at its true size it is over the limit and gives 0.
    EXPECT_EQ(D(Json(18446744073709551615ULL)).str(), "0");
}

// Both values equal zero, so only the exponent or the text tells them apart: unreadable input
// gives a bare 0, whereas a typed "0.00" keeps its two decimal places.
TEST(MoneyRules, JunkZeroHasExponentZeroButTypedZeroKeepsItsDigits) {
    EXPECT_EQ(D("junk").exponent(), 0);
    EXPECT_EQ(D("0.00").str(), "0.00");
    EXPECT_EQ(app::KOP.str(), "0.01");
}

TEST(MoneyRules, MoneyOfTooManyDigitsFails) {
    // Built with from_text because D would turn a number of this size into 0. With two decimals it
    // needs 27 + 2 = 29 digits, and money throws instead of returning a shortened amount. fmt_num
    // does not round to hundredths, so it can still print all 27 digits.
    const Decimal huge = Decimal::from_text("1E+26");
    EXPECT_THROW(app::money(huge), app::InvalidOperation);
    EXPECT_THROW(app::fmt_money(huge), app::InvalidOperation);
    EXPECT_EQ(app::fmt_num(huge), "100000000000000000000000000");
}

}  // namespace
