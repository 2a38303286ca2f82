/*
 * Checks how app::Storage reads, saves and journals settings, and how it adopts a database that
 * already has orders. Values lie in the settings table as JSON text and are read over built-in
 * defaults. A save checks the rules first, then writes its rows and adds at most one audit row
 * naming what changed. The helpers query the tables directly, so a test sees what was written and
 * not what settings() makes of it.
 */
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/model/legal_text.h"
#include "app/model/paths.h"
#include "tests/store_support.h"
#include "tests/test_support.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using app::Json;

std::vector<std::string> journal(app::Storage& s) {
    std::vector<std::string> out;
    for (const auto& r : s.db.query("SELECT action, entity, text FROM audit ORDER BY id"))
        out.push_back(r.text("action").toStdString() + "|" + r.text("entity").toStdString() + "|" +
                      r.text("text").toStdString());
    return out;
}

std::string stored(app::Storage& s, const char* key) {
    auto v = s.db.scalar("SELECT value FROM settings WHERE key=?", {key});
    return v.is_null() ? "<none>" : v.get<std::string>();
}

// The order of the keys is part of what is checked, so a new setting must be added to this list at
// the same position as in the defaults.
TEST(Settings, DefaultsInTheirOrder) {
    TempStore t;
    auto& s = t.open();
    const Json settings = s.settings();
    std::vector<std::string> keys;
    for (const auto& [k, v] : settings.items()) keys.push_back(k);
    const std::vector<std::string> expected = {
        "org_name", "org_subtitle", "slogan", "phone1", "phone2", "address", "logo_path", "hour_rate",
        "next_number", "number_width", "warranty_default", "master_default", "output_dir", "default_markup",
        "payroll_enabled", "payroll_administrators", "admin_work_percent", "parts_pay_basis", "admin_parts_percent",
        "import_dir", "import_with_vat", "import_kind", "posts", "work_start", "work_end", "slot_minutes",
        "agreement", "backup_dir2", "setup_done", "kkt_taxation", "kkt_vat", "kkt_since", "rates", "legal_name",
        "inn", "ogrn", "bank_account", "bank_name", "bik", "corr_account", "vat_note", "estimate_days",
        "remind_months", "remind_text", "help_offer_closed"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(app::dumps(settings["posts"]), U("[\"Пост 1\", \"Пост 2\"]").toStdString());
    EXPECT_EQ(settings["agreement"].get<std::string>(), std::string(app::EXTENDED_AGREEMENT));
    EXPECT_EQ(settings["address"].get<std::string>(), std::string(15, '_'));
    EXPECT_EQ(settings["help_offer_closed"], Json(""));
    EXPECT_EQ(s.hour_rate().str(), "1500");
    // Service rows are not settings.
    s.db.execute("INSERT INTO settings VALUES ('_bk', 'x')");
    // The value x is not valid JSON either, so a service row must be left out without disturbing
    // the reading.
    EXPECT_FALSE(s.settings().contains("_bk"));
    EXPECT_FALSE(s.settings().contains("catalog_version"));
}

TEST(Settings, DamagedRowReadsAsDefaultUntilTheNextSave) {
    TempStore t;
    auto& s = t.open();
    // Bare abc is not JSON, so the row cannot be parsed and the default 4 shows through. The next
    // save replaces the row.
    s.db.execute("INSERT INTO settings VALUES ('number_width', 'abc')");
    EXPECT_EQ(s.settings()["number_width"], Json(4));
    s.save_settings({{"number_width", 5}});
    EXPECT_EQ(stored(s, "number_width"), "5");
    EXPECT_EQ(s.settings()["number_width"], Json(5));
}

// A value keeps the JSON type it was saved with: the text "4" stays a text although the default is
// the number 4. All three rows are written, but the journal names only org_name, because "4" and
// "1500.0" equal their defaults by value.
TEST(Settings, StoredValuesKeepTheirKind) {
    TempStore t;
    auto& s = t.open();
    s.save_settings({{"number_width", "4"}, {"hour_rate", "1500.0"}, {"org_name", U("СТО «Мотор»").toStdString()}});
    EXPECT_EQ(stored(s, "number_width"), "\"4\"");
    EXPECT_EQ(stored(s, "hour_rate"), "\"1500.0\"");
    EXPECT_EQ(stored(s, "org_name"), U("\"СТО «Мотор»\"").toStdString());
    EXPECT_EQ(s.settings()["number_width"], Json("4"));
    EXPECT_EQ(journal(s), std::vector<std::string>{U("settings|settings|название").toStdString()});
}

TEST(Settings, JournalWordsOfSaves) {
    struct Case {
        const char* label;
        Json values;
        std::string text;  // empty: no journal row
    };
    // The journal compares by value, so 1500.0 against the default 1500 leaves no row. A changed
    // hour rate is shown as old and new amounts, with no-break spaces between thousands. Other
    // keys give a group word that appears once: bik and bank_name both give реквизиты, placed
    // where bik came first. Some keys change silently, and unknown keys are ignored.
    const std::vector<Case> cases = {
        {"same hour rate by value", {{"hour_rate", "1500.0"}}, ""},
        {"hour rate", {{"hour_rate", "1800"}}, U("нормочас 1\u00A0500 → 1\u00A0800 ₽").toStdString()},
        {"phones and requisites", {{"phone1", "1"}, {"phone2", "2"}, {"inn", "7700"}},
         U("телефоны, реквизиты").toStdString()},
        {"silent keys", {{"next_number", 7}, {"import_dir", "/x"}, {"setup_done", true}, {"help_offer_closed", "1"}}, ""},
        {"untitled key", {{"parts_pay_basis", "sale"}}, U("прочие").toStdString()},
        {"width same as text", {{"number_width", 4}}, ""},
        {"not a settings key", {{"no_such_key", 1}}, ""},
        {"empty", Json::object(), ""},
        {"each word once, in the caller's order",
         {{"bik", "1"}, {"org_name", "A"}, {"bank_name", "B"}, {"work_start", "08:00"}, {"work_end", "21:00"}},
         U("реквизиты, название, рабочее время").toStdString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own store, so a journal row can come only from the save under test.
        TempStore t;
        auto& s = t.open();
        s.save_settings(c.values);
        const auto rows = journal(s);
        if (c.text.empty()) {
            EXPECT_TRUE(rows.empty());
        } else {
            // ASSERT guards rows[0] below. It leaves the whole test, so the remaining cases are
            // not run after such a failure.
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0], "settings|settings|" + c.text);
        }
    }
}

// An unknown key is dropped without refusing the save, and the known keys beside it are still
// stored.
TEST(Settings, SavedRowsAndKeysThatAreNotSettings) {
    TempStore t;
    auto& s = t.open();
    s.save_settings({{"next_number", 7}, {"no_such_key", 1}, {"posts", Json::array({"A"})}});
    EXPECT_EQ(stored(s, "next_number"), "7");
    EXPECT_EQ(stored(s, "posts"), "[\"A\"]");
    EXPECT_EQ(stored(s, "no_such_key"), "<none>");
}

TEST(Settings, RefusalsWriteNothing) {
    struct Case {
        Json values;
        const char* message;
    };
    // Names are compared after trimming and without regard to case, so " анна " repeats "Анна". A
    // name of blanks counts as empty.
    const std::vector<Case> cases = {
        {{{"admin_work_percent", "101"}}, "За ведение заказа: введите процент от 0 до 100."},
        {{{"admin_parts_percent", "abc"}}, "За продажу запчастей: введите процент от 0 до 100."},
        {{{"parts_pay_basis", "all"}}, "Выберите правило начисления за запчасти."},
        {{{"payroll_administrators", Json::array({"Анна", " "})}}, "Укажите непустые имена сотрудников."},
        {{{"payroll_administrators", Json::array({"Анна", " анна "})}}, "Имена сотрудников должны различаться."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TempStore t;
        auto& s = t.open();
        Json values = c.values;
        // A valid value travels with each bad one. Its absence afterwards shows that the save is
        // refused as a whole and not key by key.
        values["org_name"] = "X";
        // Caught by hand because the message shown to the user is checked too, not just the type
        // of the error.
        try {
            s.save_settings(values);
            ADD_FAILURE() << "expected a refusal";
        } catch (const app::ValueError& e) {
            EXPECT_EQ(e.message(), U(c.message));
        }
        EXPECT_EQ(stored(s, "org_name"), "<none>");
        EXPECT_TRUE(journal(s).empty());
    }
}

TEST(Settings, StoredBrokenRuleBlocksEverySaveUntilMended) {
    TempStore t;
    auto& s = t.open();
    // The inner quotes make this valid JSON, so it is read as the text abc and does not fall back
    // to the default. The rules are checked on the stored and new values together: saving org_name
    // alone fails, while a save that also brings 15 passes.
    s.db.execute("INSERT INTO settings VALUES ('admin_work_percent', '\"abc\"')");
    EXPECT_THROW(s.save_settings({{"org_name", "X"}}), app::ValueError);
    s.save_settings({{"admin_work_percent", "15"}, {"org_name", "X"}});
    EXPECT_EQ(stored(s, "org_name"), "\"X\"");
}

TEST(Settings, NeedsSetup) {
    TempStore t;
    auto& s = t.open();
    EXPECT_TRUE(s.needs_setup());
    // Asked twice because the question itself must not mark the setup as done. The count below
    // leaves out the service rows and shows that no setting was written.
    EXPECT_TRUE(s.needs_setup());
    EXPECT_EQ(s.db.scalar("SELECT COUNT(*) FROM settings WHERE key NOT IN ('_pay','_crm','catalog_seeded','catalog_version')")
                  .get<int>(),
              0);
    s.save_settings({{"setup_done", true}});
    EXPECT_FALSE(s.needs_setup());
}

TEST(Settings, NeedsSetupAdoptsADatabaseWithOrders) {
    TempStore t;
    auto& s = t.open();
    s.db.execute("INSERT INTO orders(number, data) VALUES (1, '{}')");
    s.save_settings({{"slogan", "Наш слоган"}});
    // Saving the slogan added a journal row. It is cleared so that the journal below holds only
    // what the adoption writes.
    s.db.execute("DELETE FROM audit");
    // A logo already beside the database is adopted and not overwritten.
    const QString logo = QDir(t.dir.path()).filePath("logo.png");
    QFile f(logo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("mine");
    f.close();
    // With orders present the call does more than answer: it fills in the name and logo and stores
    // setup_done. The slogan set earlier is kept.
    EXPECT_FALSE(s.needs_setup());
    const Json now = s.settings();
    EXPECT_EQ(now["org_name"], Json(U("ШЕСТЕРНЯ").toStdString()));
    EXPECT_EQ(now["slogan"], Json(U("Наш слоган").toStdString()));  // kept
    EXPECT_EQ(now["logo_path"], Json(logo.toStdString()));
    EXPECT_EQ(now["setup_done"], Json(true));
    // The slogan did not change and setup_done is a silent key, so only the name and the logo are
    // named.
    EXPECT_EQ(journal(s), std::vector<std::string>{U("settings|settings|название, логотип").toStdString()});
    QFile check(logo);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), "mine");
    EXPECT_FALSE(s.needs_setup());
    // The second call finds setup_done stored and adopts nothing again, so the journal does not
    // grow.
    EXPECT_EQ(journal(s).size(), 1u);
}

// With no logo.png beside the database, adoption copies the bundled legacy logo there and stores
// the path of the copy.
TEST(Settings, AdoptingWithoutALogoTakesTheEarlierProductsLogo) {
    TempStore t;
    auto& s = t.open();
    s.db.execute("INSERT INTO orders(number, data) VALUES (1, '{}')");
    EXPECT_FALSE(s.needs_setup());
    const QString logo = QDir(t.dir.path()).filePath("logo.png");
    EXPECT_EQ(s.settings()["logo_path"], Json(logo.toStdString()));
    QFile copied(logo), original(app::resource(QStringLiteral("assets/legacy_logo.png")));
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray png = copied.readAll();
    // The PNG signature is checked first, since two empty reads would also compare equal.
    EXPECT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(png, original.readAll());
}

TEST(Settings, SameSetting) {
    struct Case {
        Json a, b;
        bool same;
    };
    // Values that both read as numbers are compared as numbers, so "20" equals "20.00" and " 7 "
    // equals 7. "1,5" with a comma is not a number, and an empty text is not zero. True equals the
    // number 1 but not the text "1". Lists compare by their elements, so [1] equals [1.0], but a
    // list never equals a bare value such as "a".
    const std::vector<Case> cases = {
        {"1500", "1500.0", true}, {"4", 4, true},      {"20", "20.00", true},   {2, 2.0, true},
        {" 7 ", 7, true},         {"1,5", "1.5", false}, {"", "0", false},      {"", "", true},
        {true, 1, true},          {true, "1", false},  {false, "", false},      {Json::array({"a"}), "a", false},
        {Json::array({1}), Json::array({1.0}), true},  {"abc", "abc", true},   {"abc", "abd", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::_same_setting(c.a, c.b), c.same) << app::dumps(c.a) << " vs " << app::dumps(c.b);
}

}  // namespace
