/*
 * Compares the accounting registers, row by row, with expected texts for a small shop. The fixture
 * fills the store with the shared orders and joins each register row into one text, so a single
 * comparison covers dates, decimals and empty cells. Some tests then add orders, payments or stock
 * movements of their own, and their expected rows mix these with the shared ones. The tests also
 * fix the limits of the period, the order of rows, the refusals and the check of the user's
 * rights.
 */
#include "app/reports/accounting.h"

#include "app/core/errors.h"
#include "app/store/order_payments.h"
#include "tests/reports/report_fixture.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using app::Json;

class AccountingTest : public PinnedStoreTest {
protected:
    // Filled while the fixture object is constructed. GoogleTest makes a new object for each test,
    // so the shop is built again each time. Its orders are numbered 1 to 5, which is why added
    // ones mostly start at 6.
    fixture::Shop shop = fixture::build(s);
    const QDate MAR1{2024, 3, 1}, MAR31{2024, 3, 31}, APR1{2024, 4, 1}, APR30{2024, 4, 30};

    // A register's rows as texts: dates as YYYY-MM-DD, decimals as stored, cells joined by "|".
    std::vector<std::string> rows(const QDate& first, const QDate& last, const char* kind) {
        std::vector<std::string> out;
        for (const auto& row : app::accounting_register(s, first, last, QString::fromUtf8(kind))) {
            QStringList cells;
            for (const app::RValue& v : row) cells << app::value_text(v);
            out.push_back(cells.join(u'|').toStdString());
        }
        return out;
    }
    // Stores an order with a single work line, whose total is the price: 1000 unless another is
    // given. Status and closing date go to fixture::put beside the order, so a test can set a
    // closing day in the past directly.
    long long add_order(int number, const char* date, const char* status, const char* closed,
                        std::vector<app::Payment> payments, const char* price = "1000") {
        app::Order o;
        o.number = number;
        o.date = U(date);
        o.client = U("Клиент");
        o.works = {fixture::work("Работа", "", "1", "1", price)};
        o.payments = std::move(payments);
        return fixture::put(s, o, U(status), U(closed), Json::object());
    }
};

TEST_F(AccountingTest, CatalogueOfRegisters) {
    // An ASSERT, because the lines below index the list up to 3 and must not run on a shorter one.
    ASSERT_EQ(app::REGISTERS.size(), 4u);
    // money holds column indexes, so each has to lie within the columns of its own register.
    for (const app::RegisterDef& r : app::REGISTERS)
        for (int i : r.money) EXPECT_LT(static_cast<size_t>(i), r.columns.size()) << r.kind.toString().toStdString();
    EXPECT_EQ(app::REGISTERS[0].kind, u"receipts");
    EXPECT_EQ(app::REGISTERS[0].columns[6], u"Цена, ₽");
    // Index 7 is the last cell of a receipts row, the sum. The price at index 6 is not in the
    // list.
    EXPECT_EQ(std::vector<int>(app::REGISTERS[0].money.begin(), app::REGISTERS[0].money.end()), std::vector<int>{7});
    EXPECT_EQ(app::REGISTERS[1].title, u"Взаиморасчёты");
    EXPECT_EQ(app::REGISTERS[3].columns.size(), 8u);
}

TEST_F(AccountingTest, RefusesUnknownKindsBackwardPeriodsAndEmployees) {
    // An unknown kind, a first day one day after the last, and a null date. All three get the same
    // message.
    const std::function<void()> bad[] = {
        [&] { app::accounting_register(s, MAR1, MAR31, U("sales")); },
        [&] { app::accounting_register(s, MAR31.addDays(1), MAR31, U("payments")); },
        [&] { app::accounting_register(s, QDate(), MAR31, U("payments")); },
    };
    for (const auto& call : bad) {
        try {
            call();
            // ADD_FAILURE doesn't leave the function, so the remaining calls are still tried.
            ADD_FAILURE() << "not refused";
        } catch (const app::ValueError& e) {
            EXPECT_EQ(e.message(), U("Проверьте период и вид отчёта."));
        }
    }
    EXPECT_EQ(rows(MAR31, MAR31, "payments").size(), 1u);  // one day is a period

    s.db.execute("INSERT OR REPLACE INTO settings VALUES ('_owner', 'hash')");
    // The calls below run as Anna, so checks that need no such limit have to stay above this line.
    s.set_actor(s.user(shop.anna));
    // The kind "sales" gave a ValueError above and gives a PermissionError now: rights are checked
    // before the arguments.
    EXPECT_THROW(app::accounting_register(s, MAR1, MAR31, U("sales")), app::PermissionError);
    EXPECT_THROW(app::accounting_register(s, MAR1, MAR31, U("payments")), app::PermissionError);
}

TEST_F(AccountingTest, RealizationAndPaymentsOfTheSharedShop) {
    // Rows stand under the closing day, not the order's date, and the last cell is works plus
    // parts less discount: 1000.00 + 0.00 - 100.00 = 900.00 for No. 3. No. 5 is in work and has no
    // row.
    EXPECT_EQ(rows(MAR1, MAR31, "realization"),
              (std::vector<std::string>{
                  "2024-03-10|1 от 09.03.2024|Клиент Один|2000.00|800.00|0.00|2800.00",
                  "2024-03-10|2 от 05.03.2024|Клиент Два|1800.00|500.00|0.00|2300.00",
                  "2024-03-31|3 от 30.03.2024|Клиент Три|1000.00|0.00|100.00|900.00",
              }));
    // shop.id is indexed by order number: id[1] is order No. 1, whose payment shows the receipt
    // mark and "ФП 123" below.
    s.db.execute("UPDATE orders SET data = json_set(data, '$.payments[0].receipt', 'final', "
                 "'$.payments[0].fiscal', 'ФП 123') WHERE id = ?",
                 {shop.id[1]});
    app::fill_order_payments(s.db);  // written past the store, so the payment rows too
    // By day, and within a day by order; the order in work counts its payments too.
    EXPECT_EQ(rows(MAR1, MAR31, "payments"),
              (std::vector<std::string>{
                  "2024-03-05|2 от 05.03.2024|Клиент Два|Карта|1000.00||Без отметки|",
                  "2024-03-10|1 от 09.03.2024|Клиент Один|Наличные|2800.00||Полный расчёт|ФП 123",
                  "2024-03-15|5 от 12.03.2024|Клиент Пять|Наличные|500.00||Без отметки|",
                  "2024-03-31|3 от 30.03.2024|Клиент Три|Перевод / СБП|900.00||Без отметки|",
              }));
    // A payment on the first or the last day counts; one after the period is ignored.
    EXPECT_EQ(rows(MAR31, APR1, "payments").size(), 2u);
    EXPECT_TRUE(rows(MAR1, QDate(2024, 3, 4), "payments").empty());
}

// No. 6 opens March at 10000 - 4000 = 6000, and the 6000 received brings it to zero. Nos. 7 and 8
// get no March row, since their opening, billed and received sums are all zero.
TEST_F(AccountingTest, SettlementSigns) {
    // Closed before March for 10000: 4000 paid in February, 6000 in March.
    add_order(6, "10.02.2024", "closed", "20.02.2024",
              {pay("15.02.2024", "4000", "bank"), pay("05.03.2024", "6000", "bank")}, "10000");
    // Closed and paid in full before March: nothing to settle in it.
    add_order(7, "10.02.2024", "closed", "20.02.2024", {pay("20.02.2024", "1000")});
    // In work, paid only after March.
    add_order(8, "10.03.2024", "open", "", {pay("01.04.2024", "300")});

    // Order, client, opening, billed, received, debt, advance: a positive
    // balance is the client's debt, a negative one his advance.
    EXPECT_EQ(rows(MAR1, MAR31, "settlements"),
              (std::vector<std::string>{
                  "1 от 09.03.2024|Клиент Один|0|2800.00|2800.00|0|0",
                  "2 от 05.03.2024|Клиент Два|0|2300.00|1000.00|1300.00|0",
                  "3 от 30.03.2024|Клиент Три|0|900.00|900.00|0|0",
                  "5 от 12.03.2024|Клиент Пять|0|0|500.00|0|500.00",
                  "6 от 10.02.2024|Клиент|6000.00|0|6000.00|0|0",
              }));
    // The balances at the end of March open April: No. 2 with a debt of 1300, No. 5 with an
    // advance of 500, shown as -500. Nos. 1, 3 and 6 ended at zero and drop out.
    EXPECT_EQ(rows(APR1, APR30, "settlements"),
              (std::vector<std::string>{
                  "2 от 05.03.2024|Клиент Два|1300.00|0|0|1300.00|0",
                  "4 от 01.04.2024|Клиент Четыре|0|800.00|800.00|0|0",
                  "5 от 12.03.2024|Клиент Пять|-500.00|0|0|0|500.00",
                  "8 от 10.03.2024|Клиент|0|0|300.00|0|300.00",
              }));
}

TEST_F(AccountingTest, RowsOfOneDayFollowOrderNumbersAcrossYears) {
    // Numbers start again every year: No. 5 of 2023 stands beside No. 5 of 2024.
    add_order(6, "14.03.2024", "open", "", {pay("15.03.2024", "100")});
    // Stored last and dated earliest, yet expected between the others: the number decides first,
    // and the order's own date does not put it before the shop's No. 5.
    add_order(5, "01.12.2023", "open", "", {pay("15.03.2024", "200")});
    std::vector<std::string> labels;
    for (const auto& row : app::accounting_register(s, QDate(2024, 3, 15), QDate(2024, 3, 15), U("payments")))
        labels.push_back(std::get<QString>(row[1]).toStdString());
    EXPECT_EQ(labels, (std::vector<std::string>{"5 от 12.03.2024", "5 от 01.12.2023", "6 от 14.03.2024"}));
}

TEST_F(AccountingTest, GoodsReceipts) {
    // No movement is added for this item, yet its row of 5 at 300 is expected: the movement comes
    // with the shared shop. The insert has to stay before the oil's so that the ids match.
    s.db.execute("INSERT INTO items(name, article, unit) VALUES (?, 'OC-90', ?)", {U("Фильтр"), U("шт")});
    const long long oil = [&] {
        s.db.execute("INSERT INTO items(name, article, unit) VALUES (?, '', ?)", {U("Масло"), U("л")});
        // Read straight after the insert, since another insert would change the value.
        return s.db.last_insert_rowid();
    }();
    // Quantities are stored in thousandths: 1500 shows as 1.5, and 1.5 at 120.50 makes 180.75.
    const char* in = "INSERT INTO movements(item_id, date, type, qty_milli, price, doc) VALUES (?, ?, ?, ?, ?, ?)";
    s.db.execute(in, {oil, "2024-03-31 23:59", "in", 1500, "120.50", U("ТН-5")});
    s.db.execute(in, {oil, "2024-03-15 09:00", "in", 2000, "100", ""});
    // One minute after the 23:59 receipt above, and already outside March: the whole last day
    // belongs to the period and nothing after it.
    s.db.execute(in, {oil, "2024-04-01 00:00", "in", 1000, "100", ""});
    // Only movements of type "in" are receipts, so this one gives no row.
    s.db.execute(in, {oil, "2024-03-20 12:00", "inventory", 1000, "100", ""});
    s.db.execute(in, {9999, "2024-03-20 12:00", "in", 1000, "100", ""});  // no such item card

    // Rows come by date, though the movement of 31 March was inserted before that of 15 March.
    EXPECT_EQ(rows(MAR1, MAR31, "receipts"), (std::vector<std::string>{
                                                 "2024-03-01||OC-90|Фильтр|шт|5|300|1500.00",
                                                 "2024-03-15|||Масло|л|2|100|200.00",
                                                 "2024-03-31|ТН-5||Масло|л|1.5|120.50|180.75",
                                             }));
}

}  // namespace
