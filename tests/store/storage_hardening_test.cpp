// The store against faults of its surroundings: transactions left open,
// damaged rows and out-of-range stored numbers.
#include "app/core/errors.h"
#include "tests/store_support.h"
#include "tests/test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using app::Json;
using app::Order;

// The date is the same for every order here, so they are all numbered within one year and a
// repeated number counts as taken.
Order new_order(long long number, const char* client = "Иванов") {
    Order o;
    o.number = number;
    o.date = QStringLiteral("05.03.2026");
    o.client = U(client);
    return o;
}

using HardeningTest = PinnedStoreTest;

// The raw BEGIN leaves a transaction open with the row 'orphan' in it. The save must not join that
// transaction: the order has to survive while the orphan row is gone.
TEST_F(HardeningTest, SaveAfterATransactionLeftOpenIsKept) {
    s.db.execute("BEGIN");
    s.db.execute("INSERT INTO settings VALUES ('orphan', '1')");
    Order o = new_order(1);
    const long long id = s.save_order(o);
    EXPECT_FALSE(s.db.in_transaction());
    // The checks that follow go through t.store, the newly opened store, so they see what was
    // committed and not what the first connection held.
    t.open();
    EXPECT_EQ(t.store->load_order(id).client, U("Иванов"));
    EXPECT_TRUE(t.store->db.scalar("SELECT value FROM settings WHERE key='orphan'").is_null());
}

// ------------------------------------------------------------------ numbers and damaged rows

TEST_F(HardeningTest, NumberingSettingsAreWholeNumbersInRange) {
    struct Case {
        const char* key;
        Json value;
        bool accepted;
    };
    // A whole number passes as a number or as digits in text, and 12.0 passes because it has no
    // fraction. Null and empty text pass for number_width but not for next_number.
    const Case cases[] = {
        {"next_number", 1, true},          {"next_number", "25", true},      {"next_number", 999999999, true},
        {"next_number", 12.0, true},       {"next_number", 0, false},        {"next_number", -5, false},
        {"next_number", 1e12, false},      {"next_number", 1.5, false},      {"next_number", "abc", false},
        {"next_number", true, false},      {"next_number", nullptr, false},  {"next_number", Json::array(), false},
        {"next_number", 1e300, false},     {"number_width", 4, true},        {"number_width", "6", true},
        {"number_width", 0, true},         {"number_width", nullptr, true},  {"number_width", "", true},
        {"number_width", 12, true},        {"number_width", 13, false},      {"number_width", -1, false},
        {"number_width", 2.5, false},      {"number_width", "x", false},     {"number_width", 1e19, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        const Json before = s.settings()[c.key];
        try {
            s.save_settings({{c.key, c.value}});
            EXPECT_TRUE(c.accepted);
            // The value is kept as it was given: the text "25" comes back as text, which Json does
            // not hold equal to the number 25.
            EXPECT_EQ(s.settings()[c.key], c.value);
        } catch (const app::ValueError& e) {
            EXPECT_FALSE(c.accepted);
            // The refusal names the very range the check accepts.
            const char* range = std::string(c.key) == "next_number" ? "целым числом от 1 до 999999999"
                                                                    : "целым числом от 0 до 12";
            EXPECT_TRUE(e.message().contains(U(range))) << e.what();
            EXPECT_EQ(s.settings()[c.key], before);
        }
    }
}

TEST_F(HardeningTest, NumberingNeverOverflowsWhateverIsStored) {
    const long long last = std::numeric_limits<long long>::max();
    auto set_counter = [&](const std::string& json) {
        s.db.execute("INSERT OR REPLACE INTO settings VALUES ('next_number', ?)", {json});
    };
    // The counter at the last number: the order takes it and the counter stays.
    set_counter(std::to_string(last));
    // No order exists yet, so the peeked number is free and is kept. The counter would then have
    // to move to last + 1, which does not fit, so it stays.
    Order a = new_order(s.peek_next_number());
    s.save_order(a);
    EXPECT_EQ(a.number, last);
    EXPECT_EQ(s.peek_next_number(), last);
    // The next order cannot get a number beyond it and is refused whole.
    Order b = new_order(s.peek_next_number());
    // The peek gives last again, now taken by the first order, and a replacement would have to be
    // last + 1.
    EXPECT_THROW(s.save_order(b), app::ValueError);
    EXPECT_FALSE(b.db_id);
    EXPECT_EQ(s.db.scalar("SELECT COUNT(*) FROM orders").get<int>(), 1);
    // The lowest counter is followed by the year's highest number.
    s.db.execute("UPDATE orders SET number=7");
    set_counter(std::to_string(std::numeric_limits<long long>::min()));
    // Number 7 is taken, so the order gets the larger of the counter and the year's highest plus
    // one, here 7 + 1 = 8.
    Order c = new_order(7);
    s.save_order(c);
    EXPECT_EQ(c.number, 8);
    // A stored REAL beyond the integer range: a counter that reads as no
    // number, a year's highest number that counts as the last one.
    set_counter("1e300");
    EXPECT_EQ(s.peek_next_number(), 9);
    s.db.execute("UPDATE orders SET number=1e30 WHERE id=?", {c.db_id});
    EXPECT_EQ(s.peek_next_number(), last);
    // The first order still holds 7, so a new number is needed, and none follows last.
    Order d = new_order(7);
    EXPECT_THROW(s.save_order(d), app::ValueError);
}

TEST(HardeningRow, StoredRealsBecomeIntegersOnlyInRange) {
    QTemporaryDir dir;
    app::Db db(dir.filePath("t.db"));
    struct Case {
        double stored;
        std::optional<long long> read;
    };
    // The fraction is cut towards zero. The limits are not symmetric: 9223372036854775808.0 is one
    // above the highest long long and reads as nothing, while its negative is exactly the lowest
    // one and is kept.
    const Case cases[] = {
        {2.9, 2},  {-2.9, -2}, {1e300, std::nullopt}, {-1e300, std::nullopt}, {9223372036854775808.0, std::nullopt},
        {-9223372036854775808.0, std::numeric_limits<long long>::min()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        auto row = db.query_one("SELECT ? AS v", {c.stored});
        EXPECT_EQ(row->opt_integer("v"), c.read);
        EXPECT_EQ(row->integer("v", -7), c.read.value_or(-7));
    }
}

// Both orders carry the same plate and the search prefers the later one, so it has to pass over
// the damaged row to return the older order.
TEST_F(HardeningTest, DamagedOrderNamesItsIdAndDoesNotStopThePlateSearch) {
    Order older = new_order(1, "Старый");
    older.plate_vin = U("А123ВС77");
    s.save_order(older);
    Order newer = new_order(2, "Новый");
    newer.plate_vin = U("А123ВС77");
    s.save_order(newer);
    // Text that is not JSON, JSON that is no object, and objects with a field of the wrong type.
    for (const char* damage : {"{not json", "[1, 2]", "{\"works\": 5}", "{\"number\": \"many\"}"}) {
        SCOPED_TRACE(damage);
        s.db.execute("UPDATE orders SET data=? WHERE id=?", {damage, newer.db_id});
        try {
            s.load_order(*newer.db_id);
            ADD_FAILURE();
        } catch (const app::DataError& e) {
            // The colon closes the id: without it "order 2" would also be found in "order 21".
            EXPECT_THAT(e.what(), ::testing::HasSubstr("order " + std::to_string(*newer.db_id) + ":"));
        }
        const auto found = s.find_by_plate(QStringLiteral("a123bc77"));
        ASSERT_TRUE(found);
        EXPECT_EQ(found->db_id, older.db_id);
    }
}

TEST(HardeningDataFolder, FolderThatCannotBeMadeIsNamedInRussian) {
    QTemporaryDir dir;
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("APPDATA", blocker.fileName().toUtf8());  // a folder under a plain file cannot exist
    try {
        app::data_dir();
        ADD_FAILURE();
    } catch (const app::UserError& e) {
        EXPECT_TRUE(e.message().startsWith(U("Не удаётся создать папку для данных программы: "))) << e.what();
        EXPECT_TRUE(e.message().contains(dir.path()));
    }
    // The variable belongs to the whole process, so the blocked path must not outlast this test.
    qunsetenv("APPDATA");
}

}  // namespace
