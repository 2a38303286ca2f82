/*
 * Drives record_count against a pinned store and reads the effect back from the movements,
 * stock_counts and audit rows. Each line of a count is a triple of item id, expected stock and
 * counted stock. Stock is first built with add_movement, then the count is posted under an
 * operation id, and the difference between counted and current stock becomes an inventory
 * movement. The tests also fix what a repeated operation id does, which counts are refused as a
 * whole, and how many lines one count may hold.
 */
#include "tests/store_support.h"

#include "app/core/errors.h"

using app::D;
using app::Item;
using app::Json;

namespace {

const char* const kOp = "6f1c2a34-9b0d-4e5f-8a7b-1c2d3e4f5a6b";
const char* const kOp2 = "00000000-0000-4000-8000-000000000002";

class CountsTest : public PinnedStoreTest {
protected:
    // Creates a card and, when stock is not blank, one "in" movement for it. With a blank stock
    // the item has no movements at all, which is the case the zero-balance lines need.
    long long item(const char* name, const char* stock = "", bool archived = false) {
        Item i;
        i.name = U(name);
        i.purchase_price = D("250.5");
        i.archived = archived;
        const long long id = s.save_item(i);
        if (*stock) s.add_movement(id, "in", stock);
        return id;
    }
    long long movements() { return s.db.scalar("SELECT COUNT(*) FROM movements").get<long long>(); }
    long long counts() { return s.db.scalar("SELECT COUNT(*) FROM stock_counts").get<long long>(); }
    // Returns the sentence of the UserError, or an empty string when the count went through, so an
    // unexpected success fails the comparison. Other exception types pass through and fail the
    // test.
    std::string refusal(const Json& lines, const char* op = kOp) {
        try {
            s.record_count(lines, op);
        } catch (const app::UserError& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(CountsTest, CountedQuantitiesReplaceTheStock) {
    const long long oil = item("Масло", "3");
    const long long filter = item("Фильтр", "1.5");
    const long long belt = item("Ремень");
    const long long lamp = item("Лампа");
    s.add_movement(lamp, "writeoff", "-2");
    // Clears the journal rows of the setup, so the later check sees the count's single row.
    s.db.execute("DELETE FROM audit");

    s.record_count(Json::array({Json::array({oil, "3", "0"}), Json::array({filter, "1.500", "1.5"}),
                                Json::array({belt, 0, "2.125"}), Json::array({lamp, "-2", 0})}),
                   kOp);
    const auto balances = s.stock();
    // Accepts both forms of an empty balance: the item absent from the map, or present with zero.
    EXPECT_FALSE(balances.contains(oil) && !balances.at(oil).is_zero());
    EXPECT_EQ(balances.at(filter), D("1.5"));
    EXPECT_EQ(balances.at(belt), D("2.125"));
    EXPECT_EQ(balances.at(lamp), D(0));

    const auto rows = s.db.query("SELECT * FROM movements WHERE type='inventory' ORDER BY id");
    ASSERT_EQ(rows.size(), 3u);  // the filter's count matched: no movement
    // Each movement is counted minus current stock in thousandths: oil 0 - 3 = -3000, belt 2.125 -
    // 0 = 2125, lamp 0 - (-2) = 2000. The lamp shows that a negative balance can be counted back
    // to zero.
    EXPECT_EQ(rows[0].integer("qty_milli"), -3000);
    EXPECT_EQ(rows[1].integer("qty_milli"), 2125);
    EXPECT_EQ(rows[2].integer("qty_milli"), 2000);
    for (const auto& r : rows) {
        // Price and cost both come from the card's purchase price, as a count line carries none.
        EXPECT_EQ(r.text("price"), "250.5");
        EXPECT_EQ(r.text("cost"), "250.5");
        EXPECT_EQ(r.text("comment"), U("Пересчёт по штрихкодам"));
        // The batch is the operation id without its dashes, the same form that stock_counts uses
        // as its key.
        EXPECT_EQ(r.text("batch"), "6f1c2a349b0d4e5f8a7b1c2d3e4f5a6b");
        EXPECT_EQ(r.text("date"), "2026-03-05 14:07");
        EXPECT_EQ(r.text("doc"), "");
        EXPECT_FALSE(r.opt_integer("order_id"));
    }
    EXPECT_EQ(journal_rows(s), std::vector<std::string>{U("inventory|Пересчёт по штрихкодам: позиций 4").toStdString()});
    const std::string payload =
        s.db.scalar("SELECT payload FROM stock_counts WHERE operation='6f1c2a349b0d4e5f8a7b1c2d3e4f5a6b'").get<std::string>();
    // The payload keeps every figure as it was sent: "1.500" keeps its zeros and a bare 0 stays a
    // number. Repeats are told apart by this writing, not by value.
    EXPECT_EQ(payload, "[[" + std::to_string(oil) + ", \"3\", \"0\"], [" + std::to_string(filter) +
                           ", \"1.500\", \"1.5\"], [" + std::to_string(belt) + ", 0, \"2.125\"], [" +
                           std::to_string(lamp) + ", \"-2\", 0]]");
}

TEST_F(CountsTest, ARepeatIsRecognisedBeforeTheStockCheck) {
    const long long oil = item("Масло", "3");
    const Json lines = Json::array({Json::array({oil, "3", "1"})});
    s.record_count(lines, kOp);
    const long long after = movements();
    // the first call moved the very figure it checked: the repeat is still the same count
    s.record_count(lines, "{6F1C2A34-9B0D-4E5F-8A7B-1C2D3E4F5A6B}");
    EXPECT_EQ(movements(), after);
    EXPECT_EQ(counts(), 1);
    EXPECT_EQ(journal_rows(s).back(), U("inventory|Пересчёт по штрихкодам: позиций 1").toStdString());
    EXPECT_EQ(journal_rows(s).size(), 3u);  // the card, its receipt and the one count

    const std::string other = U("Этот пересчёт уже сохранён с другими данными.").toStdString();
    EXPECT_EQ(refusal(Json::array({Json::array({oil, "3", "1.0"})})), other);     // written differently
    EXPECT_EQ(refusal(Json::array({Json::array({oil, "1", "1"})})), other);
    // The number 3 and the text "3" are equal quantities but different payloads, so this is not a
    // repeat.
    EXPECT_EQ(refusal(Json::array({Json::array({oil, 3, "1"})})), other);
    EXPECT_EQ(movements(), after);
}

TEST_F(CountsTest, ChangesMadeMeanwhileRefuseTheWholeCount) {
    const long long a = item("А", "1");
    const long long b = item("Б", "2");
    const long long c = item("В", "0.1");
    const long long none = item("Г");
    const long long old = item("Д", "1", true);
    // Taken after the setup movements, so that an unchanged figure later proves the refused counts
    // wrote nothing.
    const long long before = movements();
    const auto line = [](long long id, const Json& expected, const Json& actual) {
        return Json::array({id, expected, actual});
    };
    const std::string changed_c = U("Остаток «В» изменился. Обновите список и пересчитайте позицию.").toStdString();
    const std::string listed = U("Проверьте повторяющиеся или архивные позиции.").toStdString();
    const std::string quantity = U("Проверьте поле «Количество».").toStdString();
    const std::string size = U("В одном пересчёте должно быть от 1 до 5000 позиций.").toStdString();
    struct Case {
        Json lines;
        std::string refusal;
    };
    // The first case has two valid lines ahead of the stale one (0.2 expected, 0.1 in stock), so a
    // count that wrote line by line would leave traces. The cases can share kOp because a refused
    // count does not use up its operation id.
    const std::vector<Case> cases = {
        {Json::array({line(a, "1", "0"), line(b, "2", "5"), line(c, "0.2", "0")}), changed_c},
        {Json::array({line(c, 0.1, "0")}), changed_c},  // a float 0.1 is not one tenth
        {Json::array({line(none, "1", "0")}), U("Остаток «Г» изменился. Обновите список и пересчитайте позицию.").toStdString()},
        {Json::array({line(a, "1", "0"), line(a, "1", "0")}), listed},
        {Json::array({line(old, "1", "0")}), listed},
        {Json::array({line(99999, "0", "0")}), listed},
        {Json::array({line(a, "1", "-1")}), quantity},
        {Json::array({line(a, "1", "1000000")}), quantity},
        {Json::array({line(a, "1", "0.0005")}), quantity},
        {Json::array({line(a, "1", "NaN")}), quantity},
        {Json::array(), size},
        {Json::object(), size},
    };
    for (const Case& k : cases) EXPECT_EQ(refusal(k.lines), k.refusal) << k.lines.dump();
    EXPECT_EQ(movements(), before);
    EXPECT_EQ(counts(), 0);
    // Malformed figures, lines with a missing element and bad operation ids are told apart by
    // exception type, not by sentence.
    EXPECT_THROW(s.record_count(Json::array({line(a, "один", "0")}), kOp), app::InvalidOperation);
    EXPECT_THROW(s.record_count(Json::array({Json::array({a, "1"})}), kOp), app::TypeError);
    EXPECT_THROW(s.record_count(Json::array({line(a, "1", "0")}), "no-uuid"), app::ValueError);

    // the figures as shown pass: 1.5 against 1.500, 0.25 as a float, no movements as 0
    s.record_count(Json::array({line(a, "1.000", "1"), line(none, "0", "0"), line(b, 2.0, "2.25")}), kOp2);
    EXPECT_EQ(s.stock().at(b), D("2.25"));
}

TEST_F(CountsTest, FiveThousandLinesAtMost) {
    // Makes 5001 cards in one statement, one more than a count may hold.
    s.db.execute("WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < 5001) "
                 "INSERT INTO items(name) SELECT 'Позиция ' || v FROM n");
    Json lines = Json::array();
    for (const auto& r : s.db.query("SELECT id FROM items ORDER BY id LIMIT 5000"))
        lines.push_back(Json::array({r.integer("id"), "0", "1"}));
    // The extra line is for the one card not yet listed, so the refusal comes from the size and
    // not from a duplicate.
    Json too_many = lines;
    too_many.push_back(Json::array({s.db.scalar("SELECT MAX(id) FROM items").get<long long>(), "0", "1"}));
    EXPECT_EQ(refusal(too_many), U("В одном пересчёте должно быть от 1 до 5000 позиций.").toStdString());
    s.record_count(lines, kOp);
    // Every line goes from 0 to 1, so each gives exactly one movement.
    EXPECT_EQ(movements(), 5000);
}

}  // namespace
