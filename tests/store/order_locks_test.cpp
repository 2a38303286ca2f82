/*
 * Drives the leases that keep two computers from editing one order, with a clock moved by hand.
 * `acquire` and `holder` give back the other owner when there is one and nothing when the order is
 * free to the asker. A lease lasts 90 seconds from its last renewal, and `writing` runs a callback
 * only if nobody else holds the order.
 */
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/store/order_locks.h"
#include "tests/test_support.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

const QString A = QStringLiteral("A"), B = QStringLiteral("B");

class LocksTest : public ::testing::Test {
protected:
    app::OrderLocks locks;
    // Declared before `pin`, which refers to it, so it is built first and destroyed last.
    app::FixedClock fixed{QDateTime(QDate(2026, 3, 5), QTime(14, 0, 0))};
    app::ScopedClock pin{fixed};
};

TEST_F(LocksTest, LeasesOwnersAndLapses) {
    EXPECT_FALSE(locks.acquire(1, A, U("Анна"), QStringLiteral("PC1")));
    fixed.advance_seconds(30);
    EXPECT_FALSE(locks.acquire(1, A, U("Анна2"), QStringLiteral("PC1b")));  // renewed, new name taken over
    EXPECT_EQ(locks.acquire(1, B, U("Борис"), QStringLiteral("PC2")), (app::LockHolder{U("Анна2"), QStringLiteral("PC1b")}));
    EXPECT_FALSE(locks.holder(1, A));
    // The second `acquire` restarted the lease, so 89 seconds later it still holds.
    fixed.advance_seconds(89);
    EXPECT_TRUE(locks.holder(1, B));
    fixed.advance_seconds(1);  // until == now counts as lapsed
    EXPECT_FALSE(locks.holder(1, B));
    // This works because nobody took the order in between. After B has taken it, the same call
    // below changes nothing.
    locks.renew(A);  // a lapsed hold of A lives again
    EXPECT_TRUE(locks.holder(1, B));
    fixed.advance_seconds(90);
    EXPECT_FALSE(locks.acquire(1, B, U("Борис"), QStringLiteral("PC2")));  // B takes the lapsed order
    locks.renew(A);
    EXPECT_EQ(locks.holder(1, A), (app::LockHolder{U("Борис"), QStringLiteral("PC2")}));
    locks.release(1, A);  // not A's
    EXPECT_TRUE(locks.holder(1, A));
    locks.release(1, B);
    EXPECT_FALSE(locks.holder(1, A));
}

TEST_F(LocksTest, ReleaseAllAndWritingGuard) {
    locks.acquire(1, A, QString(), QStringLiteral("PC1"));
    locks.acquire(2, A, QString(), QStringLiteral("PC1"));
    locks.acquire(3, B, QString(), QStringLiteral("PC2"));
    // Without an order id there is no lock to check and the callback simply runs.
    EXPECT_EQ(locks.writing(std::nullopt, A, [] { return 7; }), 7);
    EXPECT_EQ(locks.writing(1, A, [] { return 8; }), 8);
    try {
        locks.writing(3, A, [] { return 0; });
        ADD_FAILURE();
    } catch (const app::ConflictError& e) {
        EXPECT_EQ(e.message(), U("Наряд открыт на компьютере PC2. Повторите после того, как его закроют."));
    }
    // An error thrown by the callback passes through unchanged.
    EXPECT_THROW(locks.writing(4, A, []() -> int { throw app::ValueError(QStringLiteral("x")); }), app::ValueError);
    locks.release_all(A);
    EXPECT_FALSE(locks.holder(1, B));
    EXPECT_FALSE(locks.holder(2, B));
    EXPECT_TRUE(locks.holder(3, A));
}

}  // namespace
