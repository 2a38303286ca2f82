/*
 * Covers the supplier ledger: finding or creating a supplier card by name, recording receipts and
 * payments in kopecks, balances, history and renaming. A name is reduced to a key first, and the
 * key decides which card an entry lands on, while the card keeps the written form for display.
 * Payments carry an operation id from the caller, which makes a repeated request harmless.
 * Receipts and direct card lookups use underscored calls, which the tests wrap in a transaction of
 * their own; payments and renames are called without one.
 */
#include "tests/store_support.h"

#include "app/core/errors.h"

using app::D;
using app::Json;

namespace {

// The ids differ in their last digit only. The second is written in braces, in capitals and
// without hyphens, a form that must be accepted too.
const char* kOp1 = "6f1c1a9e-0d2b-4c55-9a77-1b2c3d4e5f60";
const char* kOp2 = "{6F1C1A9E0D2B4C559A771B2C3D4E5F61}";

class SuppliersTest : public PinnedStoreTest {
protected:
    long long entries() { return s.db.scalar("SELECT COUNT(*) FROM supplier_entries").get<long long>(); }
    long long cards() { return s.db.scalar("SELECT COUNT(*) FROM suppliers").get<long long>(); }
    // The amount is a `Json` so that tests can send text, numbers, booleans and null. The default
    // day lies before the receipts, which are dated 5 March.
    void pay(const char* name, Json amount, const char* op, const char* day = "2026-03-01", const char* doc = "") {
        s.supplier_payment(QString::fromUtf8(name), amount, QString::fromUtf8(day), QString::fromUtf8(doc), op);
    }
};

TEST_F(SuppliersTest, NamesDifferingInCaseAndSpacesShareOneCard) {
    s.db.execute("BEGIN");
    const auto first = s._supplier_card("Автодеталь Плюс");
    s.db.execute("COMMIT");
    // Case, outer spaces, runs of spaces and the no-break space all vanish in the key, so this
    // payment goes to the existing card.
    pay("  автодеталь\u00a0  ПЛЮС ", "10", kOp1);
    pay("Straße", 1, kOp2);
    EXPECT_EQ(cards(), 2);
    const auto balances = s.supplier_balances();
    ASSERT_EQ(balances.size(), 2u);
    // `supplier` holds the key and `name` the written form; "ß" folds to "ss".
    EXPECT_EQ(balances[0].supplier, "strasse");  // full case folding
    EXPECT_EQ(balances[1].id, first.id);
    EXPECT_EQ(balances[1].name, "Автодеталь Плюс");  // the first written form stays
    EXPECT_EQ(balances[1].paid, 1000);
    EXPECT_EQ(s.supplier_names(), (QStringList{"Straße", "Автодеталь Плюс"}));  // by key, code point order
}

TEST_F(SuppliersTest, LedgerSumsAndHistoryOrder) {
    s.db.execute("BEGIN");
    s._supplier_receipt("b1", "Ромашка", D("12.345"), " ТН-1 ");  // a fraction of a kopeck is dropped
    s._supplier_receipt("b2", "Ромашка", D("-0.019"), "");        // toward zero
    s._supplier_receipt("b3", "   ", D("100"), "ТН-3");           // nobody to owe
    s.db.execute("INSERT INTO supplier_entries(operation, supplier, name, day, kind, kopecks, document) "
                 "VALUES ('return-x', 'ромашка', 'Ромашка', '2026-03-05', 'return', -234, 'В-1')");
    s.db.execute("INSERT INTO suppliers(name, name_key) VALUES ('Пусто', 'пусто')");
    s.db.execute("COMMIT");
    pay("ромашка", 1500.5, kOp1, "2026-03-04", " П-1 ");

    const auto balances = s.supplier_balances();
    // A card without entries is listed too, with zeros, and comes first because of its key.
    ASSERT_EQ(balances.size(), 2u);
    EXPECT_EQ(balances[0].name, "Пусто");
    EXPECT_EQ(balances[0].received, 0);
    EXPECT_EQ(balances[0].paid, 0);
    // The sums are in kopecks: 12.345 becomes 1234, -0.019 becomes -1, and the return of -234
    // lowers what was received instead of counting as paid, giving 999.
    EXPECT_EQ(balances[1].received, 1234 - 1 - 234);
    EXPECT_EQ(balances[1].paid, 150050);

    // Newest day first, and within a day the higher id first. The payment was written last but
    // sits at the end, as its day is the earliest.
    const auto history = s.supplier_history(" РОМАШКА ");
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[0].kind, "return");   // 2026-03-05, written after the receipts
    EXPECT_EQ(history[1].kopecks, -1);      // same day, later id first
    EXPECT_EQ(history[2].document, "ТН-1");
    EXPECT_EQ(history[3].kind, "payment");  // 2026-03-04
    EXPECT_EQ(history[3].document, "П-1");
    EXPECT_EQ(history[2].day, "2026-03-05");
    EXPECT_EQ(journal_rows(s).back(), "supplier_payment|Ромашка: 1\u00a0500,50 ₽");
}

TEST_F(SuppliersTest, PaymentRepeatedWithSameIdIsStoredOnce) {
    pay("Ромашка", "200.10", kOp1, "2026-03-01", "П-1");
    const size_t journal = journal_rows(s).size();
    // Each argument is written differently but means the same, so the comparison must run on
    // normalized values: id, amount, day, supplier and document.
    pay(" ромашка ", "200.1", "urn:uuid:6f1c1a9e-0d2b-4c55-9a77-1b2c3d4e5f60", "20260301", "  П-1 ");
    EXPECT_EQ(entries(), 1);
    EXPECT_EQ(journal_rows(s).size(), journal);
    const auto stored = s.db.query_one("SELECT operation, kopecks FROM supplier_entries");
    // The id is stored as 32 lower-case digits without hyphens, which is what lets the different
    // spellings meet in one row.
    EXPECT_EQ(stored->text("operation"), "payment-6f1c1a9e0d2b4c559a771b2c3d4e5f60");
    EXPECT_EQ(stored->integer("kopecks"), 20010);

    // the same id with other data is refused and creates no card
    const char* other[][4] = {{"Ромашка", "200.11", "2026-03-01", "П-1"},
                              {"Ромашка", "200.10", "2026-03-02", "П-1"},
                              {"Ромашка", "200.10", "2026-03-01", "П-2"},
                              {"Лютик", "200.10", "2026-03-01", "П-1"}};
    // Each row changes just one field of the stored payment: amount, day, document, then supplier.
    for (const auto& row : other) {
        try {
            pay(row[0], row[1], kOp1, row[2], row[3]);
            ADD_FAILURE() << row[0] << row[1] << row[2] << row[3];
        } catch (const app::ValueError& e) {
            EXPECT_STREQ(e.what(), "Эта оплата уже записана с другими данными. Обновите список.");
        }
    }
    EXPECT_EQ(entries(), 1);
    EXPECT_EQ(cards(), 1);
    EXPECT_EQ(s.supplier_balances()[0].paid, 20010);
}

TEST_F(SuppliersTest, PaymentChecksAmountNameDayAndId) {
    // Two messages for two stages: the first when the amount cannot be read as a number, the
    // second when it can but breaks a rule. The empty name with "abc" gets the first, so the
    // amount is read before the name is checked.
    const char* unreadable = "Введите сумму оплаты в рублях.";
    const char* bad = "Укажите поставщика и положительную сумму с точностью до копейки.";
    struct Case {
        const char* name;
        Json amount;
        const char* expected;
    };
    // The upper limit is 999999999 inclusive: one kopeck more is refused here, and the exact limit
    // is accepted below. NaN and Infinity can be read as numbers, so they fail at the second
    // stage.
    const Case cases[] = {
        {"Ромашка", "10,50", unreadable}, {"Ромашка", "1 000", unreadable}, {"", "abc", unreadable},
        {"Ромашка", true, unreadable},    {"Ромашка", nullptr, unreadable}, {"Ромашка", "0.005", bad},
        {"Ромашка", 0, bad},              {"Ромашка", "-10", bad},          {"Ромашка", "NaN", bad},
        {"Ромашка", "Infinity", bad},     {"Ромашка", "1000000000", bad},   {"Ромашка", "999999999.01", bad},
        {"  ", "10", bad},
    };
    for (const Case& c : cases) {
        try {
            pay(c.name, c.amount, kOp1);
            ADD_FAILURE() << c.amount.dump();
        } catch (const app::ValueError& e) {
            EXPECT_STREQ(e.what(), c.expected) << c.amount.dump();
        }
    }
    EXPECT_THROW(pay("Ромашка", "10", kOp1, "05.03.2026"), app::ValueError);
    EXPECT_THROW(pay("Ромашка", "10", kOp1, "2026-02-30"), app::ValueError);
    EXPECT_THROW(pay("Ромашка", "10", "not-an-id"), app::ValueError);
    // After all these refusals neither an entry nor a card may remain.
    EXPECT_EQ(entries(), 0);
    EXPECT_EQ(cards(), 0);

    pay("Ромашка", " 999999999 ", kOp1);
    pay("Ромашка", "1e3", kOp2);
    EXPECT_EQ(s.supplier_balances()[0].paid, 99999999900LL + 100000);
}

TEST_F(SuppliersTest, RenameKeepsHistoryUnderNewNameAndFormerNamesAsAliases) {
    s.db.execute("BEGIN");
    s._supplier_receipt("b1", "Ромашка", D("100"), "ТН-1");
    const auto other = s._supplier_card("Лютик");
    // This row is there because a rename must also reach the supplier name kept in purchase lines.
    s.db.execute("INSERT INTO purchase_lines(id, order_id, item_id, supplier, quantity, price) "
                 "VALUES ('p1', 1, 1, 'Ромашка', 1000, 100)");
    s.db.execute("COMMIT");
    // Balances are sorted by key, so "лютик" is at 0 and "ромашка" at 1.
    const long long id = s.supplier_balances()[1].id;
    ASSERT_EQ(s.supplier_balances()[1].name, "Ромашка");

    s.rename_supplier(id, "  Ромашка   Опт ");
    EXPECT_EQ(journal_rows(s).back(), "supplier|Ромашка → Ромашка Опт");
    // History is looked up by the current name only, unlike payments, which follow a former name
    // to its card.
    EXPECT_TRUE(s.supplier_history("Ромашка").empty());
    ASSERT_EQ(s.supplier_history("ромашка опт").size(), 1u);
    EXPECT_EQ(s.db.scalar("SELECT supplier FROM purchase_lines").get<std::string>(), "Ромашка Опт");
    EXPECT_EQ(s.db.scalar("SELECT name FROM supplier_entries").get<std::string>(), "Ромашка Опт");

    // a payment under the former name lands on the renamed card
    pay("РОМАШКА", "5", kOp1);
    EXPECT_EQ(journal_rows(s).back(), "supplier_payment|Ромашка Опт: 5 ₽");
    EXPECT_EQ(cards(), 2);
    EXPECT_EQ(s.supplier_history("Ромашка Опт").size(), 2u);

    // back to a former name, and to the current one: accepted
    s.rename_supplier(id, "ромашка");
    EXPECT_EQ(journal_rows(s).back(), "supplier|Ромашка Опт → ромашка");
    s.rename_supplier(id, "ромашка");
    // Renaming to the name already in use is no error and still writes a journal line.
    EXPECT_EQ(journal_rows(s).back(), "supplier|ромашка → ромашка");
    EXPECT_EQ(s.supplier_history("Ромашка").size(), 2u);

    const size_t journal = journal_rows(s).size();
    // The null name is a marker that the loop replaces with 181 letters, one above the limit. Id
    // 99 belongs to no card.
    const std::pair<long long, const char*> refused[] = {
        {id, "ЛЮТИК"}, {id, " "}, {id, nullptr}, {99, "Новый"}};
    const char* texts[] = {"Название уже принадлежит другому поставщику.", "Укажите название до 180 символов.",
                           "Укажите название до 180 символов.", "Поставщик не найден."};
    for (size_t i = 0; i < std::size(refused); ++i) {
        const QString name = refused[i].second ? QString::fromUtf8(refused[i].second) : QString(181, QChar(u'я'));
        try {
            s.rename_supplier(refused[i].first, name);
            ADD_FAILURE() << i;
        } catch (const app::ValueError& e) {
            EXPECT_STREQ(e.what(), texts[i]);
        }
    }
    s.rename_supplier(other.id, QString(180, QChar(u'л')));  // exactly 180 is allowed
    // One new line, from the allowed rename; the four refused ones leave no trace in the journal.
    EXPECT_EQ(journal_rows(s).size(), journal + 1);
    EXPECT_EQ(s.supplier_names().size(), 2);
}

}  // namespace
