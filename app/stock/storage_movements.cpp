// Stock balances, movements and the documents they were posted with. A balance
// is never stored: it is the sum of the item's movements in thousandths.
#include "app/store/storage.h"

#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/stock/kiv_operations.h"
#include "app/model/models.h"
#include "app/store/row_records.h"

namespace app {

namespace {

// Thousandths back to units exactly: 1500 → 1.5, 2000 → 2, -250 → -0.25 (an exact
// decimal quotient keeps no more digits than it needs).
Decimal exact_units(long long milli) { return Decimal(milli) / Decimal(1000); }

}  // namespace

// Brings a quantity to the whole thousandths the stock can hold, so a value computed from it
// agrees with the movement written for it.
Decimal stock_quantity(const Decimal& qty) { return exact_units(_milli(qty)); }

// An item without movements has no entry, so callers look it up with find and take a missing one
// as zero. The sums are of integers, so no rounding error gathers over many movements.
std::map<long long, Decimal> Storage::stock() {
    std::map<long long, Decimal> out;
    for (const Row& r : db.query("SELECT item_id, SUM(qty_milli) AS milli FROM movements GROUP BY item_id"))
        out[r.integer("item_id")] = exact_units(r.integer("milli"));
    return out;
}

// Posts one movement outside any order; the sign of qty tells goods coming in from goods going
// out. The price is the caller's, while the cost is the card's purchase price at this moment, kept
// in the row so that later price changes do not alter it.
void Storage::add_movement(long long item_id, const QString& type_, const Json& qty, const Json& price,
                           const QString& doc, const QString& comment) {
    const std::optional<Item> item = get_item(item_id);
    if (!item) throw ValueError(QStringLiteral("Такой позиции на складе нет."));
    const Decimal quantity = D(qty);
    Transaction tx(db);
    // A new batch id for each call makes movement_document show this movement by itself.
    db.execute("INSERT INTO movements(item_id, date, type, qty_milli, price, cost, order_id, doc, comment, batch) "
               "VALUES (?,?,?,?,?,?,NULL,?,?,?)",
               {item_id, _now(), type_, _milli(quantity), D(price).str(), item->purchase_price.str(), py_strip(doc),
                py_strip(comment), new_operation_id()});
    // A type other than writeoff and inventory is logged as a receipt.
    const QString action = type_ == QLatin1String("writeoff")    ? QStringLiteral("writeoff")
                           : type_ == QLatin1String("inventory") ? QStringLiteral("inventory")
                                                                 : QStringLiteral("receipt");
    QString text = QStringLiteral("«%1»: ").arg(item->name) + (quantity > Decimal(0) ? QStringLiteral("+") : QString()) +
                   fmt_num(quantity) + QLatin1Char(' ') + item->unit;
    if (!py_strip(comment).isEmpty()) text += QStringLiteral(", ") + py_strip(comment);
    log(action, text, QStringLiteral("item"), item_id);
    tx.commit();
}

std::vector<MovementRow> Storage::movements(long long item_id) {
    std::vector<MovementRow> out;
    // Newest first by id. The left join keeps movements that belong to no order; their order
    // number stays empty.
    for (const Row& r : db.query("SELECT m.*, o.number AS order_number FROM movements m "
                                 "LEFT JOIN orders o ON o.id = m.order_id WHERE m.item_id=? ORDER BY m.id DESC",
                                 {item_id})) {
        MovementRow m;
        m.id = r.integer("id");
        m.date = r.text("date");
        m.type = r.text("type");
        m.qty = exact_units(r.integer("qty_milli"));
        m.price = D(r["price"]);
        m.order_id = r.opt_integer("order_id");
        m.order_number = r.opt_integer("order_number");
        m.doc = r.text("doc");
        m.comment = r.text("comment");
        m.batch = r.text("batch");
        out.push_back(std::move(m));
    }
    return out;
}

MovementDocument Storage::movement_document(long long movement_id) {
    const auto head = db.query_one("SELECT * FROM movements WHERE id=?", {movement_id});
    if (!head) throw ValueError(QStringLiteral("Такого движения по складу нет."));
    const QString batch = head->text("batch");
    // Movements posted together share a batch id. Rows with an empty batch are grouped by type,
    // document, date and order instead; the COALESCE is needed because two NULL order ids do not
    // compare equal in SQL.
    const std::vector<Row> rows =
        !batch.isEmpty()
            ? db.query("SELECT * FROM movements WHERE batch=? ORDER BY id", {batch})
            : db.query("SELECT * FROM movements WHERE batch='' AND type=? AND doc=? AND date=? "
                       "AND COALESCE(order_id, 0)=COALESCE(?, 0) ORDER BY id",
                       {head->text("type"), head->text("doc"), head->text("date"), head->opt_integer("order_id")});
    MovementDocument document;
    document.type = head->text("type");
    document.date = head->text("date");
    document.doc = head->text("doc");
    document.comment = head->text("comment");
    document.order_id = head->opt_integer("order_id");
    Decimal total;
    for (const Row& r : rows) {
        MovementLine line;
        // Stays empty when the card is gone; the line is listed all the same.
        line.item = get_item(r.integer("item_id"));
        line.qty = exact_units(r.integer("qty_milli"));
        line.price = D(r["price"]);
        // Movements are signed but the document shows amounts: -2 at 150 gives a sum of 300.
        line.sum = money(line.qty.abs() * line.price);
        total += line.sum;
        document.lines.push_back(std::move(line));
    }
    document.total = money(total);
    return document;
}

std::vector<Lot> Storage::stock_lots(long long item_id) {
    std::vector<Lot> rows;
    // The id order is the order of posting, so remaining_lots gets the item's whole history as one
    // sequence, incoming and outgoing rows together.
    for (const Row& r : db.query("SELECT id,date,doc,type,qty_milli,price,cost,stock_bin,purchase_line "
                                 "FROM movements WHERE item_id=? ORDER BY id",
                                 {item_id}))
        rows.push_back(record_from_row<Lot>(r));
    return remaining_lots(rows);
}

Decimal Storage::stock_value() {
    const auto balances = stock();
    Decimal total;
    // Every card, archived ones too, at its current purchase price; a card without
    // movements adds nothing. The order of the sum does not change an exact total.
    for (const Row& card : db.query("SELECT id, purchase_price FROM items")) {
        const auto it = balances.find(card.integer("id"));
        if (it != balances.end()) total += it->second * D(card["purchase_price"]);
    }
    // Rounded once at the end: two cards with 0.333 at 1.00 each give 0.67, where rounding card by
    // card would give 0.66.
    return money(total);
}

}  // namespace app
