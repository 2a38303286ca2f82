#pragma once
// What the document tests share: a filled work order, print settings as the
// edition hands them over, and PDF files read back as text.
#include "app/core/json.h"
#include "app/model/legal_text.h"
#include "app/model/models.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

namespace app::test {

// Print settings of a workshop with both phones, an address and the full terms.
inline Json print_settings_sample() {
    Json s = Json::object();
    s["org_name"] = "АВТОМАСТЕРСКАЯ";
    s["slogan"] = "АВТОМАСТЕРСКАЯ\nРемонт и обслуживание автомобилей";
    s["phone1"] = "+7 (900) 000-00-00";
    s["phone2"] = "+7 (900) 111-22-33";
    s["address"] = "Пример: ул. Гаражная, 12";
    s["logo_path"] = "";
    s["number_width"] = 4;
    s["agreement"] = std::string(EXTENDED_AGREEMENT);
    s["estimate_days"] = 5;
    return s;
}

// The demo order: two works, two parts, 5 % discount; total 5 367,50.
inline Order demo_order() {
    Order o;
    o.number = 3;
    o.date = QStringLiteral("01.12.2026");
    o.client = QStringLiteral("Пётр Сидоров");
    o.phone = QStringLiteral("+7 900 000-00-00");
    o.car = QStringLiteral("Лада Веста · 2019");
    o.plate_vin = QStringLiteral("Е789КХ 77");
    o.mileage = QStringLiteral("84 500");
    o.reason = QStringLiteral("Плановое техническое обслуживание");
    o.discount = D(5);
    o.discount_percent = true;
    WorkLine w1;
    w1.name = QStringLiteral("Замена моторного масла и фильтра");
    w1.price = D(1200);
    w1.price_manual = true;
    WorkLine w2;
    w2.name = QStringLiteral("Замена воздушного фильтра");
    w2.price = D(400);
    w2.price_manual = true;
    o.works = {w1, w2};
    PartLine p1;
    p1.name = QStringLiteral("Моторное масло 5W-30, л");
    p1.qty = D(4);
    p1.price = D(850);
    PartLine p2;
    p2.name = QStringLiteral("Масляный фильтр");
    p2.price = D(650);
    o.parts = {p1, p2};
    o.warranty = QStringLiteral("6 месяцев или 10 000 км");
    o.recommendations = QStringLiteral("Следующая замена масла через 10 000 км.");
    o.master = QStringLiteral("Иван Петров");
    return o;
}

// The order with `works` extra work lines, for forms of several pages.
inline Order long_order(int works) {
    Order o = demo_order();
    for (int i = 0; i < works; ++i) {
        WorkLine w;
        w.name = QStringLiteral("Дополнительная работа %1").arg(i + 1);
        w.comment = QStringLiteral("по согласованию");
        w.price = D(100 + i);
        o.works.push_back(w);
    }
    return o;
}

// The text of a PDF file, pages separated by form feeds; empty when unreadable.
inline QString pdf_text(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The pages of a PDF file as text (the trailing empty piece dropped).
inline QStringList pdf_pages(const QString& path) {
    QStringList pages = pdf_text(path).split(u'\f');
    if (!pages.isEmpty() && pages.back().trimmed().isEmpty()) pages.removeLast();
    return pages;
}

}  // namespace app::test
