/*
 * Builds one filled-in work order and matching print settings whose texts, sums and row positions
 * the form tests expect literally, so a change here means changing those expectations too.
 */
#pragma once
// The demo work order and print settings, shared by the XLSX tests and the benchmark.
#include "app/core/json.h"
#include "app/model/legal_text.h"
#include "app/model/models.h"

namespace xlsx_test {

inline app::Order demo_order() {
    app::Order o;
    o.number = 3;
    o.date = QStringLiteral("01.12.2026");
    o.client = QStringLiteral("Пётр Соколов");
    o.phone = QStringLiteral("+7 900 000-00-00");
    o.car = QStringLiteral("Лада Веста · 2019");
    o.plate_vin = QStringLiteral("Е789КХ 77");
    o.mileage = QStringLiteral("84 500");
    o.reason = QStringLiteral("Плановое техническое обслуживание");
    // 5 percent of 5650 is 282.5, a fraction chosen by no other amount here, so the form shows
    // both money formats.
    o.discount = app::D(5LL);
    o.discount_percent = true;
    app::WorkLine w1;
    w1.name = QStringLiteral("Замена моторного масла и фильтра");
    w1.price = app::D(1200LL);
    w1.price_manual = true;
    app::WorkLine w2;
    w2.name = QStringLiteral("Замена воздушного фильтра");
    w2.price = app::D(400LL);
    w2.price_manual = true;
    o.works = {w1, w2};
    app::PartLine p1;
    p1.name = QStringLiteral("Моторное масло 5W-30, л");
    p1.qty = app::D(4LL);
    p1.price = app::D(850LL);
    // The quantity is left at its default and counts as one: 650 joins the 3400 of the first part
    // to make 4050.
    app::PartLine p2;
    p2.name = QStringLiteral("Масляный фильтр");
    p2.price = app::D(650LL);
    o.parts = {p1, p2};
    o.recommendations = QStringLiteral("Следующая замена масла через 10 000 км.");
    o.warranty = QStringLiteral("30 дней на работы");
    return o;
}

inline app::Json demo_settings() {
    app::Json s = app::Json::object();
    s["org_name"] = "АВТОМАСТЕРСКАЯ";
    s["slogan"] = "АВТОМАСТЕРСКАЯ\nРемонт и обслуживание автомобилей";
    s["phone1"] = "+7 (900) 000-00-00";
    s["phone2"] = "";
    s["address"] = "Пример: ул. Гаражная, 12";
    s["logo_path"] = "";
    // Pads order number 3 to 000003 in the title and the first label row.
    s["number_width"] = 6;
    s["agreement"] = std::string(app::EXTENDED_AGREEMENT);
    return s;
}

}  // namespace xlsx_test
