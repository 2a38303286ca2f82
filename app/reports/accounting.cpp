#include "app/reports/accounting.h"

#include "app/core/db.h"
#include "app/core/errors.h"
#include "app/reports/reports.h"
#include "app/store/storage.h"

#include <algorithm>

namespace app {

namespace {

// "57 от 03.02.2026": the order's number and its date as stored.
QString order_label(const Order& order) {
    return QString::number(order.number) + QStringLiteral(" от ") + order.date;
}

QString receipt_title(const QString& kind) {
    for (const CodeTitle& r : RECEIPTS)
        if (r.key == kind) return r.title.toString();
    return QStringLiteral("Без отметки");
}

bool within(const QDate& day, const QDate& first, const QDate& last) { return day >= first && day <= last; }

std::vector<RegisterRow> goods_receipts(Storage& st, const QDate& first, const QDate& last) {
    std::vector<RegisterRow> rows;
    // The stored time stamp is "YYYY-MM-DD HH:MM", so its first ten characters
    // are the day, and a receipt at 23:59 of the last day still belongs to it.
    for (const Row& r : st.db.query(
             "SELECT m.date, m.doc, m.qty_milli, m.price, i.article, i.name, i.unit "
             "FROM movements m JOIN items i ON i.id = m.item_id "
             "WHERE m.type = 'in' AND substr(m.date, 1, 10) BETWEEN ? AND ? ORDER BY m.date, m.id",
             {first.toString(Qt::ISODate), last.toString(Qt::ISODate)})) {
        const QString stamp = r.text("date");
        const auto day = _iso_date(QStringView(stamp).left(10));
        if (!day) throw DataError("goods receipt with an unreadable date: " + stamp.toStdString());
        const Decimal qty = D(r["qty_milli"]) / Decimal(1000);
        const Decimal price = D(r["price"]);
        rows.push_back({*day, r.text("doc"), r.text("article"), r.text("name"), r.text("unit"), qty, price,
                        money(qty * price)});
    }
    return rows;
}

// Settlements, realization and payments walk every stored order, all years
// and all statuses, by number and then id.
std::vector<RegisterRow> order_register(Storage& st, const QDate& first, const QDate& last, QStringView kind) {
    std::vector<RegisterRow> rows;
    for (const Row& r : st.db.query("SELECT id, data FROM orders ORDER BY number, id")) {
        const Order order = Order::from_dict(loads(r.text("data")), r.integer("id"));
        const std::optional<QDate> closed = order.is_closed() ? parse_ru(order.closed) : std::nullopt;
        const bool closed_within = closed && within(*closed, first, last);
        const QString label = order_label(order);
        if (kind == u"realization") {
            if (closed_within)
                rows.push_back({*closed, label, order.client, order.works_total(), order.parts_total(),
                                order.discount_amount(), order.total()});
            continue;
        }

        // A positive balance is what the client owes, a negative one what he paid ahead.
        Decimal opening = closed && *closed < first ? order.total() : Z;
        const Decimal billed = closed_within ? order.total() : Z;
        Decimal received = Z;
        for (const Payment& p : order.payments) {
            const std::optional<QDate> day = parse_ru(p.date);
            if (!day || *day > last) continue;
            const Decimal amount = money(p.amount);
            if (*day < first) {
                opening -= amount;
            } else if (kind == u"payments") {
                rows.push_back({*day, label, order.client, p.method_title(), amount, p.by, receipt_title(p.receipt),
                                p.fiscal});
            } else {
                received += amount;
            }
        }
        if (kind == u"settlements" && (!opening.is_zero() || !billed.is_zero() || !received.is_zero())) {
            const Decimal ending = opening + billed - received;
            const Decimal advance = -ending;
            rows.push_back({label, order.client, opening, billed, received, ending > Z ? ending : Z,
                            advance > Z ? advance : Z});
        }
    }
    if (kind != u"settlements")
        std::stable_sort(rows.begin(), rows.end(), [](const RegisterRow& a, const RegisterRow& b) {
            return std::get<QDate>(a.front()) < std::get<QDate>(b.front());
        });
    return rows;
}

}  // namespace

std::vector<RegisterRow> plain::accounting_register(Storage& st, const QDate& first, const QDate& last,
                                                    const QString& kind) {
    const bool known = std::any_of(REGISTERS.begin(), REGISTERS.end(), [&](const RegisterDef& r) { return r.kind == kind; });
    if (!known || !first.isValid() || !last.isValid() || first > last)
        throw ValueError(QStringLiteral("Проверьте период и вид отчёта."));
    if (kind == u"receipts") return goods_receipts(st, first, last);
    return order_register(st, first, last, kind);
}

std::vector<RegisterRow> accounting_register(Storage& st, const QDate& first, const QDate& last,
                                             const QString& kind) {
    _serve_check(st, u"accounting_register");
    Transaction tx(st.db);
    auto rows = plain::accounting_register(st, first, last, kind);
    tx.commit();
    return rows;
}

}  // namespace app
