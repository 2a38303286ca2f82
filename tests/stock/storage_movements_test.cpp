/*
 * Checks how stock movements add up to balances and values, how a manual movement is cleaned and
 * journalled, and how single rows are grouped into a document. Rows come either from add_movement
 * or straight from SQL, the latter to build groups that a manual movement would not make.
 * Quantities are held as whole thousandths and the sign given by the caller decides the direction,
 * whatever the movement type.
 */
#include "tests/store_support.h"

#include "app/core/errors.h"

using app::D;
using app::Item;

namespace {

class MovementsTest : public PinnedStoreTest {
protected:
    long long item(const char* name, const char* purchase = "0", const char* place = "") {
        Item i;
        i.name = QString::fromUtf8(name);
        i.purchase_price = D(purchase);
        i.bin_location = QString::fromUtf8(place);
        return s.save_item(i);
    }
};

TEST_F(MovementsTest, BalancesAreExactSumsOfThousandths) {
    const long long oil = item("Масло", "500", "A-3");
    const long long unused = item("Без движений", "100");
    s.add_movement(oil, "in", "0.1");
    s.add_movement(oil, "in", "0,2");
    s.add_movement(oil, "writeoff", "1.23456");  // the sign is the caller's: this raises the balance
    const auto balances = s.stock();
    // 0.1 + 0.2 + 1.235 = 1.535. The third quantity is rounded to thousandths before it is added,
    // and a comma is read as a decimal point.
    EXPECT_EQ(balances.at(oil).str(), "1.535");
    // An item without movements has no entry in the map, so a reader must not expect a zero there.
    EXPECT_FALSE(balances.contains(unused));
    EXPECT_EQ(s.stock_value(), D("767.50"));  // 1.535 × 500

    s.add_movement(oil, "writeoff", "-5");
    // 1.535 - 5 = -3.465, and times 500 that is -1732.50. Stock may go below zero without a
    // refusal.
    EXPECT_EQ(s.stock().at(oil).str(), "-3.465");
    EXPECT_EQ(s.stock_value(), D("-1732.50"));  // a negative balance lowers the value

    // incoming rows remember where the goods were put; outgoing ones do not
    const auto bins = s.db.query("SELECT stock_bin FROM movements WHERE item_id=? ORDER BY id", {oil});
    EXPECT_EQ(bins.front().text("stock_bin"), "A-3");
    EXPECT_EQ(bins.back().text("stock_bin"), "");
}

TEST_F(MovementsTest, ManualMovementJournalsWithSignAndComment) {
    const long long oil = item("Масло");
    // An "initial" movement is journalled as a receipt, and its document and comment are trimmed.
    // The blank comment of the next call therefore leaves no trailing comma.
    s.add_movement(oil, "initial", "2.5", "300", " ТН-1 ", " первый ");
    s.add_movement(oil, "writeoff", "-1", 0, "", "  ");
    s.add_movement(oil, "inventory", "0");
    const auto rows = journal_rows(s);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[rows.size() - 3], "receipt|«Масло»: +2,5 шт, первый");
    EXPECT_EQ(rows[rows.size() - 2], "writeoff|«Масло»: -1 шт");
    EXPECT_EQ(rows[rows.size() - 1], "inventory|«Масло»: 0 шт");
    const auto m = s.movements(oil);
    ASSERT_EQ(m.size(), 3u);
    // The list runs from newest to oldest, so the first movement written is at the back.
    EXPECT_EQ(m.back().doc, "ТН-1");
    EXPECT_EQ(m.back().comment, "первый");
    EXPECT_EQ(m.back().price, D(300));
    EXPECT_EQ(m.back().qty.str(), "2.5");
    EXPECT_EQ(m.back().batch.size(), 32);
    EXPECT_FALSE(m.back().order_number);

    EXPECT_THROW(s.add_movement(9999, "in", 1), app::ValueError);
    // The refused movement for an unknown item added no row.
    EXPECT_EQ(s.db.scalar("SELECT COUNT(*) FROM movements").get<long long>(), 3);
}

TEST_F(MovementsTest, DocumentsByBatchAndByTheOlderGrouping) {
    const long long a = item("А");
    const long long b = item("Б");
    // a close's write-off: two lines under one order mark
    app::Order o;
    o.client = "Клиент";
    s.save_order(o);
    const long long oid = *o.db_id;
    const std::string mark = "order:" + std::to_string(oid);
    s.db.execute("INSERT INTO movements(item_id,date,type,qty_milli,price,order_id,batch) VALUES "
                 "(?, '2026-03-05 10:00', 'out', -1500, '100', ?, ?), (?, '2026-03-05 10:00', 'out', -2000, '50.5', ?, ?)",
                 {a, oid, mark, b, oid, mark});
    const long long first_out = s.db.scalar("SELECT MIN(id) FROM movements").get<long long>();
    const app::MovementDocument doc = s.movement_document(first_out);
    ASSERT_EQ(doc.lines.size(), 2u);
    // The sum uses the size of the quantity, so an outgoing line still shows a positive amount.
    EXPECT_EQ(doc.lines[0].sum, D("150.00"));  // |−1.5| × 100
    EXPECT_EQ(doc.lines[1].sum, D("101.00"));
    EXPECT_EQ(doc.total, D("251.00"));
    EXPECT_EQ(doc.order_id, oid);
    EXPECT_EQ(s.movements(a).front().order_number, o.number);

    // rows from before batch marks: same type, document, minute and order
    s.db.execute("INSERT INTO movements(item_id,date,type,qty_milli,price,doc) VALUES "
                 "(?, '2025-01-01 09:00', 'in', 1000, '10', 'ТН-7'), (?, '2025-01-01 09:00', 'in', 3000, '20', 'ТН-7'),"
                 "(?, '2025-01-01 09:01', 'in', 1000, '10', 'ТН-7')",
                 {a, b, a});
    // These rows carry no batch, so they are grouped by the shared fields. The third row is one
    // minute later and stays out: 1 × 10 + 3 × 20 = 70.
    const long long old = s.db.scalar("SELECT id FROM movements WHERE doc='ТН-7' ORDER BY id LIMIT 1").get<long long>();
    const app::MovementDocument older = s.movement_document(old);
    EXPECT_EQ(older.lines.size(), 2u);
    EXPECT_EQ(older.total, D("70.00"));

    s.add_movement(a, "in", 1);
    const long long manual = s.db.scalar("SELECT MAX(id) FROM movements").get<long long>();
    // A manual movement gets a batch of its own and so forms a document with one line.
    EXPECT_EQ(s.movement_document(manual).lines.size(), 1u);
    EXPECT_THROW(s.movement_document(99999), app::ValueError);
}

}  // namespace
