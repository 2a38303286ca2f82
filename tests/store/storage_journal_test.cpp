/*
 * Checks the journal rows that saving an order writes, and the list of changes behind an edit row.
 * The first two tests carry one Order object through several saves: the first save gives it its
 * db_id, so each later one is an edit compared with the stored copy. The audit table is empty
 * before each of those edits, so a comparison sees the rows of one save. The list of changes is
 * checked without a store, by calling _order_diff on a base order and a changed copy.
 */
#include "app/core/clock.h"
#include "tests/store_support.h"
#include "tests/test_support.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

using app::Order;
using app::Payment;


app::WorkLine work(const char* name, const char* price = "0") {
    app::WorkLine w;
    w.name = U(name);
    w.price = app::D(price);
    return w;
}


// The visible dot stands for a no-break space, which would look like an ordinary one in the
// expected texts: "1·250" becomes 1 and 250 with U+00A0 between them.
std::string nb(const char* utf8) { return U(utf8).replace(QChar(u'·'), QChar(0x00A0)).toStdString(); }

TEST(OrderJournal, NewOrderWithPaymentsAndLaterEdits) {
    TempStore t;
    auto& s = t.open();
    Order o;
    o.number = 7;
    o.date = QStringLiteral("05.03.2026");
    o.plate_vin = U("А123ВС");
    o.works = {work("Диагностика", "950")};
    o.payments = {pay("05.03.2026", "500"), pay("05.03.2026", "100", "card")};
    s.save_order(o);
    // Both payment rows show the debt after the whole save, 950 - 500 - 100 = 350, rather than a
    // debt falling from 450 to 350.
    EXPECT_EQ(journal_rows(s), (std::vector<std::string>{
                           nb("order_new|№ 7, А123ВС, 950 ₽"),
                           nb("pay|№ 7, А123ВС: 500 ₽, наличные, долг 350 ₽"),
                           nb("pay|№ 7, А123ВС: 100 ₽, карта, долг 350 ₽"),
                       }));
    auto entity = s.db.query_one("SELECT entity, entity_id FROM audit LIMIT 1");
    EXPECT_EQ(entity->text("entity"), "order");
    EXPECT_EQ(entity->opt_integer("entity_id"), o.db_id);

    // An edit: raise the total, add a work, change the car and the date; one payment's amount changes.
    s.db.execute("DELETE FROM audit");
    o.works.push_back(work("Замена масла", "300"));
    o.car = QStringLiteral("Kia");
    o.date = QStringLiteral("06.03.2026");
    // A payment is known by its content, so a new amount reads as one payment added and another
    // deleted. With works for 1250 and 600 + 100 paid, the debt is 550.
    o.payments[0].amount = app::D("600");
    s.save_order(o);
    EXPECT_EQ(journal_rows(s), (std::vector<std::string>{
                           nb("order_edit|№ 7, А123ВС: сумма 950 → 1·250 ₽; + Замена масла; изменены: машина, дата"),
                           nb("pay|№ 7, А123ВС: 600 ₽, наличные, долг 550 ₽"),
                           nb("pay_delete|№ 7, А123ВС: 500 ₽ от 05.03.2026"),
                       }));

    // Only the receiver or receipt marks of a payment change: no row at all.
    s.db.execute("DELETE FROM audit");
    // Neither field is part of what identifies a payment, so the stored and the sent copy count as
    // the same one.
    o.payments[1].by = U("Анна");
    o.payments[1].receipt = QStringLiteral("advance");
    s.save_order(o);
    EXPECT_TRUE(journal_rows(s).empty());

    // Closing in the same write as other changes: no order row, payments still journalled.
    o.status = QStringLiteral("closed");
    o.client = U("Петров");
    // 600 + 100 + 550 covers the whole 1250, hence the debt of 0.
    o.payments.push_back(pay("07.03.2026", "550"));
    s.save_order(o);
    EXPECT_EQ(journal_rows(s), (std::vector<std::string>{nb("pay|№ 7, А123ВС: 550 ₽, наличные, долг 0 ₽")}));
}

TEST(OrderJournal, EqualPaymentsAreCountedOneByOne) {
    TempStore t;
    auto& s = t.open();
    Order o;
    o.date = QStringLiteral("05.03.2026");
    o.payments = {pay("05.03.2026", "100"), pay("05.03.2026", "100")};
    s.save_order(o);
    s.db.execute("DELETE FROM audit");
    // Two equal payments are stored and one is sent, which is one deletion. Comparing them as sets
    // would show no change.
    o.payments.pop_back();
    s.save_order(o);
    EXPECT_EQ(journal_rows(s), std::vector<std::string>{nb("pay_delete|№ 1: 100 ₽ от 05.03.2026")});
    s.db.execute("DELETE FROM audit");
    // One is stored and three are sent, so two are new.
    o.payments.push_back(pay("05.03.2026", "100"));
    o.payments.push_back(pay("05.03.2026", "100"));
    s.save_order(o);
    EXPECT_EQ(journal_rows(s).size(), 2u);
}

TEST(OrderDiff, EntriesInTheirOrder) {
    Order old;
    old.works = {work("A"), work("B")};
    app::PartLine x;
    x.name = QStringLiteral("X");
    old.parts = {x};
    old.discount = app::D("10");
    old.discount_percent = true;
    old.client = U("Иванов");
    old.administrator = U("Анна");

    struct Case {
        const char* label;
        std::function<void(Order&)> change;
        std::vector<std::string> entries;
    };
    // Entries come in a fixed order, not in that of the changes: mileage is reported before number
    // although the case sets number first. Three added names are written out and the rest counted,
    // so C, D, E, F ends in "и ещё 1". Amounts are compared by value, which makes 10 and 10.00
    // equal.
    const std::vector<Case> cases = {
        {"nothing", [](Order&) {}, {}},
        {"four works added", [](Order& o) { o.works = {work("A"), work("B"), work("C"), work("D"), work("E"), work("F")}; },
         {"+ C, D, E и ещё 1"}},
        {"three added, no tail", [](Order& o) { o.works = {work("A"), work("B"), work("C"), work("D"), work("E")}; },
         {"+ C, D, E"}},
        {"a part renamed", [](Order& o) { o.parts[0].name = QStringLiteral("Y"); }, {"+ Y", nb("− X")}},
        {"a part added", [](Order& o) { o.parts.push_back(app::PartLine{}); },
         {"+ ", nb("изменены источник или закупка запчастей")}},
        {"discount from percent to roubles", [](Order& o) { o.discount_percent = false; }, {nb("скидка 10 ₽")}},
        {"discount as another text of one value", [](Order& o) { o.discount = app::D("10.00"); }, {}},
        {"client cleared", [](Order& o) { o.client = QStringLiteral(""); }, {nb("клиент: —")}},
        {"stage", [](Order& o) { o.stage = QStringLiteral("parts"); }, {nb("этап «Ждём запчасти»")}},
        {"unknown stage", [](Order& o) { o.stage = QStringLiteral("zzz"); }, {nb("этап «В работе»")}},
        {"number and mileage", [](Order& o) { o.number = 9; o.mileage = QStringLiteral("84 500"); },
         {nb("пробег: 84 500"), nb("номер: 9")}},
        {"hour rate", [](Order& o) { o.hour_rate = app::D("1800"); }, {nb("нормочас 1·800 ₽")}},
        {"administrator cleared", [](Order& o) { o.administrator = QStringLiteral(""); }, {nb("администратор: —")}},
        {"purchase price", [](Order& o) { o.parts[0].purchase_price = app::D("5"); },
         {nb("изменены источник или закупка запчастей")}},
        {"unwatched fields", [](Order& o) { o.rate_name = QStringLiteral("r"); o.fiscal_done = true; o.closed = "x"; }, {}},
        {"other fields", [](Order& o) { o.next_visit = "1"; o.reason = "2"; o.master = "3"; },
         {nb("изменены: причина обращения, мастер, следующий визит")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new copy for each case, so that the changes do not add up.
        Order now = old;
        c.change(now);
        std::vector<std::string> got;
        for (const QString& e : app::_order_diff(old, now)) got.push_back(e.toStdString());
        EXPECT_EQ(got, c.entries);
    }
}

TEST(OrderJournal, NowToTheMinute) {
    // The clock is declared before pin so that it outlives it.
    app::FixedClock fixed(QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9)));
    app::ScopedClock pin(fixed);
    // Seconds are dropped: 14:07:09 gives 14:07.
    EXPECT_EQ(app::_now(), "2026-03-05 14:07");
}

}  // namespace
