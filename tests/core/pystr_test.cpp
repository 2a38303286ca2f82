/*
 * Pins down text helpers that work on Unicode characters rather than on bytes or ASCII alone:
 * trimming, length, digit values, whole-number parsing and case folding.
 */
#include "app/core/pystr.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(PyStrip, RemovesEveryKindOfWhiteSpace) {
    EXPECT_EQ(app::py_strip(U("\u00A0\u2003 x y\t\u001C\u001F\u3000\u202F")), "x y");
    EXPECT_EQ(app::py_strip(U("\u200Bx")), U("\u200Bx"));  // a zero-width space is not white space
    EXPECT_EQ(app::py_lstrip(U("  a  ")), "a  ");
    EXPECT_EQ(app::py_rstrip(U("  a  ")), "  a");
    EXPECT_EQ(app::py_strip(U(" \n ")), "");
}

TEST(PyLen, CountsCodePoints) {
    EXPECT_EQ(app::py_len(U("ёж")), 2);
    // The emoji takes two UTF-16 units but counts once, so the answer is 3 and not 4.
    EXPECT_EQ(app::py_len(U("a😀b")), 3);
}

TEST(PyDecimalValue, DigitsOfEveryScript) {
    EXPECT_EQ(app::py_decimal_value(U'7'), 7);
    EXPECT_EQ(app::py_decimal_value(U'３'), 3);
    EXPECT_EQ(app::py_decimal_value(U'٩'), 9);
    EXPECT_EQ(app::py_decimal_value(U'²'), -1);  // superscripts are not decimal digits
    EXPECT_EQ(app::py_decimal_value(U'Ⅻ'), -1);
    EXPECT_EQ(app::py_decimal_value(U'𝟘'), 0);  // outside the basic plane
}

TEST(PyInt, ReadsWholeNumbersOnly) {
    struct Case { const char* text; std::optional<long long> value; };
    // A single underscore may stand between two digits, but not at an end or doubled.
    // 9223372036854775807 is the largest value that fits; one more gives nullopt instead of
    // wrapping.
    const Case cases[] = {
        {"12", 12}, {" -12 ", -12}, {"+7", 7}, {"1_000", 1000}, {"１２", 12}, {"0012", 12},
        {"9223372036854775807", 9223372036854775807LL}, {"-9223372036854775808", std::numeric_limits<long long>::min()},
        {"9223372036854775808", std::nullopt}, {"12a", std::nullopt}, {"1.0", std::nullopt}, {"", std::nullopt},
        {"_1", std::nullopt}, {"1__0", std::nullopt}, {"1_", std::nullopt}, {"- 1", std::nullopt}, {"+", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(app::py_int(U(c.text)), c.value) << c.text;
}

TEST(PyCasefold, FullFolding) {
    // ß becomes ss, so the text grows by one letter, while ё is not turned into е.
    EXPECT_EQ(app::py_casefold(U("Straße ЁЖ")), U("strasse ёж"));
    EXPECT_EQ(app::py_casefold(U("")), "");
}

}  // namespace
