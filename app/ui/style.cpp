/*
 * Keeps the colours and fonts that windows draw with. THEMES holds the built-in palettes, and
 * apply_theme copies the chosen one into C and records its name, so the two stay in step for code
 * that builds a sheet or paints from them. The remembered choice is separate: save_theme only
 * writes it to QSettings and saved_theme only reads it, so neither changes the current palette
 * until a name goes to apply_theme. C starts as a copy of the first entry of THEMES, which
 * therefore has to stay the dark one to match the initial theme name.
 */
#include "app/ui/style.h"

#include "app/model/paths.h"
#include "app/ui/table_layout.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QSettings>

#include <stdexcept>

namespace app::ui {

// A linear search; of two equal names the first wins. The pointer leads into entries_ and must not
// be used after a refill.
const QString* TextMap::find(QStringView name) const {
    for (const Entry& e : entries_)
        if (e.first == name) return &e.second;
    return nullptr;
}

const QString& TextMap::operator[](QStringView name) const {
    if (const QString* v = find(name)) return *v;
    throw std::out_of_range("no entry named " + name.toString().toStdString());
}

void TextMap::refill(const TextMap& other) {
    // Without this test a mapping refilled from itself would be emptied before it is copied.
    if (&other == this) return;
    entries_.clear();
    entries_.insert(entries_.end(), other.entries_.begin(), other.entries_.end());
}

const std::vector<Theme> THEMES = {
    {QStringLiteral("dark"),
     {
         {"bg", "#17181a"},          {"panel", "#202225"},        {"panel2", "#2a2c30"},
         {"line", "#3a3d42"},        {"line2", "#4a4e54"},        {"text", "#ebe8e1"},
         {"muted", "#9b978e"},       {"accent", "#e8892b"},       {"accent_hover", "#f39a3d"},
         {"accent_press", "#cf7620"}, {"accent_text", "#17181a"}, {"danger", "#d0574a"},
         {"ok", "#7fae5b"},          {"head", "#0f1011"},         {"side", "#121315"},
         {"alt", "#24262a"},         {"sel", "#3b3328"},          {"hover", "#26282c"},
         {"header", "#2e3034"},      {"card_sel", "#2b2620"},     {"tile_hover", "#25272b"},
         {"credit", "#6f6b64"},      {"dis_text", "#c9c5bc"},     {"dis_bg", "#1d1f22"},
         {"dis_line", "#2c2e32"},    {"dis_btn", "#5d5a55"},      {"hover_text", "#ffffff"},
         {"preview", "#2a2c30"},     {"grid_head", "#141517"},    {"grid_minor", "#27292d"},
         {"grid_minor2", "#2c2e32"}, {"today_tint", "#0ee8892b"}, {"weekend_tint", "#06ffffff"},
         {"planned", "#3a2f22"},     {"arrived", "#26321f"},      {"no_show", "#3a2423"},
         {"faded", "#6d6a64"},
     }},
    {QStringLiteral("light"),
     {
         {"bg", "#f1efea"},          {"panel", "#ffffff"},        {"panel2", "#f8f6f2"},
         {"line", "#d8d3c9"},        {"line2", "#bdb7ab"},        {"text", "#22211f"},
         {"muted", "#6e695f"},       {"accent", "#d2690f"},       {"accent_hover", "#e07a20"},
         {"accent_press", "#b85c0c"}, {"accent_text", "#ffffff"}, {"danger", "#c0392b"},
         {"ok", "#3f8a34"},          {"head", "#ffffff"},         {"side", "#e9e6df"},
         {"alt", "#faf8f4"},         {"sel", "#fbe4cd"},          {"hover", "#f1ece4"},
         {"header", "#ece8e0"},      {"card_sel", "#fdf0e1"},     {"tile_hover", "#faf6f0"},
         {"credit", "#9a948a"},      {"dis_text", "#4a4740"},     {"dis_bg", "#f0eee9"},
         {"dis_line", "#e0dcd3"},    {"dis_btn", "#aaa498"},      {"hover_text", "#000000"},
         {"preview", "#d6d1c7"},     {"grid_head", "#f4f2ed"},    {"grid_minor", "#eeebe4"},
         {"grid_minor2", "#e4e0d7"}, {"today_tint", "#14d2690f"}, {"weekend_tint", "#08000000"},
         {"planned", "#fbe7d2"},     {"arrived", "#e2efd8"},      {"no_show", "#f6dbd7"},
         {"faded", "#a29c91"},
     }},
};

const TextMap THEME_NAMES = {{"dark", "Тёмная"}, {"light", "Светлая"}};

// The match is case-sensitive, and the pointer stays good because THEMES is constant.
const Palette* theme_palette(QStringView name) {
    for (const Theme& t : THEMES)
        if (t.name == name) return &t.palette;
    return nullptr;
}

// Defined after THEMES in this file, so the copy sees the palettes built.
Palette C = THEMES.front().palette;

namespace {

// Created on first use, so code that runs during static initialisation of other files can already
// ask for the theme.
QString& theme_state() {
    static QString current = QStringLiteral("dark");
    return current;
}

// The sheet puts these paths inside url("..."), where a backslash would start an escape, so native
// separators become slashes.
QString arrow(const char* rel) { return QDir::fromNativeSeparators(resource(QString::fromLatin1(rel))); }

// Qt settings of the program on this computer (the theme lives there).
constexpr const char* ORGANISATION = "Hesk";
constexpr const char* APPLICATION = "Varkel";

}  // namespace

const QString& current_theme() { return theme_state(); }

const QString& ARROW() {
    static const QString path = arrow("assets/arrow_down.png");
    return path;
}
const QString& ARROW_DARK() {
    static const QString path = arrow("assets/arrow_down_dark.png");
    return path;
}
const QString& ARROW_HOT() {
    static const QString path = arrow("assets/arrow_down_hot.png");
    return path;
}

QString apply_theme(const QString& name) {
    install_table_layouts();
    substitute_missing_fonts();
    const Palette* chosen = theme_palette(name);
    const QString chosen_name = chosen ? name : QStringLiteral("dark");
    // This lookup finds a palette for certain: chosen_name is "dark" here and THEMES has it.
    if (!chosen) chosen = theme_palette(chosen_name);
    C.refill(*chosen);
    theme_state() = chosen_name;
    return chosen_name;
}

QString saved_theme() {
    QSettings settings(ORGANISATION, APPLICATION);
    const QVariant value = settings.value("theme", QStringLiteral("dark"));
    // Only a stored text counts; any other type becomes an empty name, which is no theme and so
    // gives "dark".
    const QString name = value.typeId() == QMetaType::QString ? value.toString() : QString();
    return theme_palette(name) ? name : QStringLiteral("dark");
}

void save_theme(const QString& name) {
    QSettings settings(ORGANISATION, APPLICATION);
    settings.setValue("theme", name);
}

void substitute_missing_fonts() {
    static bool done = false;
    // done is set only once a QGuiApplication exists, so a call made too early does not use up the
    // single run.
    if (done || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    done = true;
    const QStringList installed = QFontDatabase::families();
    // Narrow faces first for the heading face, plain ones for the body.
    const std::pair<QString, QStringList> faces[] = {
        {HEAD_FONT, {"DejaVu Sans Condensed", "Liberation Sans Narrow", "DejaVu Sans", "Liberation Sans"}},
        {BODY_FONT, {"DejaVu Sans", "Liberation Sans"}},
    };
    for (const auto& [family, substitutes] : faces) {
        if (installed.contains(family, Qt::CaseInsensitive)) continue;
        QStringList present;
        // The order is the preference and absent faces are skipped: with only Liberation Sans and
        // DejaVu Sans installed, the heading face gets DejaVu Sans first.
        for (const QString& s : substitutes)
            if (installed.contains(s, Qt::CaseInsensitive)) present << s;
        // With no substitute present nothing is registered and Qt chooses a face itself.
        if (!present.isEmpty()) QFont::insertSubstitutions(family, present);
    }
}

}  // namespace app::ui
