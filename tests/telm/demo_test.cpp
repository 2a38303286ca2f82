/*
 * Fills a temporary store with seed_demo and reads its orders and settings back. A fresh store
 * must receive three orders and a workshop name, while a store that already holds an order must
 * come out unchanged.
 */
#include "app/telm/demo.h"

#include "tests/store_support.h"

namespace {

TEST(SeedDemoTest, FreshBaseGetsThreeNumberedOrdersOfTheSameTotal) {
    TempStore t;
    app::Storage& s = t.open();
    app::telm::seed_demo(s);

    const auto rows = s.list_orders();
    ASSERT_EQ(rows.size(), 3u);
    const QStringList plates = {"Е789КХ 77", "М456ОР 77", "А123ВС 77"};  // newest first
    for (size_t i = 0; i < rows.size(); ++i) {
        const app::Order o = s.load_order(rows[i].integer("id"));
        // The rows come newest first, so the numbers fall: row 0 holds number 3 and row 2 number
        // 1.
        EXPECT_EQ(o.number, 3 - static_cast<long long>(i));
        EXPECT_EQ(o.date, "01.12.2026");
        EXPECT_EQ(o.plate_vin, plates[static_cast<qsizetype>(i)]);
        EXPECT_EQ(o.total(), app::D("5367.50"));
        EXPECT_EQ(o.warranty, s.settings()["warranty_default"].get<std::string>().c_str());
    }
    EXPECT_EQ(s.settings()["org_name"], "АВТОМАСТЕРСКАЯ");
}

TEST(SeedDemoTest, BaseHoldingAnyOrderIsLeftAlone) {
    TempStore t;
    app::Storage& s = t.open();
    app::Order o;
    o.client = "Клиент";
    o.status = "closed";
    o.closed = "02.12.2026";
    s.save_order(o);
    // Taken after the order is saved, so that a difference can come from the seeding alone.
    const app::Json before = s.settings();
    app::telm::seed_demo(s);
    EXPECT_EQ(s.list_orders().size(), 1u);
    EXPECT_EQ(s.settings(), before);
}

}  // namespace
