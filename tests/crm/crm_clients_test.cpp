// The client list, card and history, the client import and the service
// reminders on a real store.
#include "app/crm/crm.h"

#include "app/core/errors.h"
#include "tests/store_support.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using app::D;
using app::Json;
using app::Order;

// Every order built here is dated 10.01.2025. The reminder test relies on that date for an order
// that has no closing date.
Order order(const char* client, const char* phone, const char* plate, const char* car = "") {
    Order o;
    o.date = "10.01.2025";
    o.client = U(client);
    o.phone = U(phone);
    o.plate_vin = U(plate);
    o.car = U(car);
    return o;
}

class CrmClientsTest : public PinnedStoreTest {
protected:
    // Takes the order by value, so the caller's object stays as it was built and the new id is
    // available only through the return value.
    long long save(Order o) { return s.save_order(o); }
    // Ids of the list for a query.
    std::vector<long long> found(const char* query) {
        // The ids keep the order of the list, so comparing them checks the sorting as well as the
        // matches.
        std::vector<long long> ids;
        for (const auto& r : s.clients(U(query))) ids.push_back(r.id);
        return ids;
    }
    // Closes an order by direct SQL, without going through save_order. The status and closing date
    // live both in columns and in the stored JSON, so both are written; changing one alone would
    // leave the two disagreeing. The total column is not touched. An empty closing date is allowed
    // and is stored as given.
    void close(long long id, const char* closed) {
        s.db.execute("UPDATE orders SET status='closed', closed=? WHERE id=?", {closed, id});
        Order o = s.load_order(id);
        o.status = "closed";
        o.closed = closed;
        s.db.execute("UPDATE orders SET data=? WHERE id=?", {app::dumps(o.to_dict()), id});
    }
};

TEST_F(CrmClientsTest, ListSearchRules) {
    save(order("Иван Орлов", "+7 (900) 123-45-67", "А123ВС 77", "Лада Веста"));  // client 1
    save(order("Семён Петров", "8 901 000 00 00", "", ""));                      // client 2
    save(order("Сидоров", "", "K777KK", "Нива 12"));                             // client 3
    // Has no order, so it comes last in the unfiltered list, after the clients sorted by their
    // latest order.
    s.db.execute("INSERT INTO clients(name) VALUES ('Без заказов')");           // client 4
    struct Case {
        const char* query;
        std::vector<long long> ids;
    };
    // A query is trimmed and its case ignored, but ё and е stay different: "семен" finds nobody.
    // Latin "a123bc" finds the Cyrillic plate. "900 12" gives the digits 90012, which are part of
    // 9001234567; "8 900 123" gives 8900123, which is not, since the phone key has no leading 8.
    const std::vector<Case> cases{
        {"", {3, 2, 1, 4}},
        {"   ", {3, 2, 1, 4}},
        {"  ИВАН ", {1}},
        {"семен", {}},
        {"семён", {2}},
        {"веста", {1}},
        {"a123bc", {1}},
        {"12", {3, 1}},       // too few digits for a phone; a model and a plate hold it
        {"900 12", {1}},
        {"8 900 123", {}},
        {"заказов", {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(found(c.query), c.ids);
    }
}

TEST_F(CrmClientsTest, CardCarsHistoryAndSpent) {
    Order a = order("Иванов", "+7 900 000-00-11", "A111AA", "Лада");
    a.works.resize(3);
    a.works[0].name = U("Замена масла");
    a.works[0].price = D("1500");
    // A work with a blank name and no price: it must not appear in the history text or leave an
    // empty place between separators.
    a.works[1].name = U("  ");
    a.works[2].name = U("Диагностика");
    a.works[2].price = D("500");
    const long long first = save(a);
    const long long second = save(order("Иванов", "+7 900 000-00-11", ""));
    const long long third = save(order("Иванов", "+7 900 000-00-11", "B222BB"));
    s.db.execute("INSERT INTO cars(client_id, plate, model) VALUES (1, '', 'Прицеп')");
    close(first, "11.01.2025");
    close(second, "12.01.2025");
    // Changes only the column, not the stored JSON, so the sum below shows which of the two is
    // read: 2000 + 250.50 = 2250.50. The third order is still open and adds nothing.
    s.db.execute("UPDATE orders SET total='250.50' WHERE id=?", {second});

    const auto list = s.clients();
    ASSERT_EQ(list.size(), 1u);
    // Each car has its place in both lists even when its plate or model is blank, so the two can
    // be read side by side: the second car has a plate and no model, the third a model and no
    // plate.
    EXPECT_EQ(list[0].plates, U("A111AA, B222BB, "));
    EXPECT_EQ(list[0].models, U("Лада, , Прицеп"));
    EXPECT_EQ(list[0].visits, 3);
    EXPECT_EQ(list[0].last_id, third);
    EXPECT_EQ(list[0].spent, D("2250.50"));  // closed orders only, by their stored totals

    s.db.execute("INSERT INTO clients(name) VALUES ('Пустой')");
    const auto empty = s.clients(U("пустой"));
    ASSERT_EQ(empty.size(), 1u);
    // With no cars at all the lists are absent rather than empty, which keeps this case apart from
    // a car whose plate is blank. The last order id is absent in the same way, while the sum is a
    // plain zero.
    EXPECT_FALSE(empty[0].plates);
    EXPECT_FALSE(empty[0].models);
    EXPECT_EQ(empty[0].visits, 0);
    EXPECT_FALSE(empty[0].last_id);
    EXPECT_EQ(empty[0].spent, D("0"));

    const auto cars = s.client_cars(1);
    ASSERT_EQ(cars.size(), 3u);
    // Cars come newest first here, the reverse of the joined lists above.
    EXPECT_EQ(cars[0].model, U("Прицеп"));
    EXPECT_EQ(cars[2].plate, "A111AA");

    const auto history = s.client_history(1);
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].id, third);
    EXPECT_EQ(history[2].works, U("Замена масла; Диагностика"));
    EXPECT_EQ(history[2].total, D("2000"));
    EXPECT_EQ(history[2].status, "closed");
    EXPECT_EQ(history[2].plate, "A111AA");

    EXPECT_EQ(s.order_client(first)->name, U("Иванов"));
    EXPECT_FALSE(s.order_client(std::nullopt));
    EXPECT_FALSE(s.order_client(999));
    // The order itself stays and only its link goes, so the lookup has to cope with an existing
    // order that has no client, besides a missing id and an unknown one.
    s.db.execute("UPDATE orders SET client_id=NULL WHERE id=?", {first});
    EXPECT_FALSE(s.order_client(first));
}

TEST_F(CrmClientsTest, UpdateClientAndGoneClient) {
    save(order("Иванов", "+7 900 000-00-11", ""));
    s.db.execute("UPDATE clients SET requisites='ИНН 1' WHERE id=1");
    // Clears the rows written so far, so that the journal comparison at the end sees the updates
    // alone.
    s.db.execute("DELETE FROM audit");
    // Texts are trimmed, and a blank name is accepted and stored as empty. Requisites are left out
    // of this call and therefore keep their value.
    s.update_client(1, U("  "), U(" +7 900 000-00-22 "), U(" заметка "));
    auto c = s.client(1);
    EXPECT_EQ(c->name, "");
    EXPECT_EQ(c->phone, "+7 900 000-00-22");
    EXPECT_EQ(c->phone_norm, "9000000022");
    EXPECT_EQ(c->note, U("заметка"));
    EXPECT_EQ(c->requisites, U("ИНН 1"));
    // An empty text passed explicitly clears the requisites, unlike leaving the argument out.
    s.update_client(1, U("Петров"), "", "", QStringLiteral(""));
    EXPECT_EQ(s.client(1)->requisites, "");
    // Finding the client by the new name in another case shows that the update also renewed the
    // key used for matching names.
    EXPECT_EQ(s._client_by_name(U("ПЕТРОВ"), "")->integer("id"), 1);

    try {
        s.update_client(42, U("Кто-то"), "", "");
        FAIL() << "a gone client was saved";
    } catch (const app::ConflictError& e) {
        EXPECT_EQ(e.message(), U("Этого клиента уже нет: его объединили или удалили на другом компьютере."));
    }
    // With an empty name the journal falls back to the phone. The refused update of client 42
    // leaves no row.
    EXPECT_EQ(journal_rows(s), (std::vector<std::string>{"client|«+7 900 000-00-22»", "client|«Петров»"}));
}

TEST_F(CrmClientsTest, ImportCountsAndFills) {
    save(order("Иванов", "+7 900 000-00-11", ""));             // client 1
    save(order("Борисов", "+7 900 000-00-99", "X001XX", ""));   // client 2 with car 1
    s.db.execute("INSERT INTO cars(client_id, model) VALUES (1, 'Лада Веста')");
    s.db.execute("DELETE FROM audit");
    // The first two rows have nothing to identify a client by and are skipped. Rows 3, 5 and 6
    // make new clients; "1234" does so twice because a short phone matches nobody. Rows 4, 7, 8, 9
    // and 10 meet known clients.
    const std::vector<Json> rows{
        {{"note", "только заметка"}},
        {{"car", "Только машина"}},
        {{"phone", "+7 900 000-00-33"}},
        {{"phone", "8 900 000 00 33"}, {"mileage", 0}},
        {{"phone", "1234"}},
        {{"phone", "1234"}},
        {{"name", "Иван Иванов"}, {"phone", "89000000011"}, {"plate", "x001xx"}, {"car", "Нива"}, {"mileage", 100}},
        {{"plate", "x001xx"}, {"name", "Новиков"}, {"note", "с картой"}},
        {{"name", "Иванов"}, {"car", "Лада Веста"}},
        {{"name", "Иванов"}, {"car", "лада веста"}, {"extra", "ignored"}},
    };
    const app::ImportCounts counts = s.import_clients(rows);
    // The counts are new clients, new cars, known clients and skipped rows. Each of the ten rows
    // falls under one of the three row counts: 3 + 5 + 2 = 10. The one new car is "лада веста",
    // since models are compared with their case.
    EXPECT_EQ(counts, (app::ImportCounts{3, 1, 5, 2}));
    EXPECT_EQ(s.client(1)->name, U("Иванов"));  // known by phone keeps its name
    std::vector<std::string> cars;
    for (const auto& r : s.db.query("SELECT client_id, plate, model, mileage FROM cars ORDER BY id"))
        cars.push_back((r.text("client_id") + "|" + r.text("plate") + "|" + r.text("model") + "|" + r.text("mileage"))
                           .toStdString());
    // Car X001XX gets the model and mileage from row 7 but stays with client 2, although that
    // row's phone belongs to client 1.
    EXPECT_EQ(cars, (std::vector<std::string>{"2|X001XX|Нива|100", "1||Лада Веста|", "1||лада веста|"}));
    EXPECT_EQ(s.client(2)->note, U("с картой"));  // matched through the car's owner
    EXPECT_EQ(journal_rows(s), (std::vector<std::string>{"clients_import|новых клиентов 3, машин 1, уже были 5"}));

    // An import without rows still writes a journal row with zero counts, which is the last row
    // checked below.
    EXPECT_EQ(s.import_clients({}), (app::ImportCounts{}));
    // The bad row stands after a good one, so the check that follows shows that an import is kept
    // whole or not at all.
    EXPECT_THROW(s.import_clients({Json{{"phone", "+7 900 000-00-77"}}, Json::array()}), app::TypeError);
    EXPECT_FALSE(s._client_by_phone(U("+7 900 000-00-77")));  // the failed import left nothing
    EXPECT_EQ(journal_rows(s).back(), "clients_import|новых клиентов 0, машин 0, уже были 0");
}

TEST(CrmReminderHelpers, DatesPhonesNames) {
    // A day that the target month lacks is cut to that month's last day: 31 January plus one month
    // is 29 February in a leap year.
    EXPECT_EQ(app::add_months(QDate(2024, 1, 31), 1), QDate(2024, 2, 29));
    EXPECT_EQ(app::add_months(QDate(2023, 8, 31), 6), QDate(2024, 2, 29));
    EXPECT_EQ(app::add_months(QDate(2024, 11, 15), 3), QDate(2025, 2, 15));
    EXPECT_EQ(app::add_months(QDate(2025, 1, 15), -1), QDate(2024, 12, 15));
    EXPECT_EQ(app::add_months(QDate(2024, 2, 29), 12), QDate(2025, 2, 28));
    // 27 months back are two years and three months, so March 2025 leads to December 2022.
    EXPECT_EQ(app::add_months(QDate(2025, 3, 10), -27), QDate(2022, 12, 10));

    EXPECT_EQ(app::_parse_ru(U(" 01.02.2025 ")), QDate(2025, 2, 1));
    EXPECT_EQ(app::_parse_ru(U("1.2.2025")), QDate(2025, 2, 1));
    // The whole text must be one real date with a four-digit year. Text after the date, a fifth
    // year digit and days such as 31 April are refused rather than cut or shifted.
    for (const char* bad : {"", "01.02.25", "01.02.2025 г", "31.04.2025", "29.02.2025", "1.2.20255"})
        EXPECT_FALSE(app::_parse_ru(U(bad))) << bad;

    EXPECT_EQ(app::wa_phone(U("+7 (900) 000-00-11")), "79000000011");
    EXPECT_EQ(app::wa_phone(U("8 900 000-00-11")), "79000000011");
    EXPECT_EQ(app::wa_phone(U("000-00-11")), "");

    EXPECT_EQ(app::first_name(U("   ")), "");
    EXPECT_EQ(app::first_name(U("Иванов")), U("Иванов"));
    EXPECT_EQ(app::first_name(U("Иванов Иван")), U("Иван"));
    // With several words the first is dropped and at most the next two are kept; a single word is
    // returned as it is.
    EXPECT_EQ(app::first_name(U("Иванов Иван Петрович оглы")), U("Иван Петрович"));
}

TEST(CrmReminderHelpers, MessageTemplate) {
    app::ReminderRow row;
    row.client = U("Иванов Иван");
    row.car = U("Лада");
    row.last = QDate(2025, 8, 31);
    const QString tmpl = U("Здравствуйте, {имя}! Это автосервис {сервис}. {авто} был у нас {дата}: подходит время "
                           "планового обслуживания. Записать вас на удобное время? Тел. {телефон}");
    // A phone still made of underscores counts as not filled in, so the message gets an empty text
    // in its place and the space left at the end is trimmed.
    const Json defaults{{"org_name", ""}, {"phone1", "+7 ___ ___-__-__"}};
    EXPECT_EQ(app::remind_message(tmpl, row, defaults),
              U("Здравствуйте, Иван! Это автосервис . Лада был у нас 31.08.2025: подходит время планового "
                "обслуживания. Записать вас на удобное время? Тел."));
    app::ReminderRow empty;
    const Json filled{{"org_name", " Мотор "}, {"phone1", " 8 800 "}};
    // An empty row falls back to general wording for the name and the car. The tab, the newline
    // and the gap around the missing date each shrink to one space, and an unknown placeholder is
    // left as written.
    EXPECT_EQ(app::remind_message(U("{имя}\t{авто} {дата}\n{сервис} {телефон} {другое}"), empty, filled),
              U("уважаемый клиент Ваш автомобиль Мотор 8 800 {другое}"));
    EXPECT_EQ(app::remind_message(QString(), row, filled), "");
}

class CrmRemindersTest : public CrmClientsTest {
protected:
    // Saving comes first because close works on a stored order by its id. The single work gives
    // the reminder a note when no next visit is written.
    long long closed_order(const char* client, const char* phone, const char* plate, const char* closed,
                           const char* next_visit = "") {
        Order o = order(client, phone, plate);
        o.next_visit = U(next_visit);
        o.works.resize(1);
        o.works[0].name = U("ТО");
        const long long id = save(o);
        close(id, closed);
        return id;
    }
    std::vector<std::string> listed(const QDate& today, int months, int horizon = 14) {
        std::vector<std::string> out;
        for (const auto& r : s.reminders(today, months, horizon))
            out.push_back(std::to_string(r.order_id) + "|" + r.due.toString(Qt::ISODate).toStdString());
        return out;
    }
};

TEST_F(CrmRemindersTest, GroupsDueDatesAndFilters) {
    const long long a = closed_order("Иванов", "8 (900) 000-00-11", "A111AA", "31.08.2025");  // due 28.02.2026
    const long long b = closed_order("Петров", "+7 900 000-00-22", "B222BB", "01.03.2025",
                                     "приезжайте 15.09.2025 г. на ТО");                         // due 15.09.2025
    closed_order("Сидоров", "900 00 00", "C333CC", "01.01.2025");                            // nine digits
    // 31.02.2026 is not a real date and there is no closing date, so the order date counts:
    // 10.01.2025 plus 6 months is 10.07.2025.
    const long long d = closed_order("Орлов", "+7 900 000-00-44", "", "", "31.02.2026");       // client group
    // The letter stands right against the year, so no date is read from this text and the closing
    // date counts instead: 01.01.2025 plus 6 months is 01.07.2025.
    const long long e = closed_order("Зуев", "+7 900 000-00-55", "E555EE", "01.01.2025", "15.09.2025г");
    closed_order("Лебедев", "+7 900 000-00-77", "F777FF", "01.01.2025");
    save(order("Лебедев", "+7 900 000-00-77", "f777ff"));  // an order in work hides the car
    const long long k = closed_order("Ким", "+7 900 000-00-66", "K666KK", "01.01.2025");
    // Only a planned appointment from today on hides a car. K666KK has one on the day itself. The
    // two for A111AA do not count: one lies a day in the past and the other has already arrived.
    s.db.execute("INSERT INTO appointments(day, start, minutes, plate, status) VALUES ('2026-02-14', 600, 60, "
                 "'k666kk', 'planned'), ('2026-02-13', 600, 60, 'a111aa', 'planned'), ('2026-02-20', 600, 60, "
                 "'a111aa', 'arrived')");
    auto at = [](long long id, const char* due) { return std::to_string(id) + "|" + due; };
    // A stored form without some field is read the full way, with the same result.
    s.db.execute("UPDATE orders SET data=json_remove(data, '$.next_visit') WHERE id=?", {a});

    const QDate today(2026, 2, 14);
    // 14 days ahead reach 28.02.2026 exactly.
    EXPECT_EQ(listed(today, 6), (std::vector<std::string>{at(e, "2025-07-01"), at(d, "2025-07-10"),
                                                          at(b, "2025-09-15"), at(a, "2026-02-28")}));
    EXPECT_EQ(listed(today, 6, 13),
              (std::vector<std::string>{at(e, "2025-07-01"), at(d, "2025-07-10"), at(b, "2025-09-15")}));
    // With 0 months no date is worked out from the closing day, which leaves only orders with a
    // readable written date.
    EXPECT_EQ(listed(today, 0), (std::vector<std::string>{at(b, "2025-09-15")}));
    // An unreadable stored form of a listed order reaches the caller.
    const std::string stored = s.db.scalar("SELECT data FROM orders WHERE id=?", {d}).get<std::string>();
    // This order is in the list, so its stored form has to be read. The saved text is put back
    // afterwards because later calls list the same order.
    s.db.execute("UPDATE orders SET data='{' WHERE id=?", {d});
    EXPECT_THROW(s.reminders(today, 6), app::DataError);
    s.db.execute("UPDATE orders SET data=? WHERE id=?", {stored, d});

    // Rows are sorted by due date, so the indexes below stand for e, d, b and a in that order.
    const auto rows = s.reminders(today, 6);
    EXPECT_EQ(rows[1].last, QDate(2025, 1, 10));  // no closing date: the order date
    EXPECT_EQ(rows[1].note, "31.02.2026");
    EXPECT_EQ(rows[3].phone, "8 (900) 000-00-11");
    EXPECT_EQ(rows[3].note, U("ТО"));
    EXPECT_EQ(rows[3].last, QDate(2025, 8, 31));

    s.db.execute("DELETE FROM audit");
    s.mark_reminded(b, QDate(2026, 2, 13));
    s.mark_reminded(b, today);
    // A second mark replaces the date of the first, yet both are journalled.
    EXPECT_EQ(s.db.scalar("SELECT date FROM remind_done WHERE order_id=?", {b}).get<std::string>(), "2026-02-14");
    EXPECT_EQ(journal_rows(s), (std::vector<std::string>{"remind|Петров", "remind|Петров"}));
    EXPECT_EQ(listed(today, 0), std::vector<std::string>{});
    // A newer closed order of the car brings it back with the new order.
    const long long newer = closed_order("Петров", "+7 900 000-00-22", "B222BB", "10.02.2026");
    EXPECT_EQ(listed(today, 0), std::vector<std::string>{});  // 0 months: written dates only
    // The mark belongs to the old order, so the new one is listed: 10.02.2026 plus 6 months is
    // 10.08.2026, within 14 days of 1 August. K666KK returns too, as its appointment is now past.
    EXPECT_EQ(listed(QDate(2026, 8, 1), 6),
              (std::vector<std::string>{at(e, "2025-07-01"), at(k, "2025-07-01"), at(d, "2025-07-10"),
                                        at(a, "2026-02-28"), at(newer, "2026-08-10")}));
}

TEST_F(CrmRemindersTest, ReadOnlyTheLinksAndTheLastOrders) {
    // The grouping reads every order's links and status from an index; the
    // stored forms are read by id, only for the last order of each group.
    for (int i = 0; i < 3; ++i) closed_order("Иванов", "+7 900 000-00-11", "A111AA", "31.08.2025");
    closed_order("Петров", "+7 900 000-00-22", "", "01.09.2025");
    std::vector<std::string> statements;
    // SQLite takes a plain function pointer, so the lambda captures nothing and gets the vector
    // through ctx. The text is copied at once rather than keeping a pointer owned by SQLite.
    auto trace = [](unsigned, void* ctx, void*, void* sql) {
        static_cast<std::vector<std::string>*>(ctx)->emplace_back(static_cast<const char*>(sql));
        return 0;
    };
    sqlite3_trace_v2(s.db.handle(), SQLITE_TRACE_STMT, trace, &statements);
    EXPECT_EQ(s.reminders(QDate(2026, 2, 20), 6).size(), 2u);
    // Tracing must stop before the loop below: its own queries would otherwise add to the vector
    // while it is being walked through.
    sqlite3_trace_v2(s.db.handle(), 0, nullptr, nullptr);

    // Four orders form two groups here, so one read per group would give three statements instead
    // of two.
    int reading = 0;
    for (const std::string& sql : statements) {
        if (sql.find("FROM orders") == std::string::npos) continue;
        ++reading;
        SCOPED_TRACE(sql);
        // The traced text still holds its question marks. EXPLAIN QUERY PLAN does not run the
        // statement, so a null for each mark is enough.
        const auto params = std::vector<app::SqlParam>(size_t(std::count(sql.begin(), sql.end(), '?')), nullptr);
        for (const auto& step : s.db.query("EXPLAIN QUERY PLAN " + sql, params)) {
            const std::string detail = step.text("detail").toStdString();
            SCOPED_TRACE(detail);
            // Tests for a prefix. Steps that search by key pass; a full scan is accepted only when
            // the index alone can answer it, without reading the table rows and their stored
            // forms.
            if (detail.rfind("SCAN orders", 0) == 0) {
                EXPECT_EQ(detail, "SCAN orders USING COVERING INDEX orders_links");
            }
        }
    }
    EXPECT_EQ(reading, 2);  // the grouping and one read of the last orders
}

}  // namespace
