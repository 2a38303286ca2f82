// The payments tables against the stored orders they are made from: after a
// long random history of saves, closings, reopenings, receipt marks and
// deletions the tables equal tables made afresh from the orders, and the cash
// report and the registers give what a walk over every stored order gives.
#include "app/reports/accounting.h"
#include "app/reports/reports.h"

#include "app/core/json.h"
#include "app/store/order_payments.h"
#include "tests/store_support.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using app::Decimal;
using app::Order;
using app::Payment;
using app::RegisterRow;
using app::Row;
using app::Z;

// ---------------------------------------------------------------- the walk over every order

QString walk_label(const Order& order) { return QString::number(order.number) + QStringLiteral(" от ") + order.date; }

// An empty or unknown code matches no entry and gets the title for a payment without a mark.
QString walk_receipt_title(const QString& kind) {
    for (const app::CodeTitle& r : app::RECEIPTS)
        if (r.key == kind) return r.title.toString();
    return QStringLiteral("Без отметки");
}

// The registers as every stored order, all years and all statuses, gives them.
std::vector<RegisterRow> walk_register(app::Storage& st, const QDate& first, const QDate& last, QStringView kind) {
    // Reads the stored orders alone and neither of the payment tables, so a wrong row in a table
    // can't show on both sides of the comparison.
    std::vector<RegisterRow> rows;
    // The order by number and id matters: the stable sort at the end keeps it among rows of one
    // day.
    for (const Row& r : st.db.query("SELECT id, data FROM orders ORDER BY number, id")) {
        const Order order = Order::from_dict(app::loads(r.text("data")), r.integer("id"));
        // Stays empty for an order that isn't closed or whose closing date can't be read; such an
        // order is never billed.
        const std::optional<QDate> closed = order.is_closed() ? app::parse_ru(order.closed) : std::nullopt;
        const bool closed_within = closed && *closed >= first && *closed <= last;
        const QString label = walk_label(order);
        if (kind == u"realization") {
            if (closed_within)
                rows.push_back({*closed, label, order.client, order.works_total(), order.parts_total(),
                                order.discount_amount(), order.total()});
            continue;
        }
        // An order closed before the period brings its total in, and payments before the period
        // are then taken off. With a total of 10000 closed in February and 4000 paid that month,
        // March opens at 6000. An order not yet closed starts from zero, so an early payment makes
        // the opening negative, an advance.
        Decimal opening = closed && *closed < first ? order.total() : Z;
        const Decimal billed = closed_within ? order.total() : Z;
        Decimal received = Z;
        for (const Payment& p : order.payments) {
            const std::optional<QDate> day = app::parse_ru(p.date);
            // A date that can't be read, such as 31.02.2024, drops the payment from the registers.
            // One after the period is left for a later period.
            if (!day || *day > last) continue;
            const Decimal amount = app::money(p.amount);
            // Has to come before the test of the kind, or payments from before the period would be
            // listed in the payments register.
            if (*day < first) opening -= amount;
            else if (kind == u"payments")
                rows.push_back({*day, label, order.client, p.method_title(), amount, p.by,
                                walk_receipt_title(p.receipt), p.fiscal});
            else received += amount;
        }
        // The three sums are tested, not the ending balance: an order billed 900 and paid 900
        // within the period ends at zero but still gets its row.
        if (kind == u"settlements" && (!opening.is_zero() || !billed.is_zero() || !received.is_zero())) {
            const Decimal ending = opening + billed - received;
            const Decimal advance = -ending;
            // At most one of debt and advance is above zero. The other cell is Z itself, which
            // prints as "0", where the computed difference might print as "0.00" and differ as
            // text.
            rows.push_back({label, order.client, opening, billed, received, ending > Z ? ending : Z,
                            advance > Z ? advance : Z});
        }
    }
    // Settlement rows begin with the label, not a date, so std::get<QDate> would throw on them.
    // They keep the order of the query.
    if (kind != u"settlements")
        std::stable_sort(rows.begin(), rows.end(), [](const RegisterRow& a, const RegisterRow& b) {
            return std::get<QDate>(a.front()) < std::get<QDate>(b.front());
        });
    return rows;
}

// The cash report as every order with money received gives it.
app::CashReport walk_cash(app::Storage& st, const QDate& first, const QDate& last) {
    // A map by date, so the days come out in calendar order whatever order the payments are read
    // in.
    std::map<QDate, app::CashRow> days;
    app::CashReport report;
    // Orders with a stored paid sum of zero are passed over whole, so payments they may hold reach
    // neither the days nor the details.
    for (const Row& row : st.db.query("SELECT id FROM orders WHERE paid NOT IN ('0', '0.00')")) {
        const long long id = row.integer("id");
        const Order order = st.load_order(id);
        for (const Payment& p : order.payments) {
            const auto date = app::parse_ru(p.date);
            if (!date || *date < first || *date > last) continue;
            // One row per day with payments: the first payment of a day creates it and sets its
            // title, later ones only add to it.
            auto [it, fresh] = days.try_emplace(*date);
            if (fresh) it->second.period = date->toString(QStringLiteral("dd.MM.yyyy"));
            const Decimal amount = app::money(p.amount);
            it->second.count += 1;
            it->second.put(p.method, amount);
            report.details.push_back(
                app::CashDetail{*date, id, order.number, order.client, order.plate_vin, p.method_title(), amount});
        }
    }
    report.total.period = QStringLiteral("Итого");
    for (auto& [date, row] : days) {
        // The total is taken from the day rows, and has to be read before the row is moved into
        // the report below.
        report.total.count += row.count;
        for (const auto& [method, sum] : row.by) report.total.put(method, sum);
        report.days.push_back(std::move(row));
    }
    // Payments with the same day and order number keep the order in which they were read.
    std::stable_sort(report.details.begin(), report.details.end(),
                     [](const app::CashDetail& a, const app::CashDetail& b) {
                         if (a.date != b.date) return a.date < b.date;
                         return a.number < b.number;
                     });
    return report;
}

// ---------------------------------------------------------------- texts to compare

std::vector<std::string> register_texts(const std::vector<RegisterRow>& rows) {
    // Comparing texts is stricter than comparing numbers: 0 and 0.00 are equal as decimals but not
    // as texts.
    std::vector<std::string> out;
    for (const RegisterRow& row : rows) {
        QStringList cells;
        for (const app::RValue& v : row) cells << app::value_text(v);
        out.push_back(cells.join(u'|').toStdString());
    }
    return out;
}

std::string cash_row_text(const app::CashRow& row) {
    std::string text = row.period.toStdString() + "|" + std::to_string(row.count);
    for (const auto& [method, sum] : row.by) text += "|" + method.toStdString() + "=" + sum.to_string();
    return text;
}

// Days, then the total, then the details in one list, so a single comparison covers the whole
// report and the order of its rows.
std::vector<std::string> cash_texts(const app::CashReport& report) {
    std::vector<std::string> out;
    for (const app::CashRow& day : report.days) out.push_back(cash_row_text(day));
    out.push_back(cash_row_text(report.total));
    for (const app::CashDetail& d : report.details)
        out.push_back(d.date.toString(Qt::ISODate).toStdString() + "|" + std::to_string(d.order_id) + "|" +
                      std::to_string(d.number) + "|" + d.client.toStdString() + "|" + d.plate.toStdString() + "|" +
                      d.method.toStdString() + "|" + d.amount.to_string());
    return out;
}

// Both tables, row by row, in key order.
std::vector<std::string> table_texts(app::Storage& s) {
    std::vector<std::string> out;
    auto cells = [](const Row& r) {
        std::string line;
        // dump puts texts in quotes, so a number 5 and a text "5" stay different. With SELECT *
        // below, each column is compared.
        for (size_t i = 0; i < r.size(); ++i) line += r.at(i).dump() + "|";
        return line;
    };
    for (const Row& r : s.db.query("SELECT * FROM order_payments ORDER BY order_id, seq")) out.push_back(cells(r));
    // Marks where the first table ends. It counts as one line in the size of the result.
    out.push_back("--");
    for (const Row& r : s.db.query("SELECT * FROM order_balances ORDER BY order_id")) out.push_back(cells(r));
    return out;
}

// ---------------------------------------------------------------- sums in kopecks

// A sum kept in kopecks gives the Decimal that adding each payment's money to
// zero gives, digits and places included, also past a 64-bit count.
TEST(KopeckSum, GivesWhatAddingTheMoneyToZeroGives) {
    // The largest 64-bit value. Three of them in a row pass the range, and two negated ones pass
    // it the other way before 1 is added.
    constexpr long long kMost = std::numeric_limits<long long>::max();
    // The empty list leaves the sum at Z, while {0} and {100, -100} reach zero by adding money.
    // The number is the same, but the decimal places may not be.
    const std::vector<std::vector<long long>> cases{
        {}, {0}, {150}, {-150}, {100, -100}, {100, -100, -5}, {kMost, kMost, kMost}, {-kMost, -kMost, 1}};
    for (const auto& payments : cases) {
        app::KopeckSum sum;
        Decimal added = Z;
        for (long long kopecks : payments) {
            sum.add(kopecks);
            // The reference sum: each payment becomes a Decimal before it is added, so no 64-bit
            // count can overflow here.
            added += app::kopecks_money(kopecks);
        }
        SCOPED_TRACE(added.to_string());
        EXPECT_EQ(sum.money().to_string(), added.to_string());
        app::KopeckSum twice = sum;
        // Adds one sum to another, also when the sum is already past 64 bits, and expects the
        // double of the reference.
        twice.add(sum);
        EXPECT_EQ(twice.money().to_string(), (added + added).to_string());
    }
}

// ---------------------------------------------------------------- a random history

// Three years of a small shop, made through the store's own operations.
class RandomHistory : public PinnedStoreTest {
protected:
    // The fixed seed starts each test with the same history, so a failing step can be repeated
    // with the same build. Another standard library may draw other numbers, and one call of pick
    // more or less changes all that follows.
    std::mt19937 rng{20261217};
    // The orders saved and not yet deleted. Each step has to keep this in line with the store,
    // since later steps load orders by these ids.
    std::vector<long long> ids;

    // Gives 0 to n - 1. n must be at least 1, so callers check for an empty list first.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    // The last day drawn is 1 January 2023 plus 1094 days, 30 December 2025, because 2024 is a
    // leap year. 31 December 2025 is never reached.
    QString valid_day_text() { return QDate(2023, 1, 1).addDays(pick(3 * 365)).toString(QStringLiteral("dd.MM.yyyy")); }
    QString day_text() {
        // Now and then a date the reports cannot read.
        return pick(40) == 0 ? QStringLiteral("31.02.2024") : valid_day_text();
    }
    Payment random_payment() {
        static const char* methods[] = {"cash", "card", "transfer", "other"};
        // A negative sum, a zero and one with half a kopeck are among them, so the tables also
        // have to agree on these.
        static const char* amounts[] = {"1000", "250.50", "2000", "99.99", "-150", "0", "1500.005"};
        Payment p = pay("", amounts[pick(7)], methods[pick(4)]);
        p.date = day_text();
        if (pick(3) == 0) p.by = QStringLiteral("Анна");
        return p;
    }
    void random_step() {
        // Of ten draws, three make an order, two change payments, two close or reopen, and one
        // each marks receipts, renames the client or deletes. With no orders left the step makes
        // one, so the pick from ids below never gets an empty range.
        const int action = ids.empty() ? 0 : pick(10);
        if (action <= 2) {  // a new order
            Order o;
            o.date = day_text();
            o.client = QStringLiteral("Клиент %1").arg(pick(50));
            o.plate_vin = QStringLiteral("А%1АА").arg(pick(900));
            app::WorkLine w;
            w.name = QStringLiteral("Работа");
            w.qty = app::D(1 + pick(3));
            w.price = app::D(500 + 250 * pick(8));
            o.works = {w};
            if (pick(4) == 0) {
                o.discount = app::D(10);
                o.discount_percent = true;
            }
            // None, one or two payments; pick is called once, for the starting count.
            for (int n = pick(3); n > 0; --n) o.payments.push_back(random_payment());
            ids.push_back(s.save_order(o));
            return;
        }
        // The position is kept, not just the id, because a deletion has to erase the same entry
        // from ids.
        const size_t at = size_t(pick(int(ids.size())));
        Order o = s.load_order(ids[at]);
        switch (action) {
        case 3:
        case 4:  // a payment more, or one less
            // Removes a payment about one time in three if there is one. The test for empty stands
            // first, so pick is never asked to choose from no payments.
            if (!o.payments.empty() && pick(3) == 0) o.payments.erase(o.payments.begin() + pick(int(o.payments.size())));
            else o.payments.push_back(random_payment());
            s.save_order(o);
            break;
        case 5:
        case 6:  // closed on a day, or reopened
            // The closing day is drawn from readable dates only, unlike the dates of orders and
            // payments.
            if (o.is_closed()) s.reopen_order(o);
            else s.close_order(o, valid_day_text());
            break;
        case 7:  // a receipt printed for the payments without one
            if (!o.payments.empty()) s.set_receipt(ids[at], o.payments, QStringLiteral("final"), QStringLiteral("ФП 1"));
            break;
        case 8:  // the client's name changed
            o.client = QStringLiteral("Клиент %1").arg(pick(50));
            s.save_order(o);
            break;
        default:  // deleted
            s.delete_order(ids[at]);
            ids.erase(ids.begin() + std::ptrdiff_t(at));
        }
    }
};

TEST_F(RandomHistory, TheTablesStayThoseTheStoredOrdersMake) {
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE(step);
        random_step();
        // Compares after steps 149, 299, 449 and 599, four times in all, since each comparison
        // makes both tables afresh.
        if (step % 150 != 149) continue;
        // Has to be read before the refill, which replaces what the saves and deletions kept up
        // step by step. The history then goes on from the refilled tables.
        const auto kept = table_texts(s);
        app::Transaction tx(s.db);
        app::fill_order_payments(s.db);
        tx.commit();
        ASSERT_EQ(table_texts(s), kept);
    }
    // Guards against a test that passes on nearly empty tables: the history must leave enough
    // payments, and below enough orders not settled.
    EXPECT_GT(s.db.scalar("SELECT COUNT(*) FROM order_payments").get<long long>(), 100);
    EXPECT_GT(s.db.scalar("SELECT COUNT(*) FROM order_balances WHERE settled = 0").get<long long>(), 5);
}

TEST_F(RandomHistory, ReportsGiveWhatTheWalkOverEveryOrderGives) {
    for (int step = 0; step < 500; ++step) random_step();
    // A month, all three years, a day no draw reaches, and the years after and before the history.
    // In 2026 only balances carried over can give rows; 2022 lies before all payments and
    // closings.
    std::vector<std::pair<QDate, QDate>> periods{{QDate(2024, 3, 1), QDate(2024, 3, 31)},
                                                 {QDate(2023, 1, 1), QDate(2025, 12, 31)},
                                                 {QDate(2025, 12, 31), QDate(2025, 12, 31)},
                                                 {QDate(2026, 1, 1), QDate(2026, 12, 31)},
                                                 {QDate(2022, 1, 1), QDate(2022, 12, 31)}};
    for (int n = 0; n < 12; ++n) {
        const QDate first = QDate(2023, 1, 1).addDays(pick(3 * 365));
        // Spans of 1 to 70 days, as both ends count. The last may run past the end of 2025.
        periods.emplace_back(first, first.addDays(pick(70)));
    }
    for (const auto& [first, last] : periods) {
        SCOPED_TRACE(first.toString(Qt::ISODate).toStdString() + " .. " + last.toString(Qt::ISODate).toStdString());
        // The receipts register is left out: it is made from stock movements, not orders.
        for (const char* kind : {"settlements", "payments", "realization"})
            EXPECT_EQ(register_texts(app::accounting_register(s, first, last, QString::fromUtf8(kind))),
                      register_texts(walk_register(s, first, last, QString::fromUtf8(kind))))
                << kind;
        EXPECT_EQ(cash_texts(app::cash(s, first, last)), cash_texts(walk_cash(s, first, last)));
    }
}

// A file from before the tables gets them at its first opening, made from its orders.
TEST_F(RandomHistory, AnOlderFileGainsTheTablesAtItsFirstOpening) {
    for (int step = 0; step < 150; ++step) random_step();
    const auto kept = table_texts(s);
    // The comparison below would mean little on empty tables. The separator line is counted here
    // too.
    ASSERT_GT(kept.size(), 20u);
    // Leaves the orders in place and takes away only what can be made from them, as in a file from
    // before the tables.
    s.db.exec_script("DROP TABLE order_payments; DROP TABLE order_balances;");
    app::Storage& reopened = t.open();
    // Read through the newly opened store. The rows must match the ones kept up during the
    // history, not merely exist.
    EXPECT_EQ(table_texts(reopened), kept);
}

}  // namespace
