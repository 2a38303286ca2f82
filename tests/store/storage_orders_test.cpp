/*
 * Checks how a store numbers, saves, lists and finds orders, and how it guards payments against
 * being recorded twice. The tests centre on save_order, which may change the Order passed to it by
 * filling in db_id, number, names and receipt marks, so they look at the object as well as at the
 * row. Raw SQL sets up states that an ordinary save would not leave, such as a damaged counter, a
 * deleted row or marks written meanwhile. Where a table of cases needs a clean counter or clean
 * matches, each case opens a TempStore of its own.
 */
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "tests/store_support.h"
#include "tests/test_support.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <thread>

namespace {

using app::Json;
using app::Order;
using app::Payment;

// The number is only a request: for a new order save_order replaces it when the year already has
// it.
Order make_order(long long number, const char* date, const char* client = "Иванов") {
    Order o;
    o.number = number;
    o.date = QString::fromUtf8(date);
    o.client = U(client);
    return o;
}



// Writes the counter straight to the table, past the checks of save_settings, so that damaged
// values can be stored too. The argument is JSON text, so a string has to bring its own quotes.
void set_counter(app::Storage& s, const std::string& json) {
    s.db.execute("INSERT OR REPLACE INTO settings VALUES ('next_number', ?)", {json});
}

// Throws when the setting is not a number, so it is read only after a save has left a proper
// counter.
long long counter(app::Storage& s) { return s.settings()["next_number"].get<long long>(); }

using OrdersTest = PinnedStoreTest;

// ------------------------------------------------------------------ numbering

TEST_F(OrdersTest, NewOrderNumbering) {
    struct Case {
        const char* label;
        std::vector<std::pair<long long, const char*>> existing;  // number, date
        const char* counter_json;                                // nullptr: no counter row
        long long number;
        const char* date;
        long long stored_as;
        long long counter_after;
    };
    // A free number is kept. A taken one becomes the larger of the counter and the year's highest
    // plus one: with 5 as the highest and the counter at 1 it is 6. The counter then moves to the
    // stored number plus one but never back, so 100 stays 100 after number 1 is stored.
    const std::vector<Case> cases = {
        {"empty database", {}, nullptr, 1, "01.01.2026", 1, 2},
        {"counter ahead of the year's top", {{42, "01.03.2026"}}, "43", 42, "05.03.2026", 43, 44},
        {"counter reset at the start of a year", {{1, "02.01.2026"}, {2, "02.01.2026"}, {5, "03.01.2026"}}, "1", 1,
         "05.01.2026", 6, 7},
        {"free number in an empty year keeps its number", {}, "100", 1, "05.03.2026", 1, 100},
        {"a number of another year is free", {{5, "05.03.2025"}}, "6", 5, "05.03.2026", 5, 6},
        {"a number by hand above the counter carries it", {}, "3", 50, "05.03.2026", 50, 51},
        {"a counter that is not a whole number falls back to the year's top", {{9, "01.03.2026"}}, "\"abc\"", 9,
         "05.03.2026", 10, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempStore fresh;
        auto& store = fresh.open();
        for (const auto& [n, d] : c.existing) {
            Order o = make_order(n, d);
            store.save_order(o);
        }
        // Set after the existing orders, since saving those moves the counter as well.
        if (c.counter_json) set_counter(store, c.counter_json);
        Order o = make_order(c.number, c.date);
        const long long id = store.save_order(o);
        EXPECT_EQ(o.db_id, id);
        EXPECT_EQ(o.number, c.stored_as);
        EXPECT_EQ(store.db.scalar("SELECT number FROM orders WHERE id=?", {id}).get<long long>(), c.stored_as);
        EXPECT_EQ(store.load_order(id).number, c.stored_as);  // the stored JSON carries the new number too
        EXPECT_EQ(counter(store), c.counter_after);
    }
}

TEST_F(OrdersTest, PeekAndNumberTaken) {
    EXPECT_EQ(s.peek_next_number(), 1);
    Order a = make_order(1, "05.03.2026");
    s.save_order(a);
    EXPECT_EQ(s.peek_next_number(), 2);
    auto taken = s.number_taken(1, "2026", std::nullopt);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->integer("id"), *a.db_id);
    EXPECT_EQ(taken->text("client"), U("Иванов"));
    // The order given as the last argument is left out, so an order does not clash with itself.
    EXPECT_FALSE(s.number_taken(1, "2026", a.db_id));
    EXPECT_FALSE(s.number_taken(1, "2025", std::nullopt));
    // A stored order keeps its number on later saves, even a duplicate one, and the counter stays.
    Order b = make_order(2, "05.03.2026");
    s.save_order(b);
    b.number = 1;
    s.save_order(b);
    EXPECT_EQ(s.load_order(*b.db_id).number, 1);
    // Saving numbers 1 and 2 brought the counter to 3, and the save with the number lowered to 1
    // leaves it there.
    EXPECT_EQ(counter(s), 3);
    // A damaged counter does not block new orders: the year's top is used.
    set_counter(s, "[1]");
    // Both orders hold number 1 now, so the year's highest is 1 and the next is 2.
    EXPECT_EQ(s.peek_next_number(), 2);
}

// Orders stored with odd date texts: the year is characters 7 to 10 of the
// text whatever it holds, and the index must not change which orders count.
TEST_F(OrdersTest, OddDateTextsGiveTheSameHighestNumber) {
    const std::vector<std::pair<long long, const char*>> stored = {
        {4, "05.03"},       {11, "05.03"},      {7, "05.03.26"},   {30, "05.03.26 10:00"},  {8, "5.3.2026"},
        {3, "05.03.2026"},  {2, "05.03.2026x"}, {9, ""},           {50, "05.03.2025"},      {6, "05.03.20266"},
    };
    for (const auto& [n, d] : stored)
        s.db.execute("INSERT INTO orders(number, date, data) VALUES (?, ?, '{}')", {n, QString::fromUtf8(d)});
    // Neither this row nor the next may count: this one has no number, and a missing date is not
    // the same as empty text. If it were, the case with the empty date would give 101 instead of
    // 13.
    s.db.execute("INSERT INTO orders(number, date, data) VALUES (NULL, '01.01.2026', '{}')");
    s.db.execute("INSERT INTO orders(number, date, data) VALUES (100, NULL, '{}')");

    struct Case {
        const char* date;  // of the new order, numbered 1 with the counter at 1, so its number is taken or not
        long long number;
        long long stored_as;
    };
    const std::vector<Case> cases = {
        {"06.03", 4, 12},          // no year: the year is empty text, shared with the empty date
        {"", 9, 13},               // ... which now holds 12 as well
        {"06.03.26", 7, 9},        // two digits: the year "26", which "5.3.2026" shares
        {"06.03.26 11:00", 30, 31},  // the year "26 1"
        {"6.3.2026", 8, 10},       // the year "26" again, now holding 9
        {"06.03.2026", 3, 7},      // "2026" holds 3, 2 ("2026x" is "2026") and 6 ("20266" is "2026")
        {"06.03.2025", 1, 1},      // free: keeps its number
    };
    // The cases share one store and each save adds a row to it, so their order is part of the
    // expected numbers.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        // mid counts from 0 and substr in SQL from 1, so mid(6, 4) and substr(date, 7, 4) take the
        // same characters. The highest number has to be read before the save, which adds to that
        // same year.
        const std::string year = QString::fromUtf8(c.date).mid(6, 4).toStdString();  // empty text when short
        // The highest number of the year as a scan of every row finds it.
        const Json top = s.db.scalar("SELECT MAX(number) FROM orders NOT INDEXED WHERE substr(date, 7, 4)=?", {year});
        // Earlier saves move the counter. Back at 1 it cannot lift the new number, which then
        // comes from the year's highest alone.
        set_counter(s, "1");
        Order o = make_order(c.number, c.date);
        s.save_order(o);
        EXPECT_EQ(o.number, c.stored_as);
        if (c.stored_as != c.number) {
            EXPECT_EQ(o.number, std::max(0LL, top.is_null() ? 0 : top.get<long long>()) + 1);
        }
    }
}

// Every statement of the numbering and of the list finds its rows through an
// index, never by reading the whole table.
TEST_F(OrdersTest, NumberingAndListQueriesUseTheirIndexes) {
    for (int i = 1; i <= 3; ++i) {
        Order o = make_order(i, "05.03.2026");
        s.save_order(o);
    }
    std::vector<std::string> statements;
    // SQLite passes the statement text with question marks in place of the values, and the text is
    // copied because the pointer is only lent for the call. The lambda captures nothing, since the
    // C interface takes a plain function pointer; the vector arrives through ctx.
    auto trace = [](unsigned, void* ctx, void*, void* sql) {
        static_cast<std::vector<std::string>*>(ctx)->emplace_back(static_cast<const char*>(sql));
        return 0;
    };
    sqlite3_trace_v2(s.db.handle(), SQLITE_TRACE_STMT, trace, &statements);
    set_counter(s, "1");
    Order taken = make_order(2, "06.03.2026");  // a taken number: the check and the year's top both run
    s.save_order(taken);
    // Numbers 1 to 3 are stored and the counter is at 1, so the taken 2 becomes 3 + 1 = 4.
    EXPECT_EQ(taken.number, 4);
    s.list_orders();
    s.list_orders(QStringLiteral("open"));
    s.list_orders(QStringLiteral("closed"), QStringLiteral("ив"));
    // Tracing has to end before the plans are read: the EXPLAIN queries would otherwise be
    // appended to the vector while the loop walks through it.
    sqlite3_trace_v2(s.db.handle(), 0, nullptr, nullptr);

    int numbering = 0, listing = 0;
    for (const std::string& sql : statements) {
        // rfind with position 0 looks at the start of the text only, which leaves out the inserts
        // and updates of the save.
        if (sql.rfind("SELECT", 0) != 0 || sql.find("FROM orders") == std::string::npos) continue;
        const bool by_year = sql.find("substr(date, 7, 4)") != std::string::npos;
        const bool list = sql.find("SELECT id, number, date, client, phone, car, plate, total") == 0;
        if (!by_year && !list) continue;
        (by_year ? numbering : listing)++;
        SCOPED_TRACE(sql);
        // One null for each question mark is enough, since only the plan is asked for.
        const auto params = std::vector<app::SqlParam>(size_t(std::count(sql.begin(), sql.end(), '?')), nullptr);
        std::string plan;
        for (const auto& step : s.db.query("EXPLAIN QUERY PLAN " + sql, params))
            plan += step.text("detail").toStdString() + "\n";
        SCOPED_TRACE(plan);
        // COVERING means that the list takes all its columns from the index and does not visit the
        // table. For the numbering it is enough that its own index is used.
        EXPECT_NE(plan.find(by_year ? "INDEX orders_year_number" : "COVERING INDEX orders_"), std::string::npos);
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos);  // the index gives the order too
    }
    // Without these counts a reworded statement would slip past the filter above and the test
    // would pass with nothing checked. The check for a taken number and the search for the year's
    // highest make two, the calls of list_orders three.
    EXPECT_EQ(numbering, 2);
    EXPECT_EQ(listing, 3);
}

// Each thread has a connection of its own and asks for number 1 every time, so every save but the
// first has to be renumbered while the other connection writes. Choosing a number and storing it
// must be one step: if both connections read the same highest number before either wrote, they
// would store the same next one.
TEST(OrdersConcurrency, TwoConnectionsNeverStoreOneNumberTwice) {
    TempStore t;
    t.open();
    app::Storage window(t.file());
    app::Storage hub(t.file());
    constexpr int kEach = 25;
    auto worker = [](app::Storage* store) {
        for (int i = 0; i < kEach; ++i) {
            Order o = make_order(1, "05.03.2026");
            store->save_order(o);
        }
    };
    std::thread a(worker, &window), b(worker, &hub);
    a.join();
    b.join();
    std::set<long long> numbers;
    for (const auto& r : window.db.query("SELECT number FROM orders")) numbers.insert(r.integer("number"));
    // 50 different numbers with 50 as the highest leave no gap: they are 1 to 50.
    EXPECT_EQ(numbers.size(), 2u * kEach);
    EXPECT_EQ(*numbers.rbegin(), 2 * kEach);
}

// ------------------------------------------------------------------ payment operations

TEST_F(OrdersTest, PaymentOperationIds) {
    const QString op = QStringLiteral("0123456789abcdef0123456789abcdef");
    // An id is 32 lower-case hexadecimal digits. Each bad one breaks a single rule: capitals, 31
    // characters, 33 characters, and a g at the end.
    for (const QString& bad : {op.toUpper(), op.left(31), op + "0", QStringLiteral("0123456789abcdef0123456789abcdeg")}) {
        try {
            s._claim_payment(bad);
            ADD_FAILURE() << bad.toStdString();
        } catch (const app::ValueError& e) {
            EXPECT_EQ(e.message(), U("Некорректный номер операции оплаты."));
        }
    }
    EXPECT_THROW(s.settle_payment(op.left(5)), app::ValueError);
    {
        app::Transaction tx(s.db);
        EXPECT_TRUE(s._claim_payment(op));
        // The second claim sees the first although nothing is committed yet, because both run in
        // the same transaction.
        EXPECT_FALSE(s._claim_payment(op));
    }  // rolled back: the id is free again
    EXPECT_EQ(s.db.scalar("SELECT COUNT(*) FROM payment_operations").get<int>(), 0);

    Order o = make_order(1, "05.03.2026");
    o.payments.push_back(pay("05.03.2026", "500"));
    s.save_order(o, op);
    // Settling tells which order the operation was stored with, and asking again gives the same
    // answer.
    EXPECT_EQ(s.settle_payment(op), o.db_id);
    EXPECT_EQ(s.settle_payment(op), o.db_id);
    try {
        // The first save has used up the id, so sending the same payment again cannot record it
        // twice.
        s.save_order(o, op);
        ADD_FAILURE();
    } catch (const app::ValueError& e) {
        EXPECT_EQ(e.message(), U("Попытка записи оплаты уже завершена."));
    }

    // Settled before any save: the id is closed and a late save is refused.
    const QString late = QStringLiteral("ffffffffffffffffffffffffffffffff");
    EXPECT_EQ(s.settle_payment(late), std::nullopt);
    Order fresh = make_order(2, "05.03.2026");
    EXPECT_THROW(s.save_order(fresh, late), app::ValueError);
    // The refusal covers the whole save: the order gets no id, and the one open order counted
    // below is that of the first save.
    EXPECT_FALSE(fresh.db_id);
    EXPECT_EQ(s.count_orders(QStringLiteral("open")), 1);
}

// The claim and the order are written together. The save fails because the order's row is gone, so
// the claim has to go with it, and settling the id afterwards finds no order.
TEST_F(OrdersTest, FailedSaveLeavesItsOperationUnclaimed) {
    const QString op = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    Order o = make_order(1, "05.03.2026");
    s.save_order(o);
    Order stale = o;
    s.db.execute("DELETE FROM orders");
    stale.payments.push_back(pay("05.03.2026", "100"));
    EXPECT_THROW(s.save_order(stale, op), app::ConflictError);
    EXPECT_EQ(stale.db_id, o.db_id);
    EXPECT_EQ(s.db.scalar("SELECT COUNT(*) FROM payment_operations").get<int>(), 0);
    EXPECT_EQ(s.settle_payment(op), std::nullopt);
}

// Payments are the same when the date, the amount rounded to two places and the method agree:
// 1500.004 becomes 1500.00, while cash and card stay apart.
TEST(PaymentIdentity, KeysAndCounts) {
    EXPECT_EQ(app::_payment_key(pay("05.03.2026", "1500")), app::_payment_key(pay("05.03.2026", "1500.004")));
    EXPECT_EQ(app::_payment_key(pay("05.03.2026", "1500")).amount, "1500.00");
    EXPECT_FALSE(app::_payment_key(pay("05.03.2026", "1500", "cash")) == app::_payment_key(pay("05.03.2026", "1500", "card")));
    // Equal payments fold into one entry with a count, here "a" twice and "b" once, so a lost or
    // added copy shows in the count.
    const auto counts = app::_payments_key({pay("a", "1"), pay("a", "1"), pay("b", "1")});
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0].first.date, "a");
    EXPECT_EQ(counts[0].second, 2);
    EXPECT_EQ(counts[1].second, 1);
    EXPECT_FALSE(app::_same_payment_exists(pay("a", "1"), std::nullopt));
}

// ------------------------------------------------------------------ saving

TEST_F(OrdersTest, SavedRowColumnsAndUpdatedTime) {
    Order o = make_order(7, "05.03.2026");
    o.plate_vin = U("А123ВС");
    app::WorkLine w;
    w.name = U("Диагностика");
    w.price = app::D("950");
    o.works.push_back(w);
    o.payments.push_back(pay("05.03.2026", "500"));
    o.stage = QStringLiteral("ready");
    s.save_order(o);
    auto row = s.db.query_one("SELECT * FROM orders WHERE id=?", {o.db_id});
    EXPECT_EQ(row->integer("number"), 7);
    EXPECT_EQ(row->text("plate"), U("А123ВС"));
    EXPECT_EQ(row->text("total"), "950.00");
    EXPECT_EQ(row->text("paid"), "500.00");
    EXPECT_EQ(row->text("updated"), "2026-03-05T14:07:09");
    EXPECT_EQ(row->text("stage"), "ready");
    // The stored text has to be exactly what a loaded order writes out again; a difference would
    // mean that loading loses or reshapes something.
    EXPECT_EQ(row->text("data"), app::dumps_q(s.load_order(*o.db_id).to_dict()));
    EXPECT_EQ(counter(s), 8);

    // Saving again without a change rewrites the row with a new time and journals nothing.
    const auto rows_before = journal_rows(s).size();
    // Moving the clock tells a rewritten row from an untouched one: 14:07:09 becomes 14:08:09.
    fixed.advance_seconds(60);
    s.save_order(o);
    EXPECT_EQ(s.db.scalar("SELECT updated FROM orders WHERE id=?", {o.db_id}).get<std::string>(), "2026-03-05T14:08:09");
    EXPECT_EQ(journal_rows(s).size(), rows_before);
}

TEST_F(OrdersTest, FailureMidSaveLeavesNothingAndRestoresTheOrder) {
    Order first = make_order(3, "05.03.2026");
    s.save_order(first);
    const long long counter_before = counter(s);
    // RAISE(ABORT) undoes only the insert that failed, not the statements before it. The order row
    // and the new counter disappear only if save_order rolls back its whole transaction.
    s.db.exec_script("CREATE TRIGGER fail_journal BEFORE INSERT ON audit BEGIN SELECT RAISE(ABORT, 'journal refused'); END");
    Order o = make_order(3, "05.03.2026");  // taken: would be renumbered
    EXPECT_THROW(s.save_order(o), app::DbError);
    // The object goes back as well: it keeps the requested 3 and has no id, so the next attempt is
    // again the save of a new order. Once the trigger is dropped, that attempt gives it 4.
    EXPECT_FALSE(o.db_id);
    EXPECT_EQ(o.number, 3);
    EXPECT_EQ(s.db.scalar("SELECT COUNT(*) FROM orders").get<int>(), 1);
    EXPECT_EQ(counter(s), counter_before);
    s.db.exec_script("DROP TRIGGER fail_journal");
    s.save_order(o);
    EXPECT_EQ(o.number, 4);
}

TEST_F(OrdersTest, SavingADeletedOrderIsAConflict) {
    Order o = make_order(1, "05.03.2026");
    s.save_order(o);
    s.db.execute("DELETE FROM orders");
    try {
        s.save_order(o);
        ADD_FAILURE();
    } catch (const app::ConflictError& e) {
        EXPECT_EQ(e.message(), U("Этого наряда уже нет: его удалили, возможно, на другом компьютере."));
    }
    // The id is kept, so another attempt is refused again instead of creating the order anew.
    EXPECT_TRUE(o.db_id);
}

TEST_F(OrdersTest, AttributionWithoutAndWithACurrentPerson) {
    Order o = make_order(1, "05.03.2026");
    app::PartLine p;
    p.name = U("Фильтр");
    o.parts = {p, p};
    o.payments.push_back(pay("05.03.2026", "10"));
    s.save_order(o);
    // Without a current person the names are left empty and the save still goes through.
    EXPECT_EQ(o.created_by, "");
    EXPECT_EQ(o.administrator, "");
    EXPECT_EQ(o.parts[0].author, "");
    EXPECT_EQ(o.payments[0].by, "");

    app::User anna;
    anna.id = 3;
    anna.name = U("Анна");
    s.set_actor(anna);
    // Two stored equal lines keep their (empty) author; a third copy is the saver's.
    o.parts.push_back(p);
    o.payments.push_back(pay("05.03.2026", "10"));  // the same identity as a stored payment: no receiver
    o.payments.push_back(pay("06.03.2026", "20"));
    s.save_order(o);
    EXPECT_EQ(o.parts[0].author, "");
    EXPECT_EQ(o.parts[1].author, "");
    EXPECT_EQ(o.parts[2].author, U("Анна"));
    // Parts are matched copy by copy, but a payment equal to a stored one counts as known however
    // many copies are sent.
    EXPECT_EQ(o.payments[1].by, "");
    EXPECT_EQ(o.payments[2].by, U("Анна"));
    EXPECT_EQ(o.created_by, "");  // the stored creator stays

    // Nothing is stored yet for this order, so both equal parts count as new and get the current
    // person's name.
    Order fresh = make_order(2, "05.03.2026");
    fresh.parts = {p, p};
    s.save_order(fresh);
    EXPECT_EQ(fresh.created_by, U("Анна"));
    EXPECT_EQ(fresh.administrator, U("Анна"));
    EXPECT_EQ(fresh.parts[1].author, U("Анна"));
    auto rows = s.db.query("SELECT user_id, user_name FROM audit WHERE entity_id=?", {fresh.db_id});
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].integer("user_id"), 3);
    EXPECT_EQ(rows[0].text("user_name"), U("Анна"));
}

TEST_F(OrdersTest, StoredMarksSnapshotAndFiscalFlagSurviveASave) {
    Order o = make_order(1, "05.03.2026");
    o.payments = {pay("05.03.2026", "100"), pay("05.03.2026", "100")};
    s.save_order(o);
    // Marks and closing set in the database meanwhile.
    Order stored = s.load_order(*o.db_id);
    // The two payments are equal but get different marks, so the test can tell which stored one
    // each sent payment is paired with.
    stored.payments[0].receipt = QStringLiteral("advance");
    stored.payments[1].receipt = QStringLiteral("final");
    stored.payments[1].fiscal = QStringLiteral("чек 2");
    stored.fiscal_done = true;
    stored.status = QStringLiteral("closed");
    stored.payroll = Json{{"version", 2}};
    stored.administrator = U("Пётр");
    s.db.execute("UPDATE orders SET data=? WHERE id=?", {app::dumps(stored.to_dict()), o.db_id});

    // The window's copy knows none of it; it sends three equal payments, still closed.
    o.status = QStringLiteral("closed");
    // 100.004 rounds to 100.00, which makes this a third payment equal to the two stored ones.
    // Marks are handed out in stored order, one to each copy, and the third finds none left.
    o.payments.push_back(pay("05.03.2026", "100.004"));
    o.administrator = U("Иван");
    s.save_order(o);
    EXPECT_EQ(o.payments[0].receipt, "advance");
    EXPECT_EQ(o.payments[1].receipt, "final");
    EXPECT_EQ(o.payments[1].fiscal, U("чек 2"));
    EXPECT_EQ(o.payments[2].receipt, "");
    EXPECT_TRUE(o.fiscal_done);
    // The stored order was already closed, so its payroll snapshot and administrator win over what
    // is sent: Пётр stays although the copy says Иван.
    EXPECT_EQ(o.payroll, (Json{{"version", 2}}));
    EXPECT_EQ(o.administrator, U("Пётр"));
    // The marks have to reach the row too, not only the object in memory.
    const Order reread = s.load_order(*o.db_id);
    EXPECT_EQ(reread.payments[1].receipt, "final");
}

// The reverse of the test before: the stored copy is still open, so there is no earlier snapshot
// to protect, and the values sent with the closing are written.
TEST_F(OrdersTest, OpenStoredOrderSavedAsClosedKeepsItsOwnSnapshot) {
    Order o = make_order(1, "05.03.2026");
    s.save_order(o);
    o.status = QStringLiteral("closed");
    o.payroll = Json{{"mine", true}};
    o.administrator = U("Иван");
    s.save_order(o);
    EXPECT_EQ(s.load_order(*o.db_id).payroll, (Json{{"mine", true}}));
    EXPECT_EQ(s.load_order(*o.db_id).administrator, U("Иван"));
}

TEST_F(OrdersTest, BankMatchesStayWhileExactlyOnePaymentFits) {
    struct Case {
        const char* label;
        std::vector<Payment> payments;
        bool kept;
    };
    // A match stays while exactly one payment by bank or transfer fits its date and amount. With
    // two it is no longer clear which one is meant, and a cash payment does not fit at all.
    const std::vector<Case> cases = {
        {"another payment added", {pay("05.03.2026", "1500", "bank"), pay("06.03.2026", "10")}, true},
        {"a second fitting transfer", {pay("05.03.2026", "1500", "bank"), pay("05.03.2026", "1500.00", "transfer")}, false},
        {"the only one removed", {}, false},
        {"changed to cash", {pay("05.03.2026", "1500", "cash")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempStore fresh;
        auto& store = fresh.open();
        Order o = make_order(1, "05.03.2026");
        o.payments = {pay("05.03.2026", "1500", "bank")};
        store.save_order(o);
        // The last column is the amount in hundredths: 150000 is the payment of 1500. The row
        // 'other' fits no payment in any of the cases, so it has to go as soon as the payments
        // change.
        store.db.execute("INSERT INTO bank_matches VALUES ('fp', ?, '2026-03-05', 150000)", {o.db_id});
        store.db.execute("INSERT INTO bank_matches VALUES ('other', ?, '2026-03-06', 1)", {o.db_id});
        // A save without any change to the payments never deletes a match, even one that fits nothing.
        o.client = U("Другой");
        store.save_order(o);
        EXPECT_EQ(store.db.scalar("SELECT COUNT(*) FROM bank_matches").get<int>(), 2);
        o.payments = c.payments;
        store.save_order(o);
        EXPECT_EQ(!store.db.scalar("SELECT 1 FROM bank_matches WHERE fingerprint='fp'").is_null(), c.kept);
        EXPECT_TRUE(store.db.scalar("SELECT 1 FROM bank_matches WHERE fingerprint='other'").is_null());
    }
}

TEST_F(OrdersTest, PurchaseRequestIsRefusedUntilPurchasingExists) {
    Order o = make_order(1, "05.03.2026");
    // The order is refused together with the request, so it is not stored without the purchase it
    // was sent with.
    EXPECT_THROW(s.save_order(o, std::nullopt, Json{{"operation", "x"}}), app::ValueError);
    EXPECT_FALSE(o.db_id);
    EXPECT_EQ(s.db.scalar("SELECT COUNT(*) FROM orders").get<int>(), 0);
}

// ------------------------------------------------------------------ list, search, load

TEST_F(OrdersTest, ListOrderAndSearch) {
    struct Made {
        long long number;
        const char* date;
        const char* client;
        const char* phone;
        const char* car;
        const char* status;
    };
    // Dates and numbers do not follow the order of saving, so sorting by id can be told from
    // sorting by date or by number.
    const Made made[] = {
        {112, "01.02.2026", "Иванов", "+7 900", "Kia Rio", "open"},
        {12, "12.01.2026", "Петров", "", "Lada", "closed"},
        {5, "03.12.2026", "СИДОРОВ", "", "", "open"},
        {6, "04.03.2026", "x", "8 912 000", "", "closed"},
        {7, "04.03.2026", "y", "", "", "open"},
    };
    std::vector<long long> ids;
    for (const auto& m : made) {
        Order o = make_order(m.number, m.date, m.client);
        o.phone = U(m.phone);
        o.car = U(m.car);
        o.status = QString::fromUtf8(m.status);
        s.save_order(o);
        ids.push_back(*o.db_id);
    }
    auto ids_of = [](const std::vector<app::Row>& rows) {
        std::vector<long long> out;
        for (const auto& r : rows) out.push_back(r.integer("id"));
        return out;
    };
    const std::vector<long long> newest_first(ids.rbegin(), ids.rend());
    EXPECT_EQ(ids_of(s.list_orders()), newest_first);
    EXPECT_EQ(ids_of(s.list_orders(QStringLiteral(""))), newest_first);
    // Open orders come in the order of saving, while closed ones and the full list come newest
    // first.
    EXPECT_EQ(ids_of(s.list_orders(QStringLiteral("open"))), (std::vector<long long>{ids[0], ids[2], ids[4]}));
    EXPECT_EQ(ids_of(s.list_orders(QStringLiteral("closed"))), (std::vector<long long>{ids[3], ids[1]}));
    EXPECT_EQ(ids_of(s.list_orders(std::nullopt, QStringLiteral("   "))), newest_first);
    // The query may sit anywhere in a searched field: here in the numbers 112 and 12, in the date
    // 03.12.2026 and in the phone 8 912 000.
    EXPECT_EQ(ids_of(s.list_orders(std::nullopt, QStringLiteral("12"))), (std::vector<long long>{ids[3], ids[2], ids[1], ids[0]}));
    // Numbers are searched as written without leading zeros, so 0012 does not find 12.
    EXPECT_TRUE(s.list_orders(std::nullopt, QStringLiteral("0012")).empty());
    EXPECT_EQ(ids_of(s.list_orders(std::nullopt, U("сидоров"))), (std::vector<long long>{ids[2]}));
    // Spaces around the query are dropped, and case is ignored for Cyrillic too, which SQLite's
    // own LIKE does only for ASCII letters.
    EXPECT_EQ(ids_of(s.list_orders(std::nullopt, U(" ИВАН "))), (std::vector<long long>{ids[0]}));
    EXPECT_EQ(ids_of(s.list_orders(std::nullopt, QStringLiteral("KIA"))), (std::vector<long long>{ids[0]}));
    // The query is one piece of text, not a set of words, so "rio kia" is not found in "Kia Rio".
    EXPECT_TRUE(s.list_orders(std::nullopt, QStringLiteral("rio kia")).empty());
    const auto row = s.list_orders(QStringLiteral("closed")).front();
    EXPECT_EQ(row.names(), (std::vector<std::string>{"id", "number", "date", "client", "phone", "car", "plate", "total",
                                                     "status", "closed", "paid", "stage"}));
    EXPECT_EQ(s.count_orders(QStringLiteral("open")), 3);
    EXPECT_EQ(s.count_orders(QStringLiteral("nothing")), 0);
    // No status counts nothing here, whereas for list_orders it means orders of every status.
    EXPECT_EQ(s.count_orders(std::nullopt), 0);

    // Visiting the rows one by one gives the list's rows, cell for cell, in its order.
    const std::pair<std::optional<QString>, QString> lists[] = {
        {std::nullopt, QStringLiteral("")}, {QStringLiteral("open"), QStringLiteral("")},
        {QStringLiteral("closed"), QStringLiteral("")}, {std::nullopt, QStringLiteral("12")},
        {std::nullopt, U(" ИВАН ")}, {QStringLiteral("open"), QStringLiteral("0")}, {std::nullopt, QStringLiteral("нет")},
    };
    for (const auto& [status, query] : lists) {
        SCOPED_TRACE(status.value_or(QStringLiteral("(all)")).toStdString() + " / " + query.toStdString());
        std::vector<std::vector<app::Json>> visited;
        // The cells are copied during the call, so the comparison does not depend on the row once
        // the visit is over.
        s.each_order(status, query, [&](const app::Row& r) {
            std::vector<app::Json> cells;
            for (size_t i = 0; i < r.size(); ++i) cells.push_back(r.at(i));
            visited.push_back(std::move(cells));
        });
        std::vector<std::vector<app::Json>> listed;
        for (const app::Row& r : s.list_orders(status, query)) {
            std::vector<app::Json> cells;
            for (size_t i = 0; i < r.size(); ++i) cells.push_back(r.at(i));
            listed.push_back(std::move(cells));
        }
        EXPECT_EQ(visited, listed);
    }
}

TEST_F(OrdersTest, LoadExistsAndFindByPlate) {
    EXPECT_FALSE(s.order_exists(std::nullopt));
    EXPECT_FALSE(s.order_exists(0));
    // An id without a row is a ConflictError, the same as saving an order that was deleted.
    EXPECT_THROW(s.load_order(99), app::ConflictError);
    Order a = make_order(1, "05.03.2026", "Первый");
    a.plate_vin = QStringLiteral("a 123 bc 77");
    s.save_order(a);
    Order b = make_order(2, "05.03.2026", "Второй");
    b.plate_vin = U("А123ВС77");
    s.save_order(b);
    Order c = make_order(3, "05.03.2026", "Третий");
    // The hyphen stays in the key, so this order does not match although it was saved last.
    c.plate_vin = U("А123-ВС77");
    s.save_order(c);
    EXPECT_TRUE(s.order_exists(a.db_id));
    // The first order, in small Latin letters with spaces, has the same key as the second in
    // Cyrillic; the later of the two is returned.
    auto found = s.find_by_plate(QStringLiteral("A123BC77"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->client, U("Второй"));
    EXPECT_EQ(found->db_id, b.db_id);
    // A query of spaces alone leaves an empty key, which must find nothing.
    EXPECT_FALSE(s.find_by_plate(QStringLiteral("   ")));
    EXPECT_FALSE(s.find_by_plate(QStringLiteral("Z999")));
}

// The key drops ordinary spaces, turns letters into capitals and replaces Latin letters by the
// Cyrillic ones of the same shape, so a plate typed in either alphabet matches. D has no such twin
// and stays Latin, distinct from the Cyrillic Д.
TEST(NormPlate, KeysOfPlates) {
    EXPECT_EQ(app::_norm_plate(QStringLiteral("a 123 bc 77")), U("А123ВС77"));
    EXPECT_EQ(app::_norm_plate(U("А123ВС77")), app::_norm_plate(QStringLiteral("A123BC77")));
    EXPECT_EQ(app::_norm_plate(QStringLiteral("d1")), QStringLiteral("D1"));
    EXPECT_EQ(app::_norm_plate(U("д1")), U("Д1"));
    EXPECT_NE(app::_norm_plate(U("А123-ВС")), app::_norm_plate(U("А123ВС")));
    EXPECT_EQ(app::_norm_plate(QString()), "");
    EXPECT_EQ(app::_norm_plate(U("a\u00A0b")), U("А\u00A0В"));  // only ordinary spaces are dropped
}

}  // namespace
