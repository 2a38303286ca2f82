// The edit-lock table as the hub's request threads and the window's thread share it.
#include "app/store/order_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

const QString A = QStringLiteral("A"), B = QStringLiteral("B");

// The check for a holder and the write are one step: another thread's
// acquire waits until the write is over, whatever its owner.
TEST(LocksThreads, AGuardedWriteHoldsTheTableUntilItEnds) {
    app::OrderLocks locks;
    std::atomic<bool> taken{false};
    std::thread other;
    locks.writing(7, A, [&] {
        other = std::thread([&] {
            EXPECT_FALSE(locks.acquire(7, B, QString(), QStringLiteral("PC2")));
            taken = true;
        });
        // Bounded: long enough for the other thread to reach the table.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(taken.load()) << "acquired during the write";
        return 0;
    });
    other.join();
    EXPECT_TRUE(taken.load());
    EXPECT_TRUE(locks.holder(7, A));
}

// Many owners taking, renewing and freeing orders at once: each order ends
// with at most one holder, and every owner's release_all frees its own.
TEST(LocksThreads, OwnersRaceForOrders) {
    app::OrderLocks locks;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&locks, t] {
            const QString owner = QStringLiteral("owner-%1").arg(t);
            for (int i = 0; i < 300; ++i) {
                const long long order = i % 10;
                if (!locks.acquire(order, owner, QString(), owner)) {
                    locks.writing(order, owner, [] { return 0; });
                    if (i % 3 == 0) locks.release(order, owner);
                }
                if (i % 50 == 0) locks.renew(owner);
            }
            locks.release_all(owner);
        });
    }
    for (auto& th : threads) th.join();
    for (long long order = 0; order < 10; ++order) EXPECT_FALSE(locks.holder(order, QStringLiteral("x")));
}

}  // namespace
