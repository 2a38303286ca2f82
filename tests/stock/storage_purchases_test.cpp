/*
 * Follows purchasing from the parts an order lacks, through supplier lines, to receipts and
 * returns. purchase_demand groups order lines and subtracts free stock and pending deliveries;
 * save_order with a request, or create_purchase, turns demand into purchase lines; post_purchase
 * then moves stock and writes the supplier's ledger. Each writing step carries an operation id, so
 * a repeat changes nothing and different data under the same id is refused. Quantities are stored
 * as thousandths and money as kopecks.
 */
#include "tests/store_support.h"

#include "app/core/errors.h"
#include "app/stock/kiv_operations.h"

using app::D;
using app::Decimal;
using app::Json;
using app::Order;
using app::PartLine;

namespace {

// An empty item id means a line that is not linked to a stock card; such lines are grouped by
// name, article and unit.
PartLine part(const char* name, std::optional<long long> item, const char* qty, const char* article = "",
              const char* unit = "шт", const char* source = "", const char* price = "0") {
    PartLine p;
    p.name = U(name);
    p.item_id = item;
    p.qty = D(qty);
    p.article = U(article);
    p.unit = U(unit);
    p.source = U(source);
    p.price = D(price);
    return p;
}

// The call is refused with exactly this sentence.
template <class Call>
void refused(Call call, const char* text) {
    // Reaching the line after the call means that nothing was refused, which is reported as a
    // failure. Exceptions other than UserError pass through and fail the test on their own.
    try {
        call();
        ADD_FAILURE() << text;
    } catch (const app::UserError& e) {
        EXPECT_STREQ(e.what(), text);
    }
}

// The supplier ledger's amounts in the order of writing.
std::vector<long long> ledger_kopecks(app::Storage& s) {
    // Read by id, so the vector shows the sequence of postings and not only their total.
    std::vector<long long> out;
    for (const auto& r : s.db.query("SELECT kopecks FROM supplier_entries ORDER BY id")) out.push_back(r.integer("kopecks"));
    return out;
}

Order order_of(std::vector<PartLine> parts) {
    Order o;
    o.date = QStringLiteral("05.03.2026");
    o.parts = std::move(parts);
    return o;
}

// Demand rows as "key|name|unit|indices|qty|item" texts.
std::vector<std::string> rows_of(const app::PurchaseDemand& demand) {
    std::vector<std::string> out;
    for (const auto& [key, row] : demand) {
        std::string indices;
        for (int i : row.indices) indices += std::to_string(i) + ",";
        out.push_back(key.toStdString() + "|" + row.name.toStdString() + "|" + row.unit.toStdString() + "|" + indices +
                      "|" + row.qty.str().toStdString() + "|" +
                      (row.item_id ? std::to_string(*row.item_id) : std::string("-")));
    }
    return out;
}

TEST(PurchaseDemandTest, GroupsByItemOrByFoldedNameArticleAndUnit) {
    const Order o = order_of({
        part("Масло", 7, "2"),
        part(" Straße ", std::nullopt, "1", " OC-90 ", "шт"),
        part("Масло 5W", 7, "1"),
        part("STRASSE", std::nullopt, "0.5", "oc-90", "шт", "stock"),
        part("Strasse", std::nullopt, "1", "OC-90", "компл"),
        part("Свечи клиента", std::nullopt, "4", "", "шт", "client"),
        part("Из магазина", std::nullopt, "1", "", "шт", "shop"),
        part("Со склада магазина", 9, "1", "", "шт", "shop"),  // linked lines count whatever their source
        part("   ", 7, "5"),
        part("Ноль", 7, "0"),
        part("Минус", 7, "-1"),
    });
    // Groups follow the first line that opened them, and keep that line's name as written. An
    // unlinked group's key is a JSON array of folded name, folded article and unit.
    EXPECT_EQ(rows_of(app::purchase_demand(o, {}, {}, {})),
              (std::vector<std::string>{
                  "7|Масло|шт|0,2,|3|7",
                  "[\"strasse\", \"oc-90\", \"шт\"]| Straße |шт|1,3,|1.5|-",
                  "[\"strasse\", \"oc-90\", \"компл\"]|Strasse|компл|4,|1|-",
                  "9|Со склада магазина|шт|7,|1|9",
              }));
}

TEST(PurchaseDemandTest, StockReservesAndPendingReduceLinkedGroupsOnly) {
    const Order o = order_of({part("А", 1, "6"), part("Б", 2, "4"), part("В", 3, "2.5"), part("Г", std::nullopt, "2")});
    const std::map<long long, Decimal> stock{{1, D(10)}, {2, D(5)}, {3, D(1)}};
    const std::map<long long, Decimal> reserves{{1, D(3)}, {2, D(7)}};
    // Item 4 is on order but appears in no line, so it must not produce a row.
    const std::map<long long, Decimal> pending{{1, D(2)}, {2, D(1)}, {4, D(9)}};
    // А: 6 - (7 + 2) → none; Б: free never below 0 → 4 - 1; В: 2.5 - 1; Г has no stock item
    EXPECT_EQ(rows_of(app::purchase_demand(o, stock, reserves, pending)),
              (std::vector<std::string>{"2|Б|шт|1,|3|2", "3|В|шт|2,|1.5|3", "[\"г\", \"\", \"шт\"]|Г|шт|3,|2|-"}));
}

class PurchasesTest : public PinnedStoreTest {
protected:
    long long item(const char* name, const char* article = "", const char* unit = "шт", bool archived = false) {
        app::Item i;
        i.name = U(name);
        i.article = U(article);
        i.unit = U(unit);
        i.archived = archived;
        return s.save_item(i);
    }
    // A table name cannot be bound as a parameter, so it is joined into the statement; the callers
    // pass literals.
    long long count(const char* table) {
        return s.db.scalar(std::string("SELECT COUNT(*) FROM ") + table).get<long long>();
    }
    long long saved(Order& o) { return s.save_order(o); }
    // Lines map a demand key to its quantity and price. The key is the item id as text, or the key
    // of an unlinked group.
    Json request(const char* op, Json lines, const char* supplier = "Ромашка") {
        return Json{{"operation", op}, {"supplier", supplier}, {"lines", std::move(lines)}};
    }
};

const char* kOpA = "00000000-0000-4000-8000-00000000000a";
const char* kOpB = "00000000-0000-4000-8000-00000000000b";
const char* kOpC = "00000000-0000-4000-8000-00000000000c";

TEST_F(PurchasesTest, MissingPartsCountsStockOtherOrdersAndPendingLines) {
    const long long oil = item("Масло");
    s.add_movement(oil, "in", "10");
    // An open order that reserves 3 of the 10 in stock, leaving 7 for others.
    Order other = order_of({part("Масло", oil, "3")});
    saved(other);
    Order closed = order_of({part("Масло", oil, "50")});
    saved(closed);
    // A closed order no longer reserves anything; its 50 would otherwise leave no free stock at
    // all.
    s.db.execute("UPDATE orders SET status='closed' WHERE id=?", {*closed.db_id});
    Order o = order_of({part("Масло", oil, "9"), part("Масло", oil, "2")});
    saved(o);
    // 11 - (10 - 3): this order's own lines do not count against it
    EXPECT_EQ(rows_of(s.missing_parts(o)), (std::vector<std::string>{"1|Масло|шт|0,1,|4|1"}));
    // a line of 5 with 5 received and 2 returned leaves nothing pending; one of 3 with 1 received leaves 2
    s.db.execute("INSERT INTO purchase_lines(id, order_id, item_id, supplier, quantity, price, received, returned) "
                 "VALUES ('l1', ?, ?, 'Ромашка', 5000, 100, 5000, 2000), ('l2', ?, ?, 'Ромашка', 3000, 100, 1000, 0)",
                 {*o.db_id, oil, *o.db_id, oil});
    // The 2 units still to come lower the need from 4 to 2. They belong to this order, so the
    // unsaved order below cannot count on them.
    EXPECT_EQ(rows_of(s.missing_parts(o)), (std::vector<std::string>{"1|Масло|шт|0,1,|2|1"}));
    // an unsaved order counts every open order's reserve: 10 - (3 + 11) leaves nothing free
    EXPECT_EQ(rows_of(s.missing_parts(order_of({part("Масло", oil, "1")}))),
              (std::vector<std::string>{"1|Масло|шт|0,|1|1"}));
}

TEST_F(PurchasesTest, CreatePurchaseStoresOnceUnderTheWriteGuard) {
    const long long oil = item("Масло");
    Order o = order_of({part("Масло", oil, "1")});
    saved(o);
    const long long id = *o.db_id;
    // Puts the supplier's proper spelling in place first, so the call with capitals and spaces can
    // be seen to end up as «Ромашка».
    s.db.execute("INSERT INTO suppliers(name, name_key) VALUES ('Ромашка', 'ромашка')");
    s.db.execute("INSERT INTO supplier_aliases VALUES ('ромашка', 1)");
    // The old size is also the index of the first row that the purchase adds.
    const size_t journal = journal_rows(s).size();

    s.create_purchase(id, oil, "  РОМАШКА  ", "1.5", "99.90", kOpA);
    const auto rows = journal_rows(s);
    ASSERT_GT(rows.size(), journal);
    EXPECT_EQ(rows[journal], "purchase|Ромашка: Масло, 1.5 шт");
    const auto updated = s.db.scalar("SELECT updated FROM orders WHERE id=?", {id});
    // Here a repeat is judged by value: 1.5 as a number, "99.9" for "99.90" and another letter
    // case of the supplier are all the same line.
    s.create_purchase(id, oil, "ромашка", 1.5, "99.9", kOpA);  // the same line again changes nothing
    EXPECT_EQ(count("purchase_lines"), 1);
    EXPECT_EQ(journal_rows(s).size(), rows.size());
    EXPECT_EQ(s.db.scalar("SELECT updated FROM orders WHERE id=?", {id}), updated);
    EXPECT_EQ(s.load_order(id).stage, "parts");
    const auto lines = s.purchase_lines(id);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].id, app::operation_id(kOpA));
    EXPECT_EQ(lines[0].supplier, "Ромашка");
    // 1.5 is kept as 1500 thousandths and 99.90 as 9990 kopecks.
    EXPECT_EQ(lines[0].quantity, 1500);
    EXPECT_EQ(lines[0].price, 9990);
    EXPECT_EQ(lines[0].name, "Масло");
    EXPECT_EQ(lines[0].unit, "шт");

    // One kopeck of difference is enough to make it other data.
    refused([&] { s.create_purchase(id, oil, "Ромашка", "1.5", "99.91", kOpA); },
            "Этот заказ уже записан с другими данными.");
    refused([&] { s.create_purchase(id, oil, QString(181, QChar(u'x')), "1", "1", kOpB); },
            "Укажите название поставщика (до 180 символов).");
    refused([&] { s.create_purchase(id, oil, "Ромашка", "0", "1", kOpB); }, "Проверьте поле «Количество».");
    const long long archived = item("Старое", "", "шт", true);
    // An archived card, an unknown card and, further down, a closed order all get the same
    // sentence.
    refused([&] { s.create_purchase(id, archived, "Ромашка", "1", "1", kOpB); },
            "Выберите открытый наряд и действующую позицию склада.");
    refused([&] { s.create_purchase(id, oil + 100, "Ромашка", "1", "1", kOpB); },
            "Выберите открытый наряд и действующую позицию склада.");

    // another person holds the order
    ASSERT_FALSE(app::LOCKS.acquire(id, "other-session", "Иван", "PC-2"));
    refused([&] { s.create_purchase(id, oil, "Ромашка", "1", "1", kOpB); },
            "Наряд открыт на компьютере PC-2. Повторите после того, как его закроют.");
    app::LOCKS.release(id, "other-session");

    // The status stands both in the column and in the JSON data, and both are set so that every
    // reader sees the same order.
    s.db.execute("UPDATE orders SET status='closed', data=json_set(data, '$.status', 'closed') WHERE id=?", {id});
    refused([&] { s.create_purchase(id, oil, "Ромашка", "1", "1", kOpB); },
            "Выберите открытый наряд и действующую позицию склада.");
    EXPECT_EQ(count("purchase_lines"), 1);

    // an order with purchase lines is kept for the supplier's accounts
    s.db.execute("UPDATE orders SET status='open', data=json_set(data, '$.status', 'open') WHERE id=?", {id});
    // The order is open again at this point, so what prevents the deletion is its purchase line.
    refused([&] { s.delete_order(id); }, "По наряду оформлена закупка. Сохраните его для истории взаиморасчётов.");
}

TEST_F(PurchasesTest, SaveWithRequestLinksCardsWritesLinesAndRepeatsSafely) {
    const long long oil = item("Масло");
    const long long filter = item("Фильтр", "OC-90");  // the one active card of the group
    item("Свеча", "", "шт", true);                    // only an archived card: a new one is made
    Order o = order_of({part("Масло", oil, "2"), part(" Фильтр ", std::nullopt, "1", " OC-90 "),
                        part("ФИЛЬТР", std::nullopt, "1", "oc-90"), part("Свеча", std::nullopt, "4", "", "шт", "", "350")});
    o.number = 12;
    // Built by the same function that forms the demand, so the test does not depend on the key's
    // format. The filter's key is made from another letter case and still has to match.
    const QString candle_key = app::demand_key(std::nullopt, "Свеча", "", "шт");
    const QString filter_key = app::demand_key(std::nullopt, "фильтр", "OC-90", "шт");
    // One of the 4 candles is declined, so 3 remain to be ordered. The zero for the filter changes
    // nothing and is expected to disappear.
    o.declined_parts = Json{{candle_key.toStdString(), "1"}, {filter_key.toStdString(), 0}};
    // Key "1" is the oil, the first card made in this store. Each quantity equals the demand: 2 of
    // oil, 1 + 1 of the filter, 4 - 1 of the candle.
    const Json req = request(kOpA, Json{{"1", Json{{"qty", "2"}, {"price", "400"}}},
                                        {filter_key.toStdString(), Json{{"qty", 2}, {"price", 250}}},
                                        {candle_key.toStdString(), Json{{"qty", "3"}, {"price", "120.5"}}}});
    // save_order rewrites the caller's order with links, stage and id, so the order as sent has to
    // be copied beforehand for the repeats.
    const Order before = o;
    const long long id = s.save_order(o, std::nullopt, req);
    EXPECT_EQ(o.db_id, id);
    EXPECT_EQ(o.stage, "parts");
    // Both spellings belong to one group and are linked to the one active card; linked lines get
    // the source "stock".
    EXPECT_EQ(o.parts[1].item_id, filter);
    EXPECT_EQ(o.parts[2].item_id, filter);
    EXPECT_EQ(o.parts[1].source, "stock");
    const long long candle = *o.parts[3].item_id;
    // The archived card of the same name is not revived. The new card takes its sale price from
    // the order line.
    EXPECT_NE(candle, filter);
    const auto card = s.get_item(candle);
    EXPECT_EQ(card->name, "Свеча");
    EXPECT_EQ(card->sale_price.str(), "350");
    // The declined quantity moves from the name key to the new card's id, so that it still applies
    // now that the line is linked.
    EXPECT_EQ(o.declined_parts, (Json{{std::to_string(candle), "1"}}));  // a zero entry is dropped
    const Order stored = s.load_order(id);
    EXPECT_EQ(stored.parts[3].item_id, candle);
    EXPECT_EQ(stored.stage, "parts");

    const auto lines = s.purchase_lines(id);
    // The two filter lines form one group and so give one purchase line, three in total.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].item_id, oil);
    EXPECT_EQ(lines[1].item_id, filter);
    EXPECT_EQ(lines[2].quantity, 3000);
    EXPECT_EQ(lines[2].price, 12050);
    EXPECT_EQ(lines[2].id.size(), 32);
    EXPECT_EQ(s.db.scalar("SELECT request FROM purchase_batches").get<std::string>().size(), 64u);

    // the same request for the same order as sent: stored once, the stored order handed back
    Order again = before;
    const size_t journal = journal_rows(s).size();
    EXPECT_EQ(s.save_order(again, std::nullopt, req), id);
    EXPECT_EQ(again.db_id, id);
    // The repeat brings the caller's copy up to the stored state, including the card created the
    // first time, without making another.
    EXPECT_EQ(again.parts[3].item_id, candle);
    EXPECT_EQ(count("purchase_lines"), 3);
    EXPECT_EQ(journal_rows(s).size(), journal);

    // the same id with any change is refused and leaves the caller's order as it was
    Order changed = before;
    changed.client = QStringLiteral("Другой");
    EXPECT_THROW(s.save_order(changed, std::nullopt, req), app::ValueError);
    // The refusal comes without giving the order an id, so the caller can go on editing it as
    // unsaved.
    EXPECT_FALSE(changed.db_id);
    Order same = before;
    Json other_req = req;
    other_req["supplier"] = "Лютик";
    refused([&] { s.save_order(same, std::nullopt, other_req); },
            "Этот заказ уже проведён с другими данными. Откройте наряд заново.");
}

TEST_F(PurchasesTest, RefusedRequestLeavesCallerOrderAndStoreAsTheyWere) {
    const long long oil = item("Масло");
    Order o = order_of({part("Масло", oil, "2"), part("Новая деталь", std::nullopt, "1", "N-1")});
    o.number = 5;
    const QString new_key = app::demand_key(std::nullopt, "Новая деталь", "N-1", "шт");
    // Half of the one new part is declined, leaving a need of 0.5.
    o.declined_parts = Json{{new_key.toStdString(), "0.5"}};
    const Order before = o;
    const long long items_before = count("items");

    // Compares the whole order and not just the error, because linking and stage changes must not
    // leak into the caller's object when the save fails.
    const auto refused_request = [&](const Json& req, const char* text) {
        refused([&] { s.save_order(o, std::nullopt, req); }, text);
        EXPECT_EQ(o.to_dict(), before.to_dict());
        EXPECT_EQ(o.db_id, before.db_id);
    };
    const char* changed = "Потребность в запчастях изменилась. Откройте заказ поставщику заново.";
    // The need is 2: both 1 and 3 are refused, so a request must match the current demand exactly
    // and cannot order a part of it.
    refused_request(request(kOpA, Json{{"1", Json{{"qty", "1"}, {"price", "1"}}}}), changed);
    refused_request(request(kOpA, Json{{"1", Json{{"qty", "3"}, {"price", "1"}}}}), changed);
    refused_request(request(kOpA, Json{{new_key.toStdString(), Json{{"qty", "1"}, {"price", "1"}}}}), changed);  // 1 - 0.5
    refused_request(request(kOpA, Json{{"99", Json{{"qty", "1"}, {"price", "1"}}}}), changed);
    refused_request(request(kOpA, Json::object()), "Добавьте хотя бы одну позицию в закупку.");
    refused_request(Json{{"operation", kOpA}, {"lines", Json::object()}}, "Запрос закупки неполный.");
    // The lines are empty here too, yet the sentence is about the id, so the id is read before the
    // lines are looked at.
    refused_request(request("nope", Json::object()), "badly formed hexadecimal UUID string");
    refused_request(request(kOpA, Json{{"1", Json{{"qty", "2"}, {"price", "1"}}}}, "  "),
            "Укажите название поставщика (до 180 символов).");

    // a failure after the order and the new card were written undoes them too
    s.db.execute("CREATE TRIGGER no_batches BEFORE INSERT ON purchase_batches BEGIN SELECT RAISE(ABORT, 'boom'); END");
    // The request itself is valid, so the failure comes from the trigger inside the database. Any
    // exception will do; what matters is that everything written before it is rolled back.
    EXPECT_ANY_THROW(s.save_order(o, std::nullopt,
                                  request(kOpA, Json{{"1", Json{{"qty", "2"}, {"price", "1"}}},
                                                     {new_key.toStdString(), Json{{"qty", "0.5"}, {"price", "1"}}}})));
    EXPECT_EQ(o.to_dict(), before.to_dict());
    EXPECT_FALSE(o.db_id);
    EXPECT_EQ(count("orders"), 0);
    EXPECT_EQ(count("items"), items_before);
    EXPECT_EQ(count("purchase_lines"), 0);
    EXPECT_EQ(count("suppliers"), 0);

    // a closed order
    s.db.execute("DROP TRIGGER no_batches");
    // The quantity matches the demand, which leaves the closed status as the reason for the
    // refusal.
    Order closed = order_of({part("Масло", oil, "2")});
    closed.status = QStringLiteral("closed");
    refused([&] { s.save_order(closed, std::nullopt, request(kOpB, Json{{"1", Json{{"qty", "2"}, {"price", "1"}}}})); },
            "Для закупки нужен открытый наряд.");
}

TEST_F(PurchasesTest, DeclinedQuantityMovingToAnItemKeyAddsToItsOwnEntry) {
    const long long bolt = item("Болт", "B-1");
    // The second line has no link but matches the card by name and article, so saving links it to
    // the bolt.
    Order o = order_of({part("Болт", bolt, "3"), part("Болт", std::nullopt, "2", "B-1")});
    const QString loose = app::demand_key(std::nullopt, "Болт", "B-1", "шт");
    // Both keys end up as the bolt's id: 1 + 0.5 = 1.5. Overwriting would lose one of the amounts.
    // The request below asks for 2 - 0.5 = 1.5, the loose line's own demand.
    o.declined_parts = Json{{std::to_string(bolt), "1"}, {loose.toStdString(), "0.5"}};
    s.save_order(o, std::nullopt, request(kOpC, Json{{loose.toStdString(), Json{{"qty", "1.5"}, {"price", "10"}}}}));
    EXPECT_EQ(o.parts[1].item_id, bolt);
    EXPECT_EQ(D(o.declined_parts[std::to_string(bolt)]), D("1.5"));
    EXPECT_EQ(o.declined_parts.size(), 1u);
}

TEST_F(PurchasesTest, ReceiveAndReturnKeepLedgerAndFifo) {
    const long long bolt = item("Болт");
    Order o = order_of({part("Болт", bolt, "3")});
    saved(o);
    s.create_purchase(*o.db_id, bolt, "Ромашка", "3", "33.33", kOpA);
    const QString line = s.purchase_lines(*o.db_id)[0].id;
    const auto ledger = [&] { return ledger_kopecks(s); };
    const char* op1 = "10000000-0000-4000-8000-000000000001";
    const char* op2 = "10000000-0000-4000-8000-000000000002";
    const char* op3 = "10000000-0000-4000-8000-000000000003";
    const char* op4 = "10000000-0000-4000-8000-000000000004";

    // The kind is matched exactly, so a capital letter makes it unknown.
    refused([&] { s.post_purchase(line, "Receive", "1", "", op1); }, "Выберите приход или возврат.");
    refused([&] { s.post_purchase("nope", "receive", "1", "", op1); }, "Закупка не найдена.");
    // A markup of 50 percent gives 33.33 × 1.5 = 49.995, rounded up to 50.00. The repeat with a
    // markup of 10 must leave that price alone.
    s.post_purchase(line, "receive", "1", " ТН-1 ", op1, 50);
    s.post_purchase(line, "receive", "1", "ТН-1", op1, 10);  // a repeat, whatever the markup
    s.post_purchase(line, "receive", "2", "ТН-2", op2);
    // 1 × 3333 and 2 × 3333 kopecks; the repeated receipt adds no entry.
    EXPECT_EQ(ledger(), (std::vector<long long>{3333, 6666}));
    EXPECT_EQ(s.get_item(bolt)->purchase_price.str(), "33.33");
    EXPECT_EQ(s.get_item(bolt)->sale_price.str(), "50.00");  // 33.33 × 1.5 half up, from the first receipt
    // All 3 ordered units have arrived, so even one thousandth is too much.
    refused([&] { s.post_purchase(line, "receive", "0.001", "", op3); }, "Количество больше остатка к получению.");
    // The same id and document, but 2 units where 1 was posted.
    refused([&] { s.post_purchase(line, "receive", "2", "ТН-1", op1); }, "Операция уже проведена с другими данными.");
    const auto moves = s.db.query("SELECT * FROM movements ORDER BY id");
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].text("purchase_line"), line);
    EXPECT_EQ(moves[0].text("comment"), "По заказу поставщику");

    // the order's own 3 units are reserved: nothing is free to go back
    refused([&] { s.post_purchase(line, "return", "1", "", op3); },
            "Возврат превышает полученное или свободное количество.");
    // Only the status column changes, which ends the reservation without writing the goods off: 3
    // units stay in stock and are now free.
    s.db.execute("UPDATE orders SET status='closed' WHERE id=?", {*o.db_id});
    s.post_purchase(line, "return", "1", " В-1 ", op3);
    EXPECT_EQ(ledger(), (std::vector<long long>{3333, 6666, -3333}));
    const auto back = s.db.query_one("SELECT * FROM movements WHERE type='supplier_return'");
    EXPECT_EQ(back->integer("qty_milli"), -1000);
    EXPECT_EQ(back->text("price"), "33.33");
    EXPECT_EQ(back->text("doc"), "В-1");
    // Movement and ledger entry carry the same "return-" mark, which ties the goods to the money.
    EXPECT_EQ(back->text("batch"), "return-" + app::operation_id(op3));
    EXPECT_EQ(back->text("purchase_line"), line);
    const auto entry = s.db.query_one("SELECT * FROM supplier_entries WHERE kind='return'");
    EXPECT_EQ(entry->text("operation"), back->text("batch"));
    EXPECT_EQ(entry->text("supplier"), "ромашка");
    EXPECT_EQ(journal_rows(s).back(), "supplier_return|Ромашка: 1, 33,33 ₽");
    EXPECT_EQ(s.purchase_lines(*o.db_id)[0].returned, 1000);
    // A returned unit does not open the line for another delivery: 3 were ordered and 3 received,
    // whatever went back since.
    refused([&] { s.post_purchase(line, "receive", "1", "", op4); }, "Количество больше остатка к получению.");

    // goods of this line issued to another order: later free stock of the item cannot go back instead
    s.add_movement(bolt, "out", "-2");
    s.add_movement(bolt, "in", "5");
    refused([&] { s.post_purchase(line, "return", "1", "", op4); },
            "На складе уже недостаточно деталей именно из этой закупки.");
    // 2.5 exceeds the 3 - 1 = 2 units that can still go back, so this check answers before the one
    // on the line's own goods.
    refused([&] { s.post_purchase(line, "return", "2.5", "", op4); },
            "Возврат превышает полученное или свободное количество.");
    // Two receipts and one return; neither the repeat nor the refusals added a posting.
    EXPECT_EQ(count("purchase_postings"), 3);
}

// Older or hand-written orders hold an item id as a whole float (5.0). Such a
// line reserves its goods for the stock list, the purchase demand and the
// return check alike.
TEST_F(PurchasesTest, AWholeFloatItemIdReservesForEveryReader) {
    const long long oil = item("Масло");
    s.add_movement(oil, "in", "4");
    Order holder = order_of({part("Масло", oil, "5")});
    saved(holder);
    // Passing the text through json() stores a real number such as 1.0; bound directly it would
    // become a JSON string.
    s.db.execute("UPDATE orders SET data=json_set(data, '$.parts[0].item_id', json(?)) WHERE id=?",
                 {std::to_string(oil) + ".0", *holder.db_id});
    // Confirms the setup: the value equals the id but has the type real. Without this the test
    // could pass on an ordinary integer.
    ASSERT_EQ(s.db.scalar("SELECT json_extract(data, '$.parts[0].item_id') = ? AND "
                          "json_type(data, '$.parts[0].item_id') = 'real' FROM orders WHERE id=?",
                          {oil, *holder.db_id}),
              Json(1));

    Order buyer = order_of({part("Масло", oil, "1")});
    saved(buyer);
    s.create_purchase(*buyer.db_id, oil, "Ромашка", "1", "100", kOpA);
    const QString line = s.purchase_lines(*buyer.db_id)[0].id;
    s.post_purchase(line, "receive", "1", "", kOpB);
    // Ends the buyer's own reservation of 1, so only the holder's line is left to explain the
    // figures below.
    s.db.execute("UPDATE orders SET status='closed' WHERE id=?", {*buyer.db_id});

    // Stock 5, all of it held by the open order.
    const auto table = s.stock_table();
    // 4 units put in and 1 received make 5, and the holder's line of 5 takes them all. If the
    // float id were missed, the reserve would be 0 and all 5 would look free.
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].reserve.str(), "5");
    EXPECT_EQ(table[0].free.str(), "0");
    // Nothing is free for a new order: its whole need is to be bought.
    EXPECT_EQ(rows_of(s.missing_parts(order_of({part("Масло", oil, "2")}))),
              (std::vector<std::string>{"1|Масло|шт|0,|2|1"}));
    // The goods the order holds do not go back to the supplier.
    refused([&] { s.post_purchase(line, "return", "1", "", kOpC); },
            "Возврат превышает полученное или свободное количество.");
    // The single posting is the receipt.
    EXPECT_EQ(count("purchase_postings"), 1);
}

TEST_F(PurchasesTest, LedgerDeltasNeverAccumulateRounding) {
    const long long nut = item("Гайка");
    Order o = order_of({part("Гайка", nut, "1")});
    saved(o);
    s.create_purchase(*o.db_id, nut, "Ромашка", "1", "0.05", kOpA);
    const QString line = s.purchase_lines(*o.db_id)[0].id;
    // Half of 5 kopecks is 2.5, posted as 3. The second half posts the rounded total less what is
    // already posted, 5 - 3 = 2. Rounding each half on its own would charge 6.
    s.post_purchase(line, "receive", "0.5", "", "20000000-0000-4000-8000-000000000001");
    s.post_purchase(line, "receive", "0.5", "", "20000000-0000-4000-8000-000000000002");
    EXPECT_EQ(ledger_kopecks(s), (std::vector<long long>{3, 2}));
}

}  // namespace
