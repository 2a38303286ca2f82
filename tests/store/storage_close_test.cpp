/*
 * Follows an order through closing, reopening and deletion, and checks what each step does to
 * stock, the journal and the order object in memory. Stock is not a stored figure but the sum of
 * movements.qty_milli in thousandths, so tests supply it with 'in' rows and read it back as a sum.
 * close_order returns the list of shortages, and an empty list means the order was closed; a bad
 * day, a repeated close or a reused payment operation throws ValueError instead. The last tests
 * cover grouping parts by item, rounding to thousandths, and two connections competing for one
 * unit.
 */
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "tests/store_support.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

using app::D;
using app::Json;
using app::Order;

// Stock is given in thousandths, so 10'000 means 10 units. Zero adds no movement row at all.
long long add_item(app::Storage& s, const char* name, const char* purchase_price, long long stock_milli) {
    s.db.execute("INSERT INTO items(name, purchase_price) VALUES (?, ?)", {U(name), purchase_price});
    // Read before the movement is inserted, since that insert would replace the last rowid.
    const long long id = s.db.last_insert_rowid();
    if (stock_milli)
        s.db.execute("INSERT INTO movements(item_id, date, type, qty_milli) VALUES (?, '2026-01-01 10:00', 'in', ?)",
                     {id, stock_milli});
    return id;
}

// Without an item id the line is charged to the order but has no stock to draw on.
app::PartLine part(const char* name, std::optional<long long> item, const char* qty, const char* price) {
    app::PartLine p;
    p.name = U(name);
    p.item_id = item;
    p.qty = D(qty);
    p.price = D(price);
    return p;
}

long long stock_of(app::Storage& s, long long item) {
    // SUM over no rows is NULL, so COALESCE makes an item without movements read as 0.
    return s.db.scalar("SELECT COALESCE(SUM(qty_milli), 0) FROM movements WHERE item_id=?", {item}).get<long long>();
}

using CloseTest = PinnedStoreTest;

TEST_F(CloseTest, SaveCloseReopenDeleteEndToEnd) {
    const long long oil = add_item(s, "Масло", "450.5", 10'000);
    const long long filter = add_item(s, "Фильтр", "300", 2'000);
    Order o;
    o.number = 7;
    o.date = QStringLiteral("05.03.2026");
    // The total is 1*100 + 2*85 + 1*500 + 4*0 + 5*1 = 775. The line with a blank name counts in
    // the money but takes nothing from the filter's stock. With 300 paid, the debt is 475.
    o.parts = {part("Масло", oil, "1", "100.00"), part("Масло", oil, "2", "85.00"), part("Фильтр", filter, "1", "500"),
               part("Свечи клиента", std::nullopt, "4", "0"), part("  ", filter, "5", "1")};
    o.payments = {pay("05.03.2026", "300")};
    s.save_order(o);
    s.db.execute("DELETE FROM audit");

    EXPECT_TRUE(s.close_order(o, QStringLiteral("06.03.2026")).empty());
    EXPECT_EQ(o.status, "closed");
    EXPECT_EQ(o.closed, "06.03.2026");
    const auto movements = s.db.query("SELECT * FROM movements WHERE type='out' ORDER BY id");
    // Two rows for five lines: both oil lines merge into one movement, and the client's own part
    // and the blank line make none.
    ASSERT_EQ(movements.size(), 2u);
    EXPECT_EQ(movements[0].integer("item_id"), oil);
    EXPECT_EQ(movements[0].integer("qty_milli"), -3000);
    // The average price weighted by quantity: (1*100 + 2*85) / 3 = 90.
    EXPECT_EQ(movements[0].text("price"), "90.00");
    // The cost is the item's purchase price, kept in the text form it was stored in.
    EXPECT_EQ(movements[0].text("cost"), "450.5");
    // The movement has its own timestamp, which is not the closing day 06.03.2026 passed in.
    EXPECT_EQ(movements[0].text("date"), "2026-03-05 14:07");
    EXPECT_EQ(movements[0].text("batch"), QStringLiteral("order:%1").arg(*o.db_id));
    EXPECT_EQ(movements[0].opt_integer("order_id"), o.db_id);
    EXPECT_EQ(movements[1].integer("qty_milli"), -1000);
    EXPECT_EQ(stock_of(s, oil), 7000);
    auto row = s.db.query_one("SELECT status, closed FROM orders WHERE id=?", {o.db_id});
    EXPECT_EQ(row->text("status"), "closed");
    EXPECT_EQ(row->text("closed"), "06.03.2026");
    EXPECT_EQ(journal_rows(s), std::vector<std::string>{U("order_close|№ 7, 775 ₽, долг 475 ₽, списано позиций: 2").toStdString()});

    // Saving a closed order again keeps its stored snapshot.
    Order copy = o;
    // Changed on a copy, so o still holds the snapshot made at closing for the comparison below.
    copy.payroll = Json{{"forged", 1}};
    s.save_order(copy);
    EXPECT_EQ(s.load_order(*o.db_id).payroll, o.payroll);

    // A second close is refused, also for a stale open copy.
    Order stale = o;
    // The object now claims to be open, so the refusal has to come from the status stored in the
    // database.
    stale.status = QStringLiteral("open");
    try {
        s.close_order(stale, QStringLiteral("06.03.2026"));
        ADD_FAILURE();
    } catch (const app::ValueError& e) {
        EXPECT_EQ(e.message(), U("Наряд уже закрыт. Для изменений сначала верните его в работу."));
    }

    s.db.execute("DELETE FROM audit");
    s.reopen_order(o);
    EXPECT_EQ(o.status, "open");
    EXPECT_EQ(o.closed, "");
    EXPECT_EQ(o.payroll, Json::object());
    // Reopening deletes the 'out' rows instead of balancing them with new 'in' rows, so the sum
    // returns to 10'000 by itself.
    EXPECT_EQ(s.db.scalar("SELECT COUNT(*) FROM movements WHERE type='out'").get<int>(), 0);
    EXPECT_EQ(stock_of(s, oil), 10'000);
    EXPECT_EQ(s.load_order(*o.db_id).status, "open");
    EXPECT_EQ(journal_rows(s), std::vector<std::string>{U("order_reopen|№ 7").toStdString()});

    // Closed again, then deleted: the parts return to the stock.
    ASSERT_TRUE(s.close_order(o, QStringLiteral("07.03.2026")).empty());
    s.db.execute("DELETE FROM audit");
    // Rows in three other tables refer to the order. Deletion must take the bank match and the
    // inspection entry with it but leave the appointment's order_id untouched.
    s.db.execute("INSERT INTO bank_matches VALUES ('fp', ?, '2026-03-05', 30000)", {o.db_id});
    s.db.execute("INSERT INTO inspection_entries VALUES ('i1', ?, 'front', 'ok', '', NULL)", {o.db_id});
    s.db.execute("INSERT INTO appointments(day, start, minutes, order_id) VALUES ('2026-03-05', 540, 60, ?)", {o.db_id});
    s.delete_order(*o.db_id);
    for (const char* table : {"orders", "bank_matches", "inspection_entries"})
        EXPECT_EQ(s.db.scalar(std::string("SELECT COUNT(*) FROM ") + table).get<int>(), 0) << table;
    EXPECT_EQ(s.db.scalar("SELECT COUNT(*) FROM movements WHERE type='out'").get<int>(), 0);
    EXPECT_EQ(s.db.scalar("SELECT order_id FROM appointments").get<long long>(), *o.db_id);  // the diary keeps it
    // Client and plate are both blank here, which leaves the middle part of the text empty.
    EXPECT_EQ(journal_rows(s), std::vector<std::string>{U("order_delete|№ 7, , 775 ₽, был закрыт").toStdString()});
    // The row is already gone, and a missing order is reported as a conflict, not ignored.
    EXPECT_THROW(s.delete_order(*o.db_id), app::ConflictError);
}

TEST_F(CloseTest, ShortStockReturnsShortagesAndChangesNothing) {
    const long long item = add_item(s, "Колодки", "1000", 2000);
    Order o;
    o.date = QStringLiteral("05.03.2026");
    // Each line alone fits the stock of 2, but together they need 1.5 + 1 = 2.5. The check must
    // therefore work on the sum per item.
    o.parts = {part("Колодки", item, "1.5", "10"), part("Колодки", item, "1", "10")};
    s.save_order(o);
    s.db.execute("DELETE FROM audit");
    const auto short_items = s.close_order(o, QStringLiteral("05.03.2026"));
    ASSERT_EQ(short_items.size(), 1u);
    EXPECT_EQ(short_items[0].item->name, U("Колодки"));
    EXPECT_EQ(short_items[0].need.str(), "2.5");
    EXPECT_EQ(short_items[0].have.str(), "2");
    EXPECT_EQ(short_items[0].lack.str(), "0.5");
    EXPECT_EQ(o.status, "open");
    // A shortage is a plain return value, so the test must also show that neither the status nor
    // the journal moved.
    EXPECT_TRUE(journal_rows(s).empty());
    EXPECT_EQ(s.load_order(*o.db_id).status, "open");

    // Exactly the stock passes, even while another open order needs the same item.
    o.parts[1].qty = D("0.5");
    Order other = o;
    // Without an id, save_order stores the copy as a second order. Open orders reserve nothing, so
    // the first one may still take all 2 units.
    other.db_id.reset();
    s.save_order(other);
    EXPECT_TRUE(s.close_order(o, QStringLiteral("05.03.2026")).empty());
    EXPECT_EQ(stock_of(s, item), 0);

    // An unknown item id is a shortage without a card.
    Order unknown;
    // No items row has the id 999, so callers must test the item before they read its name.
    unknown.parts = {part("Нет такой", 999, "1", "1")};
    const auto missing = s.close_order(unknown, QStringLiteral("05.03.2026"));
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_FALSE(missing[0].item);
}

TEST_F(CloseTest, ClosingDays) {
    struct Case {
        const char* day;
        bool accepted;
    };
    // One-digit day and month and surrounding blanks pass. ISO order, a day the month does not
    // have, an empty text and a two-digit year are refused.
    const Case cases[] = {{"5.3.2026", true}, {" 05.03.2026 ", true}, {"2026-03-05", false},
                          {"31.02.2026", false}, {"", false}, {"05.03.26", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day);
        Order o;
        o.date = QStringLiteral("05.03.2026");
        if (c.accepted) {
            EXPECT_TRUE(s.close_order(o, QString::fromUtf8(c.day)).empty());
            // The order was never saved before, so close_order itself has stored it and set db_id.
            EXPECT_EQ(s.load_order(*o.db_id).closed, QString::fromUtf8(c.day));  // stored exactly as given
        } else {
            try {
                s.close_order(o, QString::fromUtf8(c.day));
                ADD_FAILURE();
            } catch (const app::ValueError& e) {
                EXPECT_EQ(e.message(), U("Укажите правильную дату закрытия наряда."));
            }
            // The day is checked before anything is stored, so a refused new order stays without
            // an id.
            EXPECT_FALSE(o.db_id);
        }
    }
}

TEST_F(CloseTest, NewOrderClosedDirectlyAndAReusedPaymentOperation) {
    Order o;
    o.number = 3;
    o.date = QStringLiteral("05.03.2026");
    o.payments = {pay("05.03.2026", "100")};
    app::WorkLine w;
    w.name = U("Работа");
    w.price = D("100");
    o.works = {w};
    const QString op = QStringLiteral("0123456789abcdef0123456789abcdef");
    // Closing a new order saves it, records the payment and closes it in one call, and the journal
    // below shows that sequence. The operation id is remembered with the order, and settle_payment
    // finds the order by it.
    EXPECT_TRUE(s.close_order(o, QStringLiteral("05.03.2026"), op).empty());
    EXPECT_EQ(journal_rows(s), (std::vector<std::string>{U("order_new|№ 3, 100 ₽").toStdString(),
                                                          U("pay|№ 3: 100 ₽, наличные, долг 0 ₽").toStdString(),
                                                          U("order_close|№ 3, 100 ₽, оплачен").toStdString()}));
    EXPECT_EQ(s.settle_payment(op), o.db_id);

    Order again;
    again.number = 3;
    again.date = QStringLiteral("05.03.2026");
    // A marker value, to show that a failed close puts back the payroll the caller had, not an
    // empty one.
    again.payroll = Json{{"before", true}};
    try {
        s.close_order(again, QStringLiteral("05.03.2026"), op);
        ADD_FAILURE();
    } catch (const app::ValueError& e) {
        EXPECT_EQ(e.message(), U("Попытка записи оплаты уже завершена."));
    }
    // The failure must undo the object in memory as well as the database; otherwise the caller
    // would hold an order that looks closed or has an id with no row behind it.
    EXPECT_EQ(again.status, "open");
    EXPECT_EQ(again.closed, "");
    EXPECT_FALSE(again.db_id);
    EXPECT_EQ(again.number, 3);
    EXPECT_EQ(again.payroll, (Json{{"before", true}}));
    EXPECT_EQ(s.db.scalar("SELECT COUNT(*) FROM orders").get<int>(), 1);
}

TEST(OrderLinesByItem, AveragePricesAndQuantities) {
    Order o;
    // Item 1 averages (1*100.00 + 2*100.01) / 3 = 100.0067, rounded to 100.01, and its
    // zero-quantity line at 999 has no weight. Item 2 has no quantity at all: it keeps its entry
    // with price 0, since there is nothing to divide by. The blank name and the part without an
    // item are left out.
    o.parts = {part("A", 1, "1", "100.00"), part("A", 1, "2", "100.01"), part("A", 1, "0", "999"),
               part("B", 2, "0", "5"), part("", 3, "1", "1"), part("C", std::nullopt, "1", "1")};
    const auto lines = app::_order_lines_by_item(o);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].item_id, 1);
    EXPECT_EQ(lines[0].quantity.str(), "3");
    EXPECT_EQ(lines[0].price.str(), "100.01");
    EXPECT_EQ(lines[1].item_id, 2);
    EXPECT_EQ(lines[1].quantity.str(), "0");
    EXPECT_EQ(lines[1].price.str(), "0");
}

TEST(Milli, ThousandthsHalfAwayFromZero) {
    EXPECT_EQ(app::_milli(D("0.3333")), 333);
    // 0.0005 is exactly half a thousandth, so it shows the rounding direction for both signs.
    EXPECT_EQ(app::_milli(D("0.0005")), 1);
    EXPECT_EQ(app::_milli(D("-0.0005")), -1);
    EXPECT_EQ(app::_milli(D("2.5")), 2500);
    EXPECT_EQ(app::_milli(D("0")), 0);
}

}  // namespace

#include <atomic>
#include <thread>

namespace {

TEST(CloseConcurrency, TwoConnectionsCannotBothTakeTheLastUnit) {
    TempStore t;
    auto& s = t.open();
    // 1000 thousandths is a single unit, and each order needs one.
    const long long item = add_item(s, "Ремень", "100", 1000);
    std::vector<Order> orders(2);
    for (auto& o : orders) {
        o.date = QStringLiteral("05.03.2026");
        o.parts = {part("Ремень", item, "1", "200")};
        s.save_order(o);
    }
    // Two stores on the same file give each thread its own connection, so only the database can
    // keep them apart.
    app::Storage window(t.file()), hub(t.file());
    std::atomic<int> closed{0}, short_count{0};
    auto close = [&](app::Storage* store, Order* o) {
        if (store->close_order(*o, QStringLiteral("05.03.2026")).empty()) ++closed;
        else ++short_count;
    };
    std::thread a(close, &window, &orders[0]), b(close, &hub, &orders[1]);
    // Both threads must finish before the counters and the stock are read.
    a.join();
    b.join();
    EXPECT_EQ(closed.load(), 1);
    EXPECT_EQ(short_count.load(), 1);
    // If both had checked the stock before either wrote its movement, the sum would be -1000.
    EXPECT_EQ(stock_of(s, item), 0);
}

}  // namespace
