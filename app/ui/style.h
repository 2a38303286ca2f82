#pragma once
// The look of every window: two palettes of named colour roles, the current
// palette C that windows read when they paint or build rules, the two font
// families, the drop-down arrow images and the one application style sheet.
//
// C and the current theme are process-wide state of the GUI thread.
#include <QString>

#include <utility>
#include <vector>

namespace app::ui {

// An ordered mapping from name to text (a palette maps role → colour text).
class TextMap {
public:
    using Entry = std::pair<QString, QString>;

    TextMap() = default;
    TextMap(std::initializer_list<Entry> entries) : entries_(entries) {}

    // The text under name; throws std::out_of_range for an unknown name.
    const QString& operator[](QStringView name) const;
    const QString& operator[](const char* name) const { return (*this)[QString::fromUtf8(name)]; }
    const QString* find(QStringView name) const;
    bool contains(QStringView name) const { return find(name) != nullptr; }
    qsizetype size() const { return qsizetype(entries_.size()); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    // Empties this mapping and copies every entry of other into it; the object
    // stays the same, so references taken earlier see the new entries.
    void refill(const TextMap& other);

    friend bool operator==(const TextMap&, const TextMap&) = default;

private:
    std::vector<Entry> entries_;
};
using Palette = TextMap;

struct Theme {
    QString name;
    Palette palette;
};

// "dark", then "light"; both palettes hold the same 37 roles in the same order.
extern const std::vector<Theme> THEMES;
// The names a person sees: "dark" → "Тёмная", "light" → "Светлая".
extern const TextMap THEME_NAMES;
// The palette of a theme name, or nullptr when no theme has that exact name.
const Palette* theme_palette(QStringView name);

// The current palette; starts as a copy of the dark one and is refilled in
// place by apply_theme (never replaced).
extern Palette C;
// "dark" until apply_theme chooses another.
const QString& current_theme();

inline const QString HEAD_FONT = QStringLiteral("Bahnschrift SemiBold Condensed");
inline const QString BODY_FONT = QStringLiteral("Bahnschrift");

// Absolute paths, with forward slashes, of the three arrow images: the arrow of
// the dark theme, the dark arrow of the light theme, the arrow under the mouse.
// Resolved once, on first use.
const QString& ARROW();
const QString& ARROW_DARK();
const QString& ARROW_HOT();

// Makes a theme current: installs the table layouts, then refills C with the
// named palette ("dark" for any name that is not exactly a theme's) and
// returns the name of the theme now current. Builds and installs no sheet.
QString apply_theme(const QString& name);

// The theme remembered on this computer ("dark" when none or not a theme), and
// its store; saving does not apply it.
QString saved_theme();
void save_theme(const QString& name);

// The application style sheet for the current palette and theme.
QString build_qss();
// The sheet of the dark theme, built once.
const QString& QSS();

// Maps the two heading and body families to installed faces when this
// computer lacks them; once per process, after the application exists.
void substitute_missing_fonts();

}  // namespace app::ui
