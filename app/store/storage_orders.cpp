// Work orders in the store: the list with its search, loading, numbering per
// calendar year, payment operation ids and saving.
#include "app/store/storage.h"

#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/model/models.h"
#include "app/store/order_payments.h"

#include <QDate>

#include <limits>

namespace app {

// An order is kept whole as JSON in the data column, while selected fields are repeated in plain
// columns for the list, the search and the numbering. A usual save takes the write lock, claims
// the payment operation if there is one, loads the stored order and passes it down as old. The
// order's authors and receipt marks are completed before its row is written, since they are part
// of the JSON. Payment tables, bank matches, links and the journal follow in the same transaction.
// A new order whose number is taken in its year gets another one, from the settings counter and
// that year's highest number.
const QString ORDER_GONE = QStringLiteral("Этого наряда уже нет: его удалили, возможно, на другом компьютере.");

namespace {

// Characters 7 to 10 of the date; empty text (not a missing value) for a
// shorter date, so that orders whose dates lack a year share one "year".
QString year_of(const QString& date) {
    // Positions count from 0 here and from 1 in SQL, so mid(6, 4) picks the same characters as
    // substr(date, 7, 4) in the numbering queries: "05.03.2024" gives "2024". The two must stay in
    // step.
    const QString year = date.mid(6, 4);
    return year.isNull() ? QStringLiteral("") : year;
}

// Exactly 32 lowercase hexadecimal digits pass; capital letters and dashes are refused.
bool valid_operation(const QString& operation) {
    if (operation.size() != 32) return false;
    for (QChar c : operation)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    return true;
}

// Part lines compare for attribution by name, article, stock item and author.
bool same_part_key(const PartLine& a, const PartLine& b) {
    return a.name == b.name && a.article == b.article && a.item_id == b.item_id && a.author == b.author;
}


}  // namespace

// ------------------------------------------------------------------ list, search, load

namespace {

// The list's statement: every order, or those of one status; newest first,
// except the open orders, which come oldest first.
constexpr const char* kListColumns =
    "SELECT id, number, date, client, phone, car, plate, total, status, closed, paid, stage FROM orders";

// A missing status and an empty one both mean every order. The value is added to params as its
// placeholder is added to the text, so a caller that appends more SQL must append its parameters
// afterwards.
std::string list_sql(const std::optional<QString>& status, std::vector<SqlParam>& params) {
    std::string sql = kListColumns;
    const bool filtered = status && !status->isEmpty();
    if (filtered) {
        sql += " WHERE status=?";
        params.emplace_back(*status);
    }
    sql += filtered && *status == u"open" ? " ORDER BY id" : " ORDER BY id DESC";
    return sql;
}

}  // namespace

// The needle must already be in lower case, because only the cell is lowered here. One matching
// column is enough.
bool order_row_matches(const Row& row, const QString& needle) {
    for (const char* column : {"number", "date", "client", "phone", "car", "plate"}) {
        // An empty cell and the number 0 count as empty text.
        if (row.type(column) != Row::Type::Text && !truthy(row[column])) continue;
        if (row.text(column).toLower().contains(needle)) return true;
    }
    return false;
}

std::vector<Row> Storage::list_orders(const std::optional<QString>& status, const QString& query) {
    std::vector<Row> rows;
    each_order(status, query, [&](const Row& row) { rows.push_back(row); });
    return rows;
}

void Storage::list_orders(RowList& rows, const std::optional<QString>& status, const QString& query) {
    rows.clear();
    each_order(status, query, [&](const Row& row) { rows.push_back(row); });
}

void Storage::each_order(const std::optional<QString>& status, const QString& query,
                         const std::function<void(const Row&)>& visit) {
    std::vector<SqlParam> params;
    const std::string sql = list_sql(status, params);
    // The search runs over the rows in code, where toLower also folds Cyrillic letters; SQLite's
    // built-in LIKE folds only ASCII ones. A query of spaces alone becomes empty and matches
    // everything.
    const QString needle = py_strip(query).toLower();
    db.each(sql, params, [&](const Row& row) {
        if (needle.isEmpty() || order_row_matches(row, needle)) visit(row);
    });
}

long long Storage::list_orders_head(RowList& rows, size_t limit) {
    rows.clear();
    std::vector<SqlParam> params;
    std::string sql = list_sql(std::nullopt, params);
    sql += " LIMIT ?";
    params.emplace_back(static_cast<long long>(limit));
    db.each(sql, params, [&](const Row& row) { rows.push_back(row); });
    // The count covers the whole table, not just the rows returned, so the caller can tell whether
    // more remain.
    return db.scalar("SELECT COUNT(*) FROM orders").get<long long>();
}

// Pages are cut by id rather than by offset: passing the last id of one piece as below gives the
// next. Orders added in between have higher ids and do not shift the later pieces. All reading
// goes through the db passed in, not the store's own connection.
void Storage::list_piece(Db& db, std::optional<long long> below, size_t limit, RowList& rows) {
    rows.clear();
    std::vector<SqlParam> params;
    std::string sql = kListColumns;
    if (below) {
        sql += " WHERE id<?";
        params.emplace_back(*below);
    }
    sql += " ORDER BY id DESC LIMIT ?";
    params.emplace_back(static_cast<long long>(limit));
    db.each(sql, params, [&](const Row& row) { rows.push_back(row); });
}

std::optional<Row> Storage::list_row(long long db_id) {
    return db.query_one(std::string(kListColumns) + " WHERE id=?", {db_id});
}

long long Storage::count_orders(const std::optional<QString>& status) {
    // A missing status gives 0 here, unlike in the list, where it means every order.
    if (!status) return 0;
    return db.scalar("SELECT COUNT(*) FROM orders WHERE status=?", {*status}).get<long long>();
}

Order Storage::load_order(long long db_id) {
    auto row = db.query_one("SELECT data FROM orders WHERE id=?", {db_id});
    if (!row) throw ConflictError(ORDER_GONE);
    // Whatever is wrong with the stored form, the error names the order.
    try {
        const Json data = loads(row->text("data"));
        if (!data.is_object()) throw DataError("stored data is not a map");
        return Order::from_dict(data, db_id);
    } catch (const UserError&) {
        throw;
    } catch (const std::exception& e) {
        throw DataError("order " + std::to_string(db_id) + ": stored data cannot be read: " + e.what());
    }
}

bool Storage::order_exists(std::optional<long long> db_id) {
    if (!db_id || *db_id == 0) return false;
    return !db.scalar("SELECT 1 FROM orders WHERE id=?", {*db_id}).is_null();
}

// Spaces and letter case are dropped, and Latin letters become the Cyrillic ones that look the
// same, so "a 123 bc" typed in Latin equals "А123ВС" in Cyrillic. The two arrays are matched by
// index and must keep the same order and length, which the loop's 12 repeats.
QString _norm_plate(const QString& plate) {
    static constexpr char16_t latin[] = u"ABEKMHOPCTYX";
    static constexpr char16_t cyrillic[] = u"АВЕКМНОРСТУХ";
    QString key = plate.toUpper();
    key.remove(QChar(u' '));
    for (QChar& c : key) {
        for (int i = 0; i < 12; ++i) {
            if (c == QChar(latin[i])) {
                c = QChar(cyrillic[i]);
                break;
            }
        }
    }
    return key;
}

std::optional<Order> Storage::find_by_plate(const QString& plate) {
    const QString key = _norm_plate(plate);
    // An empty key would equal that of any order stored with an empty plate, so the search stops
    // here.
    if (key.isEmpty()) return std::nullopt;
    // The newest order comes first, so the first match that loads is the car's latest readable
    // order. Plates are normalised in code on both sides, which lets old rows match however they
    // were typed.
    for (const Row& row : db.query("SELECT id, plate FROM orders ORDER BY id DESC")) {
        const Json& cell = row["plate"];
        if (!cell.is_string()) continue;
        if (_norm_plate(qstr(cell)) != key) continue;
        try {
            return load_order(row.integer("id"));
        } catch (const DataError& e) {
            // A damaged order must not hide the car's earlier orders.
            qWarning("%s; the search by plate goes on", e.what());
        }
    }
    return std::nullopt;
}

// ------------------------------------------------------------------ numbering

long long Storage::_year_top(const QString& year) {
    // A year without orders ends up as 0, and so does one whose highest number is negative.
    const Json top = db.scalar("SELECT MAX(number) FROM orders WHERE substr(date, 7, 4)=?", {year});
    if (auto whole = whole_number(top)) return std::max(0LL, *whole);
    // A stored number beyond the integer range counts as the highest possible one.
    if (top.is_number_float() && top.get<double>() > 0) return std::numeric_limits<long long>::max();
    return 0;
}

// One counter serves all years. The year matters only in the fallback, when the counter cannot be
// read as a whole number and that year's highest number plus one is used.
long long Storage::_counter_for_year(const QString& year) {
    const Json value = settings()["next_number"];
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (auto whole = whole_number(value)) return *whole;
    if (value.is_string())
        if (auto n = py_int(qstr(value))) return *n;
    // A counter that is not a whole number must not block every new order.
    qWarning("The order number counter is not a whole number; numbering continues from the year's highest number");
    const long long top = _year_top(year);
    // Adding one to the largest value would overflow, so it is returned as it is.
    return top == std::numeric_limits<long long>::max() ? top : top + 1;
}

// The number is only shown, not reserved: another order saved first can take it, and the insertion
// then picks a new one.
long long Storage::peek_next_number() {
    return _counter_for_year(QString::number(clock().now().date().year()));
}

// IS NOT is needed for a missing exclude_id: "id IS NOT NULL" holds for every stored order, while
// "id <> NULL" would hold for none and report each number as free.
std::optional<Row> Storage::number_taken(long long number, const QString& year, std::optional<long long> exclude_id) {
    return db.query_one(
        "SELECT id, number, date, plate, client FROM orders WHERE number=? AND substr(date, 7, 4)=? AND id IS NOT ? "
        "ORDER BY id LIMIT 1",
        {number, year, exclude_id});
}

// ------------------------------------------------------------------ payment operations

bool Storage::_claim_payment(const QString& operation) {
    if (!valid_operation(operation)) throw ValueError(QStringLiteral("Некорректный номер операции оплаты."));
    // One changed row means that this call claimed the operation; zero means it was there already.
    // The claim belongs to the caller's transaction, so a save that fails and rolls back frees the
    // operation for another try.
    return db.execute("INSERT INTO payment_operations(operation) VALUES (?) ON CONFLICT(operation) DO NOTHING",
                      {operation}) == 1;
}

// This settles an attempt whose outcome is unknown. An order id means the payment was written with
// that order. No value means that it was not, and since the operation is now claimed, a late save
// under it will be refused.
std::optional<long long> Storage::settle_payment(const QString& operation) {
    Transaction tx(db, Transaction::Mode::Immediate);
    // The result is not needed: either way the row exists afterwards, so the query below finds it.
    _claim_payment(operation);
    const auto order_id = db.query_one("SELECT order_id FROM payment_operations WHERE operation=?", {operation})
                              ->opt_integer("order_id");
    tx.commit();
    return order_id;
}

void Storage::_write_payment_order(Order& order, const std::optional<QString>& operation) {
    std::optional<Order> old;
    if (order.db_id) old = load_order(*order.db_id);
    _write_payment_order(order, operation, old);
}

void Storage::_write_payment_order(Order& order, const std::optional<QString>& operation,
                                   const std::optional<Order>& old) {
    // The claim comes before the order is written, so a repeated attempt stops here and cannot
    // store the payment twice.
    if (operation && !_claim_payment(*operation))
        throw ValueError(QStringLiteral("Попытка записи оплаты уже завершена."));
    _write_order(order, old);
    // The link is set after the write because a new order has no id until its row is inserted.
    if (operation)
        db.execute("UPDATE payment_operations SET order_id=? WHERE operation=?", {order.db_id, *operation});
}

// Who took the payment and its receipt mark are not in the key, so setting either leaves it the
// same payment. The amount is normalised by money() before it becomes text.
PaymentKey _payment_key(const Payment& payment) {
    return {payment.date, money(payment.amount).str(), payment.method};
}

// The result is a multiset kept in order of first appearance: payments A, B, A give A with 2 and B
// with 1.
PaymentCounts _payments_key(const std::vector<Payment>& payments) {
    PaymentCounts counts;
    for (const Payment& p : payments) {
        const PaymentKey key = _payment_key(p);
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == key; });
        if (it == counts.end()) counts.emplace_back(key, 1);
        else ++it->second;
    }
    return counts;
}

bool _same_payment_exists(const Payment& payment, const std::optional<Order>& old) {
    if (!old) return false;
    const PaymentKey key = _payment_key(payment);
    for (const Payment& p : old->payments)
        if (_payment_key(p) == key) return true;
    return false;
}

// ------------------------------------------------------------------ saving

long long Storage::save_order(Order& order, const std::optional<QString>& payment_op,
                              const std::optional<Json>& procurement) {
    if (procurement) return _save_procurement(order, *procurement);
    // Writing changes the caller's object before the commit. After a failure its id and number are
    // put back; otherwise a new order would keep the id of a row that was rolled back, and the
    // next save would report it as deleted.
    const auto former_id = order.db_id;
    const auto former_number = order.number;
    try {
        // The write lock is taken before the number checks, so that two
        // connections on one file never store two orders under one number.
        Transaction tx(db, Transaction::Mode::Immediate);
        _write_payment_order(order, payment_op);
        tx.commit();
    } catch (...) {
        order.db_id = former_id;
        order.number = former_number;
        throw;
    }
    return *order.db_id;
}

void Storage::_attribute_order(Order& order, const std::optional<Order>& old) {
    const QString who = actor_name();
    // The creator of a stored order comes from the database, whatever the saved object holds. This
    // must precede the next step, where an empty administrator is filled from the creator.
    if (old) order.created_by = old->created_by;
    else if (!who.isEmpty()) order.created_by = who;
    if (order.administrator.isEmpty()) order.administrator = order.created_by;

    // Stored part lines keep their author; a line added now is the saver's.
    std::vector<std::pair<const PartLine*, int>> stored;
    // Equal lines are counted, because each stored line may account for only one line of the new
    // order. The entries point into old->parts, which outlives them.
    if (old) {
        for (const PartLine& line : old->parts) {
            auto it = std::find_if(stored.begin(), stored.end(), [&](const auto& e) { return same_part_key(*e.first, line); });
            if (it == stored.end()) stored.emplace_back(&line, 1);
            else ++it->second;
        }
    }
    // The author is part of the key, so a matched line needs no change. This matters for stored
    // lines with no author: if one such line is stored and two equal ones are saved, the first
    // stays without an author and the second gets the current user.
    for (PartLine& line : order.parts) {
        auto it = std::find_if(stored.begin(), stored.end(),
                               [&](const auto& e) { return e.second > 0 && same_part_key(*e.first, line); });
        if (it != stored.end()) {
            --it->second;
            continue;
        }
        if (line.author.isEmpty()) line.author = who;
    }
}

void Storage::_write_order(Order& order) {
    std::optional<Order> old;
    if (order.db_id) old = load_order(*order.db_id);
    _write_order(order, old);
}

void Storage::_write_order(Order& order, const std::optional<Order>& old) {
    _attribute_order(order, old);
    _carry_payments(order, old);
    if (old) {
        // While an order stays closed, its payroll and administrator are kept as stored. A save
        // that closes or reopens it takes the new values.
        if (old->is_closed() && order.is_closed()) {
            order.payroll = old->payroll;
            order.administrator = old->administrator;
        }
        // The mark can be gained but not lost by a save, so a window opened before the final
        // receipt does not clear it.
        if (!order.fiscal_done) order.fiscal_done = old->fiscal_done;
    }
    if (!order.db_id) {
        _insert_order_row(order);
    } else {
        // The values follow the column order of the SET list, and the id is added last for the
        // WHERE clause.
        auto values = _order_columns(order);
        values.emplace_back(*order.db_id);
        db.execute(
            "UPDATE orders SET number=?, date=?, client=?, phone=?, car=?, plate=?, total=?, data=?, updated=?, "
            "status=?, closed=?, paid=?, stage=? WHERE id=?",
            values);
    }
    put_order_payments(db, *order.db_id, order);
    // Payments compare field by field, amounts by value.
    if (old && old->payments != order.payments) _drop_stale_bank_matches(order);
    link_order(order);
    _log_order(old, order);
}

void Storage::_carry_payments(Order& order, const std::optional<Order>& old) {
    const QString who = actor_name();
    // Only payments absent from the stored order get the current user. An old one with no name
    // stays that way, rather than being credited to whoever saves the order next.
    for (Payment& p : order.payments)
        if (p.by.isEmpty() && !who.isEmpty() && !_same_payment_exists(p, old)) p.by = who;
    if (!old) return;
    // Receipt marks set in the database survive a save from a window that
    // loaded the order before they were set.
    std::vector<std::pair<PaymentKey, std::vector<std::pair<QString, QString>>>> marks;
    // Marks are gathered by payment key, in stored order, because equal payments can each have a
    // receipt of their own.
    for (const Payment& p : old->payments) {
        if (p.receipt.isEmpty()) continue;
        const PaymentKey key = _payment_key(p);
        auto it = std::find_if(marks.begin(), marks.end(), [&](const auto& e) { return e.first == key; });
        if (it == marks.end()) marks.push_back({key, {{p.receipt, p.fiscal}}});
        else it->second.emplace_back(p.receipt, p.fiscal);
    }
    for (Payment& p : order.payments) {
        if (!p.receipt.isEmpty()) continue;
        const PaymentKey key = _payment_key(p);
        auto it = std::find_if(marks.begin(), marks.end(), [&](const auto& e) { return e.first == key; });
        if (it == marks.end() || it->second.empty()) continue;
        p.receipt = it->second.front().first;
        p.fiscal = it->second.front().second;
        // Each mark is used once. If two equal payments are stored and one has a receipt, two
        // unmarked ones coming in end with one marked, the first of them.
        it->second.erase(it->second.begin());
    }
}

// The order of values is shared by the INSERT and UPDATE statements, so a new column must be added
// to both and here in the same position. The totals are computed from the order, and the time is
// written on each save.
std::vector<SqlParam> Storage::_order_columns(const Order& order) {
    const QString updated = clock().now().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    return {order.number, order.date,  order.client,        order.phone,          order.car,
            order.plate_vin, money(order.total()), dumps(order.to_dict()), updated, order.status,
            order.closed, money(order.paid()), order.stage};
}

void Storage::_insert_order_row(Order& order) {
    constexpr long long kLast = std::numeric_limits<long long>::max();
    const QString year = year_of(order.date);
    // Inserting the order does not move the counter, so one reading serves
    // both the renumbering and the counter's next value.
    const long long counter = _counter_for_year(year);
    // A number that is free in its year is kept as given, even if it is far from the counter.
    if (number_taken(order.number, year, std::nullopt)) {
        // The new number is the larger of the year's highest plus one and the counter. With a
        // highest number of 41 and a counter of 40, given is 41 and the order gets 42; with a
        // counter of 50 it is 49 and the order gets 50. The smallest possible counter is not
        // reduced, since that would overflow.
        const long long given =
            std::max(_year_top(year), counter == std::numeric_limits<long long>::min() ? counter : counter - 1);
        if (given == kLast)
            throw ValueError(QStringLiteral("Номера нарядов этого года исчерпаны. Укажите в настройках "
                                            "номер следующего наряда меньше и сохраните наряд снова."));
        order.number = given + 1;
    }
    // The row's data is written after the renumbering, so that it holds the new number.
    db.execute(
        "INSERT INTO orders(number, date, client, phone, car, plate, total, data, updated, status, closed, paid, "
        "stage) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
        _order_columns(order));
    // The id has to be read before the settings row is written, because that insert would replace
    // the last row id.
    order.db_id = db.last_insert_rowid();
    // The counter stays at the last number rather than wrap past it.
    const long long next = order.number == kLast ? order.number : std::max(counter, order.number + 1);
    db.execute("INSERT OR REPLACE INTO settings VALUES ('next_number', ?)", {std::to_string(next)});
}

void Storage::_drop_stale_bank_matches(const Order& order) {
    for (const Row& match : db.query("SELECT fingerprint,day,amount FROM bank_matches WHERE order_id=?", {order.db_id})) {
        // A match stores its day in ISO form, while payments are looked up by "dd.MM.yyyy", so the
        // day is converted. One that cannot be read makes the match stale.
        const std::optional<QDate> day = _iso_date(match.text("day"));
        const Json& amount = match["amount"];
        // A match stays only while exactly one payment fits it.
        const bool fits = day && amount.is_number_integer() &&
                          _payments_for_statement(order, day->toString(QStringLiteral("dd.MM.yyyy")),
                                                  amount.get<long long>()) == 1;
        if (!fits) db.execute("DELETE FROM bank_matches WHERE fingerprint=?", {match.text("fingerprint")});
    }
}

}  // namespace app
