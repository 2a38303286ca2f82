// The payments of the stored orders as tables of their own (see the header).
#include "app/store/order_payments.h"

#include "app/core/db.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/core/pystr.h"
#include "app/model/models.h"

#include <limits>
#include <string>

namespace app {

namespace {

// Digits of any script, `min`..`max` of them; -1 when the part is not such a number.
int read_part(QStringView part, int min, int max) {
    // The length limit also bounds the value: four digits give at most 9999, so the int below
    // cannot overflow.
    if (part.size() < min || part.size() > max) return -1;
    int value = 0;
    for (QChar c : part) {
        const int d = py_decimal_value(c.unicode());
        if (d < 0) return -1;
        value = value * 10 + d;
    }
    return value;
}

// Rows are inserted by position, so a change of column order here must be matched in
// put_order_payments. The index on day carries the amount and method as well, so a query for just
// those columns can be answered without reading the table.
constexpr const char* kTables = R"SQL(
CREATE TABLE order_payments (
    order_id INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    day TEXT,
    amount INTEGER NOT NULL,
    method TEXT NOT NULL,
    receiver TEXT NOT NULL,
    receipt TEXT NOT NULL,
    fiscal TEXT NOT NULL,
    PRIMARY KEY (order_id, seq)
) WITHOUT ROWID;
CREATE INDEX order_payments_day ON order_payments(day, order_id, seq, amount, method);
CREATE TABLE order_balances (
    order_id INTEGER PRIMARY KEY,
    total TEXT NOT NULL,
    closed_day TEXT,
    first_day TEXT NOT NULL,
    last_day TEXT NOT NULL,
    settled INTEGER NOT NULL
);
CREATE INDEX order_balances_closed ON order_balances(closed_day);
CREATE INDEX order_balances_open ON order_balances(settled, first_day);
CREATE INDEX order_balances_last ON order_balances(last_day, first_day);
)SQL";

// A payment's money in kopecks; refused when it is not a sum of money a
// 64-bit count of kopecks holds.
long long kopecks_of(const Decimal& amount) {
    const Decimal m = money(amount);
    const std::string& digits = m.digits();
    // Eighteen digits are below the 64-bit limit of about 9.2 × 10^18, so the conversion after
    // this check cannot overflow. With the exponent fixed at -2 the digits are the kopecks
    // themselves: 1500.50 has the digits 150050.
    if (!m.is_finite() || m.exponent() != -2 || digits.size() > 18)
        throw ValueError(QStringLiteral("Сумма оплаты ") + amount.str() + QStringLiteral(" не может быть учтена."));
    const long long value = std::stoll(digits);
    return m.is_negative() ? -value : value;
}

}  // namespace

std::optional<QDate> parse_ru(const std::optional<QString>& text) {
    const QString s = py_strip(text.value_or(QString()));
    const auto parts = QStringView(s).split(u'.');
    if (parts.size() != 3) return std::nullopt;
    const int day = read_part(parts[0], 1, 2);
    const int month = read_part(parts[1], 1, 2);
    const int year = read_part(parts[2], 4, 4);
    // A part that is not a number comes back as -1, so this one test refuses it together with a
    // day or month of zero.
    if (day < 1 || month < 1) return std::nullopt;
    const QDate date(year, month, day);
    // QDate accepts years before the common era, so a year read as -1 could still form a valid
    // date; the year test refuses it. A day such as 31.02.2024 fails isValid().
    if (!date.isValid() || year < 1) return std::nullopt;
    return date;
}

QString sortable_day(const QDate& day) { return day.toString(Qt::ISODate); }

Decimal kopecks_money(long long kopecks) {
    const bool negative = kopecks < 0;
    // The magnitude of the lowest value does not fit a long long; its digits do.
    const unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(kopecks)
                                                  : static_cast<unsigned long long>(kopecks);
    // The exponent -2 places the decimal point: -5 kopecks become the digit 5 with a minus sign,
    // that is -0.05.
    return Decimal::from_parts(negative, std::to_string(magnitude), -2);
}

Decimal KopeckSum::money() const {
    if (!added_) return Decimal();  // zero, as nothing added to it
    if (kopecks_ >= std::numeric_limits<long long>::min() && kopecks_ <= std::numeric_limits<long long>::max())
        return kopecks_money(static_cast<long long>(kopecks_));
    const bool negative = kopecks_ < 0;
    // The cast to unsigned comes before the negation, because the lowest signed value has no
    // positive counterpart. The magnitude is not zero here, as zero took the 64-bit path above, so
    // the loop yields at least one digit.
    auto magnitude = negative ? -static_cast<unsigned __int128>(kopecks_) : static_cast<unsigned __int128>(kopecks_);
    std::string digits;
    for (; magnitude; magnitude /= 10) digits.insert(digits.begin(), char('0' + int(magnitude % 10)));
    return Decimal::from_parts(negative, digits, -2);
}

void ensure_order_payments(Db& db) {
    // The presence of order_balances stands for both tables. When it is there nothing is refilled,
    // so later writes of orders have to keep the rows current.
    if (!db.table_columns("order_balances").empty()) return;
    db.exec_script(kTables);
    fill_order_payments(db);
}

void drop_order_payments(Db& db, long long id) {
    db.execute("DELETE FROM order_payments WHERE order_id=?", {id});
    db.execute("DELETE FROM order_balances WHERE order_id=?", {id});
}

// The old rows go first, so a repeated call replaces them instead of breaking the primary key. A
// sum that kopecks_of refuses throws midway, after the deletion.
void put_order_payments(Db& db, long long id, const Order& order) {
    drop_order_payments(db, id);
    // The balance as the registers count it: the total from the closing day,
    // less every payment made on a day.
    const std::optional<QDate> closed = order.is_closed() ? parse_ru(order.closed) : std::nullopt;
    const Decimal total = order.total();
    // A closed total of 1000 with dated payments of 400 and 600 ends at 0 and is settled; an open
    // order with 500 prepaid ends at -500 and is not.
    Decimal balance = closed ? total : Decimal();
    std::optional<QDate> first = closed, last = closed;
    long long seq = 0;
    for (const Payment& stored : order.payments) {
        // The payment as it reads back from the stored form.
        const Payment p = Payment::from_dict(stored.to_dict());
        const std::optional<QDate> day = parse_ru(p.date);
        const long long kopecks = kopecks_of(p.amount);
        // The position advances for undated payments too, so seq matches the payment's index in
        // the order.
        db.execute("INSERT INTO order_payments VALUES (?,?,?,?,?,?,?,?)",
                   {id, seq++, day ? SqlParam(sortable_day(*day)) : SqlParam(nullptr), kopecks, p.method, p.by,
                    p.receipt, p.fiscal});
        // An undated payment keeps its row with a NULL day but changes neither the balance nor the
        // range of days.
        if (!day) continue;
        balance = balance - money(p.amount);
        if (!first || *day < *first) first = day;
        if (!last || *day > *last) last = day;
    }
    // Without a closing day or a dated payment there is no range to store, so the order gets no
    // balance row.
    if (!first) return;
    db.execute("INSERT INTO order_balances VALUES (?,?,?,?,?,?)",
               {id, total.str(), closed ? SqlParam(sortable_day(*closed)) : SqlParam(nullptr), sortable_day(*first),
                sortable_day(*last), balance.is_zero()});
}

// Emptying both tables first also removes rows whose order no longer exists.
void fill_order_payments(Db& db) {
    db.execute("DELETE FROM order_payments");
    db.execute("DELETE FROM order_balances");
    db.each("SELECT id, data FROM orders", {}, [&](const Row& row) {
        const long long id = row.integer("id");
        // Errors are caught per order, so one bad record does not stop the rebuild for the rest;
        // other exceptions pass on and end it.
        try {
            const Json data = loads(row.text("data"));
            // Valid JSON can still be a list or a number; the throw sends it to the DataError
            // handler below.
            if (!data.is_object()) throw DataError("stored data is not a map");
            put_order_payments(db, id, Order::from_dict(data, id));
        } catch (const JsonDecodeError&) {
            qWarning("Order %lld: stored data is not readable; its payments are left out of the reports", id);
        } catch (const DataError&) {
            qWarning("Order %lld: stored data is not readable; its payments are left out of the reports", id);
        } catch (const ValueError&) {
            qWarning("Order %lld: a payment's sum cannot be counted; its payments are left out of the reports", id);
        }
    });
}

}  // namespace app
