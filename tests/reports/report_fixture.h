#pragma once
// One small workshop for every report: five orders of March and April 2024,
// mechanics, accounts and stock write-offs, with the figures worked out by hand
// in the tests that use it.
//
// #1 closed 10.03.2024, snapshot of the current form: Петров and Сидоров work,
//    Анна runs the order and sold a stock filter; paid 2800.00 in cash.
// #2 closed 10.03.2024 before snapshots were kept: Петров and a line without a
//    mechanic, shop wipers; 1000.00 prepaid by card on 05.03, owes 1300.00.
// #3 closed 31.03.2024, snapshot of the older form: Иванов, who has since been
//    renamed Иванов-Старший in the directory; paid 900.00 by transfer.
// #4 closed 01.04.2024 with pay accrual off: Петров; paid 800.00 in cash.
// #5 closed in March, then reopened: in work, 500.00 prepaid in cash on 15.03.
#include "app/core/json.h"
#include "app/store/order_payments.h"
#include "tests/store_support.h"

#include <map>

namespace fixture {

using app::Json;

inline app::WorkLine work(const char* name, const char* master, const char* hours, const char* qty,
                          const char* price) {
    app::WorkLine w;
    w.name = QString::fromUtf8(name);
    w.master = QString::fromUtf8(master);
    w.hours = app::D(hours);
    w.qty = app::D(qty);
    w.price = app::D(price);
    return w;
}

inline app::PartLine part(const char* name, const char* qty, const char* price, std::optional<long long> item,
                          const char* source, const char* author) {
    app::PartLine p;
    p.name = QString::fromUtf8(name);
    p.qty = app::D(qty);
    p.price = app::D(price);
    p.item_id = item;
    p.source = QString::fromUtf8(source);
    p.author = QString::fromUtf8(author);
    return p;
}

// Stores an order as it stands (closed or not) and gives its id; the status,
// the closing date and the snapshot are written as given.
inline long long put(app::Storage& s, app::Order o, const QString& status, const QString& closed,
                     const Json& snapshot) {
    o.status = QStringLiteral("open");
    o.closed = QStringLiteral("");
    const long long id = s.save_order(o);
    o.status = status;
    o.closed = closed;
    o.payroll = snapshot;
    s.db.execute("UPDATE orders SET data = ?, status = ?, closed = ? WHERE id = ?",
                 {app::dumps(o.to_dict()), status, closed, id});
    app::put_order_payments(s.db, id, o);  // written past the store, so its payment rows too
    return id;
}

struct Shop {
    std::map<int, long long> id;  // order number → database id
    long long anna = 0, petrov = 0, sidorov = 0, owner = 0;
};

inline long long add_user(app::Storage& s, const char* name, const char* role, const char* employee_name,
                          bool active = true) {
    s.db.execute("INSERT INTO users(name, role, active, employee_name) VALUES (?, ?, ?, ?)",
                 {U(name), U(role), active, U(employee_name)});
    return s.db.last_insert_rowid();
}

inline Shop build(app::Storage& s) {
    Shop shop;
    s.db.execute("INSERT INTO masters(name, pay_mode, pay_value, active) VALUES (?, 'percent', '40', 1)",
                 {U("Петров")});
    s.db.execute("INSERT INTO masters(name, pay_mode, pay_value, active) VALUES (?, 'hour', '500', 0)",
                 {U("Сидоров")});
    s.db.execute("INSERT INTO masters(name, pay_mode, pay_value, active) VALUES (?, 'percent', '30', 1)",
                 {U("Иванов-Старший")});
    shop.owner = add_user(s, "Хозяин", "owner", "");
    shop.anna = add_user(s, "anna", "staff", "Анна");
    shop.petrov = add_user(s, "Петров", "staff", "");
    shop.sidorov = add_user(s, "sid", "staff", "Сидоров", false);

    {
        app::Order o;
        o.number = 1;
        o.date = U("09.03.2024");
        o.client = U("Клиент Один");
        o.car = U("Лада");
        o.plate_vin = U("А001АА");
        o.administrator = U("Анна");
        o.works = {work("Замена масла", "Петров", "1", "1", "1000"), work("Диагностика", "Сидоров", "0.5", "2", "500")};
        o.parts = {part("Фильтр", "1", "800", 1, "", "Анна")};
        o.payments = {pay("10.03.2024", "2800", "cash")};
        const Json snap = app::loads(U(R"({"version": 2, "enabled": true, "administrator": "Анна",
 "works": [{"master": "Петров", "work": "Замена масла", "hours": "1", "base": "1000.00", "pay": "400.00", "rate_text": "40 % от работ"},
           {"master": "Сидоров", "work": "Диагностика", "hours": "1.0", "base": "1000.00", "pay": "500.00", "rate_text": "500 ₽ за н/ч"}],
 "parts": [{"basis": "300.00", "rule": "margin", "name": "Фильтр", "source": "stock", "sale": "800.00", "cost": "500.00",
            "known": true, "margin": "300.00", "author": "Анна", "pay": "12.00"}],
 "master_pay": "900.00", "admin_work_pay": "220.00", "admin_parts_pay": "12.00", "parts_cost": "500.00",
 "parts_no_cost": "0", "parts_margin": "300.00", "admin_work_percent": "20", "admin_parts_percent": "4"})"));
        shop.id[1] = put(s, o, U("closed"), U("10.03.2024"), snap);
    }
    {
        app::Order o;
        o.number = 2;
        o.date = U("05.03.2024");
        o.client = U("Клиент Два");
        o.phone = U("+7 900 000-00-02");
        o.car = U("Нива");
        o.plate_vin = U("В002ВВ");
        o.works = {work("Развал", " Петров ", "2", "1", "1500"), work("Мойка", "", "0", "1", "300")};
        o.parts = {part("Щётки", "2", "250", std::nullopt, "shop", "Анна")};
        o.payments = {pay("05.03.2024", "1000", "card")};
        shop.id[2] = put(s, o, U("closed"), U("10.03.2024"), Json::object());
    }
    {
        app::Order o;
        o.number = 3;
        o.date = U("30.03.2024");
        o.client = U("Клиент Три");
        o.plate_vin = U("С003СС");
        o.administrator = U("Анна");
        o.discount = app::D("100");
        o.works = {work("Ремонт", "Иванов", "1", "1", "1000")};
        o.payments = {pay("31.03.2024", "900", "transfer")};
        const Json snap = app::loads(U(R"({"enabled": true, "administrator": "Анна",
 "works": [{"master": "Иванов", "work": "Ремонт", "hours": "1", "base": "900.00", "pay": "300.00", "rate_text": "30 % от работ"}],
 "parts": [{"name": "старая запись", "source": "stock", "author": "Анна", "pay": "99.00", "margin": "1"}],
 "master_pay": "300.00", "admin_work_pay": "120.00", "admin_parts_pay": "0", "parts_cost": "0",
 "parts_no_cost": "0", "parts_margin": "0", "admin_work_percent": "20", "admin_parts_percent": "4"})"));
        shop.id[3] = put(s, o, U("closed"), U("31.03.2024"), snap);
    }
    {
        app::Order o;
        o.number = 4;
        o.date = U("01.04.2024");
        o.client = U("Клиент Четыре");
        o.works = {work("Шиномонтаж", "Петров", "1", "1", "800")};
        o.payments = {pay("01.04.2024", "800", "cash")};
        const Json snap = app::loads(U(R"({"version": 2, "enabled": false, "administrator": "",
 "works": [{"master": "Петров", "work": "Шиномонтаж", "hours": "1", "base": "800.00", "pay": "320.00", "rate_text": "40 % от работ"}],
 "parts": [], "master_pay": "320.00", "admin_work_pay": "0", "admin_parts_pay": "0", "parts_cost": "0",
 "parts_no_cost": "0", "parts_margin": "0", "admin_work_percent": "20", "admin_parts_percent": "4"})"));
        shop.id[4] = put(s, o, U("closed"), U("01.04.2024"), snap);
    }
    {
        app::Order o;
        o.number = 5;
        o.date = U("12.03.2024");
        o.client = U("Клиент Пять");
        o.works = {work("Покраска", "Петров", "3", "1", "9000")};
        o.payments = {pay("15.03.2024", "500", "cash")};
        shop.id[5] = put(s, o, U("open"), U(""), Json::object());
    }
    // The filter of order 1 was written off from stock: 1.5 units at 333.33.
    s.db.execute("INSERT INTO movements(item_id, order_id, date, type, qty_milli, price, cost, doc) "
                 "VALUES (1, ?, '2024-03-10 10:00', 'out', -1500, '800', '333.33', '')",
                 {shop.id[1]});
    s.db.execute("INSERT INTO movements(item_id, order_id, date, type, qty_milli, price, cost, doc) "
                 "VALUES (1, ?, '2024-03-01 10:00', 'in', 5000, '300', '300', '')",
                 {shop.id[1]});
    return shop;
}

}  // namespace fixture
