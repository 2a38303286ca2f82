/*
 * Exercises the stock figures that open orders cause: the quantity held per item, its breakdown by
 * order, the free quantity in the stock table, the shortages found for an order and the layers
 * left from receipts. The fixture saves items, movements and orders through the store `s`, and the
 * tests then read the derived figures back from the same store. Where the helpers cannot produce a
 * stored form, a test overwrites the row with SQL and reads it through the normal calls.
 * Quantities are compared as text where trailing zeros matter and as decimals where the value
 * alone counts.
 */
#include "tests/store_support.h"

#include "app/core/errors.h"

using app::D;
using app::Decimal;
using app::Item;
using app::Order;

namespace {

class ReservesTest : public PinnedStoreTest {
protected:
    // Each item gets the same purchase price of 100, which the lot test later finds again as
    // `cost`, apart from the price paid on a receipt.
    long long item(const char* name, const char* min_qty = "0", bool archived = false) {
        Item i;
        i.name = U(name);
        i.min_qty = D(min_qty);
        i.archived = archived;
        i.purchase_price = D("100");
        return s.save_item(i);
    }
    void receive(long long item_id, const char* qty) { s.add_movement(item_id, "in", qty, "100"); }

    // Without an `item_id` the line stands for goods that are not kept in stock, so it must not
    // appear in reserves, reports or shortages.
    static app::PartLine part(const char* name, std::optional<long long> item_id, const char* qty) {
        app::PartLine p;
        p.name = U(name);
        p.item_id = item_id;
        p.qty = D(qty);
        p.price = D("10");
        return p;
    }
    // The order is saved before it is returned, and the tests dereference `db_id` on the result,
    // so they rely on `save_order` filling it in on the object passed.
    Order order(std::vector<app::PartLine> parts, const char* plate = "", const char* client = "") {
        Order o;
        o.date = QStringLiteral("05.03.2026");
        o.plate_vin = U(plate);
        o.client = U(client);
        o.parts = std::move(parts);
        s.save_order(o);
        return o;
    }
    // Turning the quantities into text makes the comparison strict about scale: "2" and "2.0"
    // would differ here, though they are equal as decimals. `exclude` takes one order out of the
    // sums.
    std::map<long long, std::string> reserved(std::optional<long long> exclude = std::nullopt) {
        std::map<long long, std::string> out;
        for (const auto& [id, qty] : s.reserves(exclude)) out[id] = qty.to_string();
        return out;
    }
};

TEST_F(ReservesTest, OpenOrdersReserveTheirNamedStockLines) {
    const long long oil = item("Масло");
    const long long filter = item("Фильтр");
    const long long spare = item("Свечи");
    // Oil gets 1 + 2.5 = 3.5 from this order. The line without an item and the line whose name is
    // only white space hold nothing, even though the latter has a valid item id.
    const Order a = order({part("Масло", oil, "1"), part("Масло", oil, "2.5"), part("Фильтр", filter, "0.001"),
                           part("Свечи клиента", std::nullopt, "4"), part("  \t", spare, "5")});
    // A negative quantity is summed like the rest and not cut at zero: 0.001 - 1 gives -0.999 for
    // the filter.
    const Order b = order({part("Масло", oil, "0.125"), part("Фильтр", filter, "-1")});
    Order closed = order({part("Свечи", spare, "3")});
    // Three are received for the three needed, so the close below has nothing to report and
    // returns an empty result.
    receive(spare, "3");
    ASSERT_TRUE(s.close_order(closed, QStringLiteral("05.03.2026")).empty());

    // Oil is 3.5 + 0.125 = 3.625. The spare item has no entry whatsoever, since one of its lines
    // has a blank name and the other belongs to a closed order.
    EXPECT_EQ(reserved(), (std::map<long long, std::string>{{oil, "3.625"}, {filter, "-0.999"}}));
    EXPECT_EQ(reserved(*a.db_id), (std::map<long long, std::string>{{oil, "0.125"}, {filter, "-1"}}));
    EXPECT_EQ(reserved(*b.db_id), (std::map<long long, std::string>{{oil, "3.5"}, {filter, "0.001"}}));
    EXPECT_EQ(reserved(*closed.db_id), reserved());  // a closed order reserves nothing anyway
    // An id that matches no order leaves the sums as they are.
    EXPECT_EQ(reserved(424242), reserved());
}

TEST_F(ReservesTest, StoredLinesAreReadAsTheOrderReadsThem) {
    const long long oil = item("Масло");
    // Saved without parts just to get a row; the update below replaces its list with raw JSON that
    // never went through `save_order`.
    const Order o = order({});
    // Lines written by older programs: a whole float id, a number for a name,
    // a quantity with a comma, a quantity that is no number, ids that name no item.
    s.db.execute("UPDATE orders SET data=json_set(data, '$.parts', json(?)) WHERE id=?",
                 {std::string(R"([{"name": "Масло", "item_id": )") + std::to_string(oil) +
                      R"(.0, "qty": "1,5"}, {"name": 5, "item_id": )" + std::to_string(oil) +
                      R"(, "qty": 2}, {"name": "Масло", "item_id": )" + std::to_string(oil) +
                      R"(, "qty": "много"}, {"name": "Масло", "item_id": "1", "qty": 7}, {"name": "Масло", "item_id": 1.5, "qty": 7}])",
                  o.db_id});
    // "1,5" counts as 1.5, the numeric name does not disqualify its 2, and the unreadable quantity
    // adds 0, which makes 3.5. Both lines of 7 must drop out: an id given as text or with a
    // fraction refers to no item.
    EXPECT_EQ(reserved(), (std::map<long long, std::string>{{oil, "3.5"}}));
    const auto report = s.reserve_report();
    ASSERT_EQ(report.size(), 1u);
    ASSERT_EQ(report[0].lines.size(), 1u);
    EXPECT_EQ(report[0].lines[0].second.to_string(), "3.5");
    // The report and the details have to agree with `reserves()` on the same odd lines, so a
    // change in how lines are read must reach each of the three calls.
    ASSERT_EQ(s.reserve_details(oil).size(), 1u);
    EXPECT_EQ(s.reserve_details(oil)[0].qty.to_string(), "3.5");
}

TEST_F(ReservesTest, StoredFormsOfEveryShapeAreRead) {
    const long long oil = item("Масло");
    const std::string id = std::to_string(oil);
    const Order o = order({});
    struct Case {
        const char* what;
        std::string data;
        const char* reserve;  // empty: nothing reserved
    };
    // In the second case the later "parts" list replaces the earlier one, and within its line the
    // last name and the last item id win, so 1 is held and the 2 and 3 are gone. In the third the
    // name is an object, which still counts as a name, while the quantity `[1]` is no number and
    // reads as 0; the array beside that line is not a line, so its 8 is ignored.
    const std::vector<Case> cases = {
        {"a float written as NaN",
         R"({"hour_rate": NaN, "parts": [{"name": "Масло", "item_id": )" + id + R"(, "qty": "2", "price": Infinity}]})",
         "2"},
        {"a repeated key counts by its last value",
         R"({"parts": [{"name": "Масло", "item_id": )" + id + R"(, "qty": "2", "qty": "3", "name": "  "}], )"
         R"("parts": [{"name": "", "name": "Масло", "item_id": 999, "qty": "1", "item_id": )" + id + R"(}]})",
         "1"},
        {"values nested in a line are not its own",
         R"({"parts": [{"name": {"name": ""}, "extra": {"item_id": 5, "qty": 9}, "item_id": )" + id +
             R"(, "qty": [1], "more": [{"qty": 4}]}, [{"name": "Масло", "item_id": )" + id + R"(, "qty": 8}]]})",
         "0"},
        {"lines of something else than the top-level list",
         R"({"other": {"parts": [{"name": "Масло", "item_id": )" + id + R"(, "qty": 8}]}, "parts": {"0": 1}})", ""},
        {"a list that is no order", R"([{"parts": [{"name": "Масло", "item_id": )" + id + R"(, "qty": 8}]}])", ""},
    };
    for (const Case& c : cases) {
        // Each form once as it is and once with a float written as NaN in front,
        // which only the full reading of a stored order understands.
        std::string with_nan = c.data;
        // Position 1 is right behind the opening bracket, so the stored text must start with it.
        // An object needs a key with the value, a list takes the bare value.
        with_nan.insert(1, c.data[0] == '{' ? R"("rate": NaN, )" : "NaN, ");
        for (const std::string& data : {c.data, with_nan}) {
            s.db.execute("UPDATE orders SET data=? WHERE id=?", {data, o.db_id});
            const auto held = s.reserves();
            // An empty expectation means that the item has no entry at all, which differs from
            // "0", where the entry exists and holds zero.
            if (!*c.reserve) {
                EXPECT_TRUE(held.empty()) << data;
                continue;
            }
            ASSERT_TRUE(held.contains(oil)) << data;
            EXPECT_EQ(held.at(oil), D(c.reserve)) << data;
        }
    }
    // Text cut off in the middle raises an error for the whole call instead of being counted as an
    // order that holds nothing.
    s.db.execute("UPDATE orders SET data='{\"parts\": [' WHERE id=?", {o.db_id});
    EXPECT_THROW(s.reserves(), app::JsonDecodeError);
}

TEST_F(ReservesTest, DetailsAndReportLabelOrdersByPlateThenClient) {
    const long long oil = item("Масло");
    const long long filter = item("Фильтр");
    // The label is the part of the plate field before the slash, trimmed, so " А123ВС 77 / VIN123"
    // shows as "А123ВС 77". The client is given too, to prove that the plate goes first.
    const Order plate = order({part("Масло", oil, "1"), part("Фильтр", filter, "2")}, " А123ВС 77 / VIN123", "Иванов");
    const Order client = order({part("Масло", oil, "0.5"), part("Масло", oil, "1.5")}, "", "Петров");
    const Order zero = order({part("Масло", oil, "1"), part("Масло", oil, "-1")}, "", "");
    const Order nobody = order({part("Масло", oil, "2")});
    order({part("Без склада", std::nullopt, "2")}, "В777ВВ");  // no stock lines: in neither list

    const auto details = s.reserve_details(oil);
    ASSERT_EQ(details.size(), 3u);  // the order whose lines add up to 0 is left out
    EXPECT_EQ(details[0].order_id, *plate.db_id);
    EXPECT_EQ(details[0].number, plate.number);
    EXPECT_EQ(details[0].who, U("А123ВС 77"));
    EXPECT_EQ(details[0].qty, D(1));
    EXPECT_EQ(details[1].order_id, *client.db_id);
    EXPECT_EQ(details[1].who, U("Петров"));
    // The scale survives the addition: 0.5 + 1.5 is written "2.0", not "2".
    EXPECT_EQ(details[1].qty.to_string(), "2.0");
    EXPECT_EQ(details[2].order_id, *nobody.db_id);
    // With neither plate nor client the label is empty; no substitute text is put in.
    EXPECT_EQ(details[2].who, "");
    EXPECT_TRUE(s.reserve_details(424242).empty());

    const auto report = s.reserve_report();
    ASSERT_EQ(report.size(), 4u);  // the zero order is listed, with zero
    EXPECT_EQ(report[0].order_id, *plate.db_id);
    EXPECT_EQ(report[0].plate, U("А123ВС 77"));
    EXPECT_EQ(report[0].client, U("Иванов"));
    EXPECT_EQ(report[0].date, "05.03.2026");
    EXPECT_EQ(report[0].lines, (app::StockNeeds{{oil, D(1)}, {filter, D(2)}}));
    EXPECT_EQ(report[1].lines, (app::StockNeeds{{oil, D(2)}}));
    EXPECT_EQ(report[1].plate, "");
    // The positions differ from the details above: index 2 is the order that sums to zero here,
    // and the nameless order moves to index 3.
    EXPECT_EQ(report[2].order_id, *zero.db_id);
    EXPECT_EQ(report[2].lines, (app::StockNeeds{{oil, D(0)}}));
    EXPECT_EQ(report[3].client, "");
    EXPECT_EQ(report[3].car, "");
}

TEST_F(ReservesTest, StockTableSetsFreeQuantityAgainstTheMinimum) {
    struct Case {
        const char* name;
        const char* min_qty;
        const char* stock;    // received; empty for no movements
        const char* reserve;  // held by an open order; empty for none
        const char* free;
        bool low;
    };
    // Free is stock minus reserve, and an item is low once free is down to its minimum: 5 - 3 = 2
    // against 2 is low, 5 - 2 = 3 is not, and 1.25 - 0.75 = 0.5 against 0.5 is. A minimum of 0
    // turns the mark off, so even -4 is not low. The names are deliberately out of alphabetical
    // order, which lets the table's own sorting show.
    const std::vector<Case> cases = {
        {"Б: свободно ровно минимум", "2", "5", "3", "2", true},
        {"В: свободно выше минимума", "2", "5", "2", "3", false},
        {"Г: без минимума", "0", "", "4", "-4", false},
        {"А: без движений", "0", "", "", "0", false},
        {"Д: дробный остаток", "0.5", "1.25", "0.75", "0.5", true},
    };
    std::vector<app::PartLine> lines;
    for (const Case& c : cases) {
        const long long id = item(c.name, c.min_qty);
        if (*c.stock) receive(id, c.stock);
        if (*c.reserve) lines.push_back(part(c.name, id, c.reserve));
    }
    // One order holds all the reserved lines, so each row must pick out its own item from a shared
    // list.
    order(lines);
    const long long archived = item("Е: в архиве", "0", true);

    const auto table = s.stock_table();
    ASSERT_EQ(table.size(), cases.size());
    EXPECT_EQ(table[0].item.name, U("А: без движений"));  // in the order of the item list
    for (const auto& row : table) {
        // Rows are matched by name because the table is sorted and the cases are not.
        const auto c = std::find_if(cases.begin(), cases.end(), [&](const Case& k) { return U(k.name) == row.item.name; });
        ASSERT_NE(c, cases.end());
        // An empty text passes through `D` as well and has to equal the zero quantity of a row
        // without movements.
        EXPECT_EQ(row.stock, D(c->stock)) << c->name;
        EXPECT_EQ(row.reserve, D(c->reserve)) << c->name;
        EXPECT_EQ(row.free, D(c->free)) << c->name;
        EXPECT_EQ(row.low, c->low) << c->name;
    }
    // Passing true adds archived items. This one comes last because of its name, not because it is
    // archived.
    const auto all = s.stock_table(true);
    ASSERT_EQ(all.size(), cases.size() + 1);
    EXPECT_EQ(all.back().item.id, archived);
}

TEST_F(ReservesTest, ShortagesSumTheNeedsOfEveryLineOfAnItem) {
    const long long pads = item("Колодки");
    const long long belt = item("Ремень");
    const long long bulb = item("Лампа");
    receive(pads, "1.5");
    receive(belt, "2");
    // Write-offs are passed with their sign, so the bulb starts from a balance of -1.
    s.add_movement(bulb, "writeoff", "-1");
    const Order other = order({part("Ремень", belt, "2")});  // reserves do not count against a close

    // This order is never saved: `shortages` works on the object in memory, which is why the test
    // can edit its parts and ask again.
    Order o;
    // Needs are added up per item before they are compared. Pads need 1 + 1 = 2 of 1.5 and lack
    // 0.5, although each line alone would fit; belts need 2 of 2 and lack nothing.
    o.parts = {part("Колодки", pads, "1"), part("Ремень", belt, "1"), part("Колодки", pads, "1"),
               part("Ремень", belt, "1"), part("Лампа", bulb, "0"), part("Кольцо", 777, "1"),
               part("Свои", std::nullopt, "9")};
    const auto lacking = s.shortages(o);
    ASSERT_EQ(lacking.size(), 3u);
    EXPECT_EQ(lacking[0].item->id, pads);
    EXPECT_EQ(lacking[0].need, D(2));
    EXPECT_EQ(lacking[0].have, D("1.5"));
    EXPECT_EQ(lacking[0].lack.to_string(), "0.5");
    EXPECT_EQ(lacking[1].item->id, bulb);  // a negative balance lacks even for a need of 0
    EXPECT_EQ(lacking[1].lack, D(1));
    // An id without an item still yields a shortage, but with no item attached, so a caller must
    // test `item` before using it.
    EXPECT_FALSE(lacking[2].item);
    EXPECT_EQ(lacking[2].have, D(0));

    o.parts.resize(4);  // pads 2 of 1.5, belt 2 of 2: only the pads lack
    // Now pads need 0.5 + 1 = 1.5, exactly the balance, and an exact fit is no shortage.
    o.parts[0].qty = D("0.5");
    EXPECT_TRUE(s.shortages(o).empty());
    EXPECT_TRUE(s.shortages(Order{}).empty());
    // The other order still holds both belts, which proves that the empty result above came in
    // spite of a reserve.
    EXPECT_EQ(s.reserves().at(belt), D(2));
    (void)other;
}

TEST_F(ReservesTest, CloseReopenAndDeleteKeepStockAndReservesConsistent) {
    const long long oil = item("Масло");
    receive(oil, "5");
    s.db.execute("UPDATE movements SET doc='ТН-1'");
    Order o = order({part("Масло", oil, "1.5"), part("Масло", oil, "0.5")}, "А001АА");
    const auto before = s.stock_lots(oil);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].qty_milli, 5000);  // a reserve stays in its layer until written off
    EXPECT_EQ(before[0].doc, U("ТН-1"));
    // Free is 5 - 2 = 3. Closing turns the reserve of 2 into a write-off of 2, so this figure
    // stays at 3 through close and reopen while stock and reserve change.
    EXPECT_EQ(s.stock_table()[0].free, D(3));

    ASSERT_TRUE(s.close_order(o, QStringLiteral("05.03.2026")).empty());
    EXPECT_EQ(s.stock().at(oil), D(3));
    EXPECT_TRUE(s.reserves().empty());
    EXPECT_EQ(s.stock_lots(oil)[0].qty_milli, 3000);
    EXPECT_EQ(s.stock_table()[0].free, D(3));

    s.reopen_order(o);
    EXPECT_EQ(s.stock().at(oil), D(5));  // the write-off is undone
    EXPECT_EQ(s.reserves().at(oil), D(2));
    // The lots are compared as a whole: undoing the write-off must restore the old layer with its
    // document, not add a new one beside it.
    EXPECT_EQ(s.stock_lots(oil), before);
    EXPECT_EQ(s.stock_table()[0].free, D(3));

    ASSERT_TRUE(s.close_order(o, QStringLiteral("06.03.2026")).empty());
    s.delete_order(*o.db_id);  // deleting a closed order returns its goods
    EXPECT_EQ(s.stock().at(oil), D(5));
    EXPECT_TRUE(s.reserves().empty());
    EXPECT_EQ(s.stock_lots(oil), before);

    const Order open = order({part("Масло", oil, "4")});
    EXPECT_EQ(s.stock_table()[0].free, D(1));
    s.delete_order(*open.db_id);
    EXPECT_EQ(s.stock_table()[0].free, D(5));
    EXPECT_TRUE(s.stock_lots(424242).empty());
}

TEST_F(ReservesTest, StockLotsFollowTheStoredMovements) {
    const long long oil = item("Масло");
    s.db.execute("UPDATE items SET bin_location='Полка 2' WHERE id=?", {oil});
    s.add_movement(oil, "in", "2", "90");
    s.add_movement(oil, "in", "3", "95", "ТН-2");
    // The return names a purchase line that neither receipt carries, so it takes nothing from
    // their layers.
    s.db.execute("INSERT INTO movements(item_id,date,type,qty_milli,purchase_line) VALUES (?, '2026-03-05 15:00', "
                 "'supplier_return', -1000, 'line-1')",
                 {oil});
    s.add_movement(oil, "writeoff", "-2.5");
    const auto lots = s.stock_lots(oil);
    ASSERT_EQ(lots.size(), 1u);
    // The write-off consumes the oldest layer first: 2.5 empties the receipt of 2 and takes 0.5
    // from the receipt of 3, leaving 2.5 or 2500 thousandths.
    EXPECT_EQ(lots[0].qty_milli, 2500);
    EXPECT_EQ(lots[0].doc, U("ТН-2"));
    EXPECT_EQ(lots[0].price, "95");
    EXPECT_EQ(lots[0].cost, "100");
    EXPECT_EQ(lots[0].stock_bin, U("Полка 2"));
    EXPECT_EQ(lots[0].type, "in");
    // The time is that of the pinned clock, so receipts made through `add_movement` have a
    // predictable date.
    EXPECT_EQ(lots[0].date, "2026-03-05 14:07");
    EXPECT_EQ(lots[0].purchase_line, "");
}

}  // namespace
