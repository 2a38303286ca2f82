/*
 * Checks how the store seeds, upgrades, reads and replaces its catalog table. Opening a TempStore
 * seeds a new database, and opening the same one again runs the upgrade, so a test that edits rows
 * or settings by SQL must do so before the second open(). The replace tests hand over whole lists
 * and then look at three things: the rows, the ids and the audit entries with action 'catalog'.
 * Wherever the number of works matters it is taken from app::CATALOG, so the array may grow
 * without changing these checks.
 */
#include "app/model/catalog_data.h"
#include "app/core/errors.h"
#include "tests/store_support.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

namespace {

using app::Json;

// Must be spelled exactly as in app::CATALOG: downgrade() keeps only the row with this name, so
// another spelling would leave the table empty.
const char* kRod = "Замена рулевой тяги (1 шт.)";

// Returns the entries oldest first, so back() is the latest one.
std::vector<std::string> journal_texts(app::Storage& s) {
    std::vector<std::string> out;
    for (const auto& r : s.db.query("SELECT text FROM audit WHERE action='catalog' ORDER BY id"))
        out.push_back(r.text("text").toStdString());
    return out;
}

TEST(Catalog, NewDatabaseIsSeededInCatalogueOrder) {
    TempStore t;
    auto& s = t.open();
    auto rows = s.db.query("SELECT category, name, hours, price FROM catalog ORDER BY id");
    ASSERT_EQ(rows.size(), app::CATALOG.size());
    // Position i is compared with array element i, so seeding has to insert in array order for the
    // ids to follow it. The size is asserted first because the loop indexes both.
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].text("category"), QString::fromUtf8(app::CATALOG[i].group));
        EXPECT_EQ(rows[i].text("name"), QString::fromUtf8(app::CATALOG[i].work));
        EXPECT_EQ(rows[i].text("hours"), QString::fromUtf8(app::CATALOG[i].hours));
        EXPECT_EQ(rows[i].text("price"), "0");
    }
    EXPECT_EQ(s.db.scalar("SELECT value FROM settings WHERE key='catalog_seeded'").get<std::string>(), "true");
    EXPECT_EQ(s.db.scalar("SELECT value FROM settings WHERE key='catalog_version'").get<std::string>(), "3");
}

// A catalogue as an older program left it: one moved work in its old group.
void downgrade(app::Storage& s, const char* version_row, const char* group) {
    // With one row left, the final count tells whether missing works were added: the full
    // catalogue size if so, 1 if not.
    s.db.execute("DELETE FROM catalog WHERE name <> ?", {kRod});
    // Hours and price differ from what seeding writes for price, so the test can see that an
    // upgrade leaves the user's figures alone.
    s.db.execute("UPDATE catalog SET category=?, hours='0.9', price='700' WHERE name=?", {U(group), kRod});
    // The catalog_seeded row stays, and that alone is what stands for version 1 when no version
    // row is inserted.
    s.db.execute("DELETE FROM settings WHERE key='catalog_version'");
    if (version_row) s.db.execute("INSERT INTO settings VALUES ('catalog_version', ?)", {version_row});
}

TEST(Catalog, UpdateByStoredVersion) {
    struct Case {
        const char* label;
        const char* version_row;  // nullptr: only catalog_seeded (version 1)
        const char* group_before;
        const char* group_after;
        bool fills_missing;
    };
    // The first two cases differ only in the group found: "Ходовая" becomes "Рулевое", but
    // "Двигатель" stays, so regrouping applies only to a work still in its former group. Version 4
    // is above the current 3, hence nothing is even filled in.
    const std::vector<Case> cases = {
        {"version 1 regroups a work left in its old group", nullptr, "Ходовая", "Рулевое", true},
        {"version 1 keeps a work the user moved", nullptr, "Двигатель", "Двигатель", true},
        {"version 2 never regroups", "2", "Ходовая", "Ходовая", true},
        {"a newer catalogue is left alone", "4", "Ходовая", "Ходовая", false},
        {"a damaged version row reads as 0, and the seeded mark makes it 1", "x2", "Ходовая", "Рулевое", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempStore t;
        // The first open creates and seeds the file; the one after it meets the altered rows.
        downgrade(t.open(), c.version_row, c.group_before);
        auto& s = t.open();
        auto rod = s.db.query_one("SELECT category, hours, price FROM catalog WHERE name=?", {kRod});
        EXPECT_EQ(rod->text("category"), U(c.group_after));
        EXPECT_EQ(rod->text("hours"), "0.9");
        EXPECT_EQ(rod->text("price"), "700");
        EXPECT_EQ(s.db.scalar("SELECT COUNT(*) FROM catalog").get<long long>(),
                  c.fills_missing ? static_cast<long long>(app::CATALOG.size()) : 1);
    }
}

TEST(Catalog, PresentInOtherLetterCaseWithBlanksIsNotAddedAgain) {
    TempStore t;
    auto& s = t.open();
    const QString first = QString::fromUtf8(app::CATALOG[0].work);
    // If names were compared exactly, the padded upper-case row would not match and the count
    // would end one too high.
    s.db.execute("UPDATE catalog SET name=? WHERE name=?", {"  " + first.toUpper() + " ", first});
    // Both marks go, so the reopened store has no record of seeding although the table is full.
    s.db.execute("DELETE FROM settings WHERE key='catalog_version'");
    s.db.execute("DELETE FROM settings WHERE key='catalog_seeded'");
    auto& again = t.open();
    EXPECT_EQ(again.db.scalar("SELECT COUNT(*) FROM catalog").get<long long>(), static_cast<long long>(app::CATALOG.size()));
}

TEST(Catalog, ReadOrderedByteWiseWithTolerantNumbers) {
    TempStore t;
    auto& s = t.open();
    // Covers a decimal comma, a price given as a number, hours that are no number, and absent
    // fields.
    s.replace_catalog(Json::array({Json{{"category", "Тормоза"}, {"name", "Б"}, {"hours", "1,5"}, {"price", 1500}},
                                   Json{{"category", "Двигатель"}, {"name", "а"}, {"hours", "abc"}},
                                   Json{{"category", "Двигатель"}, {"name", "Я"}}}));
    // Sorted by category, then name. In UTF-8 "Д" (D0 94) precedes "Т" (D0 A2), and "Я" (D0 AF)
    // precedes "а" (D0 B0).
    const auto entries = s.catalog();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, U("Я"));  // upper case sorts before lower case
    EXPECT_EQ(entries[1].name, U("а"));
    EXPECT_EQ(entries[1].hours.str(), "0");
    EXPECT_EQ(entries[1].price.str(), "0.00");
    EXPECT_EQ(entries[2].hours.str(), "1.5");
    EXPECT_EQ(entries[2].price.str(), "1500.00");
    // Numbers leave to_dict() as strings, and the next test feeds that same form back to
    // replace_catalog.
    EXPECT_EQ(app::dumps(entries[2].to_dict()),
              app::dumps(Json{{"id", entries[2].id}, {"category", U("Тормоза").toStdString()},
                              {"name", U("Б").toStdString()}, {"hours", "1.5"}, {"price", "1500.00"}}));
}

TEST(Catalog, ReplaceCountsAddedRemovedAndChanged) {
    TempStore t;
    auto& s = t.open();
    s.replace_catalog(Json::array({Json{{"name", "A"}, {"hours", "1.5"}, {"price", "100"}},
                                   Json{{"name", "B"}, {"hours", "1"}}, Json{{"name", "C"}}}));
    s.db.execute("DELETE FROM audit");

    // The catalogue given back as read: no journal row, new ids.
    Json same = Json::array();
    const auto before_ids = s.catalog();
    for (const auto& e : before_ids) same.push_back(e.to_dict());
    s.replace_catalog(same);
    EXPECT_TRUE(journal_texts(s).empty());
    // The rows were inserted as A, B, C, so back() holds the highest old id. Even an unchanged
    // replace gives new ids, so an id must not be kept across one.
    EXPECT_GT(s.catalog()[0].id, before_ids.back().id);

    // 1.50 for 1.5 and a new group only: no change either.
    s.replace_catalog(Json::array({Json{{"category", "X"}, {"name", "A"}, {"hours", "1.50"}, {"price", "100.00"}},
                                   Json{{"name", "B"}, {"hours", "1"}}, Json{{"name", "C"}}}));
    EXPECT_TRUE(journal_texts(s).empty());
    // Values are compared as numbers but stored as the text given.
    EXPECT_EQ(s.db.scalar("SELECT hours FROM catalog WHERE name='A'").get<std::string>(), "1.50");

    // Rename C to D, raise B's price; blank names are dropped; a repeated name counts once, the later wins.
    s.replace_catalog(Json::array({Json{{"name", "A"}, {"hours", "1.5"}, {"price", "100"}},
                                   Json{{"name", "B"}, {"hours", "1"}, {"price", "5"}}, Json{{"name", "   "}},
                                   Json{{"name", " D "}}, Json{{"name", "D"}, {"hours", "2"}}}));
    // From A, B, C to A, B, D: D is added, C removed, and B changed by its price.
    EXPECT_EQ(journal_texts(s), std::vector<std::string>{U("добавлено 1, удалено 1, изменено 1").toStdString()});
    // The repeated name is counted once in the journal, yet both rows are stored, and " D " is
    // stored trimmed.
    EXPECT_EQ(s.db.scalar("SELECT COUNT(*) FROM catalog WHERE name='D'").get<int>(), 2);

    s.replace_catalog(Json::array());
    // Three names are removed, A, B and D, though the table held four rows.
    EXPECT_EQ(journal_texts(s).back(), U("добавлено 0, удалено 3, изменено 0").toStdString());
}

TEST(Catalog, ReplaceWithAnItemOfTheWrongFormChangesNothing) {
    TempStore t;
    auto& s = t.open();
    // The first item is valid, so this also shows that nothing of a partly good list is kept.
    EXPECT_THROW(s.replace_catalog(Json::array({Json{{"name", "A"}}, Json(5)})), app::TypeError);
    EXPECT_THROW(s.replace_catalog(Json::array({Json{{"name", 5}}})), app::TypeError);
    EXPECT_EQ(s.db.scalar("SELECT COUNT(*) FROM catalog").get<long long>(), static_cast<long long>(app::CATALOG.size()));
}

}  // namespace
