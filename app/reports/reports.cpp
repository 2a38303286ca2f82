/*
 * Computes the workshop's reports for an inclusive span of days: closed orders, output per master,
 * sales per period, the pay sheet, cash received, and also the open debts. The served functions at
 * the end ask _serve_check whether the viewer may have the report, then run the plain::
 * counterpart or the report builder inside one read transaction. Output, sales and the pay sheet
 * start from plain::closed_orders, while cash and debts query the database themselves. Where an
 * order carries a pay snapshot, its stored figures are used; without one, output and sales
 * calculate from the order and the current masters, and the pay sheet merely counts the order.
 */
#include "app/reports/reports.h"

#include "app/core/clock.h"
#include "app/core/db.h"
#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/reports/report_builder.h"
#include "app/reports/report_filters.h"
#include "app/store/order_payments.h"
#include "app/store/storage.h"

#include <QHash>
#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_map>

namespace app {

namespace {

QString dd_mm(const QDate& d) { return QString::asprintf("%02d.%02d", d.day(), d.month()); }
QString dd_mm_yyyy(const QDate& d) { return QString::asprintf("%02d.%02d.%04d", d.day(), d.month(), d.year()); }

// Runs a report inside one read transaction, so that it sees one state of the
// file; inside a caller's transaction it simply joins it.
template <class F>
auto read_only(Storage& st, F&& compute) {
    Transaction tx(st.db);
    // The result is complete before the commit, so a compute that throws leaves without reaching
    // it.
    auto result = compute();
    tx.commit();
    return result;
}

// A snapshot's text as stored: strings as they are, other values as their JSON text.
QString as_text(const Json& v) {
    // Strings go first because their JSON text would carry quotes; the number 40 reads as "40".
    // Null reads as the empty text, which callers then treat as not filled, as with a missing
    // master.
    if (v.is_string()) return qstr(v);
    if (v.is_null()) return QStringLiteral("");
    return QString::fromStdString(dumps(v));
}

const QString MIXED_RATES = QStringLiteral("разные ставки за период");

// The few distinct texts many rows share (statuses, payment methods), each
// made a QString once; a row keeps its text's index.
class SharedTexts {
public:
    // Compares raw UTF-8 bytes, so a text already met costs no QString for its row.
    int index(const RowView& row, int column) {
        const std::string_view bytes = row.utf8(column);
        // An empty text, or a cell that is not a text, by the text it reads as.
        return bytes.empty() ? index(row.text(column).toUtf8().toStdString()) : index(bytes);
    }
    // The reference lasts only until index() adds another text, since the vector may move its
    // strings.
    const QString& text(int i) const { return texts_[size_t(i)]; }
    int size() const { return int(texts_.size()); }

private:
    // A linear search, which suits a handful of texts. A new text takes the next number, so
    // indexes follow the order of first meeting and stay valid: texts are appended, not removed or
    // reordered.
    int index(std::string_view utf8) {
        for (size_t i = 0; i < keys_.size(); ++i)
            if (keys_[i] == utf8) return int(i);
        // Both vectors grow together; text(i) relies on a key and its text sharing one position.
        keys_.emplace_back(utf8);
        texts_.push_back(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
        return int(keys_.size() - 1);
    }

    std::vector<std::string> keys_;
    std::vector<QString> texts_;
};

}  // namespace

// Strict lookup: a missing key is a DataError naming the key, so an incomplete snapshot stops the
// report instead of counting as zero pay. The result refers into the map, which must outlive it.
const Json& _snap(const Json& map, const char* key) {
    if (!map.is_object()) throw DataError(std::string("pay snapshot: not a map where ") + key + " is read");
    const auto it = map.find(key);
    if (it == map.end()) throw DataError(std::string("pay snapshot: no ") + key);
    return *it;
}

Decimal _snap_d(const Json& map, const char* key) { return D(_snap(map, key)); }

QString _snap_text(const Json& map, const char* key) { return as_text(_snap(map, key)); }

// ---------------------------------------------------------------- dates

std::pair<QDate, QString> _period(const QDate& day, QStringView group) {
    // Returns the first day of the period, by which callers group and sort, and the title shown. A
    // group other than month or week falls through to single days.
    if (group == u"month") {
        const QDate key(day.year(), day.month(), 1);
        return {key, QStringLiteral("%1 %2").arg(_MONTHS[day.month() - 1]).arg(day.year(), 4, 10, QChar(u'0'))};
    }
    if (group == u"week") {
        // dayOfWeek() is 1 for Monday, so Wednesday 15.05.2024 steps back 2 days to 13.05 and the
        // title is 13.05–19.05.2024. The title's year is Sunday's: the week from 30.12.2024 ends
        // in 05.01.2025.
        const QDate monday = day.addDays(-(day.dayOfWeek() - 1));
        return {monday, dd_mm(monday) + QChar(0x2013) + dd_mm_yyyy(monday.addDays(6))};
    }
    return {day, dd_mm_yyyy(day)};
}

// Both returned dates belong to the span. The clock is read only when the caller passes no day,
// and just once, so both ends rest on the same day.
std::pair<QDate, QDate> preset(QStringView name, std::optional<QDate> today) {
    const QDate t = today ? *today : clock().now().date();
    if (name == u"today") return {t, t};
    if (name == u"week") {
        const QDate m = t.addDays(-(t.dayOfWeek() - 1));
        return {m, m.addDays(6)};
    }
    if (name == u"month") {
        // The 28th exists in every month and four days later is always the next month: 28 January
        // gives 1 February, 28 February gives 3 or 4 March. The day before that month's first is
        // then the last day wanted, whatever the month's length.
        const QDate probe = QDate(t.year(), t.month(), 28).addDays(4);
        const QDate next_first(probe.year(), probe.month(), 1);
        return {QDate(t.year(), t.month(), 1), next_first.addDays(-1)};
    }
    if (name == u"prev_month") {
        // Stepping back from the first also crosses the year: from any day of January 2024 this is
        // 31.12.2023, and the span starts on 01.12.2023.
        const QDate l = QDate(t.year(), t.month(), 1).addDays(-1);
        return {QDate(l.year(), l.month(), 1), l};
    }
    if (name == u"year") return {QDate(t.year(), 1, 1), QDate(t.year(), 12, 31)};
    throw ValueError(name.toString());
}

// ---------------------------------------------------------------- who may see what

bool payroll_allowed(Storage& st) {
    // The order decides: the storage's own flag wins over the actor, and an actor wins over the
    // password state. With neither flag nor actor, pay is open only while no owner password is
    // set.
    if (st._payroll_owner) return true;
    if (st.actor) return st.actor->is_owner();
    return !st.owner_password_set();
}

void _serve_check(Storage& st, QStringView report) {
    // Only a report listed as Personal skips the owner check. A name the table lacks falls through
    // to it, so a new report is closed to others until it is listed.
    for (const ReportEntry& e : REPORT_TABLE)
        if (e.name == report && e.kind == ReportKind::Personal) return;
    if (!viewer(st).owner) throw PermissionError(QStringLiteral("Общие отчёты доступны только владельцу."));
}

// ---------------------------------------------------------------- records

Decimal SalesRow::parts_margin() const {
    // A margin already settled, from a snapshot or by add(), wins over the formula. Otherwise
    // parts of 1000, with 200 of them without cost and a cost of 500, give 300.
    if (net_parts_margin) return *net_parts_margin;
    return money(parts - parts_no_cost - parts_cost);
}

Decimal SalesRow::earned() const { return money(revenue - parts_cost - master_pay - admin_pay); }

void SalesRow::add(const SalesRow& other) {
    // Taken before the sums change: while net_parts_margin is unset, parts_margin() calculates
    // from the very fields added to below. Storing the result lets snapshot margins and calculated
    // ones mix: 300 calculated plus 250 stored stays 550 instead of being worked out again from
    // the merged sums.
    const Decimal margin = parts_margin() + other.parts_margin();
    orders += other.orders;
    works += other.works;
    parts += other.parts;
    discount += other.discount;
    revenue += other.revenue;
    parts_cost += other.parts_cost;
    parts_no_cost += other.parts_no_cost;
    master_pay += other.master_pay;
    admin_pay += other.admin_pay;
    net_parts_margin = margin;
}

Decimal CashRow::total() const {
    Decimal sum = Z;
    for (const auto& [method, amount] : by) sum += amount;
    return money(sum);
}

Decimal CashRow::get(QStringView method) const {
    for (const auto& [key, amount] : by)
        if (key == method) return amount;
    return Z;
}

// Adds to the method's entry or appends a new one, so methods keep the order in which they were
// first put.
void CashRow::put(const QString& method, const Decimal& amount) {
    for (auto& [key, sum] : by)
        if (key == method) {
            sum += amount;
            return;
        }
    by.emplace_back(method, Z + amount);
}

// ---------------------------------------------------------------- closed orders

ClosedOrders plain::closed_orders(Storage& st, const QDate& first, const QDate& last) {
    ClosedOrders out;
    // The closing day is a text read by parse_ru, so the span is checked here and not in the SQL.
    // Only orders inside it are loaded in full.
    for (const Row& row : st.db.query("SELECT id, closed FROM orders WHERE status='closed'")) {
        const auto date = parse_ru(row.text("closed"));
        // Both ends count. An order whose closing date cannot be read is left out.
        if (!date || *date < first || *date > last) continue;
        out.emplace_back(*date, st.load_order(row.integer("id")));
    }
    // By day, then by order number; the stable sort keeps equal pairs in the order the query gave
    // them.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second.number < b.second.number;
    });
    return out;
}

// ---------------------------------------------------------------- work output

OutputReport plain::workshop_output(Storage& st, const QDate& first, const QDate& last) {
    const auto masters = st.master_by_name();
    const ClosedOrders orders = plain::closed_orders(st, first, last);
    OutputReport report;
    QHash<QString, size_t> index;
    for (const auto& [date, order] : orders) {
        // Stands in when the snapshot has no list of works, so that the loop below needs no
        // separate case. Being static, it outlives the pointer to it.
        static const Json no_entries = Json::array();
        const Json* entries = &no_entries;
        if (!order.payroll.empty() && order.payroll.is_object()) {
            const auto it = order.payroll.find("works");
            if (it != order.payroll.end() && it->is_array()) entries = &*it;
        }
        // Snapshot entries match work lines by position alone. The position must therefore count
        // blank lines too; dropping them beforehand would pair later works with the wrong entries.
        for (size_t pos = 0; pos < order.works.size(); ++pos) {
            const WorkLine& line = order.works[pos];
            if (py_strip(line.name).isEmpty()) continue;
            const Json* entry = nullptr;
            // A position past the list's end, or an empty entry there, makes this one line fall
            // back to the order's own figures; other lines keep their snapshot.
            if (pos < entries->size() && truthy((*entries)[pos])) entry = &(*entries)[pos];

            QString name = entry ? _snap_text(*entry, "master") : py_strip(line.master);
            if (name.isEmpty()) name = NO_MASTER;
            auto found = index.find(name);
            // The index holds positions, not pointers, because push_back may move the rows.
            if (found == index.end()) {
                found = index.insert(name, report.rows.size());
                report.rows.push_back(MasterRow{name});
            }
            MasterRow& row = report.rows[*found];

            // Hours are per unit: 1.5 hours with a quantity of 2 count as 3, and the same product
            // goes to the master's pay calculation.
            const Decimal hours = line.hours * line.qty;
            row.hours += hours;
            const Decimal base = entry ? _snap_d(*entry, "base") : line.total();
            row.works_sum += base;
            const auto master = masters.find(name);
            const Master* m = master == masters.end() ? nullptr : &master->second;
            // Three cases: the stored pay, the pay by the current master's terms, or nothing for a
            // name not among the masters.
            const Decimal pay = entry ? _snap_d(*entry, "pay") : m ? m->pay(line.total(), hours) : Z;
            row.pay += pay;
            const QString rate = entry ? _snap_text(*entry, "rate_text") : m ? m->pay_text() : QStringLiteral("");
            // The first rate is taken as it is; a different one later turns the text into
            // MIXED_RATES. That text then differs from any ordinary rate, so it stays: "40%",
            // "50%", "40%" ends as mixed.
            row.pay_text = !row.pay_text.isEmpty() && row.pay_text != rate ? MIXED_RATES : rate;
            row.lines += 1;
            row.orders.insert(order.db_id.value_or(0));
            report.details.push_back(OutputDetail{date, order.number, order.db_id.value_or(0), line.name, name, hours,
                                                  base, order.car, order.plate_vin});
        }
    }
    // Pay is blanked before the totals are summed below, so report.pay does not give away what the
    // rows hide.
    if (!payroll_allowed(st))
        for (MasterRow& row : report.rows) {
            row.pay = Z;
            row.pay_text = QStringLiteral("");
        }
    // Work without a master goes last whatever its sum; the others run from the largest sum down,
    // with ties in the order first met.
    std::stable_sort(report.rows.begin(), report.rows.end(), [](const MasterRow& a, const MasterRow& b) {
        const bool na = a.master == NO_MASTER, nb = b.master == NO_MASTER;
        if (na != nb) return nb;
        return a.works_sum > b.works_sum;
    });
    Decimal works_sum = Z, pay = Z;
    for (const MasterRow& row : report.rows) {
        report.hours += row.hours;
        works_sum += row.works_sum;
        pay += row.pay;
    }
    report.works_sum = money(works_sum);
    report.pay = money(pay);
    // Counts the closed orders of the span, including those with no named work line.
    report.orders = static_cast<long long>(orders.size());
    return report;
}

std::vector<OutputDay> output_days(const std::vector<OutputDetail>& details) {
    std::map<std::pair<QDate, std::u32string>, OutputDay> days;
    for (const OutputDetail& d : details) {
        // The map compares the name as UCS-4, which puts days in code point order of the masters,
        // as cp_less does. A QString key would compare UTF-16 units.
        const auto ucs = d.master.toUcs4();
        auto [it, fresh] = days.try_emplace({d.date, std::u32string(ucs.begin(), ucs.end())});
        OutputDay& day = it->second;
        if (fresh) {
            day.date = d.date;
            day.master = d.master;
        }
        day.orders.insert(d.order_id);
        day.lines += 1;
        day.hours += d.hours;
        day.works_sum += d.sum;
    }
    std::vector<OutputDay> out;
    out.reserve(days.size());
    // Walking the map gives the rows already sorted by date, then master.
    for (auto& [key, day] : days) out.push_back(std::move(day));
    return out;
}

// ---------------------------------------------------------------- sales

Decimal plain::order_parts_cost(Storage& st, long long order_id) {
    Decimal sum = Z;
    for (const Row& row : st.db.query("SELECT qty_milli, cost FROM movements WHERE order_id=? AND type='out'",
                                      {order_id}))
        sum += D(-row.integer("qty_milli")) / Decimal(1000) * D(row["cost"]);
    return money(sum);
}

std::pair<std::vector<SalesRow>, SalesRow> plain::sales(Storage& st, const QDate& first, const QDate& last,
                                                        QStringView group) {
    const auto masters = st.master_by_name();
    // Keyed by the first day of each period, so rows come out in time order whatever their titles
    // say. A period without orders gets no row.
    std::map<QDate, SalesRow> periods;
    for (const auto& [date, order] : plain::closed_orders(st, first, last)) {
        const auto [key, title] = _period(date, group);
        auto [it, fresh] = periods.try_emplace(key);
        if (fresh) it->second.period = title;

        SalesRow own{title};
        own.orders = 1;
        own.works = order.works_total();
        own.parts = order.parts_total();
        own.discount = order.discount_amount();
        own.revenue = order.total();
        const Json& snap = order.payroll;
        // With a snapshot, pay, costs and margin all come from it, and a missing figure throws.
        // Works, parts, discount and revenue come from the order in either case.
        if (truthy(snap)) {
            own.master_pay = _snap_d(snap, "master_pay");
            own.admin_pay = _snap_d(snap, "admin_work_pay") + _snap_d(snap, "admin_parts_pay");
            own.parts_cost = _snap_d(snap, "parts_cost");
            own.parts_no_cost = _snap_d(snap, "parts_no_cost");
            own.net_parts_margin = _snap_d(snap, "parts_margin");
        } else {
            // Without one, the cost comes from the order's stock movements, and parts tied to no
            // stock item count as having no cost, at their sale total. Admin pay is left alone and
            // net_parts_margin unset, so add() calculates the margin.
            own.parts_cost = plain::order_parts_cost(st, order.db_id.value_or(0));
            Decimal no_cost = Z;
            for (const PartLine& p : order.parts)
                if (!p.item_id) no_cost += p.total();
            own.parts_no_cost = money(no_cost);
            for (const WorkLine& line : order.works) {
                const auto m = masters.find(py_strip(line.master));
                // A master no longer in the list adds no pay.
                if (m != masters.end()) own.master_pay += m->second.pay(line.total(), line.hours * line.qty);
            }
        }
        it->second.add(own);
    }
    std::vector<SalesRow> rows;
    rows.reserve(periods.size());
    SalesRow total{QStringLiteral("Итого")};
    for (auto& [key, row] : periods) {
        // The total must take the row before it is moved from.
        total.add(row);
        rows.push_back(std::move(row));
    }
    return {std::move(rows), std::move(total)};
}

// ---------------------------------------------------------------- pay sheet

PaySheet plain::payroll(Storage& st, const QDate& first, const QDate& last) {
    if (!payroll_allowed(st)) throw PermissionError(QStringLiteral("Расчётная ведомость доступна только владельцу."));
    PaySheet sheet;
    for (const auto& [date, order] : plain::closed_orders(st, first, last)) {
        const Json& snap = order.payroll;
        if (!truthy(snap)) {
            // Nothing is recalculated for an order without a snapshot; the count lets the sheet
            // tell how many it left out.
            ++sheet.legacy_orders;
            continue;
        }
        const long long id = order.db_id.value_or(0);
        const Json& works = _snap(snap, "works");
        Decimal bases = Z;
        for (const Json& w : works) {
            // Summed before the blank-name check, so an unnamed work gets no line of its own but
            // still counts towards the administrator's basis.
            bases += _snap_d(w, "base");
            const QString work = _snap_text(w, "work");
            if (py_strip(work).isEmpty()) continue;
            QString employee = _snap_text(w, "master");
            if (employee.isEmpty()) employee = NO_MASTER;
            sheet.details.push_back(PayDetail{date, order.number, id, employee, ROLE_WORKS, work, _snap_d(w, "base"),
                                              _snap_text(w, "rate_text"), _snap_d(w, "pay"), Z});
        }
        // With this off, the masters' lines above stay and no administrator or parts lines follow.
        if (!truthy(_snap(snap, "enabled"))) continue;
        const auto version = snap.find("version");
        // A snapshot without a version counts as the earlier scheme.
        const bool current = version != snap.end() && D(*version) >= Decimal(2);
        PayDetail admin{date, order.number, id, _snap_text(snap, "administrator"), ROLE_ADMIN};
        // The administrator's share is taken from what the masters leave: works of 1000 with
        // master pay of 400 give a basis of 600.
        admin.basis = bases - _snap_d(snap, "master_pay");
        admin.work_pay = _snap_d(snap, "admin_work_pay");
        if (current) {
            admin.description = QStringLiteral("Доля от работ");
            admin.rate = _snap_text(snap, "admin_work_percent") + QStringLiteral("% от остатка работ");
        } else {
            admin.description = QStringLiteral("Доля от работ и запчастей (прежняя схема)");
            admin.rate = _snap_text(snap, "admin_work_percent") + QStringLiteral("% от остатка работ; ") +
                         _snap_text(snap, "admin_parts_percent") + QStringLiteral("% от наценки ") +
                         _snap_text(snap, "parts_margin") + QStringLiteral(" ₽");
            // In the earlier scheme one line carries both shares. The loop over parts is skipped
            // for it further down, so the parts share is not counted twice.
            admin.parts_pay = _snap_d(snap, "admin_parts_pay");
        }
        sheet.details.push_back(admin);
        if (!current) continue;
        for (const Json& p : _snap(snap, "parts")) {
            const QString source = _snap_text(p, "source");
            if (source != u"stock" && source != u"shop") continue;
            const auto rule = p.find("rule");
            // A part without a rule is paid from the margin, as is one with a rule other than
            // "off" or "sale"; "off" gives no line at all.
            const QString rule_text = rule == p.end() ? QString() : as_text(*rule);
            if (rule != p.end() && rule_text == u"off") continue;
            const auto basis_it = p.find("basis");
            // Without a stored basis the margin serves as one. It is kept as text to appear in the
            // rate exactly as stored, and turned into a number for the basis column.
            const QString basis = basis_it != p.end() ? as_text(*basis_it) : _snap_text(p, "margin");
            const QString label = rule != p.end() && rule_text == u"sale" ? QStringLiteral("продажи")
                                                                           : QStringLiteral("наценки");
            sheet.details.push_back(PayDetail{date, order.number, id, _snap_text(p, "author"), ROLE_PARTS,
                                              _snap_text(p, "name"), D(basis),
                                              _snap_text(snap, "admin_parts_percent") + QStringLiteral("% от ") +
                                                  label + u' ' + basis + QStringLiteral(" ₽"),
                                              Z, _snap_d(p, "pay")});
        }
    }
    // Summaries per (date, person, role), hashed; then sorted once.
    struct KeyHash {
        size_t operator()(const std::tuple<QDate, QString, QString>& k) const {
            return qHashMulti(0, std::get<0>(k).toJulianDay(), std::get<1>(k), std::get<2>(k));
        }
    };
    std::unordered_map<std::tuple<QDate, QString, QString>, size_t, KeyHash> index;
    for (const PayDetail& d : sheet.details) {
        // The size passed is the position the new row is about to take; for a known key it is
        // ignored and the stored position is used.
        auto [it, fresh] = index.try_emplace({d.date, d.employee, d.role}, sheet.rows.size());
        if (fresh) sheet.rows.push_back(PaySummary{d.date, d.employee, d.role});
        PaySummary& row = sheet.rows[it->second];
        row.orders.insert(d.order_id);
        row.work_pay += d.work_pay;
        row.parts_pay += d.parts_pay;
    }
    // Each date, person and role occurs once, so no two rows are equal and a plain sort gives a
    // fixed order.
    std::sort(sheet.rows.begin(), sheet.rows.end(), [](const PaySummary& a, const PaySummary& b) {
        if (a.date != b.date) return a.date < b.date;
        if (a.employee != b.employee) return cp_less(a.employee, b.employee);
        return cp_less(a.role, b.role);
    });
    return sheet;
}

// ---------------------------------------------------------------- cash and debts

CashReport plain::cash(Storage& st, const QDate& first, const QDate& last) {
    // One payment of the period with what the report shows of its order; its
    // status and method are indexes into the period's few distinct texts.
    struct Received {
        QDate date;
        int status = 0;
        int method = 0;
        long long order_id = 0;
        long long seq = 0;
        long long number = 0;
        long long kopecks = 0;
        QString client, plate;
    };
    std::vector<Received> received;
    SharedTexts statuses, methods;
    // The period's payments from their table, in the day index's order (no
    // sort in SQL: a temporary b-tree cost as much as the reading). Orders whose
    // paid column is zero stay out.
    enum Column { Day, OrderId, Seq, Method, Amount, Status, Number, Client, Plate };
    // The day's text is parsed only when it changes from the previous row. In day order that means
    // once per day; another order would cost more parsing but give the same dates.
    std::string last_day;
    QDate last_date;
    // The selected columns must stay in the order of enum Column, whose values are the positions
    // read below.
    st.db.each_in_place("SELECT p.day, p.order_id, p.seq, p.method, p.amount, o.status, o.number, o.client, o.plate "
                        "FROM order_payments p JOIN orders o ON o.id = p.order_id "
                        "WHERE p.day BETWEEN ? AND ? AND o.paid NOT IN ('0', '0.00')",
                        {sortable_day(first), sortable_day(last)}, [&](const RowView& r) {
                            const std::string_view day = r.utf8(Day);
                            if (day != last_day) {
                                last_day = day;
                                last_date = QDate::fromString(QString::fromUtf8(day), Qt::ISODate);
                            }
                            received.push_back(Received{last_date, statuses.index(r, Status),
                                                        methods.index(r, Method), r.integer(OrderId),
                                                        r.integer(Seq), r.integer(Number), r.integer(Amount),
                                                        r.text(Client), r.text(Plate)});
                        });
    // The details by day and number, and within those as the status list gives
    // the orders (status, then id) and each order its payments. Indexes are
    // sorted, not the rows.
    auto listed_before = [&](size_t a, size_t b) {  // the status list's order
        const Received& x = received[a];
        const Received& y = received[b];
        // Compared by text, since the indexes only tell which status was met first.
        if (x.status != y.status) return statuses.text(x.status) < statuses.text(y.status);
        return x.order_id != y.order_id ? x.order_id < y.order_id : x.seq < y.seq;
    };
    // Holds positions in received; sorted below, it puts each day's payments side by side, which
    // the loop over days depends on.
    std::vector<size_t> shown(received.size());
    std::iota(shown.begin(), shown.end(), size_t(0));
    std::sort(shown.begin(), shown.end(), [&](size_t a, size_t b) {
        const Received& x = received[a];
        const Received& y = received[b];
        if (x.date != y.date) return x.date < y.date;
        if (x.number != y.number) return x.number < y.number;
        return listed_before(a, b);
    });
    // A method's title, made once per method.
    std::vector<QString> titles;
    // Runs after the reading, when methods is complete, so a payment's method index also finds its
    // title.
    for (int m = 0; m < methods.size(); ++m) {
        Payment p;
        p.method = methods.text(m);
        titles.push_back(p.method_title());
    }
    CashReport report;
    report.details.reserve(received.size());
    std::vector<std::pair<int, KopeckSum>> totals;  // per method, in the order the days first meet them
    std::vector<size_t> firsts;                     // of one day: the first payment of each method
    for (size_t begin = 0; begin < shown.size();) {
        const QDate date = received[shown[begin]].date;
        size_t end = begin;
        while (end < shown.size() && received[shown[end]].date == date) ++end;
        // The day's methods in the order the status list first meets them.
        firsts.clear();
        for (size_t i = begin; i < end; ++i) {
            // Payments come by order number here, so the first one met for a method need not be
            // the first in the status list. The earliest by that order is kept, and the sort below
            // then ranks the methods by it.
            const size_t at = shown[i];
            auto known = std::find_if(firsts.begin(), firsts.end(),
                                      [&](size_t f) { return received[f].method == received[at].method; });
            if (known == firsts.end()) firsts.push_back(at);
            else if (listed_before(at, *known)) *known = at;
        }
        std::sort(firsts.begin(), firsts.end(), listed_before);
        CashRow& day = report.days.emplace_back();
        day.period = dd_mm_yyyy(date);
        day.count = static_cast<long long>(end - begin);
        for (size_t f : firsts) {
            const int method = received[f].method;
            KopeckSum sum;
            // One pass over the day per method, cheap while methods are few. Whole kopecks are
            // summed and become money once, at the end.
            for (size_t i = begin; i < end; ++i)
                if (const Received& r = received[shown[i]]; r.method == method) sum.add(r.kopecks);
            day.by.emplace_back(methods.text(method), sum.money());
            auto total = std::find_if(totals.begin(), totals.end(), [&](const auto& t) { return t.first == method; });
            if (total == totals.end()) totals.emplace_back(method, sum);
            else total->second.add(sum);
        }
        for (size_t i = begin; i < end; ++i) {
            // Client and plate are moved out, so nothing later may read them from received. Date,
            // method and the sorting fields stay intact.
            Received& r = received[shown[i]];
            report.details.push_back(CashDetail{r.date, r.order_id, r.number, std::move(r.client), std::move(r.plate),
                                                titles[size_t(r.method)], kopecks_money(r.kopecks)});
        }
        report.total.count += day.count;
        begin = end;
    }
    report.total.period = QStringLiteral("Итого");
    // Methods appear in the order the days first brought them, from the same kopeck sums as the
    // daily rows.
    for (const auto& [method, sum] : totals) report.total.by.emplace_back(methods.text(method), sum.money());
    return report;
}

std::vector<DebtRow> plain::debts(Storage& st) {
    std::vector<long long> ids;
    // A cheap first pass over the stored sums: 1000 with 400 paid qualifies, a fully paid or
    // overpaid order is not loaded at all.
    for (const Row& row : st.db.query("SELECT id, total, paid FROM orders WHERE status='closed'"))
        if (D(row["total"]) - D(row["paid"]) > Z) ids.push_back(row.integer("id"));
    std::vector<DebtRow> out;
    for (long long id : ids) {
        const Order order = st.load_order(id);
        // The stored sums are those of the last save; the order itself decides.
        const Decimal debt = order.debt();
        if (debt.is_zero()) continue;
        const auto date = parse_ru(order.closed);
        // An unreadable closing date becomes 01.01.0001, so the debt is still listed, ahead of the
        // dated ones, with its closing text as stored.
        out.push_back(DebtRow{id, order.number, order.closed, date ? *date : QDate(1, 1, 1), order.client,
                              order.phone, order.car, order.plate_vin, order.total(), order.paid(), debt});
    }
    std::stable_sort(out.begin(), out.end(), [](const DebtRow& a, const DebtRow& b) {
        if (a.date != b.date) return a.date < b.date;
        return a.number < b.number;
    });
    return out;
}

// ---------------------------------------------------------------- served entries

ClosedOrders closed_orders(Storage& st, const QDate& first, const QDate& last) {
    _serve_check(st, u"closed_orders");
    return read_only(st, [&] { return plain::closed_orders(st, first, last); });
}

OutputReport workshop_output(Storage& st, const QDate& first, const QDate& last) {
    _serve_check(st, u"workshop_output");
    return read_only(st, [&] { return plain::workshop_output(st, first, last); });
}

Decimal order_parts_cost(Storage& st, long long order_id) {
    _serve_check(st, u"order_parts_cost");
    return read_only(st, [&] { return plain::order_parts_cost(st, order_id); });
}

std::pair<std::vector<SalesRow>, SalesRow> sales(Storage& st, const QDate& first, const QDate& last,
                                                 QStringView group) {
    _serve_check(st, u"sales");
    return read_only(st, [&] { return plain::sales(st, first, last, group); });
}

PaySheet payroll(Storage& st, const QDate& first, const QDate& last) {
    _serve_check(st, u"payroll");
    // The pay sheet is checked twice: payroll_allowed inside plain::payroll applies as well, and
    // also guards callers that go there directly.
    return read_only(st, [&] { return plain::payroll(st, first, last); });
}

CashReport cash(Storage& st, const QDate& first, const QDate& last) {
    _serve_check(st, u"cash");
    return read_only(st, [&] { return plain::cash(st, first, last); });
}

std::vector<DebtRow> debts(Storage& st) {
    _serve_check(st, u"debts");
    return read_only(st, [&] { return plain::debts(st); });
}

BuilderResult build_report(Storage& st, const QDate& first, const QDate& last, const Json& spec) {
    _serve_check(st, u"build_report");
    // The builder reads its rows inside this transaction too; the spec is handed on without being
    // looked at here.
    return read_only(st, [&] { return run(st, first, last, spec); });
}

BuilderCatalog builder_catalog(Storage& st) {
    _serve_check(st, u"builder_catalog");
    return read_only(st, [&] { return catalog(st); });
}

}  // namespace app
