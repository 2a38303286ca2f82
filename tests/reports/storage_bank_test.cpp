/*
 * Exercises the binding of bank statement lines to order payments: confirming a match, listing
 * matches by period, clearing one, and dropping it when its order changes. The fixture tests start
 * from one saved order with known payments, call the storage, then read the bank_matches table,
 * and often the audit journal, by direct SQL. The last test leaves the fixture aside and opens two
 * storages on one file to check how a confirm waits for another writer.
 */
#include "app/core/errors.h"
#include "app/store/storage.h"
#include "tests/store_support.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using app::Json;

// A confirm accepts 64 lowercase hexadecimal digits. The three differ in their first letter, which
// is all that matches() prints of them.
const QString FP_A(64, u'a'), FP_B(64, u'b'), FP_C(64, u'c');
const QString BOUND = QStringLiteral("Эта строка или оплата уже привязана. Проверьте прежнюю отметку.");
// Given both when no payment fits and when two do.
const QString NOT_ONE = QStringLiteral("В наряде должна быть ровно одна безналичная оплата с этой датой и суммой.");

// An order of 7 March 2026 with the given payments.
app::Order order_with(std::vector<app::Payment> payments, const char* client = "Клиент") {
    app::Order o;
    o.date = QStringLiteral("07.03.2026");
    o.client = U(client);
    o.payments = std::move(payments);
    return o;
}

class BankTest : public PinnedStoreTest {
protected:
    // Saved anew for each test; the base class is constructed first, so s is usable here. The
    // second payment repeats the first's day and amount in cash, to tempt a wrong match.
    app::Order order = save(order_with({pay("10.03.2026", "1500.50", "bank"), pay("10.03.2026", "1500.50", "cash"),
                                        pay("11.03.2026", "700", "transfer")}));
    // Must agree with the order's present number and date, or the confirm is refused as coming
    // from an outdated report.
    QString label() const { return QStringLiteral("%1 от 07.03.2026").arg(order.number); }

    // Takes a copy and returns it once save_order has filled in the number and db_id that the
    // tests use later.
    app::Order save(app::Order o) {
        s.save_order(o);
        return o;
    }
    // One text per row, such as a|7|2026-03-10|150050 for order id 7 and 1500.50 in kopecks;
    // sorting by fingerprint keeps comparisons stable.
    std::vector<std::string> matches() {
        std::vector<std::string> out;
        for (const auto& r : s.db.query("SELECT fingerprint, order_id, day, amount FROM bank_matches ORDER BY fingerprint"))
            out.push_back(r.text("fingerprint").left(1).toStdString() + "|" + r.text("order_id").toStdString() + "|" +
                          r.text("day").toStdString() + "|" + r.text("amount").toStdString());
        return out;
    }
    std::vector<std::string> bank_journal() {
        std::vector<std::string> out;
        for (const auto& r : s.db.query("SELECT text, entity, entity_id FROM audit WHERE action='bank_match' ORDER BY id"))
            out.push_back(r.text("text").toStdString() + "|" + r.text("entity").toStdString() + "|" +
                          r.text("entity_id").toStdString());
        return out;
    }
    std::string row(const char* fp, const char* day, const char* kopecks) const {
        return std::string(fp) + "|" + std::to_string(*order.db_id) + "|" + day + "|" + kopecks;
    }
};

TEST_F(BankTest, ConfirmListAndRepeat) {
    // The cash payment of the same day and amount does not count: the bank one is the only fit.
    s.confirm_bank_match(FP_A, U("2026-03-10"), Json("1500.5"), label());
    EXPECT_EQ(matches(), (std::vector<std::string>{row("a", "2026-03-10", "150050")}));
    EXPECT_EQ(bank_journal(),
              (std::vector<std::string>{QStringLiteral("Сверена оплата по наряду № %1|order|%2")
                                            .arg(order.number)
                                            .arg(*order.db_id)
                                            .toStdString()}));

    // The same line once more, its day and amount however written: nothing new.
    s.confirm_bank_match(FP_A, U("20260310"), Json(1500.5), label());
    // As an ISO week date this is Tuesday of week 11, again 10 March 2026. Repeating the same
    // line, order and payment is accepted silently, not refused as bound.
    s.confirm_bank_match(FP_A, U("2026-W11-2"), Json("1500.50"), label());
    EXPECT_EQ(matches().size(), 1u);
    EXPECT_EQ(bank_journal().size(), 1u);

    // A period that begins or ends on the match's day lists it.
    const std::map<QString, long long> listed{{FP_A, order.number}};
    // The map leads from the fingerprint to the order's number, not to its db_id.
    EXPECT_EQ(s.bank_matches(QDate(2026, 3, 10), QDate(2026, 3, 10)), listed);
    EXPECT_EQ(s.bank_matches(QDate(2026, 3, 1), QDate(2026, 3, 10)), listed);
    EXPECT_EQ(s.bank_matches(QDate(2026, 3, 10), QDate(2026, 3, 31)), listed);
    EXPECT_TRUE(s.bank_matches(QDate(2026, 3, 11), QDate(2026, 3, 31)).empty());
}

// Each spelling is stored in turn and then all four are tried with another line, 16 refusals in
// all. Comparing days as written would let one payment be bound twice.
TEST_F(BankTest, ADayIsStoredInOneFormWhateverItsSpelling) {
    struct Case {
        const char* day;
    };
    const Case spellings[] = {{"2026-03-11"}, {"20260311"}, {"2026-W11-3"}, {"2026W113"}};
    for (const Case& c : spellings) {
        SCOPED_TRACE(c.day);
        // Without this the second pass would only repeat a known match and leave the row written
        // by the first spelling, so the new spelling would never be stored.
        s.db.execute("DELETE FROM bank_matches");
        s.confirm_bank_match(FP_C, U(c.day), Json(700), label());
        EXPECT_EQ(matches(), (std::vector<std::string>{row("c", "2026-03-11", "70000")}));
        EXPECT_EQ(s.bank_matches(QDate(2026, 3, 11), QDate(2026, 3, 11)).size(), 1u);
        // The same payment under another line, in any spelling of its day, is taken.
        for (const Case& other : spellings)
            EXPECT_EQ(refusal<app::ValueError>([&] { s.confirm_bank_match(FP_B, U(other.day), Json(700), label()); }),
                      BOUND);
    }
}

// Some cases are wrong in several fields at once, and the message then shows which check comes
// first: the fingerprint before the rest, the amount before the day and label.
TEST_F(BankTest, RefusalsInTheirOrder) {
    // 400 and 400.00 are equal amounts and both types count as cashless, so a line of 400 has two
    // candidates.
    app::Order twice = save(order_with({pay("12.03.2026", "400", "transfer"), pay("12.03.2026", "400.00", "bank")}));
    app::Order cash = save(order_with({pay("12.03.2026", "400", "cash")}));
    const QString twice_label = QStringLiteral("%1 от 07.03.2026").arg(twice.number);
    const QString cash_label = QStringLiteral("%1 от 07.03.2026").arg(cash.number);

    struct Case {
        QString fingerprint;
        const char* day;
        Json amount;
        QString label;
        QString message;
    };
    const QString upper = QString(63, u'a') + u'A';
    // Amounts fail as zero, negative, finer than a kopeck, written with a comma, or just above
    // 99999999. Labels fail for a missing date, another date and an unknown number. The last four
    // have a correct label, but two payments fit in the first of them and none in the others.
    const Case cases[] = {
        {upper, "x", Json(0), U(""), U("Некорректная строка выписки.")},
        {QString(63, u'a'), "2026-03-10", Json(1500.5), label(), U("Некорректная строка выписки.")},
        {QString(65, u'a'), "2026-03-10", Json(1500.5), label(), U("Некорректная строка выписки.")},
        {QString(64, u'g'), "2026-03-10", Json(1500.5), label(), U("Некорректная строка выписки.")},
        {FP_A, "x", Json(0), U(""), U("Проверьте поле «Цена».")},
        {FP_A, "2026-03-10", Json(-5), label(), U("Проверьте поле «Цена».")},
        {FP_A, "2026-03-10", Json("1500.505"), label(), U("Проверьте поле «Цена».")},
        {FP_A, "2026-03-10", Json("1500,50"), label(), U("Проверьте поле «Цена».")},
        {FP_A, "2026-03-10", Json(100000000), label(), U("Проверьте поле «Цена».")},
        {FP_A, "10.03.2026", Json(1500.5), label(), U("Некорректная дата.")},
        {FP_A, "2026-02-30", Json(1500.5), label(), U("Некорректная дата.")},
        {FP_A, "2026-03-10", Json(1500.5), QString::number(order.number), U("Наряд уже изменился. Откройте отчёт заново.")},
        {FP_A, "2026-03-10", Json(1500.5), QStringLiteral("%1 от 08.03.2026").arg(order.number),
         U("Наряд уже изменился. Откройте отчёт заново.")},
        {FP_A, "2026-03-10", Json(1500.5), U("999 от 07.03.2026"), U("Наряд уже изменился. Откройте отчёт заново.")},
        {FP_A, "2026-03-12", Json(400), twice_label, NOT_ONE},
        {FP_A, "2026-03-12", Json(400), cash_label, NOT_ONE},
        {FP_A, "2026-03-10", Json(1500), label(), NOT_ONE},
        {FP_A, "2026-03-11", Json(1500.5), label(), NOT_ONE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal<app::ValueError>([&] { s.confirm_bank_match(c.fingerprint, U(c.day), c.amount, c.label); }),
                  c.message)
            << c.fingerprint.size() << " " << c.day << " " << c.amount.dump() << " " << c.label.toStdString();

    // Only the owner reconciles: an employee is refused before anything is checked.
    s.db.execute("INSERT OR REPLACE INTO settings VALUES ('_owner', 'hash')");
    s.db.execute("INSERT INTO users(name, role, active) VALUES ('anna', 'staff', 1)");
    s.set_actor(s.user(s.db.last_insert_rowid()));
    const QString owners = U("Сверка выписки доступна владельцу.");
    // The arguments are wrong as well, so a PermissionError instead of a ValueError proves that
    // the role is checked first.
    EXPECT_EQ(refusal<app::PermissionError>([&] { s.confirm_bank_match(U("x"), U("x"), Json(0), U("")); }), owners);
    EXPECT_EQ(refusal<app::PermissionError>([&] { s.bank_matches(QDate(2026, 1, 1), QDate(2026, 12, 31)); }), owners);
    EXPECT_EQ(refusal<app::PermissionError>([&] { s.clear_bank_match(FP_A, order.number); }), owners);

    EXPECT_TRUE(matches().empty());
    EXPECT_TRUE(bank_journal().empty());
}

TEST_F(BankTest, ABoundLineOrPaymentIsNotBoundAgain) {
    // This order has a fitting payment of its own, so the refusal below cannot come from the lack
    // of one.
    app::Order other = save(order_with({pay("10.03.2026", "1500.50", "bank")}, "Другой"));
    s.confirm_bank_match(FP_A, U("2026-03-10"), Json(1500.5), label());
    const auto before = matches();
    struct Case {
        QString fingerprint;
        const char* day;
        Json amount;
        QString label;
    };
    // Each case would be accepted on an empty table; only the match of FP_A with the first payment
    // stands in the way.
    const Case cases[] = {
        {FP_A, "2026-03-10", Json(1500.5), QStringLiteral("%1 от 07.03.2026").arg(other.number)},  // another order
        {FP_A, "2026-03-11", Json(700), label()},                                                 // another payment
        {FP_B, "2026-03-10", Json(1500.5), label()},                                              // another line
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal<app::ValueError>([&] { s.confirm_bank_match(c.fingerprint, U(c.day), c.amount, c.label); }),
                  BOUND);
    EXPECT_EQ(matches(), before);
    EXPECT_EQ(bank_journal().size(), 1u);
}

TEST_F(BankTest, ClearARealAndAMissingMatch) {
    s.confirm_bank_match(FP_A, U("2026-03-10"), Json(1500.5), label());
    s.confirm_bank_match(FP_C, U("2026-03-11"), Json(700), label());

    // Another number, or a line never bound: nothing is removed and nothing journalled.
    EXPECT_FALSE(s.clear_bank_match(FP_A, order.number + 1));
    EXPECT_FALSE(s.clear_bank_match(FP_B, order.number));
    EXPECT_EQ(matches().size(), 2u);
    EXPECT_EQ(bank_journal().size(), 2u);

    EXPECT_TRUE(s.clear_bank_match(FP_A, order.number));
    EXPECT_EQ(matches(), (std::vector<std::string>{row("c", "2026-03-11", "70000")}));
    // A clear is journalled under the same action as a confirm, but with the entity bank and no id
    // instead of the order's.
    EXPECT_EQ(bank_journal().back(), U("Снята отметка сверки|bank|").toStdString());
    EXPECT_FALSE(s.clear_bank_match(FP_A, order.number));  // already cleared
    EXPECT_EQ(bank_journal().size(), 3u);

    // Unbound, the line may now be bound again.
    s.confirm_bank_match(FP_A, U("2026-03-10"), Json(1500.5), label());
    EXPECT_EQ(matches().size(), 2u);
}

TEST_F(BankTest, MatchesFollowTheOrder) {
    s.confirm_bank_match(FP_A, U("20260310"), Json(1500.5), label());
    s.confirm_bank_match(FP_C, U("2026-03-11"), Json(700), label());
    order.client = U("Новый клиент");  // payments unchanged: the matches stay
    s.save_order(order);
    EXPECT_EQ(matches().size(), 2u);
    // Index 2 is the payment of 11 March bound to FP_C; saving drops that match alone and keeps
    // the one of FP_A.
    order.payments[2].amount = app::D("701");  // the transfer no longer fits its line
    s.save_order(order);
    EXPECT_EQ(matches(), (std::vector<std::string>{row("a", "2026-03-10", "150050")}));
    s.delete_order(*order.db_id);
    EXPECT_TRUE(matches().empty());
}

TEST(BankConcurrency, TheWriteLockIsTakenBeforeTheOrderIsRead) {
    TempStore t;
    app::Storage& s = t.open();
    app::Order o = order_with({pay("10.03.2026", "100", "bank")});
    s.save_order(o);
    const QString label = QStringLiteral("%1 от 07.03.2026").arg(o.number);
    app::Storage hub(t.file());

    // Another connection binds the payment and has not committed yet when the
    // hub's confirm for another line starts: the confirm must wait for it and
    // then see its match, rather than check a state that is about to change.
    std::optional<app::Transaction> other(std::in_place, s.db, app::Transaction::Mode::Immediate);
    // 10000 kopecks are the payment's 100. Until the commit the hub cannot see this row, and the
    // lock holds back its writes.
    s.db.execute("INSERT INTO bank_matches VALUES (?, ?, '2026-03-10', 10000)", {FP_A, o.db_id});
    // The hub's connection notes when it waits for the other's write lock.
    std::atomic<bool> waiting{false};
    // SQLite takes a plain function pointer, hence a lambda without captures and the flag passed
    // as an untyped argument. This replaces any busy handler or timeout set on the connection
    // before.
    sqlite3_busy_handler(
        hub.db.handle(),
        [](void* flag, int tries) -> int {
            static_cast<std::atomic<bool>*>(flag)->store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Non-zero means try again. At 1 ms or more per try, the wait lasts at least a minute
            // before SQLite reports busy.
            return tries < 60'000;
        },
        &waiting);
    std::string outcome;
    // An exception leaving a thread's function would end the whole program, so errors become text.
    // The main thread reads outcome only after join, which is why it needs no lock.
    std::thread confirm([&] {
        try {
            hub.confirm_bank_match(FP_B, QStringLiteral("2026-03-10"), Json(100), label);
            outcome = "bound";
        } catch (const app::UserError& e) {
            outcome = e.message().toStdString();
        } catch (const std::exception& e) {
            outcome = std::string("failed: ") + e.what();
        }
    });
    for (int i = 0; i < 60'000 && !waiting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Not an ASSERT: returning here would destroy a thread that is still joinable, which
    // terminates the program.
    EXPECT_TRUE(waiting) << "the confirm did not wait for the other connection";
    other->commit();
    other.reset();
    confirm.join();
    // FP_B itself was free; the refusal comes from the payment that FP_A took while the confirm
    // was waiting.
    EXPECT_EQ(outcome, BOUND.toStdString());
    EXPECT_EQ(s.db.scalar("SELECT COUNT(*) FROM bank_matches").get<int>(), 1);
}

}  // namespace
