/*
 * Holds the built-in work catalogue to its agreed content. The rows form two consecutive blocks
 * split at FIRST_BLOCK, and the tests check each block's group order and row counts against the
 * GROUPS table. Further tests cover the names, the norm hours as exact decimal text, a sample of
 * rows looked up by work name, and the works that changed group since version 1. A change to the
 * catalogue's rows therefore usually needs the matching numbers here changed with it.
 */
#include "app/model/catalog_data.h"
#include "app/core/pystr.h"
#include "app/model/models.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <array>
#include <string_view>

namespace {

using app::CATALOG;
using app::CatalogRow;

// Index of the second block's first row, which is also the row count of the first: rows 0 to 261,
// then 262 to 426.
constexpr std::size_t FIRST_BLOCK = 262;

QString group_of(const CatalogRow& row) { return QString::fromUtf8(row.group); }
QString work_of(const CatalogRow& row) { return QString::fromUtf8(row.work); }

// Looks a work up by its exact name and returns the first match, or nullptr when there is none.
// The uniqueness test below is what makes the first match the only one. The pointer leads into
// CATALOG itself, so nothing is to be freed.
const CatalogRow* find_work(const QString& work) {
    auto it = std::find_if(CATALOG.begin(), CATALOG.end(), [&](const CatalogRow& r) { return work_of(r) == work; });
    return it == CATALOG.end() ? nullptr : &*it;
}

// Group names in order of first appearance, each run of a group counted once.
QStringList group_runs(std::span<const CatalogRow> rows) {
    // Only the previous run is compared, so a group that comes back later is listed again: rows A,
    // A, B, A give A, B, A. That is how a scattered group shows up as a wrong order.
    QStringList runs;
    for (const CatalogRow& row : rows)
        if (runs.isEmpty() || runs.back() != group_of(row)) runs.append(group_of(row));
    return runs;
}

// Expected rows of one group in the first and in the second block. The columns add up to 262 and
// 165.
struct GroupCount {
    const char* group;
    int first;
    int second;
};

// In the order of the first block; the diesel group exists only in the second.
const std::array<GroupCount, 16> GROUPS = {{
    {"Диагностика", 12, 8},
    {"ТО", 20, 13},
    {"Ходовая", 30, 13},
    {"Тормоза", 17, 8},
    {"Рулевое", 10, 6},
    {"Автоэлектрика", 46, 18},
    {"Автосвет", 28, 4},
    {"Двигатель", 27, 21},
    {"Охлаждение", 10, 8},
    {"Топливная система", 9, 7},
    {"Выпуск", 9, 4},
    {"Сцепление и КПП", 14, 12},
    {"Кондиционер", 9, 5},
    {"Шиномонтаж", 5, 8},
    {"Кузов и прочее", 16, 17},
    {"Дизель", 0, 13},
}};

TEST(Catalog, HasTwoBlocksOf262And165Rows) {
    EXPECT_EQ(app::CATALOG_VERSION, 3);
    ASSERT_EQ(CATALOG.size(), 427u);
    EXPECT_EQ(work_of(CATALOG[FIRST_BLOCK - 1]), U("Сварочные работы (1 час)"));
    EXPECT_EQ(group_of(CATALOG[FIRST_BLOCK]), U("Диагностика"));
    EXPECT_EQ(work_of(CATALOG[FIRST_BLOCK]), U("Диагностика подвески на стенде-люфтомере"));
}

TEST(Catalog, FirstAndLastRows) {
    const CatalogRow& first = CATALOG.front();
    EXPECT_EQ(group_of(first), U("Диагностика"));
    EXPECT_EQ(work_of(first), U("Компьютерная диагностика"));
    EXPECT_STREQ(first.hours, "0.5");
    const CatalogRow& last = CATALOG.back();
    EXPECT_EQ(group_of(last), U("Кузов и прочее"));
    EXPECT_EQ(work_of(last), U("Замена ремня безопасности (1 шт.)"));
    EXPECT_STREQ(last.hours, "0.6");
}

TEST(Catalog, GroupsStandTogetherInTheirOrderWithinEachBlock) {
    QStringList first_order, second_order;
    for (const GroupCount& g : GROUPS) {
        // A zero count means the group has no rows in this block and so can't appear among its
        // runs.
        if (g.first) first_order.append(U(g.group));
        // Diesel is left out here because its place in the second block differs from its place at
        // the end of GROUPS; it is inserted below.
        if (std::string_view(g.group) != "Дизель") second_order.append(U(g.group));
    }
    // The diesel works stand between the fuel system and the exhaust.
    second_order.insert(second_order.indexOf(U("Выпуск")), U("Дизель"));

    EXPECT_EQ(group_runs(CATALOG.first(FIRST_BLOCK)), first_order);
    EXPECT_EQ(group_runs(CATALOG.subspan(FIRST_BLOCK)), second_order);
}

TEST(Catalog, RowsPerGroupAndBlock) {
    QHash<QString, int> first, second;
    // The index picks the hash to count in, and operator[] starts a new group at zero.
    for (std::size_t i = 0; i < CATALOG.size(); ++i) ++(i < FIRST_BLOCK ? first : second)[group_of(CATALOG[i])];
    int groups = 0;
    for (const GroupCount& g : GROUPS) {
        SCOPED_TRACE(g.group);
        // value() gives 0 for a group without rows and adds no key, so the diesel group passes
        // here with its expected 0 and the key sets counted below stay as they were.
        EXPECT_EQ(first.value(U(g.group)), g.first);
        EXPECT_EQ(second.value(U(g.group)), g.second);
        ++groups;
    }
    // No group outside the sixteen.
    EXPECT_EQ(QSet<QString>(first.keyBegin(), first.keyEnd()).unite(QSet<QString>(second.keyBegin(), second.keyEnd())).size(),
              groups);
}

TEST(Catalog, WorkNamesAreUniqueIgnoringCaseAndBlanks) {
    QHash<QString, std::size_t> seen;
    for (std::size_t i = 0; i < CATALOG.size(); ++i) {
        const QString work = work_of(CATALOG[i]);
        SCOPED_TRACE(work.toStdString());
        // Names that differ only in letter case or outer blanks get the same key and so count as
        // duplicates.
        const QString key = app::py_casefold(app::py_strip(work));
        EXPECT_FALSE(seen.contains(key)) << "also row " << seen.value(key);
        seen.insert(key, i);
    }
}

TEST(Catalog, NamesHaveNoSurroundingBlanks) {
    for (const CatalogRow& row : CATALOG) {
        SCOPED_TRACE(row.work);
        EXPECT_FALSE(work_of(row).isEmpty());
        EXPECT_EQ(app::py_strip(work_of(row)), work_of(row));
        EXPECT_EQ(app::py_strip(group_of(row)), group_of(row));
    }
}

TEST(Catalog, NormHoursArePositiveGuideValuesWithoutTrailingZeros) {
    // The comparison is by text, so a value written another way, such as "1.0" for "1", fails even
    // though the number is the same.
    const QSet<QString> allowed = {"0.1", "0.15", "0.2", "0.25", "0.3", "0.35", "0.4", "0.5", "0.6",
                                   "0.7", "0.8", "1",    "1.2", "1.3",  "1.4", "1.5",  "1.8", "2",
                                   "2.5", "3",   "3.5",  "4",   "5",    "6",   "8",    "10",  "18"};
    for (const CatalogRow& row : CATALOG) {
        SCOPED_TRACE(row.work);
        const QString hours = QString::fromUtf8(row.hours);
        EXPECT_TRUE(allowed.contains(hours)) << row.hours;
        const app::Decimal d = app::D(hours);
        EXPECT_GT(d, app::D(0LL));
        EXPECT_EQ(d.str(), hours);  // reads back as written: no exponent, no trailing zeros
    }
    // The text must be read as an exact decimal: 0.15 equals 15 divided by 100, with no binary
    // rounding between them.
    EXPECT_EQ(app::D(QStringLiteral("0.15")), app::D(15LL) / app::D(100LL));
}

TEST(Catalog, SmallestAndLargestWorks) {
    // Hours are compared as numbers, since as text "10" would come before "2".
    const auto by_hours = [](const CatalogRow& a, const CatalogRow& b) { return app::D(a.hours) < app::D(b.hours); };
    // With equal hours, minmax_element gives the first smallest row but the last largest one, so a
    // later work of 18 hours would change the name expected below.
    const auto [lo, hi] = std::minmax_element(CATALOG.begin(), CATALOG.end(), by_hours);
    EXPECT_STREQ(lo->hours, "0.1");
    EXPECT_STREQ(find_work(U("Замена щёток стеклоочистителя"))->hours, "0.1");
    EXPECT_EQ(work_of(*hi), U("Капитальный ремонт двигателя, 4 цил. (без снятия)"));
    EXPECT_STREQ(hi->hours, "18");
}

TEST(Catalog, TellingRows) {
    struct Case {
        const char* group;
        const char* work;
        const char* hours;
    };
    const Case cases[] = {
        {"Диагностика", "Компьютерная диагностика", "0.5"},
        {"ТО", "Замена масла ДВС и масляного фильтра", "0.5"},
        {"ТО", "Замена щёток стеклоочистителя", "0.1"},
        {"ТО", "ТО-1: масло, фильтры, осмотр", "1.2"},
        {"ТО", "ТО-2: масло, фильтры, свечи, тормозная жидкость, осмотр", "2.5"},
        {"Ходовая", "Регулировка развал-схождения", "1"},
        {"Тормоза", "Замена тормозных колодок передних (ось)", "0.6"},
        {"Тормоза", "Замена тормозных дисков и колодок (ось)", "1.2"},
        {"Рулевое", "Замена рулевого наконечника (1 шт.)", "0.5"},
        {"Рулевое", "Замена рулевой тяги (1 шт.)", "0.8"},
        {"Двигатель", "Замена ремня ГРМ", "2.5"},
        {"Двигатель", "Замена вкладышей коленвала (без снятия двигателя)", "8"},
        {"Двигатель", "Снятие/установка двигателя", "10"},
        {"Двигатель", "Капитальный ремонт двигателя, 4 цил. (без снятия)", "18"},
        {"Сцепление и КПП", "Замена сцепления (комплект, МКПП)", "4"},
        {"Шиномонтаж", "Балансировка колеса (1 шт.)", "0.15"},
        {"Шиномонтаж", "Шиномонтаж колеса R13–R16 (1 шт.)", "0.25"},  // en dash
        {"Шиномонтаж", "Шиномонтаж колеса R17–R19 (1 шт.)", "0.35"},
        {"Кузов и прочее", "Слесарные работы (1 час)", "1"},
        {"Кузов и прочее", "Сварочные работы (1 час)", "1"},
        {"Кузов и прочее", "Замена ремня безопасности (1 шт.)", "0.6"},
        // Names with quotation marks and Latin letters; any guide value.
        {"Автосвет", "Установка «ангельских глазок» (пара)", nullptr},
        {"Дизель", "Заливка AdBlue и сброс ошибки", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.work);
        const CatalogRow* row = find_work(U(c.work));
        // The assertion ends the whole test at the first missing work, which keeps the lines below
        // from using a null pointer.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(group_of(*row), U(c.group));
        // A null hours field in the table means that only the work's presence and group are
        // checked.
        if (c.hours) {
            EXPECT_STREQ(row->hours, c.hours);
        }
    }
}

TEST(Catalog, MovedFromVersion1) {
    ASSERT_EQ(app::MOVED_FROM_V1.size(), 4u);
    // The works that stood under another group in version 1, mapped to the group they must have
    // now.
    const QHash<QString, QString> now = {
        {U("Замена тормозных колодок передних (ось)"), U("Тормоза")},
        {U("Замена тормозных дисков и колодок (ось)"), U("Тормоза")},
        {U("Замена рулевого наконечника (1 шт.)"), U("Рулевое")},
        {U("Замена рулевой тяги (1 шт.)"), U("Рулевое")},
    };
    for (const app::MovedWork& moved : app::MOVED_FROM_V1) {
        SCOPED_TRACE(moved.work);
        EXPECT_EQ(QString::fromUtf8(moved.group), U("Ходовая"));
        const CatalogRow* row = find_work(QString::fromUtf8(moved.work));
        ASSERT_NE(row, nullptr);
        // A moved work that isn't in the map yields an empty string here and fails, so a new entry
        // in MOVED_FROM_V1 needs one in the map too.
        EXPECT_EQ(group_of(*row), now.value(QString::fromUtf8(moved.work)));
        EXPECT_NE(group_of(*row), QString::fromUtf8(moved.group));
    }
}

}  // namespace
