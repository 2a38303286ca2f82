// Bank reconciliation: a line of the workshop's bank statement bound to the
// one non-cash payment of a work order that it proves.
//
// A match names the payment only by its order, day and amount, so it stands
// only while exactly one payment of the order fits that triple; every write
// here insists on it, and the order's save drops a match that no longer fits.
// The day is kept in the one form YYYY-MM-DD, so that the unique triple
// catches a second match of the same payment and a period is one text range.
#include "app/store/storage.h"

#include "app/core/errors.h"
#include "app/stock/kiv_operations.h"
#include "app/reports/report_builder.h"

#include <sqlite3.h>

namespace app {

namespace {

const QString BANK_ACTION = QStringLiteral("bank_match");

QString iso_day(const QDate& d) { return QString::asprintf("%04d-%02d-%02d", d.year(), d.month(), d.day()); }
QString ru_day(const QDate& d) { return QString::asprintf("%02d.%02d.%04d", d.day(), d.month(), d.year()); }

bool statement_line(const QString& fingerprint) {
    if (fingerprint.size() != 64) return false;
    for (const QChar c : fingerprint)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    return true;
}

void owner_only(Storage& st) {
    if (!viewer(st).owner) throw PermissionError(QStringLiteral("Сверка выписки доступна владельцу."));
}

}  // namespace

int _payments_for_statement(const Order& order, const QString& ru_day, long long kopecks) {
    int fitting = 0;
    for (const Payment& p : order.payments) {
        if (p.date != ru_day || (p.method != u"bank" && p.method != u"transfer")) continue;
        if (money(p.amount) * Decimal(100) == Decimal(kopecks)) ++fitting;
    }
    return fitting;
}

std::map<QString, long long> Storage::bank_matches(const QDate& first, const QDate& last) {
    owner_only(*this);
    std::map<QString, long long> out;
    for (const Row& r : db.query("SELECT b.fingerprint, o.number FROM bank_matches b JOIN orders o ON o.id = b.order_id "
                                 "WHERE b.day BETWEEN ? AND ?",
                                 {iso_day(first), iso_day(last)}))
        out[r.text("fingerprint")] = r.integer("number");
    return out;
}

void Storage::confirm_bank_match(const QString& fingerprint, const QString& day, const Json& amount,
                                 const QString& order_label) {
    owner_only(*this);
    if (!statement_line(fingerprint)) throw ValueError(QStringLiteral("Некорректная строка выписки."));
    const long long kopecks = cents(amount);
    const std::optional<QDate> date = _iso_date(day);
    if (!date) throw ValueError(QStringLiteral("Некорректная дата."));
    const QString stored_day = iso_day(*date);

    // The write lock is taken before the order, its payments and the existing
    // match are read, so no other connection changes them before the insert.
    Transaction tx(db, Transaction::Mode::Immediate);
    const qsizetype cut = order_label.indexOf(QStringLiteral(" от "));
    const QString number = cut < 0 ? order_label : order_label.left(cut);
    const QString order_date = cut < 0 ? QStringLiteral("") : order_label.mid(cut + 4);
    // The number is bound as the text it is; SQLite reads it as a number
    // against the integer column.
    const auto found = db.query("SELECT id, data FROM orders WHERE number=? AND date=?", {number, order_date});
    if (found.size() != 1) throw ValueError(QStringLiteral("Наряд уже изменился. Откройте отчёт заново."));
    const Order order = Order::from_dict(loads(found.front().text("data")), found.front().integer("id"));
    if (_payments_for_statement(order, ru_day(*date), kopecks) != 1)
        throw ValueError(QStringLiteral("В наряде должна быть ровно одна безналичная оплата с этой датой и суммой."));

    if (const auto old = db.query_one("SELECT order_id, day, amount FROM bank_matches WHERE fingerprint=?",
                                      {fingerprint})) {
        // The same line bound to the same payment once more: nothing to do.
        if (old->integer("order_id") == *order.db_id && _iso_date(old->text("day")) == date &&
            old->integer("amount") == kopecks)
            return;
    }
    try {
        db.execute("INSERT INTO bank_matches(fingerprint, order_id, day, amount) VALUES (?, ?, ?, ?)",
                   {fingerprint, *order.db_id, stored_day, kopecks});
    } catch (const DbError& e) {
        // The line is bound elsewhere (primary key) or the payment to another line (unique triple).
        if ((e.code() & 0xff) != SQLITE_CONSTRAINT) throw;
        throw ValueError(QStringLiteral("Эта строка или оплата уже привязана. Проверьте прежнюю отметку."));
    }
    log(BANK_ACTION, QStringLiteral("Сверена оплата по наряду № ") + QString::number(order.number),
        QStringLiteral("order"), order.db_id);
    tx.commit();
}

bool Storage::clear_bank_match(const QString& fingerprint, long long expected_number) {
    owner_only(*this);
    // One delete names both the line and the order number the caller saw, so
    // it needs no lock taken ahead. Numbers repeat from year to year: any
    // order of that number will do.
    Transaction tx(db);
    const int removed = db.execute(
        "DELETE FROM bank_matches WHERE fingerprint=? AND order_id IN (SELECT id FROM orders WHERE number=?)",
        {fingerprint, expected_number});
    if (removed == 0) return false;
    log(BANK_ACTION, QStringLiteral("Снята отметка сверки"), QStringLiteral("bank"));
    tx.commit();
    return true;
}

}  // namespace app
