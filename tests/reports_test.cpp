/*
 * Runs app::parse_ru over a table of texts and checks that only a real day written as day, month
 * and four-digit year gives a date.
 */
#include "app/reports.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseRu, DaysOfTheForm) {
    struct Case {
        const char* text;
        QDate date;
    };
    // An empty QDate is invalid and stands for a refusal.
    const Case cases[] = {
        {"5.3.2024", QDate(2024, 3, 5)}, {" 05.03.2024 ", QDate(2024, 3, 5)}, {"29.02.2024", QDate(2024, 2, 29)},
        {"05.03.24", {}}, {"31.02.2024", {}}, {"5.3.2024x", {}}, {"", {}}, {"2024-03-05", {}}, {"005.03.2024", {}},
        {"0.3.2024", {}}, {"5..2024", {}}, {"5.13.2024", {}},
    };
    for (const auto& c : cases) {
        const auto got = app::parse_ru(U(c.text));
        if (c.date.isValid()) EXPECT_EQ(got, c.date) << c.text;
        else EXPECT_FALSE(got) << c.text;
    }
    EXPECT_FALSE(app::parse_ru(std::nullopt));
}

}  // namespace
