#pragma once
// The payments of the stored orders as tables of their own, for the reports of
// a period. An order's stored form stays the one truth: these rows are derived
// from it, rewritten inside the same transaction as every write of an order, and
// made from the stored orders when a file without them is opened.
//
// - order_payments: one row per payment (order, position in the order, day as
//   yyyy-MM-dd or NULL for a date that is not one, kopecks, method key, who
//   took it, receipt kind and text).
// - order_balances: one row per order that has a day in its money history
//   (closed on a day, or a payment on a day): its total, the closing day, the
//   first and last of those days, and whether it ends settled (closed total
//   minus payments is zero, or no total and no payments). An order whose
//   balance at the start of a period may differ from zero started before the
//   period, and either is not settled or has a day on or after its start; the
//   registers find those through two indexes instead of reading every order.

#include <QDate>
#include <QString>

#include <optional>

namespace app {

class Db;
class Decimal;
struct Order;

// A day.month.year text (day and month of one or two digits, a four-digit
// year, white space around allowed) as a date; none for anything else or a
// day that does not exist.
std::optional<QDate> parse_ru(const std::optional<QString>& text);

// A day as the tables keep it: yyyy-MM-dd, which sorts as the days do.
QString sortable_day(const QDate& day);
// Kopecks as the money they are (two decimal places).
Decimal kopecks_money(long long kopecks);

// Payments added up in kopecks. money() is the Decimal that adding each
// payment's money to zero in turn gives (zero itself when nothing was added,
// two decimal places otherwise); the count is exact where that sum is, below
// 10^28 kopecks.
class KopeckSum {
public:
    void add(long long kopecks) {
        kopecks_ += kopecks;
        added_ = true;
    }
    void add(const KopeckSum& other) {
        kopecks_ += other.kopecks_;
        added_ = added_ || other.added_;
    }
    Decimal money() const;

private:
    __int128 kopecks_ = 0;
    bool added_ = false;
};

// Creates the tables; a file that had none gets them filled from its orders.
void ensure_order_payments(Db& db);
// Makes the rows of the order stored under `id` those of `order`.
void put_order_payments(Db& db, long long id, const Order& order);
void drop_order_payments(Db& db, long long id);
// Makes both tables again from the stored orders.
void fill_order_payments(Db& db);

}  // namespace app
