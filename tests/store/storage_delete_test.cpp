/*
 * Checks when an order may be deleted, how receipt marks are put on payments, and how order locks
 * and the change mark behave. Locks live in app::LOCKS, outside the database, and belong to an
 * owner; a store acts as its lock_owner, which is "local" here unless a test changes it. Leases
 * run on the fixture's clock, which tests move forward by hand, so expiry needs no waiting.
 */
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "tests/store_support.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

using app::Order;

class DeleteTest : public PinnedStoreTest {
protected:

    // Empties the whole audit table after saving, so call it before the step whose journal entries
    // are to be checked.
    long long saved(const char* client = "Иванов", const char* plate = "") {
        Order o;
        o.date = QStringLiteral("05.03.2026");
        o.client = U(client);
        o.plate_vin = U(plate);
        s.save_order(o);
        s.db.execute("DELETE FROM audit");
        return *o.db_id;
    }
    // app::LOCKS outlives a single test, while a new database can hand out the same order ids
    // again. A hold left behind would block the next test.
    void TearDown() override { app::LOCKS.release_all(QStringLiteral("token")); app::LOCKS.release_all(QStringLiteral("local")); }
};

TEST_F(DeleteTest, RefusedWhileAnotherOwnerHoldsTheOrder) {
    const long long id = saved();
    // The holder has no name, so the message falls back to a general phrase in its place.
    app::LOCKS.acquire(id, QStringLiteral("token"), QString(), QStringLiteral("PC-2"));
    try {
        s.delete_order(id);
        ADD_FAILURE();
    } catch (const app::ConflictError& e) {
        EXPECT_EQ(e.message(), U("Наряд сейчас открыт у «другого человека» на компьютере PC-2. Удалить можно, когда его закроют."));
    }
    // The same owner acquires again, which replaces the name shown to others.
    app::LOCKS.acquire(id, QStringLiteral("token"), U("Анна"), QStringLiteral("PC-2"));
    try {
        s.delete_order(id);
        ADD_FAILURE();
    } catch (const app::ConflictError& e) {
        EXPECT_EQ(e.message(), U("Наряд сейчас открыт у «Анна» на компьютере PC-2. Удалить можно, когда его закроют."));
    }
    EXPECT_TRUE(s.order_exists(id));
    EXPECT_TRUE(journal_rows(s).empty());

    // The holder itself may delete; so may anybody once the lease has lapsed.
    s.lock_owner = QStringLiteral("token");
    s.delete_order(id);
    s.lock_owner = QStringLiteral("local");
    const long long second = saved();
    app::LOCKS.acquire(second, QStringLiteral("token"), U("Анна"), QStringLiteral("PC-2"));
    // Moving forward by exactly LOCK_TTL is enough for the lease to lapse.
    fixed.advance_seconds(app::LOCK_TTL);
    s.delete_order(second);
    EXPECT_EQ(journal_rows(s).back(), U("order_delete|№ 1, Иванов, 0 ₽").toStdString());
}

TEST_F(DeleteTest, RefusedForAnOrderWithPurchases) {
    // With no client, the journal entry identifies the order by its plate.
    const long long id = saved("", "А001АА");
    s.db.execute("INSERT INTO purchase_lines(id, order_id, item_id, supplier, quantity, price) VALUES ('p', ?, 1, 's', 1, 1)", {id});
    try {
        s.delete_order(id);
        ADD_FAILURE();
    } catch (const app::ValueError& e) {
        EXPECT_EQ(e.message(), U("По наряду оформлена закупка. Сохраните его для истории взаиморасчётов."));
    }
    EXPECT_TRUE(s.order_exists(id));
    // Once the purchase lines are gone the same deletion goes through, so they were the only
    // obstacle.
    s.db.execute("DELETE FROM purchase_lines");
    s.delete_order(id);
    EXPECT_EQ(journal_rows(s), std::vector<std::string>{U("order_delete|№ 1, А001АА, 0 ₽").toStdString()});
}

TEST_F(DeleteTest, ReceiptMarks) {
    Order o;
    o.number = 4;
    o.date = QStringLiteral("05.03.2026");
    // Two equal payments test which one gets marked, and the third differs by who accepted it.
    o.payments = {pay("05.03.2026", "100"), pay("05.03.2026", "100"), pay("05.03.2026", "50")};
    o.payments[2].by = U("Анна");
    s.save_order(o);
    s.db.execute("DELETE FROM audit");
    const QString before_updated = s.db.scalar("SELECT updated FROM orders").get<std::string>().c_str();
    // Time moves on so that a rewritten "updated" value would differ from the one saved above.
    fixed.advance_seconds(60);

    // 100.004 still matches 100, so sums need not be equal to the last digit. Of the two equal
    // payments the first is marked.
    Order marked = s.set_receipt(*o.db_id, {pay("05.03.2026", "100.004")}, QStringLiteral("advance"), U("чек 1"));
    EXPECT_EQ(marked.payments[0].receipt, "advance");
    EXPECT_EQ(marked.payments[0].fiscal, U("чек 1"));
    EXPECT_EQ(marked.payments[1].receipt, "");
    EXPECT_FALSE(marked.fiscal_done);
    // The first payment already has a mark, so the same sum now goes to the second.
    marked = s.set_receipt(*o.db_id, {pay("05.03.2026", "100")}, QStringLiteral("debt"), QString(""));
    EXPECT_EQ(marked.payments[1].receipt, "debt");
    // The acceptor differs: nothing is marked, the journal still counts the sum; "final" sets the flag.
    marked = s.set_receipt(*o.db_id, {pay("05.03.2026", "50")}, QStringLiteral("final"), U("чек 3"));
    EXPECT_EQ(marked.payments[2].receipt, "");
    EXPECT_TRUE(marked.fiscal_done);
    EXPECT_EQ(s.load_order(*o.db_id), marked);
    EXPECT_EQ(s.db.scalar("SELECT updated FROM orders").get<std::string>(), before_updated.toStdString());
    EXPECT_EQ(journal_rows(s), (std::vector<std::string>{U("fiscal|№ 4: чек (аванс), 100 ₽, чек 1").toStdString(),
                                                          U("fiscal|№ 4: чек (оплата долга), 100 ₽, ").toStdString(),
                                                          U("fiscal|№ 4: чек (полный расчёт), 50 ₽, чек 3").toStdString()}));
    s.db.execute("DELETE FROM orders");
    // Fails even with no payments listed, because the order itself must exist.
    EXPECT_THROW(s.set_receipt(*o.db_id, {}, QStringLiteral("final"), QString("")), app::ConflictError);
}

TEST_F(DeleteTest, WindowLocksAndTheChangeMark) {
    const long long id = saved();
    s.actor_pc = QStringLiteral("DESK");
    // An empty result means the lock was obtained; otherwise the other holder is returned.
    EXPECT_FALSE(s.lock_order(id));
    fixed.advance_seconds(60);
    EXPECT_FALSE(s.lock_order(id));
    fixed.advance_seconds(60);  // 120 s after the first lock, 60 s after the renewal
    // holder() is asked on behalf of "token" and reports a hold by somebody else, here the
    // window's own.
    auto held = app::LOCKS.holder(id, QStringLiteral("token"));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->name, "");
    EXPECT_EQ(held->pc, "DESK");

    // change_mark renews the window's holds and notices other connections' commits only.
    fixed.advance_seconds(80);
    const auto mark = s.change_mark();
    EXPECT_FALSE(mark.second);
    fixed.advance_seconds(80);
    // 220 s have passed since the last lock_order but only 80 s since change_mark, which kept the
    // hold alive.
    EXPECT_TRUE(app::LOCKS.holder(id, QStringLiteral("token")));
    saved();
    EXPECT_EQ(s.change_mark().first, mark.first);
    // A second connection to the same file, since commits made through s itself leave the mark as
    // it was.
    app::Storage other(t.file());
    Order o;
    other.save_order(o);
    EXPECT_NE(s.change_mark().first, mark.first);

    s.unlock_order(id);
    EXPECT_FALSE(app::LOCKS.holder(id, QStringLiteral("token")));
    // A workplace's hold is reported and survives the window's unlock.
    app::LOCKS.acquire(id, QStringLiteral("token"), U("Пётр"), QStringLiteral("PC-3"));
    EXPECT_EQ(s.lock_order(id), (app::LockHolder{U("Пётр"), QStringLiteral("PC-3")}));
    s.unlock_order(id);
    EXPECT_TRUE(app::LOCKS.holder(id, QStringLiteral("local")));
}

}  // namespace
