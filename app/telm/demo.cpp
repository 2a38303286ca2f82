/*
 * Fills an empty store with a sample workshop through the ordinary Storage calls. seed_demo()
 * saves the contacts first, then for each client takes a number, builds an order with work() and
 * part(), and saves it before the next. Client, car and plate come from kDemoClients; the jobs,
 * parts, prices and discount are the same in all three orders.
 */
#include "app/telm/demo.h"

#include "app/model/models.h"
#include "app/store/storage.h"

#include <array>

namespace app::telm {
namespace {

struct DemoClient {
    const char* client;
    const char* car;
    const char* plate;
};

// Fictional people and cars; only these three fields differ between the orders.
constexpr std::array<DemoClient, 3> kDemoClients{{
    {"Иван Петров", "Лада Веста · 2018", "А123ВС 77"},
    {"Сергей Смирнов", "Киа Рио · 2021", "М456ОР 77"},
    {"Алексей Кузнецов", "Шкода Октавия · 2019", "Е789КХ 77"},
}};

WorkLine work(const char* name, int price) {
    WorkLine w;
    w.name = QString::fromUtf8(name);
    w.hours = D(0);
    w.qty = D(1);
    w.price = D(price);
    // The hours are zero, so the price is given directly and marked as manual.
    w.price_manual = true;
    return w;
}

PartLine part(const char* name, int qty, int price) {
    PartLine p;
    p.name = QString::fromUtf8(name);
    p.qty = D(qty);
    p.price = D(price);
    return p;
}

}  // namespace

void seed_demo(Storage& storage) {
    if (!storage.list_orders().empty()) return;

    Json contacts = Json::object();
    contacts["org_name"] = "АВТОМАСТЕРСКАЯ";
    contacts["org_subtitle"] = "Ремонт и обслуживание автомобилей";
    contacts["phone1"] = "+7 900 000-00-00";
    contacts["phone2"] = "";
    contacts["address"] = "Пример: ул. Гаражная, 12";
    // Replaces these five settings and keeps the rest. If it throws, no order has been created
    // yet.
    storage.save_settings(contacts);

    for (const auto& demo : kDemoClients) {
        Order order;
        // Asked anew on each pass, after the previous order was saved, so the store can take that
        // order into account.
        order.number = storage.peek_next_number();
        order.date = QStringLiteral("01.12.2026");
        order.client = QString::fromUtf8(demo.client);
        order.phone = QStringLiteral("+7 900 000-00-00");
        order.car = QString::fromUtf8(demo.car);
        order.plate_vin = QString::fromUtf8(demo.plate);
        order.mileage = QStringLiteral("84 500");
        order.reason = QStringLiteral("Плановое техническое обслуживание");
        order.discount = D(5);
        order.discount_percent = true;
        // Before the 5 percent discount, works come to 1200 + 400 = 1600 and parts to 4 × 850 +
        // 650 = 4050.
        order.works = {work("Замена моторного масла и фильтра", 1200), work("Замена воздушного фильтра", 400)};
        order.parts = {part("Моторное масло 5W-30, л", 4, 850), part("Масляный фильтр", 1, 650)};
        order.recommendations = QStringLiteral("Следующая замена масла через 10 000 км.");
        const Json settings = storage.settings();
        // The warranty becomes empty text if the key is missing or holds something other than
        // text.
        const auto it = settings.find("warranty_default");
        order.warranty = it != settings.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                                 : QString(QStringLiteral(""));
        storage.save_order(order);
    }
}

}  // namespace app::telm
