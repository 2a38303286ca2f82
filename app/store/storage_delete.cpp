// Deleting work orders, receipt marks on payments, and this computer's edit locks.
#include "app/store/storage.h"

#include "app/core/errors.h"
#include "app/model/models.h"
#include "app/store/order_payments.h"

namespace app {

// Each change to an order here runs in one immediate transaction: the order is loaded, its row and
// the tables that hang from it are changed, a journal row is added, and only then comes the
// commit. An exception on the way therefore leaves the file as it was. Deletion first asks the
// shared lock table whether someone else has the order open, before any transaction starts. The
// edit lock methods touch no order data and hand over to local helpers.
void Storage::delete_order(long long db_id) {
    if (auto held = LOCKS.holder(db_id, lock_owner)) {
        const QString who = held->name.isEmpty() ? QStringLiteral("другого человека") : held->name;
        throw ConflictError(QStringLiteral("Наряд сейчас открыт у «") + who + QStringLiteral("» на компьютере ") +
                            held->pc + QStringLiteral(". Удалить можно, когда его закроют."));
    }
    // The order is read inside the write lock, so a deletion on another
    // computer in between is refused rather than journalled twice.
    Transaction tx(db, Transaction::Mode::Immediate);
    const Order order = load_order(db_id);
    // A single purchase line is enough to refuse. The throw comes before the first DELETE, so
    // nothing has been removed yet.
    if (!db.scalar("SELECT 1 FROM purchase_lines WHERE order_id=?", {db_id}).is_null())
        throw ValueError(QStringLiteral("По наряду оформлена закупка. Сохраните его для истории взаиморасчётов."));
    db.execute("DELETE FROM bank_matches WHERE order_id=?", {db_id});
    db.execute("DELETE FROM inspection_entries WHERE order_id=?", {db_id});
    // Only outgoing movements go, which takes them out of the item's balance sum. Movements of
    // other types stay.
    db.execute("DELETE FROM movements WHERE order_id=? AND type='out'", {db_id});
    db.execute("DELETE FROM orders WHERE id=?", {db_id});
    drop_order_payments(db, db_id);
    QString text = QStringLiteral("№ %1, ").arg(order.number) +
                   (order.client.isEmpty() ? order.plate_vin : order.client) + QStringLiteral(", ") +
                   fmt_money(order.total()) + QStringLiteral(" ₽");
    if (order.is_closed()) text += QStringLiteral(", был закрыт");
    log(QStringLiteral("order_delete"), text, QStringLiteral("order"), db_id);
    tx.commit();
}

namespace {

// A payment as a receipt knows it: day, amount in kopecks, method and who took it.
bool same_receipt_payment(const Payment& a, const Payment& b) {
    return a.date == b.date && money(a.amount) == money(b.amount) && a.method == b.method && a.by == b.by;
}

QString receipt_title(const QString& kind) {
    if (kind == u"advance") return QStringLiteral("аванс");
    if (kind == u"final") return QStringLiteral("полный расчёт");
    return QStringLiteral("оплата долга");
}

}  // namespace

Order Storage::set_receipt(long long order_id, const std::vector<Payment>& payments, const QString& kind,
                           const QString& text) {
    Transaction tx(db, Transaction::Mode::Immediate);
    Order order = load_order(order_id);
    // This copy is used up during matching, so one receipt payment marks at most one stored
    // payment. With two equal unmarked payments stored and one passed in, only the first stored
    // one gets the mark.
    std::vector<Payment> wanted = payments;
    for (Payment& p : order.payments) {
        if (!p.receipt.isEmpty()) continue;
        auto it = std::find_if(wanted.begin(), wanted.end(), [&](const Payment& w) { return same_receipt_payment(w, p); });
        if (it == wanted.end()) continue;
        wanted.erase(it);
        p.receipt = kind;
        p.fiscal = text;
    }
    if (kind == u"final") order.fiscal_done = true;
    // Only the data column is written; the row's other columns, the updated time included, keep
    // their values.
    db.execute("UPDATE orders SET data=? WHERE id=?", {dumps(order.to_dict()), order_id});
    put_order_payments(db, order_id, order);
    Decimal sum;
    for (const Payment& p : payments) sum += money(p.amount);
    log(QStringLiteral("fiscal"),
        QStringLiteral("№ %1: чек (").arg(order.number) + receipt_title(kind) + QStringLiteral("), ") +
            fmt_money(money(sum)) + QStringLiteral(" ₽, ") + text,
        QStringLiteral("order"), order_id);
    tx.commit();
    return order;
}

std::optional<LockHolder> Storage::lock_order(long long order_id) { return local_lock(*this, order_id); }

void Storage::unlock_order(long long order_id) { local_unlock(order_id); }

std::pair<long long, bool> Storage::change_mark() {
    // Asking for the change mark also renews this computer's locks, so they depend on this call
    // being repeated.
    LOCKS.renew(QStringLiteral("local"));
    return {db.data_version(), false};
}

}  // namespace app
