/*
 * Checks the decimal type against a file of reference results and against tables of hand-picked
 * edge cases. For the file, a line is split on tabs into an operation, its arguments and the
 * expected result, then a dispatcher runs the operation and returns text, so trailing zeros and
 * exponents are compared along with the value. The dispatcher turns InvalidOperation into an
 * exclamation mark, which lets expected failures stand in the file like other results. Conversions
 * to double take a separate branch and are compared as numbers. The tests share no mutable state
 * and do not depend on their order.
 */
#include "app/core/decimal.h"

#include "app/core/errors.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using app::Decimal;
using app::InvalidOperation;

namespace {

using Rounding = Decimal::Rounding;

// Throws on text that is no number, so a mistyped value in a test shows up as a failure and not as
// some other number.
Decimal dec(std::string_view text) { return Decimal::from_text(text); }

// Takes the mode names as the fixture spells them. ADD_FAILURE records the problem but does not
// leave the function, so a mode still has to be returned.
Rounding rounding_named(const std::string& name) {
    if (name == "HALF_UP") return Rounding::HalfUp;
    if (name == "HALF_EVEN") return Rounding::HalfEven;
    if (name == "DOWN") return Rounding::Down;
    ADD_FAILURE() << "unknown rounding " << name;
    return Rounding::HalfEven;
}

// Keeps empty fields: two tabs in a row give an empty field between them, and a line without tabs
// gives one field holding the whole line.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        // The last field has no tab after it; npos as the length makes substr take the rest of the
        // line.
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// Runs one fixture operation; "!" stands for InvalidOperation.
std::string run_case(const std::string& op, const std::vector<std::string>& args) {
    try {
        if (op == "str") {
            // Uses parse, where bad text gives an empty optional, because text that cannot be read
            // is a normal outcome for this operation. The operations below go through dec, which
            // throws instead.
            const auto d = Decimal::parse(args[0]);
            return d ? d->to_string() : "!";
        }
        const Decimal a = dec(args[0]);
        if (op == "add") return (a + dec(args[1])).to_string();
        if (op == "sub") return (a - dec(args[1])).to_string();
        if (op == "mul") return (a * dec(args[1])).to_string();
        if (op == "div") return (a / dec(args[1])).to_string();
        if (op == "cmp") {
            const auto c = a <=> dec(args[1]);
            if (c == std::partial_ordering::less) return "<";
            if (c == std::partial_ordering::greater) return ">";
            if (c == std::partial_ordering::equivalent) return "=";
            // Neither less, greater nor equal: the unordered result of a comparison with NaN.
            return "?";
        }
        // The second argument lends its exponent, not its value: 0.01 asks for two decimals. The
        // third names the rounding mode.
        if (op == "quantize") return a.quantize(dec(args[1]), rounding_named(args[2])).to_string();
        if (op == "normalize") return a.normalize().to_string();
        if (op == "neg") return (-a).to_string();
        if (op == "abs") return a.abs().to_string();
        if (op == "integral") return a.to_integral(rounding_named(args[1])).to_string();
        if (op == "int") return std::to_string(a.to_int64());
        if (op == "whole") return a.is_whole() ? "1" : "0";
        if (op == "adjusted") return std::to_string(a.adjusted());
    } catch (const InvalidOperation&) {
        return "!";
    }
    // Reached when no branch knows the operation, so a new kind of fixture line cannot pass
    // unnoticed.
    ADD_FAILURE() << "unknown operation " << op;
    return "";
}

// from_chars ignores the locale and yields the nearest double, which is why the caller can compare
// for exact equality.
double double_from_fixture(const std::string& text) {
    if (text == "nan") return std::nan("");
    if (text == "inf") return HUGE_VAL;
    if (text == "-inf") return -HUGE_VAL;
    double v = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    // An ASSERT macro returns without a value and so cannot be used in a function that returns
    // double.
    EXPECT_EQ(res.ec, std::errc()) << text;
    return v;
}

}  // namespace

// Reference results of a 28-digit, half-even decimal context written by
// tests/fixtures/make_decimal_golden.py.
TEST(DecimalGolden, MatchesReferenceArithmetic) {
    const std::string path = std::string(VARKEL_FIXTURES) + "/decimal_golden.txt";
    std::ifstream in(path);
    ASSERT_TRUE(in) << "cannot open " << path;

    int line_no = 0;
    int cases = 0;
    std::string line;
    while (std::getline(in, line)) {
        ++line_no;
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields = split_tabs(line);
        // An operation, at least one argument and a result. The iterator range that builds args
        // relies on this check: on an empty list it would run outside the vector.
        ASSERT_GE(fields.size(), 3U) << "line " << line_no;
        const std::string op = fields.front();
        const std::string expected = fields.back();
        // Drops the first and last fields: add, 1, 2, 3 leaves the arguments 1 and 2.
        const std::vector<std::string> args(fields.begin() + 1, fields.end() - 1);
        ++cases;

        if (op == "double") {
            const double want = double_from_fixture(expected);
            double got = 0;
            try {
                got = dec(args[0]).to_double();
            } catch (const InvalidOperation&) {
                EXPECT_EQ(expected, "!") << "line " << line_no << ": " << line;
                continue;
            }
            // NaN does not equal even itself and needs its own check. In the other branch the sign
            // bit is compared apart, since 0.0 and -0.0 count as equal.
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(got)) << "line " << line_no << ": " << line;
            } else {
                EXPECT_EQ(got, want) << "line " << line_no << ": " << line;
                EXPECT_EQ(std::signbit(got), std::signbit(want)) << "line " << line_no << ": " << line;
            }
            continue;
        }

        EXPECT_EQ(run_case(op, args), expected) << "line " << line_no << ": " << line;

        // The text of every result reads back to the same digits and exponent.
        if (expected != "!" && (op == "str" || op == "add" || op == "sub" || op == "mul" || op == "div" ||
                                op == "quantize" || op == "normalize")) {
            // Parsing does not round, so a result must survive the trip unchanged. Comparing text
            // and not values is what catches a lost trailing zero, as 1.50 and 1.5 are equal in
            // value.
            const auto back = Decimal::parse(expected);
            ASSERT_TRUE(back.has_value()) << "line " << line_no;
            EXPECT_EQ(back->to_string(), expected) << "line " << line_no;
        }
        // Equality agrees with the ordering.
        if (op == "cmp") {
            const Decimal a = dec(args[0]), b = dec(args[1]);
            // For an unordered pair the fixture holds a question mark, which differs from the
            // equals sign, so this line demands that == is false and the next that != is true.
            EXPECT_EQ(a == b, expected == "=") << "line " << line_no << ": " << line;
            EXPECT_EQ(a != b, expected != "=") << "line " << line_no << ": " << line;
        }
    }
    // An empty or shortened file would pass the loop with few checks or none; the count turns that
    // into a failure.
    EXPECT_GT(cases, 5000) << "fixture looks truncated";
}

// A number is held as a sign, a string of digits and a power of ten, so 1.50 is 150 with exponent
// -2. Trailing zeros belong to the number and stay; leading ones are dropped.
TEST(DecimalParse, KeepsSignDigitsAndExponent) {
    struct Case {
        const char* text;
        bool negative;
        const char* digits;
        long long exponent;
    };
    // In 000123.4500 the leading zeros go and four decimals give 1234500 with exponent -4. In
    // -.5e1 one decimal and the written exponent 1 cancel out to 0. The value with 31 digits shows
    // that parsing does not round to 28. The last two rows sit on the limits for the exponent: one
    // step further is refused in the rejection test.
    const std::vector<Case> cases = {
        {"0", false, "0", 0},
        {"-0", true, "0", 0},
        {"+0.00", false, "0", -2},
        {"-0.00", true, "0", -2},
        {"1.50", false, "150", -2},
        {"1e3", false, "1", 3},
        {"1E-7", false, "1", -7},
        {".5", false, "5", -1},
        {"5.", false, "5", 0},
        {"-.5e1", true, "5", 0},
        {"000123.4500", false, "1234500", -4},
        {"0.000", false, "0", -3},
        {"1e0000000000000000000000000005", false, "1", 5},
        {"0.1234567890123456789012345678901", false, "1234567890123456789012345678901", -31},
        {"1e999999999999999999", false, "1", 999999999999999999LL},
        {"1e-1999999999999999997", false, "1", -1999999999999999997LL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto d = Decimal::parse(c.text);
        ASSERT_TRUE(d.has_value());
        EXPECT_TRUE(d->is_finite());
        EXPECT_EQ(d->is_negative(), c.negative);
        EXPECT_EQ(d->digits(), c.digits);
        EXPECT_EQ(d->exponent(), c.exponent);
    }
}

TEST(DecimalParse, ReadsSpecialValues) {
    struct Case {
        const char* text;
        const char* shown;
        bool nan;
        bool negative;
    };
    // Letter case is ignored on input and one spelling is used on output. Digits after nan are
    // kept as a number, so 0042 becomes 42 and a plain 0 disappears.
    const std::vector<Case> cases = {
        {"Inf", "Infinity", false, false},      {"-infinity", "-Infinity", false, true},
        {"+INF", "Infinity", false, false},     {"NaN", "NaN", true, false},
        {"-nan", "-NaN", true, true},           {"nan0042", "NaN42", true, false},
        {"nan0", "NaN", true, false},           {"sNaN", "sNaN", true, false},
        {"-SNAN7", "-sNaN7", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto d = Decimal::parse(c.text);
        ASSERT_TRUE(d.has_value());
        EXPECT_FALSE(d->is_finite());
        EXPECT_FALSE(d->is_zero());
        EXPECT_EQ(d->is_nan(), c.nan);
        // The table holds just NaNs and infinities, so what is not the one must be the other.
        EXPECT_EQ(d->is_infinite(), !c.nan);
        EXPECT_EQ(d->is_negative(), c.negative);
        EXPECT_EQ(d->to_string(), c.shown);
    }
}

TEST(DecimalParse, RejectsEverythingElse) {
    // The limit applies to the place of the leading digit, not to the exponent as written:
    // 10e999999999999999999 equals 1e1000000000000000000 and both are one step too large. Zero is
    // held to the same limit. The 29-digit exponents do not fit in 64 bits and must be refused
    // without wrapping round to a small number.
    const std::vector<const char*> texts = {
        "", "+", "-", ".", "+.", "e5", ".e5", "1e", "1e+", "1e-", "1.2.3", "1..2", "--1", "+-1",
        " 1", "1 ", "1_000", "1,5", "1'000", "0x10", "1e5.5", "1e+-5", "1f", "infinit", "infinityy",
        "in", "nan.5", "nan-1", "nan 1", "snan1e2", "nann", "\xef\xbc\x91",  // full-width one
        "1e1000000000000000000", "10e999999999999999999", "0e1000000000000000000",
        "1e-1999999999999999998", "1e99999999999999999999999999999", "1e-99999999999999999999999999999",
    };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(Decimal::parse(t).has_value());
        EXPECT_THROW(Decimal::from_text(std::string_view(t)), app::DataError);
    }
    // The explicit length passes the zero byte on to the parser. Without it the view would end
    // before that byte and hold a valid 1.
    EXPECT_FALSE(Decimal::parse(std::string_view("1\0", 2)).has_value());
    // Full-width digits are digits in Unicode, yet they are refused here as they are in UTF-8
    // input.
    EXPECT_THROW(Decimal::from_text(U("１２")), app::DataError);
    EXPECT_EQ(Decimal::from_text(U("-12.50")).to_string(), "-12.50");
}

TEST(DecimalConstruction, FromIntegersAndParts) {
    EXPECT_EQ(Decimal().to_string(), "0");
    EXPECT_EQ(Decimal(0).to_string(), "0");
    EXPECT_EQ(Decimal(-5).to_string(), "-5");
    EXPECT_EQ(Decimal(LLONG_MAX).to_string(), "9223372036854775807");
    // LLONG_MIN has no positive counterpart in its type, so negating it before taking the digits
    // would overflow. The next line checks the way back.
    EXPECT_EQ(Decimal(LLONG_MIN).to_string(), "-9223372036854775808");
    EXPECT_EQ(Decimal(LLONG_MIN).to_int64(), LLONG_MIN);
    EXPECT_EQ(Decimal(1500).exponent(), 0);

    // Digits given as parts follow the parser's form: 00150 is cut to 150, and exponent -2 puts
    // the point before the last two digits. A run of zeros shrinks to one.
    EXPECT_EQ(Decimal::from_parts(false, "00150", -2).to_string(), "1.50");
    EXPECT_EQ(Decimal::from_parts(true, "0", -2).to_string(), "-0.00");
    EXPECT_EQ(Decimal::from_parts(true, "000", 0).digits(), "0");
    EXPECT_EQ(Decimal::from_parts(false, "12345", -3).to_string(), "12.345");
    // The digit string may hold digits alone, at least one, with the sign in the flag and the
    // point in the exponent. Breaking this gives DataError, while an exponent out of range gives
    // InvalidOperation.
    EXPECT_THROW(Decimal::from_parts(false, "", 0), app::DataError);
    EXPECT_THROW(Decimal::from_parts(false, "1.5", 0), app::DataError);
    EXPECT_THROW(Decimal::from_parts(false, "-1", 0), app::DataError);
    EXPECT_THROW(Decimal::from_parts(false, "1", LLONG_MAX), InvalidOperation);
    EXPECT_THROW(Decimal::from_parts(false, "1", LLONG_MIN), InvalidOperation);
}

TEST(DecimalArithmetic, InvalidOperations) {
    const Decimal inf = dec("Infinity");
    EXPECT_THROW(dec("5") / dec("0"), InvalidOperation);
    EXPECT_THROW(dec("5") / dec("-0.00"), InvalidOperation);
    EXPECT_THROW(dec("0") / dec("0"), InvalidOperation);
    EXPECT_THROW(inf - inf, InvalidOperation);
    EXPECT_THROW(inf + (-inf), InvalidOperation);
    EXPECT_THROW(inf * dec("0"), InvalidOperation);
    EXPECT_THROW(inf / inf, InvalidOperation);
    EXPECT_THROW(dec("sNaN") + dec("1"), InvalidOperation);
    EXPECT_THROW(-dec("sNaN"), InvalidOperation);
    EXPECT_THROW(dec("sNaN").to_double(), InvalidOperation);
    // The product would be 1E+1000000. Arithmetic has a far lower exponent limit than parsing,
    // which accepts 1E+999999999999999999.
    EXPECT_THROW(dec("1E+999999") * dec("10"), InvalidOperation);  // overflow
    // Kopecks of a value of 10^26 would need 29 digits.
    EXPECT_THROW(dec("1E+26").quantize(dec("0.01"), Rounding::HalfUp), InvalidOperation);
    // The value has 26 digits before the point, and two decimals bring it to 28, the most the
    // context holds.
    EXPECT_EQ(dec("9.99E+25").quantize(dec("0.01"), Rounding::HalfUp).to_string(),
              "99900000000000000000000000.00");
    EXPECT_THROW(dec("Infinity").quantize(dec("0.01"), Rounding::HalfUp), InvalidOperation);
    EXPECT_THROW(dec("NaN").to_int64(), InvalidOperation);
    EXPECT_THROW(dec("-Infinity").to_int64(), InvalidOperation);
    EXPECT_THROW(dec("9223372036854775808").to_int64(), InvalidOperation);
    // The exponent alone must decide this, since writing out the digits would take about 10^18 of
    // them. A zero with the same exponent is still 0 and converts.
    EXPECT_THROW(dec("1E+999999999999999999").to_int64(), InvalidOperation);
    EXPECT_EQ(dec("0E+999999999999999999").to_int64(), 0);
    // The fraction is cut off toward zero before the range is judged, which leaves exactly the
    // lowest long long.
    EXPECT_EQ(dec("-9223372036854775808.9").to_int64(), LLONG_MIN);
}

TEST(DecimalArithmetic, NaNIsUnorderedAndPropagates) {
    const Decimal nan = dec("NaN");
    EXPECT_FALSE(nan == nan);
    EXPECT_TRUE(nan != nan);
    EXPECT_FALSE(nan < dec("1"));
    EXPECT_FALSE(nan >= dec("1"));
    EXPECT_EQ(nan <=> dec("1"), std::partial_ordering::unordered);
    // Comparing signaling NaNs gives false without an exception, although arithmetic on them
    // throws.
    EXPECT_FALSE(dec("sNaN") == dec("sNaN"));
    EXPECT_TRUE((nan + dec("1")).is_nan());
    // The NaN passes through with its sign and number intact: subtraction does not flip the sign
    // of a NaN on its right.
    EXPECT_EQ((dec("1") - dec("-NaN7")).to_string(), "-NaN7");
    EXPECT_TRUE(nan.normalize().is_nan());
    EXPECT_TRUE(nan.quantize(dec("0.01"), Rounding::HalfUp).is_nan());
}

TEST(DecimalArithmetic, ComparesValuesNotDigits) {
    EXPECT_EQ(dec("2"), dec("2.00"));
    EXPECT_EQ(dec("-0"), dec("0.000"));
    EXPECT_EQ(dec("1E+3"), Decimal(1000));
    // Exponents this far apart cannot be lined up by padding with zeros, so sign and size have to
    // settle these comparisons first.
    EXPECT_LT(dec("-Infinity"), dec("-1E+999999999999999999"));
    EXPECT_GT(dec("Infinity"), dec("1E+999999999999999999"));
    EXPECT_LT(dec("1E-1999999999999999997"), dec("1E+999999999999999999"));
    // The two values differ beyond the 28th digit, so this holds only if operands are compared
    // unrounded. The negative pair below reverses the order.
    EXPECT_LT(dec("0.1"), dec("0.10000000000000000000000000000000000001"));
    EXPECT_GT(dec("-0.1"), dec("-0.10000000000000000000000000000000000001"));
    EXPECT_EQ(dec("1.5") <=> dec("15E-1"), std::partial_ordering::equivalent);
}

TEST(DecimalArithmetic, SumsStayExact) {
    Decimal total;
    // The same loop in double ends just below 1. The decimal sum is exact and keeps the one
    // decimal of its terms.
    for (int i = 0; i < 10; ++i) total += dec("0.1");
    EXPECT_EQ(total.to_string(), "1.0");

    Decimal order;
    // The running total goes 1500.00, 1849.90, 1850.00, 1862.50, 1662.50, 1962.50. A sum takes the
    // finer exponent of its two terms, so two decimals remain after 12.5 and 3E+2 are added.
    for (const char* price : {"1500.00", "349.90", "0.10", "12.5", "-200", "3E+2"}) order += dec(price);
    EXPECT_EQ(order.to_string(), "1962.50");

    // Goes through 9.99 and 29.97 and back to 9.99, so an exact quotient gets no extra digits.
    Decimal x = dec("10");
    x -= dec("0.01");
    x *= dec("3");
    x /= dec("3");
    EXPECT_EQ(x.to_string(), "9.99");
    EXPECT_EQ((dec("1234.56") * dec("18") / dec("100")).to_string(), "222.2208");
}

TEST(DecimalArithmetic, UnaryMinusAndAbsWorkInTheContext) {
    EXPECT_EQ((-dec("1.50")).to_string(), "-1.50");
    EXPECT_EQ((-dec("-0.00")).to_string(), "0.00");
    EXPECT_EQ((-dec("0.00")).to_string(), "0.00");  // zero never turns negative
    EXPECT_EQ((-dec("Infinity")).to_string(), "-Infinity");
    EXPECT_EQ(dec("-7.5").abs().to_string(), "7.5");
    EXPECT_EQ(dec("-0").abs().to_string(), "0");
    // More than 28 digits are rounded, as by every other operation.
    EXPECT_EQ((-dec("12345678901234567890123456789")).to_string(), "-1.234567890123456789012345679E+28");
}

TEST(DecimalQueries, WholeAdjustedAndDouble) {
    struct Case {
        const char* text;
        bool whole;
        int adjusted;
    };
    // The second figure is the power of ten of the leading digit: 0 for 2.50, -1 for 0.5 and 2 for
    // 100.000. A zero reports its exponent, so -0.00 gives -2. Results outside the range of int
    // are held at INT_MAX or INT_MIN. A number with decimals is still whole when they are zeros.
    const std::vector<Case> cases = {
        {"0", true, 0},          {"-0.00", true, -2},    {"2.00", true, 0},      {"2.50", false, 0},
        {"1E+3", true, 3},       {"0.5", false, -1},     {"100.000", true, 2},   {"1E-7", false, -7},
        {"1E+999999999999999999", true, INT_MAX},        {"1E-1999999999999999997", false, INT_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dec(c.text).is_whole(), c.whole);
        EXPECT_EQ(dec(c.text).adjusted(), c.adjusted);
    }
    EXPECT_FALSE(dec("Infinity").is_whole());
    EXPECT_FALSE(dec("NaN").is_whole());

    EXPECT_EQ(dec("0.1").to_double(), 0.1);
    EXPECT_EQ(dec("-1500.25").to_double(), -1500.25);
    EXPECT_TRUE(std::signbit(dec("-0").to_double()));
    // Values too large for a double become infinity with their sign and values too small become 0,
    // with no exception in either case.
    EXPECT_EQ(dec("1E+400").to_double(), HUGE_VAL);
    EXPECT_EQ(dec("-1E+999999999999999999").to_double(), -HUGE_VAL);
    EXPECT_EQ(dec("1E-1999999999999999997").to_double(), 0.0);
    // This is the smallest positive double, so a conversion that flushed tiny values to zero would
    // fail here.
    EXPECT_EQ(dec("4.9406564584124654E-324").to_double(), 4.9406564584124654e-324);
    EXPECT_TRUE(std::isnan(dec("NaN").to_double()));
}

TEST(DecimalRounding, MoneyRoundsHalfAwayFromZero) {
    const Decimal kop = dec("0.01");
    struct Case {
        const char* value;
        const char* half_up;
        const char* half_even;
        const char* down;
    };
    // In 2.675 the kept digit 7 is odd, so half-even rounds up to 2.68; in 2.665 the 6 is even and
    // stays. Half-up raises both, and down cuts both. These halves are exact because the values
    // come from text: as a double, 2.675 lies slightly below the half. A negative value that
    // rounds to zero keeps its minus sign.
    const std::vector<Case> cases = {
        {"0.005", "0.01", "0.00", "0.00"},     {"-0.005", "-0.01", "-0.00", "-0.00"},
        {"2.675", "2.68", "2.68", "2.67"},     {"2.665", "2.67", "2.66", "2.66"},
        {"-0.004", "-0.00", "-0.00", "-0.00"}, {"1E-7", "0.00", "0.00", "0.00"},
        {"3", "3.00", "3.00", "3.00"},         {"999999999999.995", "1000000000000.00", "1000000000000.00",
                                                "999999999999.99"},
        {"-0", "-0.00", "-0.00", "-0.00"},     {"1E+3", "1000.00", "1000.00", "1000.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(dec(c.value).quantize(kop, Rounding::HalfUp).to_string(), c.half_up);
        EXPECT_EQ(dec(c.value).quantize(kop, Rounding::HalfEven).to_string(), c.half_even);
        EXPECT_EQ(dec(c.value).quantize(kop, Rounding::Down).to_string(), c.down);
    }
    EXPECT_EQ(dec("-2.5").to_integral(Rounding::HalfUp).to_string(), "-3");
    EXPECT_EQ(dec("-2.5").to_integral(Rounding::HalfEven).to_string(), "-2");
    EXPECT_EQ(dec("-0.4").to_integral(Rounding::HalfUp).to_string(), "-0");
    // A value with a positive exponent is whole already and keeps its form; it is not written out
    // as 1500.
    EXPECT_EQ(dec("1.5E+3").to_integral(Rounding::Down).to_string(), "1.5E+3");
    // Normalizing moves trailing zeros into the exponent, so 200 becomes 2E+2. A zero gets
    // exponent 0 and keeps its sign.
    EXPECT_EQ(dec("200").normalize().to_string(), "2E+2");
    EXPECT_EQ(dec("-0.000").normalize().to_string(), "-0");
}
