#include "app/reports/accounting.h"

#include "app/core/db.h"
#include "app/core/errors.h"
#include "app/reports/reports.h"
#include "app/store/order_payments.h"
#include "app/store/storage.h"

#include <QStringBuilder>

#include <algorithm>
#include <optional>
#include <string>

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

// "57 от 03.02.2026" from the list columns of an order.
QString row_label(const Row& r) { return QString::number(r.integer("number")) + QStringLiteral(" от ") + r.text("date"); }

QDate day_of(const Row& r, std::string_view column) { return QDate::fromString(r.text(column), Qt::ISODate); }

// The orders that may give a settlements row in the period: paid or closed in
// it, or with a balance at its start (a day before it, and either not settled
// in the end or a day on or after its start). ?1 and ?2 are its first and
// last day. Each such order comes with its list columns, its balance row and
// every payment up to the period's end, one row per payment (or one row with
// no payment); the rows of one order come together, as the union gives the
// orders by id.
constexpr const char* kSettlementRows = R"SQL(
SELECT o.id, o.number, o.date, o.client, b.total, b.closed_day, p.day, p.amount
FROM (SELECT order_id FROM order_payments WHERE day BETWEEN ?1 AND ?2
      UNION SELECT order_id FROM order_balances WHERE closed_day BETWEEN ?1 AND ?2
      UNION SELECT order_id FROM order_balances WHERE settled = 0 AND first_day < ?1
      UNION SELECT order_id FROM order_balances WHERE last_day >= ?1 AND first_day < ?1) w
CROSS JOIN order_balances b ON b.order_id = w.order_id
CROSS JOIN orders o ON o.id = w.order_id
LEFT JOIN order_payments p ON p.order_id = w.order_id AND p.day <= ?2
)SQL";

// Each order's balance at the start of the period, what it was billed and what
// it paid within it; a positive balance is what the client owes, a negative one
// what he paid ahead. By number and then id.
std::vector<RegisterRow> settlements(Storage& st, const QString& from, const QString& to) {
    struct Account {
        long long id = 0;
        long long number = 0;
        QString date, client, total;
        std::optional<std::string> closed;  // the closing day, yyyy-MM-dd
        KopeckSum paid_before, received;
    };
    std::vector<Account> accounts;
    // Days are compared as the table keeps them, in UTF-8.
    const std::string first_day = from.toStdString(), last_day = to.toStdString();
    enum Column { Id, Number, Date, Client, Total, ClosedDay, Day, Amount };
    // One query, sorted here: SQL's sort of the joined rows cost as much as reading them.
    st.db.each_in_place(kSettlementRows, {from, to}, [&](const RowView& r) {
        const long long id = r.integer(Id);
        if (accounts.empty() || accounts.back().id != id) {
            Account& a = accounts.emplace_back();
            a.id = id;
            a.number = r.integer(Number);
            a.date = r.text(Date);
            a.client = r.text(Client);
            a.total = r.text(Total);
            if (!r.is_null(ClosedDay)) a.closed = std::string(r.utf8(ClosedDay));
        }
        if (r.is_null(Day)) return;
        Account& a = accounts.back();
        (r.utf8(Day) < first_day ? a.paid_before : a.received).add(r.integer(Amount));
    });
    std::vector<const Account*> by_number;
    by_number.reserve(accounts.size());
    for (const Account& a : accounts) by_number.push_back(&a);
    std::sort(by_number.begin(), by_number.end(), [](const Account* a, const Account* b) {
        return a->number != b->number ? a->number < b->number : a->id < b->id;
    });
    std::vector<RegisterRow> rows;
    for (const Account* a : by_number) {
        const bool was_closed = a->closed && *a->closed < first_day;
        const bool closed_within = a->closed && *a->closed >= first_day && *a->closed <= last_day;
        const Decimal total = was_closed || closed_within ? D(a->total) : Z;
        const Decimal opening = (was_closed ? total : Z) - a->paid_before.money();
        const Decimal billed = closed_within ? total : Z;
        const Decimal received = a->received.money();
        if (opening.is_zero() && billed.is_zero() && received.is_zero()) continue;
        const Decimal ending = opening + billed - received;
        const Decimal advance = -ending;
        rows.push_back({QString(QString::number(a->number) % QStringLiteral(" от ") % a->date), a->client, opening,
                        billed, received, ending > Z ? ending : Z, advance > Z ? advance : Z});
    }
    return rows;
}

// Every payment of the period by day, then by the order's number and id.
std::vector<RegisterRow> payments(Storage& st, const QString& from, const QString& to) {
    std::vector<RegisterRow> rows;
    st.db.each("SELECT p.day, p.amount, p.method, p.receiver, p.receipt, p.fiscal, o.number, o.date, o.client "
               "FROM order_payments p JOIN orders o ON o.id = p.order_id WHERE p.day BETWEEN ? AND ? "
               "ORDER BY p.day, o.number, o.id, p.seq",
               {from, to}, [&](const Row& r) {
                   Payment p;
                   p.method = r.text("method");
                   rows.push_back({day_of(r, "day"), row_label(r), r.text("client"), p.method_title(),
                                   kopecks_money(r.integer("amount")), r.text("receiver"),
                                   receipt_title(r.text("receipt")), r.text("fiscal")});
               });
    return rows;
}

// The orders closed in the period by closing day, then by number and id; their
// sums come from the stored orders themselves.
std::vector<RegisterRow> realization(Storage& st, const QDate& first, const QDate& last) {
    std::vector<RegisterRow> rows;
    for (const Row& r : st.db.query("SELECT id, data FROM orders WHERE id IN "
                                    "(SELECT order_id FROM order_balances WHERE closed_day BETWEEN ? AND ?) "
                                    "ORDER BY number, id",
                                    {sortable_day(first), sortable_day(last)})) {
        const Order order = Order::from_dict(loads(r.text("data")), r.integer("id"));
        const std::optional<QDate> closed = order.is_closed() ? parse_ru(order.closed) : std::nullopt;
        if (!closed || !within(*closed, first, last)) continue;
        rows.push_back({*closed, order_label(order), order.client, order.works_total(), order.parts_total(),
                        order.discount_amount(), order.total()});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const RegisterRow& a, const RegisterRow& b) {
        return std::get<QDate>(a.front()) < std::get<QDate>(b.front());
    });
    return rows;
}

// Settlements, realization and payments read the period's rows of the
// payments tables (kept in step with the stored orders), not every order.
std::vector<RegisterRow> order_register(Storage& st, const QDate& first, const QDate& last, QStringView kind) {
    if (kind == u"realization") return realization(st, first, last);
    const QString from = sortable_day(first), to = sortable_day(last);
    if (kind == u"payments") return payments(st, from, to);
    return settlements(st, from, to);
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
