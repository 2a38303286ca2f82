// The client base on a real store: matching keys, linking of saved orders,
// the upgrade of older files, merging and the mechanics directory.
#include "app/crm/crm.h"

#include "app/core/errors.h"
#include "app/store/row_records.h"
#include "tests/db_support.h"
#include "tests/store_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using app::D;
using app::Order;

TEST(CrmKeys, MatchingKeys) {
    struct Case {
        QString (*fn)(QStringView);
        const char* in;
        const char* out;
    };
    const std::vector<Case> cases{
        {app::norm_phone, "", ""},
        {app::norm_phone, "—", ""},
        {app::norm_phone, "12-34", "1234"},
        {app::norm_phone, "+7 (900) 000-00-11", "9000000011"},
        {app::norm_phone, "8 900 000 00 11", "9000000011"},
        {app::norm_phone, "89000000011", "9000000011"},
        {app::norm_phone, "+379000000011", "9000000011"},
        {app::norm_phone, "٩٠٠", "٩٠٠"},  // decimal digits of another script count
        {app::norm_name, "", ""},
        {app::norm_name, "   ", ""},
        {app::norm_name, "  иванов  Иван ", "иванов иван"},
        {app::norm_name, "ИВАНОВ\tИВАН", "иванов иван"},
        {app::norm_name, "Ёлкин Пётр", "елкин петр"},
        {app::norm_name, "Семён", "семен"},
        {app::norm_plate, "", ""},
        {app::norm_plate, "a123bc 77", "А123ВС77"},
        {app::norm_plate, "A123BC77", "А123ВС77"},
        {app::norm_plate, "А123ВС 77", "А123ВС77"},
        {app::norm_plate, "ab-12", "АВ-12"},
        {app::norm_plate, "a\t1", "А\t1"},
        {app::norm_plate, "wx1", "WХ1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.fn(U(c.in)), U(c.out));
    }
}

Order order(const char* client, const char* phone, const char* plate, const char* car = "", const char* mileage = "") {
    Order o;
    o.date = "05.03.2026";
    o.client = U(client);
    o.phone = U(phone);
    o.plate_vin = U(plate);
    o.car = U(car);
    o.mileage = U(mileage);
    return o;
}

class CrmLinkTest : public PinnedStoreTest {
protected:
    long long save(Order o) { return s.save_order(o); }
    // "client_id|car_id" of an order.
    std::string link(long long id) {
        const auto r = s.db.query_one("SELECT client_id, car_id FROM orders WHERE id=?", {id});
        auto num = [](const app::Json& v) { return v.is_null() ? std::string("-") : std::to_string(v.get<long long>()); };
        return num((*r)["client_id"]) + "|" + num((*r)["car_id"]);
    }
    long long count(const char* table) { return s.db.scalar(std::string("SELECT COUNT(*) FROM ") + table).get<long long>(); }
    app::CarCard car(long long id) {
        return app::record_from_row<app::CarCard>(*s.db.query_one("SELECT * FROM cars WHERE id=?", {id}));
    }
};

TEST_F(CrmLinkTest, NewClientSamePhoneAndSameName) {
    const long long a = save(order(" Иванов Иван ", "+7 900 000-00-11", "a123bc 77", "Лада", "1000"));
    EXPECT_EQ(link(a), "1|1");
    const auto c = s.client(1);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, U("Иванов Иван"));
    EXPECT_EQ(c->phone, "+7 900 000-00-11");
    EXPECT_EQ(c->phone_norm, "9000000011");
    EXPECT_EQ(car(1).plate, "A123BC 77");  // trimmed, upper case, Latin letters and the space kept
    EXPECT_EQ(car(1).plate_norm, U("А123ВС77"));

    // Same phone in another form, no plate: the same client, no car.
    EXPECT_EQ(link(save(order("", "8 (900) 000-00-11", ""))), "1|-");
    // Same name without a phone, Cyrillic plate of the known car.
    EXPECT_EQ(link(save(order("иванов   иван", "", "А123ВС77", "", ""))), "1|1");
    EXPECT_EQ(car(1).model, U("Лада"));   // empty model and mileage keep the car's
    EXPECT_EQ(car(1).mileage, "1000");
    EXPECT_EQ(car(1).plate, U("А123ВС77"));  // the plate text follows the last order
    // Same name, a contradicting phone: a new client.
    EXPECT_EQ(link(save(order("Иванов Иван", "8 901 111 22 33", ""))), "2|-");
    // Nothing to match: no card, no link.
    EXPECT_EQ(link(save(order("Петров", "—", ""))), "-|-");
    // A short phone finds nobody by phone and conflicts on name.
    EXPECT_EQ(link(save(order("Иванов Иван", "1234", ""))), "3|-");
    EXPECT_EQ(count("clients"), 3);
    EXPECT_EQ(count("cars"), 1);
}

TEST_F(CrmLinkTest, CarSoldAndOwnerWithoutPhone) {
    const long long first = save(order("Иванов", "+7 900 000-00-11", "A123BC77"));
    EXPECT_EQ(link(first), "1|1");
    // Another phone on a known car: the car passes to a new client.
    const long long sold = save(order("Петров", "+7 900 000-00-22", "а123вс 77", "Веста", "5000"));
    EXPECT_EQ(link(sold), "2|1");
    EXPECT_EQ(car(1).client_id, 2);
    EXPECT_EQ(link(first), "1|1");  // the former owner's orders keep their links
    EXPECT_EQ(s.client(1)->name, U("Иванов"));

    // No phone on the order: the car stays with its owner whatever the name.
    EXPECT_EQ(link(save(order("Сидоров", "", "A123BC77"))), "2|1");
    // Owner without phone: the order's phone fills his card, the car stays.
    save(order("Орлов", "", "K001KK"));
    const long long filled = save(order("", "8 900 555 44 33", "K001KK"));
    EXPECT_EQ(link(filled), "3|2");
    EXPECT_EQ(s.client(3)->phone, "8 900 555 44 33");
    EXPECT_EQ(s.client(3)->name, U("Орлов"));

    // A linked order saved again without plate loses its car link.
    Order again = s.load_order(filled);
    again.plate_vin = "";
    s.save_order(again);
    EXPECT_EQ(link(filled), "3|-");
    // And saved with nothing to match it keeps its last link.
    again.phone = "";
    s.save_order(again);
    EXPECT_EQ(link(filled), "3|-");
}

TEST_F(CrmLinkTest, PlateWithoutNameOrPhoneMakesAnEmptyClient) {
    EXPECT_EQ(link(save(order("", "", "X777XX"))), "1|1");
    EXPECT_EQ(s.client(1)->name, "");
    EXPECT_EQ(car(1).client_id, 1);
}

TEST_F(CrmLinkTest, SavesFindCardsThroughIndexes) {
    for (int i = 1; i <= 5; ++i) {
        const std::string n = std::to_string(i);
        save(order(("Клиент " + n).c_str(), ("+7 900 000-00-0" + n).c_str(), ("A10" + n + "BC77").c_str()));
    }
    std::map<std::string, TableScans::Use> uses;
    {
        const TableScans scans(s.db, {"clients", "cars", "client_id"});
        save(order("Новый", "+7 900 000-00-99", "X999XX77"));  // new phone, name and plate
        save(order("Клиент 2", "8 900 000 00 02", "B200BB77"));  // known phone, new car
        save(order("клиент  3", "", "C300CC77"));               // known name, no phone
        save(order("Другой", "+7 901 000-00-00", "A101BC77"));  // a known car sold
        Order again = s.load_order(1);                          // a stored order saved again
        save(again);
        uses = scans.uses();
    }
    EXPECT_EQ(uses["SELECT * FROM clients WHERE name_norm=? ORDER BY id"].runs, 3);
    EXPECT_EQ(uses["UPDATE orders SET client_id=?, car_id=? WHERE id=?"].runs, 5);
    for (const auto& [sql, use] : uses) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(use.scanned, 0);
    }
}

TEST_F(CrmLinkTest, RolledBackSaveLeavesNoCards) {
    s.db.exec_script("CREATE TRIGGER boom AFTER INSERT ON cars BEGIN SELECT RAISE(ABORT, 'boom'); END");
    Order o = order("Иванов", "+7 900 000-00-11", "A123BC77");
    EXPECT_THROW(s.save_order(o), app::DbError);
    EXPECT_FALSE(o.db_id);
    EXPECT_EQ(count("orders"), 0);
    EXPECT_EQ(count("clients"), 0);
    EXPECT_EQ(count("cars"), 0);
}

// An orders table and client cards as an earlier version left them.
void write_older_file(const QString& path, const std::vector<std::pair<Order, bool>>& orders) {
    app::Db db(path);
    db.exec_script(
        "CREATE TABLE orders(id INTEGER PRIMARY KEY AUTOINCREMENT, number INTEGER, date TEXT, client TEXT, "
        "phone TEXT, car TEXT, plate TEXT, total TEXT, data TEXT, updated TEXT);"
        "CREATE TABLE clients(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL DEFAULT '', "
        "phone TEXT NOT NULL DEFAULT '', phone_norm TEXT NOT NULL DEFAULT '', note TEXT NOT NULL DEFAULT '');"
        "INSERT INTO clients(name, phone, phone_norm) VALUES ('Семён', '8 900 000 00 99', '9000000099');"
        "INSERT INTO clients(name) VALUES ('Семен');");
    long long number = 1;
    for (const auto& [o, damaged] : orders)
        db.execute("INSERT INTO orders(number, date, client, phone, plate, total, data) VALUES (?,?,?,?,?,?,?)",
                   {number++, o.date, o.client, o.phone, o.plate_vin, "0",
                    damaged ? std::string("{not json") : app::dumps(o.to_dict())});
}

TEST(CrmUpgrade, OlderFileIsRelinkedAndMergedOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath("old.db");
    write_older_file(path, {{order("Иванов Иван", "", "A111AA"), false},
                            {order("Порча", "+7 900 000-00-55", "B222BB"), true},
                            {order("иванов  иван", "+7 900 000-00-11", ""), false},
                            {order("Петров", "+7 900 000-00-22", "A111AA"), false}});
    {
        app::Storage s(path);
        // Order 1 made client 3; order 3 found him by name and gave him a phone;
        // order 4 took the car to a new client; the damaged order stays unlinked.
        std::vector<std::string> links;
        for (const auto& r : s.db.query("SELECT id, client_id, car_id FROM orders ORDER BY id"))
            links.push_back(r.text("client_id").toStdString() + "|" + r.text("car_id").toStdString());
        EXPECT_EQ(links, (std::vector<std::string>{"3|1", "|", "3|", "4|1"}));
        EXPECT_EQ(s.client(3)->phone_norm, "9000000011");
        // The older cards Семён and Семен were merged, and the merge journalled.
        EXPECT_FALSE(s.client(2));
        EXPECT_EQ(s.client(1)->phone_norm, "9000000099");
        EXPECT_EQ(journal_rows(s), (std::vector<std::string>{"client_merge|«Семен» → «Семён»"}));
        EXPECT_EQ(s.db.scalar("SELECT value FROM settings WHERE key='_crm'").get<std::string>(), "2");
        // A card added now would be merged if the one-time job ran again.
        s.db.execute("INSERT INTO clients(name) VALUES ('Семен')");
    }
    app::Storage again(path);  // the one-time jobs do not run again
    EXPECT_EQ(again.db.scalar("SELECT COUNT(*) FROM clients WHERE name='Семен'").get<long long>(), 1);
    EXPECT_TRUE(again.db.scalar("SELECT client_id FROM orders WHERE id=2").is_null());
}

TEST(CrmUpgrade, CrmMarkDecidesTheMerge) {
    // A mark that is not a number of at least 2 lets the merge run and is rewritten.
    const std::pair<const char*, bool> cases[] = {
        {"1", true}, {"2", false}, {"3", false}, {" 2.5 ", false}, {"", true}, {"два", true}, {"nan", true}};
    for (const auto& [mark, merges] : cases) {
        SCOPED_TRACE(mark);
        QTemporaryDir dir;
        const QString path = dir.filePath("d.db");
        write_older_file(path, {});
        {
            app::Db db(path);
            db.exec_script("CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT)");
            db.execute("INSERT INTO settings VALUES ('_crm', ?)", {mark});
        }
        app::Storage s(path);
        EXPECT_EQ(s.db.scalar("SELECT COUNT(*) FROM clients").get<long long>(), merges ? 1 : 2);
        EXPECT_EQ(s.db.scalar("SELECT value FROM settings WHERE key='_crm'").get<std::string>(),
                  merges ? "2" : mark);
    }
}

TEST_F(CrmLinkTest, MergeClientsMovesCarsOrdersAndJournals) {
    const long long a = save(order("", "", "A111AA"));         // client 1, empty name and phone
    const long long b = save(order("Петров", "+7 900 000-00-11", "B222BB"));  // client 2
    s.db.execute("UPDATE clients SET note='старый' WHERE id=1");
    s.db.execute("UPDATE clients SET note='новый', requisites='ИНН 1' WHERE id=2");
    s.db.execute("DELETE FROM audit");

    s.merge_clients(1, 1);
    s.merge_clients(1, 99);
    EXPECT_EQ(count("audit"), 0);

    s.merge_clients(1, 2);
    EXPECT_FALSE(s.client(2));
    const auto kept = s.client(1);
    EXPECT_EQ(kept->name, U("Петров"));
    EXPECT_EQ(kept->phone, "+7 900 000-00-11");
    EXPECT_EQ(kept->phone_norm, "9000000011");
    EXPECT_EQ(kept->note, U("старый\nновый"));
    EXPECT_EQ(kept->requisites, "");
    EXPECT_EQ(link(a), "1|1");
    EXPECT_EQ(link(b), "1|2");
    EXPECT_EQ(car(2).client_id, 1);
    EXPECT_EQ(s.load_order(b).client, U("Петров"));
    EXPECT_EQ(journal_rows(s), (std::vector<std::string>{"client_merge|«Петров» → «»"}));
    // The merged name is found by name afterwards.
    EXPECT_EQ(s._client_by_name(U("петров"), "")->integer("id"), 1);
}

TEST_F(CrmLinkTest, SameNameMergeFollowsPhoneKeys) {
    s.db.exec_script(
        "INSERT INTO clients(name, phone_norm) VALUES ('Иванов Иван', ''), ('иванов  иван', '1111111111'), "
        "('ИВАНОВ ИВАН', '2222222222'), ('   ', ''), ('', '')");
    EXPECT_EQ(s.merge_same_name_clients(), 1);
    std::vector<std::string> left;
    for (const auto& r : s.db.query("SELECT id, phone_norm FROM clients ORDER BY id"))
        left.push_back(r.text("id").toStdString() + "|" + r.text("phone_norm").toStdString());
    EXPECT_EQ(left, (std::vector<std::string>{"1|1111111111", "3|2222222222", "4|", "5|"}));
}

TEST(CrmMasters, PayInBothModesRoundsHalfEven) {
    struct Case {
        const char* mode;
        const char* value;
        const char* sum;
        const char* hours;
        const char* pay;
        const char* text;
    };
    const std::vector<Case> cases{
        {"hour", "1500", "0", "1.5", "2250.00", "1500 ₽ за н/ч"},
        {"hour", "1500", "0", "2.5", "3750.00", "1500 ₽ за н/ч"},
        {"percent", "40", "1000.01", "0", "400.00", "40 % от работ"},
        {"percent", "25", "1000.10", "0", "250.02", "25 % от работ"},
        {"percent", "25", "1000.30", "0", "250.08", "25 % от работ"},
        {"percent", "12.50", "100", "0", "12.50", "12,5 % от работ"},
        {"percent", "40.00", "0", "0", "0.00", "40 % от работ"},
        {"other", "0.5", "0", "3", "1.50", "0,5 ₽ за н/ч"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.value);
        app::Master m;
        m.pay_mode = c.mode;
        m.pay_value = D(c.value);
        EXPECT_EQ(m.pay(D(c.sum), D(c.hours)).str(), c.pay);
        EXPECT_EQ(m.pay_text(), U(c.text));
    }
}

app::Master master(const char* name, const char* mode = "percent", const char* value = "40") {
    app::Master m;
    m.name = U(name);
    m.pay_mode = mode;
    m.pay_value = D(value);
    return m;
}

TEST_F(CrmLinkTest, ReplaceMastersJournalsChangesOnly) {
    std::vector<app::Master> list{master(" Пётр "), master("Иван", "hour", "1500.00"), master("  ")};
    s.replace_masters(list);
    EXPECT_EQ(list[0].id, 1);
    EXPECT_EQ(list[1].id, 2);
    EXPECT_FALSE(list[2].id);
    EXPECT_EQ(s.master_names(), (std::vector<QString>{U("Иван"), U("Пётр")}));
    EXPECT_EQ(s.masters()[0].pay_value.str(), "1500.00");
    std::reverse(list.begin(), list.end());
    s.replace_masters(list);  // same directory in another order: no journal row

    std::vector<app::Master> twin{list[1], master("Иван", "hour", "900")};
    s.replace_masters(twin);  // Пётр is switched off; a second Иван is a new row
    EXPECT_EQ(s.masters(true).size(), 3u);
    EXPECT_EQ(s.master_names(), (std::vector<QString>{U("Иван"), U("Иван")}));
    EXPECT_EQ(s.master_by_name().at(U("Иван")).id, 3);  // of one name the highest id
    EXPECT_FALSE(s.master_by_name().at(U("Пётр")).active);

    std::vector<app::Master> none;
    s.replace_masters(none);
    EXPECT_TRUE(s.master_names().empty());
    EXPECT_EQ(journal_rows(s), (std::vector<std::string>{
                                   "masters|Пётр (40 % от работ), Иван (1500 ₽ за н/ч)",
                                   "masters|Иван (1500 ₽ за н/ч), Иван (900 ₽ за н/ч)",
                                   "masters|все выключены",
                               }));
}

TEST_F(CrmLinkTest, FailedMastersSaveKeepsTheListForARetry) {
    s.db.exec_script(
        "CREATE TRIGGER boom BEFORE INSERT ON masters WHEN NEW.name='Сбой' BEGIN SELECT RAISE(ABORT, 'boom'); END");
    std::vector<app::Master> list{master("Пётр"), master("Сбой")};
    EXPECT_THROW(s.replace_masters(list), app::DbError);
    EXPECT_FALSE(list[0].id);
    EXPECT_FALSE(list[1].id);
    EXPECT_EQ(count("masters"), 0);
    EXPECT_EQ(count("audit"), 0);

    s.db.exec_script("DROP TRIGGER boom");
    s.replace_masters(list);
    EXPECT_TRUE(list[0].id && list[1].id);
    EXPECT_EQ(s.master_names(), (std::vector<QString>{U("Пётр"), U("Сбой")}));
}

}  // namespace
