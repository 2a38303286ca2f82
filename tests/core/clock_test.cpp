/*
 * Checks that a fixed clock put in place for a scope answers through app::clock() until the scope
 * ends, and that time read afterwards does not run backwards.
 */
#include "app/core/clock.h"

#include <gtest/gtest.h>

namespace {

TEST(Clock, ScopedClockReplacesAndRestores) {
    const QDateTime before = app::clock().now();
    {
        app::FixedClock fixed(QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9)));
        app::ScopedClock scope(fixed);
        EXPECT_EQ(app::clock().now().toString("yyyy-MM-dd HH:mm:ss"), "2026-03-05 14:07:09");
        // Moved after it was installed: 14:07:09 plus 90 seconds must show as 14:08:39.
        fixed.advance_seconds(90);
        EXPECT_EQ(app::clock().now().toString("HH:mm:ss"), "14:08:39");
        EXPECT_DOUBLE_EQ(app::clock().epoch_seconds(), fixed.now().toSecsSinceEpoch());
    }
    EXPECT_GE(app::clock().now(), before);
    const auto a = app::clock().monotonic_ms();
    EXPECT_GE(app::clock().monotonic_ms(), a);
}

}  // namespace
