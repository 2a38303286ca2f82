// The workshop's settings: defaults, reading, validated and journalled saving,
// the first-start check and the norm-hour price.
#include "app/store/storage.h"

#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/model/legal_text.h"
#include "app/model/models.h"
#include "app/model/paths.h"
#include "app/reports/payroll.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <set>

namespace app {

const QString REMIND_TEXT = QStringLiteral(
    "Здравствуйте, {имя}! Это автосервис {сервис}. {авто} был у нас {дата}: подходит время планового "
    "обслуживания. Записать вас на удобное время? Тел. {телефон}");

// Built on the first call and shared by reference afterwards, so settings() copies it before
// laying stored values over it. Its keys are also the list of known settings: settings() ignores a
// stored row under another key and save_settings() writes none, so a new setting has to get its
// default here before it can be saved or read.
const Json& DEFAULT_SETTINGS() {
    static const Json defaults = [] {
        Json d = Json::object();
        d["org_name"] = "";
        d["org_subtitle"] = "Автосервис";
        d["slogan"] = "";
        d["phone1"] = "+7 ___ ___-__-__";
        d["phone2"] = "+7 ___ ___-__-__";
        d["address"] = "_______________";
        d["logo_path"] = "";
        d["hour_rate"] = "1500";
        d["next_number"] = 1;
        d["number_width"] = 4;
        d["warranty_default"] = "30 дней на выполненные работы";
        d["master_default"] = "";
        d["output_dir"] = "";
        d["default_markup"] = "30";
        d["payroll_enabled"] = false;
        d["payroll_administrators"] = Json::array();
        d["admin_work_percent"] = "20";
        d["parts_pay_basis"] = "margin";
        d["admin_parts_percent"] = "4";
        d["import_dir"] = "";
        d["import_with_vat"] = true;
        d["import_kind"] = "part";
        d["posts"] = Json::array({"Пост 1", "Пост 2"});
        d["work_start"] = "09:00";
        d["work_end"] = "20:00";
        d["slot_minutes"] = 30;
        d["agreement"] = std::string(EXTENDED_AGREEMENT);
        d["backup_dir2"] = "";
        d["setup_done"] = false;
        d["kkt_taxation"] = "usnIncome";
        d["kkt_vat"] = "none";
        d["kkt_since"] = "";
        d["rates"] = Json::array();
        d["legal_name"] = "";
        d["inn"] = "";
        d["ogrn"] = "";
        d["bank_account"] = "";
        d["bank_name"] = "";
        d["bik"] = "";
        d["corr_account"] = "";
        d["vat_note"] = "Без НДС";
        d["estimate_days"] = 5;
        d["remind_months"] = 6;
        // The text is copied once, on the first call, so that call must not come before
        // REMIND_TEXT is constructed during static initialization.
        d["remind_text"] = REMIND_TEXT.toStdString();
        d["help_offer_closed"] = "";
        return d;
    }();
    return defaults;
}

// needs_setup() stores these for a database that already holds orders but has no row for the key.
// DEFAULT_SETTINGS leaves org_name and slogan empty, so without them such a workshop would read
// both as blank.
const Json& LEGACY_DEFAULTS() {
    static const Json legacy = [] {
        Json d = Json::object();
        d["org_name"] = "ШЕСТЕРНЯ";
        d["org_subtitle"] = "Автосервис";
        d["slogan"] = "Точность\nв каждой мелочи\nремонта";
        return d;
    }();
    return legacy;
}

namespace {

// The text a number or text setting reads as, for comparing by decimal value.
std::optional<Decimal> setting_decimal(const Json& v) {
    std::string text;
    if (v.is_string()) text = v.get<std::string>();
    else if (v.is_number_float()) text = float_repr(v.get<double>());
    else if (v.is_number_unsigned()) text = std::to_string(v.get<unsigned long long>());
    else if (v.is_number_integer()) text = std::to_string(v.get<long long>());
    else return std::nullopt;
    QString cleaned = py_strip(QString::fromStdString(text));
    // Underscores may group digits: "1_500" is parsed as 1500.
    cleaned.remove(QChar(u'_'));
    return Decimal::parse(cleaned.toStdString());
}

constexpr long long kMaxNextNumber = 999'999'999;
constexpr long long kMaxNumberWidth = 12;

// Keys that are saved silently: counters and marks the person never edits as such.
bool journalled(const std::string& key) {
    return key != "setup_done" && key != "import_dir" && key != "next_number" && key != "help_offer_closed";
}

// Only the hour rate shows its old and new amounts. Another setting gives its title, and those
// without a title share one word, which save_settings() lists once.
QString journal_word(const std::string& key, const Json& before, const Json& after) {
    if (key == "hour_rate")
        return QStringLiteral("нормочас ") + fmt_money(D(before)) + QStringLiteral(" → ") + fmt_money(D(after)) +
               QStringLiteral(" ₽");
    if (auto title = title_of(SETTING_TITLES, QString::fromStdString(key))) return title->toString();
    return QStringLiteral("прочие");
}

// The numbering settings are whole numbers in a range a printed form and the
// counter can hold, whatever kind of value carries them.
void check_numbering(const Json& values) {
    auto whole = [](const Json& v) -> std::optional<long long> {
        if (v.is_boolean()) return std::nullopt;
        // A float counts only when it is whole: 5.0 passes as 5, while 5.5 differs from any whole
        // number it could be cut to and is refused.
        if (v.is_number_float()) {
            const auto n = whole_number(v);
            return n && double(*n) == v.get<double>() ? n : std::nullopt;
        }
        if (v.is_string()) return py_int(qstr(v));
        return whole_number(v);
    };
    if (values.contains("next_number")) {
        const auto n = whole(values["next_number"]);
        if (!n || *n < 1 || *n > kMaxNextNumber)
            throw ValueError(QStringLiteral("Номер следующего наряда должен быть целым числом от 1 до %1.")
                                 .arg(kMaxNextNumber));
    }
    if (values.contains("number_width")) {
        const Json& v = values["number_width"];
        const auto n = whole(v);
        // No value at all, like 0, means no padding, as when the key is missing.
        const bool unset = v.is_null() || (v.is_string() && py_strip(qstr(v)).isEmpty());
        if (!unset && (!n || *n < 0 || *n > kMaxNumberWidth))
            throw ValueError(QStringLiteral("Длина номера наряда должна быть целым числом от 0 до %1 "
                                            "(0 — номер без ведущих нулей).")
                                 .arg(kMaxNumberWidth));
    }
}

}  // namespace

bool _same_setting(const Json& a, const Json& b) {
    if (py_equals(a, b)) return true;
    if (a.is_boolean() || b.is_boolean()) return false;
    const auto x = setting_decimal(a);
    const auto y = setting_decimal(b);
    // The kind of value does not matter here: the text "1500" and the number 1500 are the same
    // setting. If either side has no decimal value, the two count as different.
    return x && y && *x == *y;
}

// Lays the stored rows over a copy of the defaults, so each known key is present in the result and
// the caller may change it freely. The table is read again on each call.
Json Storage::settings() {
    Json result = DEFAULT_SETTINGS();
    for (const Row& row : db.query("SELECT key, value FROM settings")) {
        const std::string key = row.text("key").toStdString();
        if (!result.contains(key)) continue;
        try {
            result[key] = loads(row.text("value"));
        } catch (const JsonDecodeError&) {
            // A damaged row reads as its default; the next save of the key overwrites it.
            qWarning("Setting %s holds text that is not JSON; its default is used", key.c_str());
        }
    }
    return result;
}

// Takes a partial map: keys left out keep their stored rows. All checks run before the transaction
// opens, so a refused value leaves neither a changed row nor a journal entry. validate_settings()
// gets the new values merged over the current ones, so it can judge a setting together with others
// that this call does not change.
void Storage::save_settings(const Json& values) {
    if (!values.is_object()) throw TypeError("settings must be a map");
    check_numbering(values);
    const Json old = settings();
    Json merged = old;
    for (const auto& [key, value] : values.items()) merged[key] = value;
    validate_settings(merged);

    QStringList words;
    for (const auto& [key, value] : values.items()) {
        // Compared with the values read before the save; an unknown key is skipped first because
        // old has no entry to compare.
        if (!old.contains(key) || !journalled(key) || _same_setting(old[key], value)) continue;
        const QString word = journal_word(key, old[key], value);
        if (!words.contains(word)) words << word;
    }

    // The journal row and the values are committed together, so the journal does not report a
    // change that was not stored.
    Transaction tx(db);
    if (!words.isEmpty()) log(QStringLiteral("settings"), words.join(QStringLiteral(", ")), QStringLiteral("settings"));
    for (const auto& [key, value] : values.items()) {
        if (!old.contains(key)) continue;
        // Written even when the value compares as unchanged, so a change of kind, such as "1500"
        // to 1500, still reaches the table although nothing is journalled. The JSON text from
        // dumps() is what settings() reads back with loads().
        db.execute("INSERT OR REPLACE INTO settings VALUES (?, ?)", {key, dumps(value)});
    }
    tx.commit();
}

// More than a question: on a database with orders but no setup_done mark, it stores the missing
// values and the mark itself, then answers false. It answers true only while the mark is unset and
// there are no orders.
bool Storage::needs_setup() {
    if (truthy(settings()["setup_done"])) return false;
    if (db.scalar("SELECT 1 FROM orders LIMIT 1").is_null()) return true;

    // A database that already holds orders is adopted without the wizard,
    // keeping every value it already has.
    std::set<std::string> stored;
    // The keys come from the table, not from settings(), which fills gaps with defaults and so
    // cannot tell a stored value from a missing one. A name stored as empty text therefore stays
    // empty.
    for (const Row& row : db.query("SELECT key FROM settings")) stored.insert(row.text("key").toStdString());
    Json keep = Json::object();
    for (const auto& [key, value] : LEGACY_DEFAULTS().items())
        if (!stored.count(key)) keep[key] = value;

    // The logo goes beside the database file. A logo.png already there is used as it is and not
    // overwritten; if the copy fails and no file appears, logo_path is left alone.
    if (!truthy(settings()["logo_path"])) {
        const QString legacy = resource(QStringLiteral("assets/legacy_logo.png"));
        const QString target = QFileInfo(path).dir().filePath(QStringLiteral("logo.png"));
        if (QFileInfo(legacy).isFile() && !QFileInfo::exists(target)) QFile::copy(legacy, target);
        // Made absolute because the database path may be relative, and the stored value would then
        // depend on the working directory.
        if (QFileInfo::exists(target)) keep["logo_path"] = QFileInfo(target).absoluteFilePath().toStdString();
    }
    // Saved in one call with the adopted values: if the save throws, the mark is not set either
    // and the next start tries again. The mark itself is not journalled, but an adopted org_name
    // is, since it differs from the empty default.
    keep["setup_done"] = true;
    save_settings(keep);
    return false;
}

// Reads the whole settings table on each call, so a loop should fetch the rate once.
Decimal Storage::hour_rate() { return D(settings()["hour_rate"]); }

}  // namespace app
