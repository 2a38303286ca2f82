// Closing a work order (stock write-off, frozen pay snapshot) and returning it to work.
#include "app/store/storage.h"

#include "app/core/errors.h"
#include "app/reports/payroll.h"
#include "app/reports/reports.h"

namespace app {

// Returns the missing parts, with the order left open, or an empty list once it is closed; callers
// must look at the result. Other refusals are thrown.
std::vector<Shortage> Storage::close_order(Order& order, const QString& closed_date,
                                           const std::optional<QString>& payment_op) {
    // The write lock is taken before the checks, so that two connections cannot
    // both pass the stock check for the last units or close one order twice.
    Transaction tx(db, Transaction::Mode::Immediate);
    const QString already = QStringLiteral("Наряд уже закрыт. Для изменений сначала верните его в работу.");
    if (order.is_closed()) throw ValueError(already);
    std::optional<Order> stored;
    // The caller's copy may be out of date, so the stored order is checked as well: another
    // connection may have closed it since it was loaded.
    if (order.db_id) {
        stored = load_order(*order.db_id);
        if (stored->is_closed()) throw ValueError(already);
    }
    if (!parse_ru(closed_date)) throw ValueError(QStringLiteral("Укажите правильную дату закрытия наряда."));

    // This return leaves the transaction uncommitted, before any row has been written.
    auto short_items = shortages(order);
    if (!short_items.empty()) return short_items;

    const QString now = _now();
    const auto lines = _order_lines_by_item(order);
    // Collected before the first write, so a missing card stops the close early. The same prices
    // serve the pay snapshot and the cost of the movements.
    std::map<long long, Decimal> purchase_prices;
    for (const WriteOffLine& line : lines) {
        const long long item_id = line.item_id;
        auto item = get_item(item_id);
        // Only a line of zero quantity can name a card that is gone: the stock check lets it through.
        if (!item)
            throw ValueError(QStringLiteral("В наряде есть запчасть, которой больше нет на складе (позиция %1). "
                                            "Уберите её из наряда и закройте его снова.")
                                 .arg(item_id));
        purchase_prices[item_id] = item->purchase_price;
    }
    _attribute_order(order, stored);
    // Pay is computed once from the present settings, masters and purchase prices and kept with
    // the order, so later changes to those do not alter it.
    const Json snapshot = settlement(order, settings(), master_by_name(), purchase_prices);

    // Rolling back the database does not undo changes to the caller's object, so its fields are
    // remembered here and put back in the catch.
    const auto former_id = order.db_id;
    const auto former_number = order.number;
    const QString former_status = order.status;
    const QString former_closed = order.closed;
    const Json former_payroll = order.payroll;
    try {
        order.status = QStringLiteral("closed");
        order.closed = closed_date;
        order.payroll = snapshot;
        // The order has to be written before the movements: a new order has no id until then, and
        // the loop below dereferences order.db_id.
        _write_payment_order(order, payment_op, stored);
        for (const WriteOffLine& line : lines) {
            const long long item_id = line.item_id;
            const Decimal& quantity = line.quantity;
            const Decimal& price = line.price;
            // A write-off is a negative quantity, dated with the moment of writing and not with
            // closed_date. A line of zero quantity is stored with price 0. For order 57 the batch
            // is "order:57".
            db.execute(
                "INSERT INTO movements(item_id, date, type, qty_milli, price, cost, order_id, doc, comment, batch) "
                "VALUES (?,?,?,?,?,?,?,'','',?)",
                {item_id, now, "out", -_milli(quantity), quantity.is_zero() ? QStringLiteral("0") : price.str(),
                 purchase_prices[item_id], order.db_id, "order:" + std::to_string(*order.db_id)});
        }
        QString text = QStringLiteral("№ %1, ").arg(order.number) + fmt_money(order.total()) + QStringLiteral(" ₽");
        // A debt of zero or below reads as paid; only a positive one is named in the journal.
        const Decimal debt = order.debt();
        text += debt > Decimal() ? QStringLiteral(", долг ") + fmt_money(debt) + QStringLiteral(" ₽")
                                 : QStringLiteral(", оплачен");
        if (!lines.empty()) text += QStringLiteral(", списано позиций: %1").arg(lines.size());
        log(QStringLiteral("order_close"), text, QStringLiteral("order"), order.db_id);
        tx.commit();
    } catch (...) {
        order.status = former_status;
        order.closed = former_closed;
        order.db_id = former_id;
        order.number = former_number;
        order.payroll = former_payroll;
        throw;
    }
    return {};
}

// Undoes close_order by deleting its write-off movements, not by adding opposite ones. The closing
// date and pay snapshot are cleared, and the next close computes a new snapshot.
void Storage::reopen_order(Order& order) {
    const QString former_status = order.status;
    const QString former_closed = order.closed;
    const Json former_payroll = order.payroll;
    try {
        Transaction tx(db, Transaction::Mode::Immediate);
        // Limited to type 'out', so movements of another type that name this order remain.
        db.execute("DELETE FROM movements WHERE order_id=? AND type='out'", {order.db_id});
        order.status = QStringLiteral("open");
        order.closed = QStringLiteral("");
        order.payroll = Json::object();
        _write_order(order);
        log(QStringLiteral("order_reopen"), QStringLiteral("№ %1").arg(order.number), QStringLiteral("order"),
            order.db_id);
        tx.commit();
    } catch (...) {
        // The transaction lives inside the try block, so it has already ended without a commit
        // when these fields are put back.
        order.status = former_status;
        order.closed = former_closed;
        order.payroll = former_payroll;
        throw;
    }
}

}  // namespace app
