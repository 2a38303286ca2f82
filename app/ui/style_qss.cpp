// The application style sheet. Rules are written with {name} where a value of
// the moment goes in: a colour role of C, {HEAD_FONT}, {BODY_FONT}, {arrow}
// and {arrow_hot}. Order matters: at equal specificity the later rule wins.
#include "app/ui/style.h"

#include <stdexcept>

namespace app::ui {

namespace {

// A rule's opening brace must be followed by a space or another character that cannot belong to a
// name, or fill may take it for a placeholder; this holds inside the sheet's own comments too.
// Several rules depend on their place. The 30px right padding of QComboBox and QDateEdit follows
// the shared padding rule, which would otherwise reset it, and keeps text clear of the 26px
// drop-down. #Primary:pressed follows #Primary:hover because a button held under the mouse matches
// both. #Nav:checked follows #Nav:hover, so the current tab keeps its accent line under the mouse.
const char* const SHEET = R"qss(* { font-family: "{BODY_FONT}"; font-size: 11pt; color: {text}; }
QMainWindow, QDialog, #Page { background: {bg}; }
QScrollArea, #Scroll > QWidget > QWidget { background: {bg}; border: none; }
QToolTip { background: {panel2}; color: {text}; border: 1px solid {line2}; padding: 4px; }

/* ---------- шапка ---------- */
#TopBar { background: {head}; border-bottom: 3px solid {accent}; }
#Brand { font-family: "{HEAD_FONT}"; font-size: 26pt; letter-spacing: 2px; color: {text}; }
#BrandSub { font-size: 9pt; letter-spacing: 3px; color: {muted}; }
#DocTitle { font-family: "{HEAD_FONT}"; font-size: 20pt; letter-spacing: 1px; color: {text}; }

/* ---------- карточки-секции ---------- */
#Card { background: {panel}; border: 1px solid {line}; border-radius: 10px; }
#CardTitle { font-family: "{HEAD_FONT}"; font-size: 15pt; letter-spacing: 1.5px; color: {text}; padding-left: 10px; border-left: 4px solid {accent}; }
#Hint { color: {muted}; font-size: 9.5pt; }
#HelpBar { background: {panel}; border-bottom: 1px solid {line}; }
#HelpText { font-size: 10.5pt; }
#FieldLabel { color: {muted}; font-size: 9.5pt; letter-spacing: 0.5px; }

/* ---------- поля ввода ---------- */
QLineEdit, QPlainTextEdit, QComboBox, QSpinBox, QDoubleSpinBox, QDateEdit { background: {panel2}; border: 1px solid {line}; border-radius: 6px; padding: 6px 8px; selection-background-color: {accent}; selection-color: {accent_text}; }
QLineEdit:focus, QPlainTextEdit:focus, QComboBox:focus, QDoubleSpinBox:focus, QSpinBox:focus, QDateEdit:focus { border: 1px solid {accent}; }
QLineEdit[readOnly="true"] { color: {muted}; }
QComboBox::drop-down, QDateEdit::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 26px; border: none; border-left: 1px solid {line}; }
QComboBox::down-arrow, QDateEdit::down-arrow { image: url("{arrow}"); width: 12px; height: 8px; }
QComboBox::down-arrow:hover, QDateEdit::down-arrow:hover, QComboBox::down-arrow:on { image: url("{arrow_hot}"); }
QComboBox, QDateEdit { padding-right: 30px; }
QComboBox#DiscKind { padding-right: 4px; /* узкое поле скидки: при 30px значку «₽» не остаётся места */ }
QComboBox QAbstractItemView { background: {panel2}; border: 1px solid {line2}; selection-background-color: {accent}; selection-color: {accent_text}; }
QDoubleSpinBox::up-button, QDoubleSpinBox::down-button, QSpinBox::up-button, QSpinBox::down-button { width: 0; border: none; }

/* ---------- кнопки ---------- */
QPushButton, QToolButton { background: {panel2}; border: 1px solid {line2}; border-radius: 6px; padding: 8px 14px; font-family: "{HEAD_FONT}"; font-size: 12pt; letter-spacing: 1px; }
QPushButton:hover, QToolButton:hover { border-color: {accent}; color: {hover_text}; }
QPushButton:pressed { background: {line}; }
QPushButton#Primary { background: {accent}; color: {accent_text}; border: 1px solid {accent}; }
QPushButton#Primary:hover { background: {accent_hover}; border-color: {accent_hover}; }
QPushButton#Primary:pressed { background: {accent_press}; border-color: {accent_press}; }
QPushButton#Ghost:pressed { background: {hover}; }
QPushButton#Ghost { background: transparent; border: 1px solid {line}; }
QPushButton#Del { background: transparent; border: none; color: {muted}; font-size: 13pt; padding: 0; min-width: 28px; }
QPushButton#Del:hover { color: {danger}; }

/* ---------- таблицы ---------- */
QTableWidget, QTableView, QTreeWidget { background: {panel}; alternate-background-color: {alt}; border: 1px solid {line}; gridline-color: {line}; selection-background-color: {sel}; selection-color: {text}; }
QTreeWidget::item { padding: 5px 2px; }
QTreeWidget::item:selected { background: {sel}; }
QPushButton#Del:disabled { color: transparent; background: transparent; }
QTableView, QTreeView { outline: 0; }
QTableView::item { border: none; padding: 0 6px; }

/* ---------- списки (окно «Куда загрузить строку» и др.) ---------- */
QListWidget, QListView { background: {panel}; color: {text}; border: 1px solid {line}; border-radius: 8px; outline: none; padding: 2px; }
QListWidget::item, QListView::item { padding: 8px 10px; border-bottom: 1px solid {hover}; color: {text}; }
QListWidget::item:hover, QListView::item:hover { background: {hover}; }
QListWidget::item:selected, QListView::item:selected { background: {sel}; color: {text}; border-left: 3px solid {accent}; }

/* ---------- панели инструментов (окно предпросмотра печати) ---------- */
QToolBar { background: {head}; border: none; border-bottom: 1px solid {line}; spacing: 2px; padding: 4px; }
QToolBar QToolButton { background: transparent; border: 1px solid transparent; border-radius: 6px; padding: 4px; margin: 0; min-width: 0; }
QToolBar QToolButton:hover { border-color: {accent}; background: {panel2}; }
QToolBar QToolButton:checked { background: {sel}; border-color: {accent}; }
QToolBar QComboBox, QToolBar QLineEdit { padding: 3px 6px; min-width: 70px; color: {text}; }
QToolBar::separator { background: {line}; width: 1px; margin: 4px 6px; }
QPrintPreviewWidget, QGraphicsView { background: {preview}; border: none; }

/* ---------- календарь в поле даты ---------- */
QCalendarWidget QWidget#qt_calendar_navigationbar { background: {head}; }
QCalendarWidget QToolButton { background: transparent; border: none; color: {text}; padding: 4px 8px; font-family: "{HEAD_FONT}"; font-size: 12pt; }
QCalendarWidget QToolButton:hover { color: {accent}; }
QCalendarWidget QAbstractItemView { background: {panel}; color: {text}; alternate-background-color: {panel}; selection-background-color: {accent}; selection-color: {accent_text}; outline: none; }
QCalendarWidget QAbstractItemView::item { padding: 0; }
QCalendarWidget QAbstractItemView:disabled { color: {dis_btn}; }
QCalendarWidget QSpinBox { background: {panel2}; padding: 2px 6px; }
QTableView::indicator { width: 16px; height: 16px; border: 1px solid {line2}; background: {panel2}; border-radius: 4px; }
QTableView::indicator:checked { background: {accent}; border-color: {accent}; }
QTableView::item:selected { background: {sel}; color: {text}; }
QTableView::item:focus { outline: none; }
QHeaderView::section { background: {header}; color: {muted}; border: none; border-right: 1px solid {line}; border-bottom: 2px solid {line2}; padding: 6px; font-family: "{HEAD_FONT}"; font-size: 10.5pt; letter-spacing: 1px; }
QTableWidget QLineEdit, QTableWidget QDoubleSpinBox { padding: 2px 4px; border-radius: 0; }
QTableCornerButton::section { background: {header}; border: none; }

/* ---------- итоги ---------- */
#SumLabel { color: {muted}; font-size: 10.5pt; }
#SumValue { font-family: "{HEAD_FONT}"; font-size: 15pt; }
#SumSmall { font-family: "{HEAD_FONT}"; font-size: 12.5pt; }
#TotalBox { background: {head}; border: 2px solid {accent}; border-radius: 10px; }
#TotalLabel { font-family: "{HEAD_FONT}"; font-size: 13pt; letter-spacing: 2px; color: {muted}; }
#TotalValue { font-family: "{HEAD_FONT}"; font-size: 30pt; color: {accent}; }

/* ---------- левая панель: список нарядов ---------- */
#Side { background: {side}; border-right: 1px solid {line}; }
QPushButton#Seg { background: transparent; border: 1px solid {line}; border-radius: 0; padding: 7px 6px; color: {muted}; font-size: 11pt; }
QPushButton#Seg:checked { background: {panel2}; color: {text}; border-bottom: 3px solid {accent}; }
QListWidget#Orders { background: transparent; border: none; outline: none; }
QListWidget#Orders::item { background: transparent; border: none; padding: 0; }
QListWidget#Orders::item:selected, QListWidget#Orders::item:hover { background: transparent; }
#OrderCard { background: {panel}; border: 1px solid {line}; border-left: 4px solid {line2}; border-radius: 8px; }
#OrderCard:hover { border-color: {line2}; border-left-color: {muted}; }
#OrderCard[selected="true"] { background: {card_sel}; border-color: {accent}; border-left: 4px solid {accent}; }
#CardNum { color: {muted}; font-size: 9.5pt; letter-spacing: 1px; }
#CardMeta { color: {muted}; font-size: 9.5pt; }
#CardStage { color: {accent}; font-size: 9pt; font-weight: bold; letter-spacing: 1px; }
#CardDebt { color: {danger}; font-size: 9pt; font-weight: bold; letter-spacing: 1px; }
#PaidNote { color: {muted}; font-size: 9pt; }
#PaidNote[debt="true"] { color: {danger}; font-weight: bold; }
#CardHead { font-family: "{HEAD_FONT}"; font-size: 15pt; letter-spacing: 1px; }
#CardText { font-size: 10.5pt; }
#CardSum { font-family: "{HEAD_FONT}"; font-size: 12pt; color: {text}; }

/* ---------- вкладки в шапке: «Заказ-наряды / Склад» ---------- */
QPushButton#Nav { background: transparent; border: none; border-bottom: 3px solid transparent; border-radius: 0; padding: 12px 18px 9px 18px; font-family: "{HEAD_FONT}"; font-size: 15pt; letter-spacing: 2px; color: {muted}; }
QPushButton#Nav[compact="true"] { padding: 12px 10px 9px 10px; font-size: 14pt; letter-spacing: 1px; }
QPushButton#Nav:hover { color: {text}; border-bottom-color: {line2}; }
QPushButton#Nav:checked { color: {text}; border-bottom-color: {accent}; }

/* ---------- склад: плитки итогов ---------- */
#Tile { background: {panel}; border: 1px solid {line}; border-top: 3px solid {line2}; border-radius: 10px; }
#Tile:hover { background: {tile_hover}; border-color: {line2}; border-top-color: {accent}; }
#TileArrow { font-family: "{HEAD_FONT}"; font-size: 16pt; color: {line2}; }
#TileValue { font-family: "{HEAD_FONT}"; font-size: 24pt; color: {text}; }
#TileValueAccent { font-family: "{HEAD_FONT}"; font-size: 24pt; color: {accent}; }
QSplitter::handle { background: transparent; }
QCheckBox { spacing: 8px; color: {muted}; }
QCheckBox:checked { color: {text}; }

/* ---------- подпись внизу окна ---------- */
#Credit { font-family: "{HEAD_FONT}"; font-size: 9.5pt; letter-spacing: 2px; color: {credit}; padding: 2px 12px; }

/* ---------- статус наряда ---------- */
#Chip { padding: 3px 12px; border-radius: 11px; font-family: "{HEAD_FONT}"; font-size: 11pt; letter-spacing: 1.5px; }
#Chip[kind="open"] { color: {accent}; border: 1px solid {accent}; }
#Chip[kind="closed"] { color: {muted}; border: 1px solid {line2}; }

/* ---------- нижняя панель итогов ---------- */
#Footer { background: {head}; border-top: 3px solid {line}; }
QToolButton::menu-indicator, QPushButton::menu-indicator { image: none; width: 0; }
QMenu { background: {panel2}; border: 1px solid {line2}; padding: 4px; }
QMenu::item { padding: 7px 18px; border-radius: 5px; margin: 1px 2px; }
QMenu::item:selected { background: {accent}; color: {accent_text}; }
QMenu::separator { height: 1px; background: {line}; margin: 4px 8px; }

/* закрытый наряд: поля только для чтения, но текст читается */
QLineEdit:disabled, QPlainTextEdit:disabled, QSpinBox:disabled, QDateEdit:disabled, QDoubleSpinBox:disabled, QComboBox:disabled { color: {dis_text}; background: {dis_bg}; border-color: {dis_line}; }
QTableWidget:disabled { color: {dis_text}; }
QPushButton:disabled { color: {dis_btn}; border-color: {dis_line}; background: {dis_bg}; }

QTabWidget::pane { border: 1px solid {line}; background: {panel}; top: -1px; }
QTabBar::tab { background: {bg}; border: 1px solid {line}; padding: 8px 13px; font-family: "{HEAD_FONT}"; font-size: 12pt; letter-spacing: 1px; color: {muted}; border-top-left-radius: 6px; border-top-right-radius: 6px; margin-right: 2px; }
QTabBar::tab:hover { color: {text}; }
QTabBar::tab:selected { background: {panel}; color: {text}; border-bottom: 3px solid {accent}; }

QScrollBar:vertical { background: {bg}; width: 12px; margin: 0; }
QScrollBar::handle:vertical { background: {line2}; min-height: 30px; border-radius: 4px; margin: 2px; }
QScrollBar::handle:vertical:hover { background: {accent}; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QScrollBar:horizontal { height: 14px; background: {bg}; }
QScrollBar::handle:horizontal { background: {line2}; min-width: 35px; border-radius: 4px; }
QScrollBar::handle:horizontal:hover { background: {accent}; }
QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }
QStatusBar { background: {head}; color: {muted}; }
QMessageBox QLabel { font-size: 11pt; }
QCheckBox::indicator { width: 18px; height: 18px; border: 1px solid {line2}; background: {panel2}; border-radius: 5px; }
QCheckBox::indicator:hover { border-color: {accent}; }
QCheckBox::indicator:checked { background: {accent}; border-color: {accent}; }
#Related { border: 1px dashed {accent}; border-radius: 8px; }

/* ---------- окна выбора файла: список файлов в колонках ---------- */
QTreeView { background: {panel}; alternate-background-color: {alt}; border: 1px solid {line}; selection-background-color: {sel}; selection-color: {text}; }
)qss";

// Decides where a placeholder name ends. Digits and the underscore are needed for roles such as
// panel2 and accent_hover; a space, colon, hyphen or brace stops the name.
bool is_name_char(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// The sheet with every {name} replaced by its value for the palette and theme.
QString fill(const Palette& palette, const QString& theme) {
    // Only {arrow} depends on the theme name; {arrow_hot} is the same image in both themes.
    // Palette and name arrive separately, so a caller has to pass a matching pair, or the arrow
    // will not suit the background. Any name other than "light" gets the arrow of the dark theme.
    const QString arrow = theme == u"light" ? ARROW_DARK() : ARROW();
    // The sheet has Cyrillic comments, so it must be read as UTF-8. Positions below count UTF-16
    // units of this text, not bytes of SHEET.
    const QString text = QString::fromUtf8(SHEET);
    QString out;
    // The extra quarter is room for values longer than their placeholders, such as font names and
    // image paths. It only saves reallocations; a longer result still fits.
    out.reserve(text.size() + text.size() / 4);
    qsizetype i = 0;
    // At the top of each pass, everything before i has been written to out, copied or replaced,
    // and nothing from i onwards. Each pass moves i beyond the brace it found, so the loop ends.
    while (i < text.size()) {
        const qsizetype open = text.indexOf(u'{', i);
        // No brace is left. i stays where it is, and the remaining text is copied after the loop.
        if (open < 0) break;
        // Stops at the first character that cannot belong to a name, or at the end of the text.
        // For "{bg}" at position 0, end becomes 3, the closing brace; for "{ background" it stays
        // at open + 1, which means an empty name.
        qsizetype end = open + 1;
        while (end < text.size() && is_name_char(text[end])) ++end;
        // The plain text in front of the brace is the same for both outcomes, so it is copied
        // before they part. The length is zero when the brace stands at i itself.
        out += QStringView(text).sliced(i, open - i);
        // A placeholder needs at least one name character and a closing brace directly after it.
        // In "#Page { background: {bg}; }" the first brace has an empty name and stays, while the
        // second encloses bg and is replaced. "{color: red}" would stay as well, because the name
        // stops at the colon. The bounds test must come before text[end], which may not be read at
        // the end of the text.
        if (end == open + 1 || end >= text.size() || text[end] != u'}') {
            out += u'{';  // a rule's own opening brace
            // Only the brace itself is consumed, so the body of the rule is searched next and the
            // placeholders inside it are found.
            i = open + 1;
            continue;
        }
        // A view into text, which is not changed while the loop runs. The two braces are left out:
        // with open = 1 and end = 4 the name has 4 - 1 - 1 = 2 characters.
        const QStringView name = QStringView(text).sliced(open + 1, end - open - 1);
        // Fonts and arrows are no palette roles, so they are matched before the lookup. Every
        // other name goes to the palette, whose operator[] throws std::out_of_range for an unknown
        // one: a misspelt role in the sheet stops the build instead of leaving a gap in the style.
        // Values are appended to out and not searched again, so a brace inside a value would be
        // kept as it is.
        if (name == u"HEAD_FONT") out += HEAD_FONT;
        else if (name == u"BODY_FONT") out += BODY_FONT;
        else if (name == u"arrow") out += arrow;
        else if (name == u"arrow_hot") out += ARROW_HOT();
        else out += palette[name];
        // Continues behind the closing brace. In "a{bg};" open is 1 and end is 4, so i becomes 5
        // and the next text copied starts with the semicolon. As end is below text.size() here, i
        // can at most equal the size.
        i = end + 1;
    }
    // Copies what follows the last brace handled. If the text ends with a placeholder, i equals
    // its size and sliced returns an empty view, which is allowed.
    out += QStringView(text).sliced(i);
    return out;
}

}  // namespace

// Built anew on each call from the values of that moment. apply_theme sets C and the theme name
// together, so calling this after it gives a matching pair. The colours are written into the text,
// so a sheet built earlier keeps its old ones, and a change of theme needs a new call and the new
// sheet installed.
QString build_qss() { return fill(C, current_theme()); }

const QString& QSS() {
    // Reads THEMES and not C, so the result stays dark whatever apply_theme has chosen. It relies
    // on the dark theme being the first entry; palette and name come from that same entry, so the
    // arrow matches. The first call also resolves the arrow paths it uses.
    static const QString sheet = fill(THEMES.front().palette, THEMES.front().name);
    return sheet;
}

}  // namespace app::ui
