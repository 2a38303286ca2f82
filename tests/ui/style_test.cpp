/*
 * Checks the colour themes and the style sheet built from them. Applying a theme refills one
 * palette shared by the whole process, and build_qss() reads that palette at the moment it is
 * called, so a widget changes colour only after the sheet is built again and set on the
 * application. The tests compare palettes, sheet text and painted pixels, and also cover the saved
 * theme name and the fonts. Since palette and sheet outlive a test, the fixture puts both back
 * after each one.
 */
#include "app/ui/style.h"

#include "app/ui/table_layout.h"
#include "tests/test_support.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QStyle>
#include <gtest/gtest.h>

using namespace app::ui;

namespace {

class StyleTest : public testing::Test {
protected:
    // Several tests expect the dark theme from their first line, so a light palette left behind
    // would break whichever test runs next.
    void TearDown() override {
        apply_theme("dark");
        qApp->setStyleSheet({});
    }
};

// Dereferences the lookup directly, so pass only the name of an existing theme.
const Palette& palette(const char* name) { return *theme_palette(QString::fromLatin1(name)); }

}  // namespace

TEST_F(StyleTest, BothPalettesHoldTheSameRolesAsColourTexts) {
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(THEMES.size(), 2u);
    EXPECT_EQ(THEMES[0].name, "dark");
    EXPECT_EQ(THEMES[1].name, "light");
    const Palette& dark = THEMES[0].palette;
    const Palette& light = THEMES[1].palette;
    // Equal sizes are settled before the loop, where the light iterator moves in step with the
    // dark one and would otherwise run past its end.
    ASSERT_EQ(dark.size(), 37);
    ASSERT_EQ(light.size(), 37);
    // Six digits are a plain colour. With eight, Qt reads the first pair as opacity: #14d2690f is
    // #d2690f at 0x14, or 20 of 255, about 8 percent.
    const QRegularExpression colour("^#([0-9a-f]{6}|[0-9a-f]{8})$");
    auto l = light.begin();
    for (const auto& [role, value] : dark) {
        EXPECT_EQ(role, l->first);
        EXPECT_TRUE(colour.match(value).hasMatch()) << role.toStdString();
        EXPECT_TRUE(colour.match(l->second).hasMatch()) << role.toStdString();
        ++l;
    }
    EXPECT_EQ(dark["accent"], "#e8892b");
    EXPECT_EQ(light["today_tint"], "#14d2690f");
    EXPECT_EQ(THEME_NAMES["light"], U("Светлая"));
}

TEST_F(StyleTest, ApplyThemeRefillsTheOnePaletteInPlace) {
    // Taken before the switch and read after it. It shows the light background only if the palette
    // is refilled in place, which code holding such a reference depends on.
    const Palette& taken_before = C;
    EXPECT_EQ(current_theme(), "dark");
    EXPECT_EQ(apply_theme("light"), "light");
    EXPECT_EQ(current_theme(), "light");
    EXPECT_EQ(C, palette("light"));
    EXPECT_EQ(taken_before["bg"], "#f1efea");
    EXPECT_EQ(palette("dark")["bg"], "#17181a");  // the palettes never change
    EXPECT_EQ(apply_theme("light"), "light");
    EXPECT_EQ(C, palette("light"));

    // Names are matched with their letter case, and an unknown or empty one falls back to dark.
    // The light theme is applied before each try so that dark can't simply be left over.
    for (const char* other : {"Light", "blue", ""}) {
        apply_theme("light");
        EXPECT_EQ(apply_theme(QString::fromLatin1(other)), "dark") << other;
        EXPECT_EQ(C, palette("dark"));
        EXPECT_EQ(current_theme(), "dark");
    }
}

TEST_F(StyleTest, ApplyThemeInstallsTheTableLayoutsOnce) {
    apply_theme("dark");
    apply_theme("light");
    apply_theme("dark");
    // The mark on the application points at the single installed object. It is what keeps later
    // theme switches from adding another.
    const QVariant mark = qApp->property(TABLE_LAYOUTS_MARK);
    ASSERT_TRUE(mark.isValid());
    EXPECT_EQ(qApp->findChildren<_TableLayouts*>(Qt::FindDirectChildrenOnly).size(), 1);
    EXPECT_EQ(mark.value<QObject*>(), qApp->findChild<_TableLayouts*>());
}

TEST_F(StyleTest, SavedThemeIsAThemeNameOrDark) {
    // Settings outlast the process, so a name stored by an earlier run is removed first.
    QSettings("Hesk", "Varkel").remove("theme");
    EXPECT_EQ(saved_theme(), "dark");
    save_theme("light");
    EXPECT_EQ(saved_theme(), "light");
    // Saving stores any name unchecked; the check is made on reading, which turns "blue" into dark
    // but leaves the stored text alone.
    save_theme("blue");
    EXPECT_EQ(saved_theme(), "dark");
    EXPECT_EQ(QSettings("Hesk", "Varkel").value("theme").toString(), "blue");
    EXPECT_EQ(current_theme(), "dark");  // saving does not apply
}

TEST_F(StyleTest, ArrowImagesAreOurOwnSmallPictures) {
    for (const QString& path : {ARROW(), ARROW_DARK(), ARROW_HOT()}) {
        // The paths go into url("...") in the sheet, where a backslash would start an escape.
        EXPECT_FALSE(path.contains('\\'));
        EXPECT_TRUE(QFileInfo(path).isAbsolute()) << path.toStdString();
        const QImage image(path);
        // An image that can't be loaded has size 0 by 0, so this also proves that the file exists
        // and is readable.
        EXPECT_EQ(image.size(), QSize(12, 8)) << path.toStdString();
    }
    EXPECT_TRUE(ARROW().endsWith("assets/arrow_down.png"));
    EXPECT_TRUE(ARROW_DARK().endsWith("assets/arrow_down_dark.png"));
    EXPECT_TRUE(ARROW_HOT().endsWith("assets/arrow_down_hot.png"));
}

TEST_F(StyleTest, SheetOfTheDarkTheme) {
    const QString qss = build_qss();
    EXPECT_TRUE(qss.contains("#TopBar { background: #0f1011; border-bottom: 3px solid #e8892b; }"));
    EXPECT_TRUE(qss.contains("image: url(\"" + ARROW() + "\")"));
    EXPECT_TRUE(qss.contains("image: url(\"" + ARROW_HOT() + "\")"));
    EXPECT_FALSE(qss.contains(ARROW_DARK()));
    EXPECT_EQ(qss, build_qss());
    EXPECT_EQ(qss, QSS());
    EXPECT_TRUE(qss.startsWith("* { font-family: \"Bahnschrift\"; font-size: 11pt; color: #ebe8e1; }"));
    EXPECT_EQ(qss.count("font-family: \"Bahnschrift\""), 1);
    EXPECT_EQ(qss.count("font-family: \"Bahnschrift SemiBold Condensed\""), 19);
    // One body font and 19 headings make 20, so no rule names a third font.
    EXPECT_EQ(qss.count("font-family:"), 20);
    // Looks for a placeholder such as {accent} that was never filled in. Real rule bodies have a
    // space after the brace and don't match.
    EXPECT_FALSE(QRegularExpression("\\{[A-Za-z_0-9]+\\}").match(qss).hasMatch());
    EXPECT_TRUE(qss.contains(U("/* ---------- поля ввода ---------- */")));
    EXPECT_TRUE(qss.contains(U("\n/* закрытый наряд: поля только для чтения, но текст читается */\n")));
}

TEST_F(StyleTest, SheetOfTheLightThemeTakesItsColoursAndDarkArrow) {
    apply_theme("light");
    const QString qss = build_qss();
    EXPECT_TRUE(qss.contains("image: url(\"" + ARROW_DARK() + "\")"));
    EXPECT_TRUE(qss.contains("image: url(\"" + ARROW_HOT() + "\")"));
    EXPECT_FALSE(qss.contains("url(\"" + ARROW() + "\")"));
    EXPECT_TRUE(qss.contains("#TopBar { background: #ffffff; border-bottom: 3px solid #d2690f; }"));
    // No colour of the dark palette that the light one lacks appears.
    for (const auto& [role, value] : palette("dark"))
        if (!std::any_of(C.begin(), C.end(), [&](const auto& e) { return e.second == value; })) {
            // Reached only for colours that no role of the light palette uses; a shared value
            // could rightly be in the sheet.
            EXPECT_FALSE(qss.contains(value)) << role.toStdString();
        }
    EXPECT_TRUE(QSS().contains("#TopBar { background: #0f1011;"));  // built once, dark
}

TEST_F(StyleTest, RulesThatDependOnTheirOrder) {
    const QString qss = build_qss();
    // Between equally specific rules the later one wins. The 30px on the right must follow the
    // shorthand "padding: 6px 8px", which would otherwise set that side back to 8px.
    const qsizetype inputs = qss.indexOf("QDateEdit { background: #2a2c30; border: 1px solid #3a3d42; border-radius: 6px; padding: 6px 8px;");
    const qsizetype right = qss.indexOf("QComboBox, QDateEdit { padding-right: 30px; }");
    const qsizetype narrow = qss.indexOf("QComboBox#DiscKind { padding-right: 4px;");
    // indexOf() gives -1 for a missing rule. With the first position at 0 or more and the next two
    // strictly larger, all three are known to be present.
    ASSERT_GE(inputs, 0);
    EXPECT_LT(inputs, right);
    EXPECT_LT(right, narrow);
    EXPECT_TRUE(qss.contains("QSpinBox::up-button, QSpinBox::down-button { width: 0; border: none; }"));
    EXPECT_TRUE(qss.contains("QComboBox:disabled { color: #c9c5bc; background: #1d1f22; border-color: #2c2e32; }"));
    EXPECT_TRUE(qss.contains("QTableWidget:disabled { color: #c9c5bc; }"));
    EXPECT_TRUE(qss.contains("QPushButton:disabled { color: #5d5a55;"));
    EXPECT_TRUE(qss.contains("QPushButton#Del:disabled { color: transparent; background: transparent; }"));
    EXPECT_TRUE(qss.contains("QLineEdit[readOnly=\"true\"] { color: #9b978e; }"));
    EXPECT_TRUE(qss.contains("#Chip[kind=\"open\"] { color: #e8892b; border: 1px solid #e8892b; }"));
    EXPECT_TRUE(qss.contains("QPushButton#Nav[compact=\"true\"] { padding: 12px 10px 9px 10px;"));
}

// The colour at the middle of a widget painted under the application sheet.
QColor middle_colour(QWidget& w) {
    // Measured on the grabbed image rather than the widget, so the middle is right on scaled
    // screens too.
    const QImage image = w.grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

TEST_F(StyleTest, ThemeSwitchRecoloursWidgets) {
    QLineEdit edit;
    edit.resize(200, 40);
    edit.show();
    qApp->setStyleSheet(build_qss());
    EXPECT_EQ(middle_colour(edit), QColor("#2a2c30"));
    apply_theme("light");
    // apply_theme() changes the palette only; the widget keeps its old colours until a new sheet
    // is set.
    qApp->setStyleSheet(build_qss());
    EXPECT_EQ(middle_colour(edit), QColor("#f8f6f2"));
    edit.setReadOnly(true);
    edit.setText(QString(40, QChar(0x2588)));  // a full block shows the text colour
    // Rules with a property selector such as [readOnly="true"] are not looked at again when the
    // property changes. Polishing anew makes the read-only colour take effect.
    edit.style()->unpolish(&edit);
    edit.style()->polish(&edit);
    const QImage image = edit.grab().toImage();
    bool muted = false;
    // One pixel of exactly the muted colour is enough, since smoothed glyph edges have blended
    // ones.
    for (int x = 0; x < image.width() && !muted; ++x)
        muted = image.pixelColor(x, image.height() / 2) == QColor("#6e695f");
    EXPECT_TRUE(muted);
}

TEST_F(StyleTest, MissingFacesAreSubstitutedByInstalledOnes) {
    apply_theme("dark");
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : {BODY_FONT, HEAD_FONT}) {
        // QFont repeats the family that was asked for, while QFontInfo names the one really used.
        const QString shown = QFontInfo(QFont(family)).family();
        EXPECT_TRUE(installed.contains(shown)) << shown.toStdString();
        // Where the font is installed, no substitute is asked for.
        if (!installed.contains(family)) {
            EXPECT_FALSE(QFont::substitutes(family).isEmpty()) << family.toStdString();
        }
    }
}
