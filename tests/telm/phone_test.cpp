#include "app/telm/phone.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

using app::telm::format_phone;
using app::telm::national_number;

namespace {

struct Case {
    const char* given;
    const char* shown;
};

TEST(FormatPhone, RussianNumbersTakeTheOneForm) {
    const Case cases[] = {
        {"89001234567", "+7 (900) 123-45-67"},
        {"8 (900) 123-45-67", "+7 (900) 123-45-67"},
        {"79001234567", "+7 (900) 123-45-67"},
        {"+79001234567", "+7 (900) 123-45-67"},
        {"+7 900 123 45 67", "+7 (900) 123-45-67"},
        {"9001234567", "+7 (900) 123-45-67"},
        {"(800) 123-45-67", "+7 (800) 123-45-67"},
        {"7 (900) 123-45-67", "+7 (900) 123-45-67"},
        {"7001234567", "+7 (700) 123-45-67"},  // ten digits are never shortened
        {"+7 7001234567", "+7 (700) 123-45-67"},
        {"123", "+7 (123"},
        {"8 9", "+7 (9"},
        {"77", "+7 (7"},
        {"+7 7", "+7 (7"},
        {"7", "+7"},
        {"8", "+7"},
        {"+7", "+7"},
        {" \t+7\u00a0", "+7"},
        {"  8 ", "+7"},
        {"+7 (", ""},
        {"()", ""},
        {"   ", ""},
        {"\u2003", ""},
        {"", ""},
        {"8\u00a0900\u2009123\u200945\u200967", "+7 (900) 123-45-67"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_phone(U(c.given)), U(c.shown)) << c.given;
}

TEST(FormatPhone, BuildsUpGroupByGroupAsDigitsArrive) {
    const char* steps[] = {"+7 (9",           "+7 (90",          "+7 (900",           "+7 (900) 1",
                           "+7 (900) 12",     "+7 (900) 123",    "+7 (900) 123-4",    "+7 (900) 123-45",
                           "+7 (900) 123-45-6", "+7 (900) 123-45-67"};
    const QString digits = QStringLiteral("9001234567");
    for (int n = 1; n <= 10; ++n) {
        EXPECT_EQ(format_phone(digits.left(n)), U(steps[n - 1])) << n;
        EXPECT_EQ(format_phone(QStringLiteral("+7") + digits.left(n)), U(steps[n - 1])) << "+7 and " << n;
    }
}

TEST(FormatPhone, OtherTextsStayExactlyAsTyped) {
    const char* kept[] = {
        "+",
        "+44 123 456",
        " +44 123 456",       // blanks before a foreign code do not make it Russian
        "\u00a0\t+1 555 0100",
        "+ 7 900 123 45 67",
        "+7 (900) 123-45-678",  // eleven digits after the code
        "1234567890123",
        "19001234567",  // eleven digits beginning with neither 7 nor 8
        "тел. 900 123",
        "900-123 доб. 5",
        "\u0669\u0660\u0660",  // digits of another script are not phone digits
        "900/123",
    };
    for (const char* text : kept) EXPECT_EQ(format_phone(U(text)), U(text)) << text;
}

TEST(FormatPhone, BlanksBeforeTheCountryCodeDoNotChangeTheNumber) {
    // The 7 after the plus is the country code, not the first digit of ten.
    EXPECT_EQ(format_phone(U(" +7 900 123 45 6")), U("+7 (900) 123-45-6"));
    EXPECT_EQ(format_phone(U("  +79001234567")), U("+7 (900) 123-45-67"));
}

TEST(FormatPhone, FormattingItsOwnResultChangesNothing) {
    const char* texts[] = {"89001234567", "123", "7", "+7 (", "+44 1", "9001234", "+7 (900) 123-45-678",
                           " +7 900 12", "88", "8 800 555 35 35"};
    for (const char* text : texts) {
        const QString once = format_phone(U(text));
        EXPECT_EQ(format_phone(once), once) << text;
    }
}

// The number proper is what the formatted form shows after "+7": the search
// compares a dictated number with it from its start.
TEST(NationalNumber, IsTheNumberWithoutCountryCodeOrTrunkPrefix) {
    const Case cases[] = {
        {"+7 (916) 123-45-67", "9161234567"},
        {"89161234567", "9161234567"},
        {"79161234567", "9161234567"},
        {"9161234567", "9161234567"},
        {" \t+7 916 12", "91612"},
        {"8 916", "916"},
        {"7001234567", "7001234567"},  // ten digits are the number whatever they begin with
        {"+7 7001234567", "7001234567"},
        {"123-45-67", "1234567"},
        {"тел. 8 916 123", "916123"},
        {"+7", ""},
        {"", ""},
        {"+44 20 7946 0958", ""},  // another country's number has no Russian number in it
        {" +375 29 123-45-67", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(national_number(U(c.given)), U(c.shown)) << c.given;
    // A formatted number shows its number proper after "+7".
    for (const char* typed : {"89001234567", "+7 900 123 45 6", "8 9", "7001234567", "(800) 123-45-67"}) {
        const QString shown = format_phone(U(typed));
        QString digits;
        for (QChar c : shown.sliced(2))
            if (c.isDigit()) digits += c;
        EXPECT_EQ(national_number(U(typed)), digits) << typed;
        EXPECT_EQ(national_number(shown), digits) << typed;
    }
}

}  // namespace
