/*
 * Exercises goods receipts end to end against a store: article keys, posting by receipt,
 * _receive_lines and post_import, the choice of a card by match_item and the lookup of a posted
 * document by doc_imported. Fixture tests save cards through item(), post documents to the shared
 * store s, then read cards, movements, supplier entries and journal rows back, often by raw SQL.
 * State builds up inside a test, so row counts and the last journal row depend on the calls before
 * them. Expected dates rely on the store's pinned clock.
 */
#include "tests/store_support.h"

#include "app/core/errors.h"

using app::D;
using app::Item;
using app::Json;
using app::ReceiptLine;

namespace {

class ReceiptsTest : public PinnedStoreTest {
protected:
    // Saves a card and returns its id. The default sale price "0" counts as not set, so the first
    // receipt line with a positive price fills it from the markup; pass another value to test that
    // a set price stays.
    long long item(const char* name, const char* article = "", const char* brand = "", bool archived = false,
                   const char* sale = "0") {
        Item i;
        i.name = QString::fromUtf8(name);
        i.article = QString::fromUtf8(article);
        i.brand = QString::fromUtf8(brand);
        i.archived = archived;
        i.sale_price = D(sale);
        return s.save_item(i);
    }
    // The table name is joined into the SQL text because a bound parameter cannot stand for an
    // identifier, so pass a literal name.
    long long count(const char* table) {
        return s.db.scalar(std::string("SELECT COUNT(*) FROM ") + table).get<long long>();
    }
    // Puts alts last so that most cases can leave it out; match_item itself takes it second. A
    // missing card and a card without an id both come back as nullopt.
    std::optional<long long> match(const char* article, const char* name = "", const char* brand = "",
                                   QStringList alts = {}) {
        const auto found =
            s.match_item(QString::fromUtf8(article), alts, QString::fromUtf8(name), QString::fromUtf8(brand));
        return found ? found->id : std::nullopt;
    }
};

TEST(AnormTest, KeysIgnoreCaseLookalikesAndSeparators) {
    // Letters are mapped by look, not by sound: Cyrillic В, Н, Р and У become b, h, p and y.
    // Letters without a Latin twin, such as Щ, are just lower-cased. Text made up of separators
    // gives an empty key, which the matching and alias tests below depend on.
    const std::pair<const char*, const char*> cases[] = {
        {"OC-90", "oc90"},
        {"oc 90", "oc90"},
        {"ОС.90", "oc90"},  // Cyrillic О and С
        {"АВЕКМНОРСТУХ", "abekmhopctyx"},
        {"a_b/c\\d·e,f\u00a0g\th", "abcdefgh"},
        {"a–b(c)+d", "a–b(c)+d"},  // other dashes, brackets and plus stay
        {"Ёж Щ", "ёжщ"},
        {"-./ ", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(app::_anorm(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
    // Qt treats a null QString as equal to "", so this checks for empty content and not for
    // nullness.
    EXPECT_EQ(app::_anorm(QString()), "");
}

TEST_F(ReceiptsTest, ReceiptPostsMovementsPricesLedgerAndJournal) {
    const long long bare = item("Фильтр");
    const long long priced = item("Свеча", "", "", false, "50");
    const long long junk = item("Ремень");
    // Written by SQL because item() can set a price through D alone. The raw text is compared
    // again after the receipt to show that a line with price 0 did not rewrite it.
    s.db.execute("UPDATE items SET sale_price='abc' WHERE id=?", {junk});  // reads as no sale price
    // The card bare comes twice, with 100 and then 120. With markup 30 the first line sets its
    // sale price to 100 × 1.30 = 130.00, and the last one moves just the purchase price. The
    // padded texts check trimming.
    s.receipt({{bare, D("2"), D("100")}, {priced, D("1.0005"), D("10.005")}, {junk, D("3"), D("0")},
               {bare, D("1"), D("120")}},
              " ТН-7 ", " утро ", "30", " Ромашка ");

    const auto a = s.get_item(bare);
    EXPECT_EQ(a->purchase_price.str(), "120.00");  // the last positive line wins
    EXPECT_EQ(a->sale_price.str(), "130.00");      // filled once, from the first line
    const auto b = s.get_item(priced);
    EXPECT_EQ(b->purchase_price.str(), "10.01");  // half up
    EXPECT_EQ(b->sale_price.str(), "50");         // a sale price once set stays
    // price 0 changes nothing
    EXPECT_EQ(s.db.scalar("SELECT sale_price || '|' || purchase_price FROM items WHERE id=?", {junk}), "abc|0");

    const auto rows = s.db.query("SELECT * FROM movements ORDER BY id");
    // ASSERT stops the test here on a wrong count, since the checks below index into rows.
    // Ordering by id gives the order of the receipt's lines.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].text("price"), "10.01");
    // The cost is per unit: the line's total would be 10.02.
    EXPECT_EQ(rows[1].text("cost"), "10.01");
    EXPECT_EQ(rows[1].integer("qty_milli"), 1001);  // 1.0005 → 1.001
    EXPECT_EQ(rows[2].text("price"), "0.00");
    EXPECT_EQ(rows[0].text("date"), "2026-03-05 14:07");
    EXPECT_EQ(rows[0].text("doc"), "ТН-7");
    EXPECT_EQ(rows[0].text("comment"), "утро");
    EXPECT_EQ(rows[0].text("type"), "in");
    EXPECT_EQ(rows[0].text("purchase_line"), "");
    EXPECT_TRUE(rows[0]["order_id"].is_null());
    const QString batch = rows[0].text("batch");
    // One batch value joins all movements of a receipt, and the supplier entry repeats it as its
    // operation.
    EXPECT_EQ(batch.size(), 32);
    for (const auto& r : rows) EXPECT_EQ(r.text("batch"), batch);

    // 200.00 + 1.001 × 10.01 = 10.02 + 0 + 120.00
    const auto entry = s.db.query_one("SELECT * FROM supplier_entries");
    EXPECT_EQ(entry->text("operation"), batch);
    // Quantity and price are rounded before they are multiplied. Unrounded, 1.0005 × 10.005 would
    // give 10.01 and a total of 33001.
    EXPECT_EQ(entry->integer("kopecks"), 33002);
    EXPECT_EQ(entry->text("name"), "Ромашка");
    EXPECT_EQ(entry->text("day"), "2026-03-05");
    EXPECT_EQ(entry->text("document"), "ТН-7");
    EXPECT_EQ(journal_rows(s).back(), "receipt|ТН-7: позиций 4, 330,02 ₽");

    // no supplier and no document: no ledger entry, "без документа"; unreadable markup: sale = purchase
    const long long fresh = item("Щётка");
    s.receipt({{fresh, D("1"), D("99.99")}}, "  ", "", "много", "");
    EXPECT_EQ(s.get_item(fresh)->sale_price.str(), "99.99");
    EXPECT_EQ(count("supplier_entries"), 1);
    EXPECT_EQ(journal_rows(s).back(), "receipt|без документа: позиций 1, 99,99 ₽");

    // an empty receipt still journals and charges 0 to a named supplier
    s.receipt({}, "ТН-8", "", "30", "Ромашка");
    EXPECT_EQ(count("supplier_entries"), 2);
    EXPECT_EQ(journal_rows(s).back(), "receipt|ТН-8: позиций 0, 0 ₽");
}

TEST_F(ReceiptsTest, LedgerAmountGivenByCallerAndPurchaseLine) {
    const long long oil = item("Масло");
    s.db.execute("BEGIN");
    // The transaction is opened and committed around this call, while receipt is called without
    // one. The amount 15.5 replaces the lines' sum of 2 × 10 in the ledger, giving 1550 kopecks
    // and not 2000.
    s._receive_lines({{oil, D("2"), D("10")}}, "ТН-1", "", "0", "Ромашка", D("15.5"), "line-1");
    s.db.execute("COMMIT");
    EXPECT_EQ(s.db.scalar("SELECT kopecks FROM supplier_entries").get<long long>(), 1550);
    EXPECT_EQ(s.db.scalar("SELECT purchase_line FROM movements").get<std::string>(), "line-1");
    EXPECT_EQ(journal_rows(s).back(), "receipt|ТН-1: позиций 1, 20 ₽");  // the journal keeps the lines' sum
}

TEST_F(ReceiptsTest, LineOfNoCardOrFailingLineLeavesNothing) {
    const long long oil = item("Масло");
    // Taken after the card is saved, so that anything the setup journals does not count as a trace
    // of the failed documents.
    const size_t journal = journal_rows(s).size();
    try {
        // The first two lines are valid, so a partial posting would show in the counts below. The
        // message numbers lines from 1.
        s.receipt({{oil, D("1"), D("10")}, {oil, D("1"), D("10")}, {oil + 100, D("1"), D("10")}}, "ТН", "", "30",
                  "Ромашка");
        ADD_FAILURE();
    } catch (const app::ValueError& e) {
        EXPECT_STREQ(e.what(), "Строка 3: такой позиции на складе нет.");
    }
    // a database failure on the third line rolls back the first two
    s.db.execute("CREATE TRIGGER fail_third BEFORE INSERT ON movements "
                 "WHEN (SELECT COUNT(*) FROM movements) >= 2 BEGIN SELECT RAISE(ABORT, 'boom'); END");
    // The trigger lets two inserts through and aborts the third. That holds because the refused
    // receipt above left no movements behind.
    EXPECT_ANY_THROW(s.receipt({{oil, D("1"), D("10")}, {oil, D("1"), D("10")}, {oil, D("1"), D("10")}}, "ТН",
                               "", "30", "Ромашка"));
    EXPECT_EQ(count("movements"), 0);
    EXPECT_EQ(count("supplier_entries"), 0);
    EXPECT_EQ(count("suppliers"), 0);
    // The price is back at its starting value, so card updates are rolled back along with the
    // inserted rows.
    EXPECT_EQ(s.get_item(oil)->purchase_price.str(), "0");
    EXPECT_EQ(journal_rows(s).size(), journal);

    // Without the drop, the trigger could be what stops the import, and the expected ValueError
    // would not be tested.
    s.db.execute("DROP TRIGGER fail_third");
    EXPECT_THROW(s.post_import(Json::array({{{"item_id", oil}, {"qty", 1}, {"price", 5}},
                                            {{"name", "Новый"}, {"article", "N1"}, {"qty", 1}, {"price", 5}},
                                            {{"item_id", oil + 7}, {"qty", 1}, {"price", 5}}}),
                                 "Д-1", "", 30, "Ромашка"),
                 app::ValueError);
    EXPECT_EQ(count("movements"), 0);
    // The second row describes a new card, so a count of 1 shows that it did not outlive the
    // failed third row.
    EXPECT_EQ(count("items"), 1);
    EXPECT_EQ(count("supplier_entries"), 0);
}

// A barcode read into the quantity column makes sums no ledger can hold: the
// document is refused in Russian before anything is written.
TEST_F(ReceiptsTest, AbsurdFiguresAreRefusedBeforeAnythingIsWritten) {
    const long long oil = item("Масло");
    const size_t journal = journal_rows(s).size();
    const char* const too_big = "Сумма документа слишком велика. Проверьте количества и цены в строках.";
    // The first sum is about 6.9e16 kopecks, which fits in 64 bits, so the bound is tighter than
    // the integer type. In the last case each line is 899999100000000 kopecks, less than the total
    // accepted at the end of this test; together they make 1799998200000000 and are refused.
    const struct {
        const char* what;
        Json rows;
        const char* sentence;
    } imports[] = {
        {"a barcode as the quantity", Json::array({{{"item_id", oil}, {"qty", "460700123456"}, {"price", "1500"}}}),
         too_big},
        {"beyond 64-bit kopecks",
         Json::array({{{"item_id", oil}, {"qty", 1}, {"price", 5}},
                      {{"name", "Новый"}, {"article", "N1"}, {"qty", "999999999999"}, {"price", "99999999999"}}}),
         too_big},
        {"many lines that add up beyond the range",
         Json::array({{{"item_id", oil}, {"qty", "9000000"}, {"price", "999999"}},
                      {{"item_id", oil}, {"qty", "9000000"}, {"price", "999999"}}}),
         too_big},
    };
    for (const auto& c : imports) {
        try {
            s.post_import(c.rows, "Д-1", "", 30, "Ромашка");
            ADD_FAILURE() << c.what << ": posted";
        } catch (const app::ValueError& e) {
            EXPECT_STREQ(e.what(), c.sentence) << c.what;
        }
    }
    // A figure out of range by itself is reported with its line number, a total out of range with
    // the general sentence. The price 5e12 with quantity 1 is refused although the last receipt
    // here posts a larger total, so a price has a limit of its own.
    const struct {
        const char* what;
        std::vector<ReceiptLine> lines;
        const char* sentence;
    } receipts[] = {
        {"a quantity beyond the stock's range", {{oil, D("1"), D("10")}, {oil, app::Decimal::from_text("1e20"), D("1")}},
         "Строка 2 документа: количество или цена слишком велики. Проверьте количества и цены."},
        {"a price beyond the range", {{oil, D("1"), app::Decimal::from_text("5e12")}},
         "Строка 1 документа: количество или цена слишком велики. Проверьте количества и цены."},
        {"a sum beyond the range", {{oil, D("460700123456"), D("1500")}}, too_big},
    };
    for (const auto& c : receipts) {
        try {
            s.receipt(c.lines, "ТН", "", "30", "Ромашка");
            ADD_FAILURE() << c.what << ": posted";
        } catch (const app::ValueError& e) {
            EXPECT_STREQ(e.what(), c.sentence) << c.what;
        }
    }
    EXPECT_EQ(count("movements"), 0);
    EXPECT_EQ(count("items"), 1);
    EXPECT_EQ(count("supplier_entries"), 0);
    EXPECT_EQ(count("suppliers"), 0);
    EXPECT_EQ(journal_rows(s).size(), journal);

    // Large but real figures still post.
    s.receipt({{oil, D("999999"), D("9999999")}}, "ТН", "", "30", "Ромашка");
    // 999999 × 9999999 = 9999989000001 roubles, times 100 for kopecks.
    EXPECT_EQ(s.db.scalar("SELECT kopecks FROM supplier_entries").get<long long>(), 999998900000100LL);
}

TEST_F(ReceiptsTest, MatchingPrecedence) {
    // Both cards have the key oc90. Ignoring case, the archived one comes first by name, so
    // picking the active one shows that status outranks the name.
    const long long b_active = item("Бета фильтр", "OC-90");
    const long long a_archived = item("альфа фильтр", "oc 90", "", true);
    const long long mann = item("Фильтр М", "W712", "MANN");
    // Shares W712 with two MANN cards. Among the active ones it comes first by name, which is why
    // it wins when the brand does not decide.
    const long long bosch = item("Фильтр Б", "W712", "Bosch");
    const long long old_mann = item("Архив М", "W712", "MANN", true);
    const long long only_archived = item("Ремень", "R-1", "", true);
    const long long named = item("Свеча зажигания", "", "NGK");
    const long long twin1 = item("Щётка");
    const long long twin2 = item("щётка ");
    const long long remembered = item("Запомненный", "X-1");
    const long long gone = item("Удалённый");
    // Aliases are stored as normalised keys, so SQL has to insert 'dead1' and not "dead-1".
    s.db.execute("INSERT INTO item_aliases VALUES ('oc90', ?), ('dead1', ?)", {remembered, gone});
    // Deleted after its alias was inserted, to set up a remembered article whose card is gone.
    s.db.execute("DELETE FROM items WHERE id=?", {gone});
    (void)b_active;
    (void)a_archived;

    struct Case {
        const char* article;
        QStringList alts;
        const char* name;
        const char* brand;
        std::optional<long long> expected;
    };
    // Remembered articles are tried first, then the cards' own articles, then the name. Ties
    // differ: several cards with one article are settled by brand, status and name, while two
    // cards with one name give no match. A brand that fits nothing is ignored for an article but
    // rules out a name match, unless the card has no brand. The article "---" has an empty key, so
    // that case goes on to the name.
    const Case cases[] = {
        {"ОС.90", {}, "", "", remembered},              // a remembered article first
        {"nothing", {"oc-90"}, "", "", remembered},     // of any candidate
        {"dead-1", {}, "", "", std::nullopt},          // one pointing to a gone card is passed over
        {"w712", {}, "", "mann", mann},                 // brand narrows, active first
        {"w712", {}, "", "Bosch", bosch},
        {"w712", {}, "", "Febi", bosch},                // no brand fits: all of them, by name
        {"w712", {}, "", "", bosch},
        {"R 1", {}, "", "", only_archived},             // an archived card when nothing else
        {"", {"", "r_1"}, "", "", only_archived},       // empty candidates are skipped
        {"zzz", {"W-712"}, "Свеча зажигания", "", bosch},  // an article of any candidate beats the name
        {"zzz", {}, "свеча  зажигания", "", named},     // the name, its key
        {"zzz", {}, "Свеча зажигания", "ngk", named},
        {"zzz", {}, "Свеча зажигания", "Bosch", std::nullopt},  // brands disagree
        {"zzz", {}, "Щётка", "Any", std::nullopt},      // two cards answer the name
        {"zzz", {}, "   ", "", std::nullopt},
        {"---", {}, "Ремень", "Gates", only_archived},       // a card without brand matches any brand
    };
    for (const Case& c : cases) EXPECT_EQ(match(c.article, c.name, c.brand, c.alts), c.expected) << c.article << " " << c.name;
    (void)old_mann;
    (void)twin1;
    (void)twin2;

    // active before archived among one article
    s.db.execute("DELETE FROM item_aliases");
    // The aliases had to go first, or 'oc90' would still lead to the remembered card.
    EXPECT_EQ(match("oc90"), b_active);
}

TEST_F(ReceiptsTest, DocImportedFindsTrimmedReferenceOfIncomingMovements) {
    const long long oil = item("Масло");
    // A blank reference counts as not imported, so documents without a number do not block one
    // another.
    EXPECT_FALSE(s.doc_imported("   "));
    s.receipt({{oil, D("1"), D("1")}}, " ТН-9 ", "", "0");
    EXPECT_TRUE(s.doc_imported(" ТН-9\t"));
    // The reference is trimmed but compared with its case, unlike article keys.
    EXPECT_FALSE(s.doc_imported("тн-9"));
    s.add_movement(oil, "writeoff", "-1", 0, "С-1");
    // The write-off carries this reference, but it is not an incoming movement.
    EXPECT_FALSE(s.doc_imported("С-1"));
}

TEST_F(ReceiptsTest, PostImportCreatesCardsRemembersArticlesAndPosts) {
    const long long oil = item("Масло", "M-1", "", false, "900");
    const long long other = item("Другое");
    // Points to another card beforehand, so that the import has to move it.
    s.db.execute("INSERT INTO item_aliases VALUES ('shared', ?)", {other});
    // Row one finds its card by item_id and its name is ignored. Row two creates a card; row
    // three, with a Cyrillic article, matches that new card by the key oc90, so rows must be
    // handled in order. Quantities and prices may be numbers or text, and "1,5" uses a decimal
    // comma.
    const Json rows = Json::array({
        {{"item_id", oil}, {"name", "не используется"}, {"qty", "2"}, {"price", "500"}, {"aliases", {"SUP-1", "--"}}},
        {{"item_id", nullptr}, {"name", " Фильтр "}, {"article", " OC-90 "}, {"qty", 1}, {"price", 100.004},
         {"aliases", {"Shared"}}},
        {{"name", "фильтр"}, {"article", "ос 90"}, {"brand", "MANN"}, {"qty", "1,5"}, {"price", "120"}},
        {{"name", "Лампа"}, {"article", "H7"}, {"brand", " Osram "}, {"kind", "consumable"}, {"unit", "компл"},
         {"qty", 4}, {"price", 0}},
    });
    const auto result = s.post_import(rows, " Счёт 15 ", " файл ", "50", "Ромашка");
    // Two new cards, then four posted lines.
    EXPECT_EQ(result, (app::ImportResult{2, 4}));

    EXPECT_EQ(s.get_item(oil)->purchase_price.str(), "500.00");
    EXPECT_EQ(s.get_item(oil)->name, "Масло");
    EXPECT_EQ(s.get_item(oil)->sale_price.str(), "900");

    const auto filter = s.match_item("OC-90", {}, "");
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->name, "Фильтр");
    EXPECT_EQ(filter->article, "OC-90");
    // Row three named MANN, but a matched card keeps its own fields.
    EXPECT_EQ(filter->brand, "");
    // Row two gave no kind or unit, so these are the defaults.
    EXPECT_EQ(filter->kind, "part");
    EXPECT_EQ(filter->unit, "шт");
    EXPECT_EQ(filter->purchase_price.str(), "120.00");  // the second row's price
    EXPECT_EQ(filter->sale_price.str(), "150.00");      // from the first row, 100.00 × 1.5
    EXPECT_EQ(filter->min_qty.str(), "0");

    const auto lamp = s.match_item("H7", {}, "");
    ASSERT_TRUE(lamp);
    EXPECT_EQ(lamp->brand, "Osram");
    EXPECT_EQ(lamp->kind, "consumable");
    EXPECT_EQ(lamp->unit, "компл");
    EXPECT_EQ(lamp->purchase_price.str(), "0.00");
    EXPECT_EQ(lamp->sale_price.str(), "0.00");

    // remembered articles: the empty key is never stored, an existing key moves to the row's card
    EXPECT_EQ(s.db.scalar("SELECT item_id FROM item_aliases WHERE alias='sup1'").get<long long>(), oil);
    EXPECT_EQ(s.db.scalar("SELECT item_id FROM item_aliases WHERE alias='shared'").get<long long>(), filter->id);
    // Of the three aliases in the rows, "--" has an empty key and 'shared' replaced its old row,
    // which leaves two.
    EXPECT_EQ(count("item_aliases"), 2);

    const auto moves = s.db.query("SELECT * FROM movements ORDER BY id");
    ASSERT_EQ(moves.size(), 4u);
    EXPECT_EQ(moves[1].integer("item_id"), *filter->id);
    EXPECT_EQ(moves[2].integer("item_id"), *filter->id);
    EXPECT_EQ(moves[2].integer("qty_milli"), 1500);
    EXPECT_EQ(moves[1].text("price"), "100.00");
    EXPECT_EQ(moves[0].text("doc"), "Счёт 15");
    EXPECT_EQ(moves[0].text("comment"), "файл");
    EXPECT_EQ(moves[0].text("purchase_line"), "");
    // 1000.00 + 100.00 + 180.00 + 0
    const auto entry = s.db.query_one("SELECT * FROM supplier_entries");
    EXPECT_EQ(entry->integer("kopecks"), 128000);
    EXPECT_EQ(entry->text("operation"), moves[0].text("batch"));
    // Thousands are grouped with a no-break space and zero kopecks are dropped, unlike 330,02 in
    // the receipt test.
    EXPECT_EQ(journal_rows(s).back(), "receipt|из файла «Счёт 15»: позиций 4, новых карточек 2, 1\u00a0280 ₽");
    EXPECT_TRUE(s.doc_imported("Счёт 15"));

    // an empty document with a blank reference
    EXPECT_EQ(s.post_import(Json::array(), " ", "", 30), (app::ImportResult{0, 0}));
    EXPECT_EQ(journal_rows(s).back(), "receipt|из файла «»: позиций 0, новых карточек 0, 0 ₽");

    // a row without a required field fails the whole document
    EXPECT_THROW(s.post_import(Json::array({{{"item_id", oil}, {"qty", 1}, {"price", 1}},
                                            {{"name", "Без артикула"}, {"qty", 1}, {"price", 1}}}),
                               "Д-2", "", 30),
                 app::ValueError);
    // The first row was valid, so finding the document here would mean that it was posted in part.
    EXPECT_FALSE(s.doc_imported("Д-2"));
}

}  // namespace
