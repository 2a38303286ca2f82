/*
 * Tests for saving, renaming, deleting and listing report variants, the named report settings kept
 * in the report_variants table under an owner_key. The tests act through the store's save and
 * delete calls and app::builder_catalog, and often read the table with plain SQL, so that a
 * refusal is checked together with the rows it must leave alone. Who is acting depends on the last
 * set_actor call and on the owner password setting. Rows that the save call would refuse are
 * inserted directly. Refusal texts are compared in full, so rewording a message breaks these
 * tests.
 */
#include "app/core/errors.h"
#include "app/reports/report_builder.h"
#include "app/reports/reports.h"
#include "tests/reports/report_fixture.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using app::Json;

// The shop is built from the inherited store s, which exists before this class's own members are
// initialised. Until a test sets an actor or an owner password, variants are written under the key
// owner:0.
class VariantsTest : public PinnedStoreTest {
protected:
    fixture::Shop shop = fixture::build(s);
    const Json spec{{"source", "payroll"}};

    void as(long long user_id) { s.set_actor(s.user(user_id)); }
    // Accounts log in once an owner password is set; then nobody logged in is no one.
    void with_owner_password() { s.db.execute("INSERT OR REPLACE INTO settings VALUES ('_owner', 'hash')"); }
    long long count(const char* key) {
        return s.db.scalar("SELECT COUNT(*) FROM report_variants WHERE owner_key=?", {key}).get<long long>();
    }
    // A snapshot of the whole table in id order. Two equal snapshots mean that no row of any owner
    // was added, removed or changed, which a count alone could not show.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (const auto& r : s.db.query("SELECT id, owner_key, name, spec FROM report_variants ORDER BY id"))
            out.push_back(r.text("id").toStdString() + "|" + r.text("owner_key").toStdString() + "|" +
                          r.text("name").toStdString() + "|" + r.text("spec").toStdString());
        return out;
    }
    // Fills a person's list up to `n` variants without going through the checks.
    void fill(const QString& key, int n) {
        // The inserts share one transaction, and commit has to follow the last of them. The names
        // run from v0 to v(n-1); the limit test picks v0 and v3 from them.
        app::Transaction tx(s.db);
        for (int i = 0; i < n; ++i)
            s.db.execute("INSERT INTO report_variants(owner_key, name, spec) VALUES (?, ?, '{}')",
                         {key, QStringLiteral("v%1").arg(i)});
        tx.commit();
    }
};

TEST_F(VariantsTest, SavedUnderThePersonWithExactNames) {
    const auto journal = journal_rows(s);
    // Spaces around the name are cut before it is stored and compared: the row holds Выручка, so
    // saving plain Выручка further down is a duplicate.
    const long long first = s.save_report_variant(U("  Выручка "), spec);
    const long long lower = s.save_report_variant(U("выручка"), spec);  // letter case makes another name
    EXPECT_NE(first, lower);
    EXPECT_EQ(s.db.scalar("SELECT name FROM report_variants WHERE id=?", {first}).get<std::string>(), "Выручка");
    EXPECT_EQ(s.db.scalar("SELECT owner_key FROM report_variants WHERE id=?", {first}).get<std::string>(), "owner:0");
    // What is stored is the full form with the defaults filled in, not the single key that was
    // passed.
    EXPECT_EQ(s.db.scalar("SELECT spec FROM report_variants WHERE id=?", {first}).get<std::string>(),
              app::dumps(app::validate(spec, true)));

    EXPECT_EQ(refusal<app::ValueError>([&] { s.save_report_variant(U("Выручка"), spec); }),
              U("Вариант с таким названием уже есть. Измените название или обновите его."));
    // With an id the call overwrites that row and returns the same id. The row does not clash with
    // its own name, but it still may not take выручка, which belongs to the second variant.
    EXPECT_EQ(s.save_report_variant(U("Выручка"), {{"source", "sales"}}, first), first);  // keeps its own name
    EXPECT_EQ(refusal<app::ValueError>([&] { s.save_report_variant(U("выручка"), spec, first); }),
              U("Вариант с таким названием уже есть."));
    EXPECT_EQ(s.db.scalar("SELECT spec FROM report_variants WHERE id=?", {first}).get<std::string>(),
              app::dumps(app::validate({{"source", "sales"}}, true)));

    struct Case {
        QString name;
        Json spec;
        const char* message;  // nullptr: saved
    };
    // Length is measured after trimming: the second name has 82 characters as given and 80 as
    // stored. The two accepted names use different letters because a repeated one would be refused
    // as a duplicate.
    const Case cases[] = {
        {QString(80, u'ж'), Json::object(), nullptr},
        {QStringLiteral(" %1 ").arg(QString(80, u'я')), Json::object(), nullptr},
        {QString(81, u'ж'), Json::object(), "Название: от 1 до 80 символов."},
        {U("   "), Json::object(), "Название: от 1 до 80 символов."},
        {U(""), Json::object(), "Название: от 1 до 80 символов."},
        {U(""), {{"date_group", "year"}}, "Неизвестный шаг даты."},  // the settings are checked before the name
        {U("x"), Json::array(), "Некорректные настройки отчёта."},
    };
    // A null message stands for success: refusal then gives an empty string and the table grows by
    // one row. A refused case must leave the row count as it was.
    for (const Case& c : cases) {
        const auto before = rows().size();
        EXPECT_EQ(refusal([&] { s.save_report_variant(c.name, c.spec); }), c.message ? U(c.message) : QString())
            << c.name.toStdString();
        EXPECT_EQ(rows().size(), before + (c.message ? 0 : 1));
    }

    s.delete_report_variant(lower);
    // The first variant and the two accepted 80-character names remain.
    EXPECT_EQ(count("owner:0"), 3);
    // An id that no longer exists gets the same answer as somebody else's variant.
    EXPECT_EQ(refusal<app::PermissionError>([&] { s.delete_report_variant(lower); }), U("Это чужой вариант отчёта."));
    EXPECT_EQ(journal_rows(s), journal);  // neither writes the journal
}

TEST_F(VariantsTest, HundredVariantsLimitNewOnesOnly) {
    // 99 direct rows and one ordinary save reach exactly 100, so the next new name is the first to
    // be refused.
    fill("owner:0", 99);
    const long long hundredth = s.save_report_variant(U("сотый"), spec);
    EXPECT_EQ(count("owner:0"), 100);
    EXPECT_EQ(refusal<app::ValueError>([&] { s.save_report_variant(U("ещё один"), spec); }),
              U("Можно сохранить до 100 вариантов."));
    // A taken name is named first, and changing any of the hundred still works.
    EXPECT_EQ(refusal<app::ValueError>([&] { s.save_report_variant(U("v3"), spec); }),
              U("Вариант с таким названием уже есть. Измените название или обновите его."));
    // An update adds no row, so it is allowed on a full list, even under a new name.
    EXPECT_EQ(s.save_report_variant(U("переименован"), spec, hundredth), hundredth);
    const long long broken = s.db.scalar("SELECT id FROM report_variants WHERE name='v0'").get<long long>();
    EXPECT_EQ(s.save_report_variant(U("исправлен"), spec, broken), broken);  // stored settings that failed the check
    EXPECT_EQ(count("owner:0"), 100);
    // Another person's list has its own limit.
    as(shop.owner);
    EXPECT_GT(s.save_report_variant(U("сотый"), spec), 0);
}

TEST_F(VariantsTest, AnotherPersonsVariantIsUntouched) {
    with_owner_password();
    as(shop.anna);
    const long long annas = s.save_report_variant(U("Мои начисления"), spec);
    as(shop.owner);
    // Names are unique within one owner_key, so the same name can be saved three times here: by an
    // employee, by the owner's account and by the owner's session.
    const long long owners = s.save_report_variant(U("Мои начисления"), spec);
    s.set_actor(std::nullopt);
    // The flag must be set after set_actor, since changing the actor drops it. That is also why
    // petrov, set as the actor below, does not act as the owner.
    s._payroll_owner = true;  // the owner recognised by his session, without his account
    const long long sessions = s.save_report_variant(U("Мои начисления"), spec);
    const auto before = rows();

    as(shop.petrov);
    // Both calls are tried on an employee's variant, on the owner's and on an id that does not
    // exist. The shared message does not tell the caller which of these it was.
    const std::function<void()> foreign[] = {
        [&] { s.save_report_variant(U("Чужой"), spec, annas); },
        [&] { s.save_report_variant(U("Чужой"), spec, owners); },
        [&] { s.save_report_variant(U("Чужой"), spec, 9999); },
        [&] { s.delete_report_variant(annas); },
        [&] { s.delete_report_variant(owners); },
        [&] { s.delete_report_variant(9999); },
    };
    for (const auto& call : foreign) EXPECT_EQ(refusal<app::PermissionError>(call), U("Это чужой вариант отчёта."));
    // The owner's account and the owner's session keep separate lists.
    as(shop.owner);
    EXPECT_EQ(refusal<app::PermissionError>([&] { s.delete_report_variant(sessions); }),
              U("Это чужой вариант отчёта."));
    EXPECT_EQ(rows(), before);

    // An employee keeps to the personal sources.
    as(shop.anna);
    // The source is checked on saving too, so an employee cannot store settings for a report that
    // is closed to her.
    EXPECT_EQ(refusal<app::PermissionError>([&] { s.save_report_variant(U("Продажи"), {{"source", "sales"}}); }),
              U("Этот отчёт доступен только владельцу."));
    s.set_actor(std::nullopt);
    EXPECT_EQ(refusal<app::PermissionError>([&] { s.save_report_variant(U("x"), spec); }),
              U("Войдите под своей учётной записью."));
    EXPECT_EQ(rows(), before);
}

TEST_F(VariantsTest, ASpecThatOutgrowsTheSizeRuleWithItsDefaultsIsRefused) {
    // One condition with a long list of values, everything else left to the defaults.
    Json values = Json::array();
    Json given = {{"filters", {{{"field", "employee"}, {"op", "in"}, {"value", values}}}}};
    // Captures given by reference, so each call measures the list as it stands at that moment.
    auto length = [&] { return app::dumps(given).size(); };
    auto& list = given["filters"][0]["value"];
    while (length() + 254 <= 19990) list.push_back(std::string(250, 'x'));
    list.push_back(std::string(19990 - length() - 4, 'x'));
    ASSERT_EQ(length(), 19990u);
    // The given text stays under 20000 while its full form goes over it. Without this gap the
    // refusal below would not show that the full form is the one measured.
    ASSERT_GT(app::dumps(app::validate(given, true)).size(), 20000u);

    EXPECT_EQ(refusal<app::ValueError>([&] { s.save_report_variant(U("Длинный"), given); }),
              U("Некорректные настройки отчёта."));
    EXPECT_TRUE(rows().empty());

    // Its full form a little shorter fits, and the catalogue lists it.
    list.erase(list.end() - 2, list.end());
    const long long id = s.save_report_variant(U("Длинный"), given);
    ASSERT_EQ(app::builder_catalog(s).variants.size(), 1u);
    EXPECT_EQ(app::builder_catalog(s).variants[0].id, id);
}

TEST_F(VariantsTest, CatalogueOfTheOwner) {
    // The list holds a padded name, a name differing in letter case and a blank one. " Анна " is
    // trimmed and merges with the account of that name, and the blank entry disappears.
    s.db.execute("INSERT OR REPLACE INTO settings VALUES ('payroll_administrators', ?)",
                 {U(R"([" Анна ", "анна", "Ёж", "Яков", "  "])")});
    // Saved out of order, so that the order checked below must come from the catalogue and not
    // from the ids.
    for (const char* name : {"Б-отчёт", "а-отчёт", "Zeta", "alpha", "Ёлка", "Аист"})
        s.save_report_variant(U(name), spec);
    // Variants that no longer pass the check are left out without a word.
    s.db.execute("INSERT INTO report_variants(owner_key, name, spec) VALUES ('owner:0', 'битый', '{not json')");
    s.db.execute("INSERT INTO report_variants(owner_key, name, spec) VALUES ('owner:0', 'старый', ?)",
                 {R"({"source": "payroll", "columns": ["hours"]})"});
    // This one is valid JSON but not an object, unlike the text above that does not parse at all.
    s.db.execute("INSERT INTO report_variants(owner_key, name, spec) VALUES ('owner:0', 'список', '[]')");
    s.db.execute("INSERT INTO report_variants(owner_key, name, spec) VALUES ('user:1', 'чужой', '{}')");

    const app::BuilderCatalog c = app::builder_catalog(s);
    EXPECT_TRUE(c.owner);
    EXPECT_EQ(c.employee, U(""));
    std::vector<QString> sources, names;
    for (const auto& src : c.sources) sources.push_back(src.key);
    EXPECT_EQ(sources, (std::vector<QString>{"output", "payroll", "sales", "payments"}));
    EXPECT_EQ(c.sources[1].title, U("Начисления"));
    EXPECT_EQ(c.sources[1].columns.size(), 8u);
    EXPECT_EQ(c.sources[1].columns[5], (app::CatalogField{"basis", U("База начисления, ₽"), "money"}));
    EXPECT_EQ(c.sources[1].defaults, (std::vector<QString>{"date", "employee", "role", "basis", "pay"}));

    for (const auto& v : c.variants) names.push_back(v.name);
    // Variants are ordered by plain character codes: Latin capitals, Latin small letters, Ё, then
    // the other Cyrillic capitals before the small ones. The employees below are ordered without
    // regard to case, so анна comes before Иванов-Старший.
    EXPECT_EQ(names, (std::vector<QString>{"Zeta", "alpha", U("Ёлка"), U("Аист"), U("Б-отчёт"), U("а-отчёт")}));
    EXPECT_EQ(c.variants[0].spec, app::validate(spec, true));
    // Accounts, mechanics and administrators once each; letter case keeps names apart; Ё after Я.
    EXPECT_EQ(c.employees, (std::vector<QString>{U("Анна"), U("анна"), U("Иванов-Старший"), U("Петров"),
                                                 U("Хозяин"), U("Яков"), U("Ёж")}));
}

TEST_F(VariantsTest, CatalogueOfAnEmployee) {
    with_owner_password();
    as(shop.anna);
    s.save_report_variant(U("Мои"), spec);
    // A sales variant cannot be an employee's any more: it is not offered.
    s.db.execute("INSERT INTO report_variants(owner_key, name, spec) VALUES (?, 'продажи', '{\"source\": \"sales\"}')",
                 {QStringLiteral("user:%1").arg(shop.anna)});
    app::BuilderCatalog c = app::builder_catalog(s);
    EXPECT_FALSE(c.owner);
    EXPECT_EQ(c.employee, U("Анна"));
    // The owner is offered four sources; an employee gets the two personal ones and sees just her
    // own name among the employees.
    ASSERT_EQ(c.sources.size(), 2u);
    EXPECT_EQ(c.sources[0].key, U("output"));
    EXPECT_EQ(c.sources[1].key, U("payroll"));
    EXPECT_EQ(c.employees, (std::vector<QString>{U("Анна")}));
    ASSERT_EQ(c.variants.size(), 1u);
    EXPECT_EQ(c.variants[0].name, U("Мои"));

    // A switched-off account's variants wait in the table for it to come back.
    s.db.execute("UPDATE users SET active=0 WHERE id=?", {shop.anna});
    // The actor set earlier has not changed, only the row in users has, so the catalogue must look
    // up the account's present state when it is called.
    EXPECT_EQ(refusal<app::PermissionError>([&] { app::builder_catalog(s); }),
              U("Войдите под действующей учётной записью."));
    s.db.execute("UPDATE users SET active=1 WHERE id=?", {shop.anna});
    EXPECT_EQ(app::builder_catalog(s).variants.size(), 1u);
}

}  // namespace
