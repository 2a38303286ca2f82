// The window's frame: construction, object names, the order list pane, the
// theme and the footer that keeps the cards' edges.
#include "tests/telm/window_support.h"

#include "app/ui/style.h"
#include "app/ui/widgets.h"

#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace app::telm::testing {
namespace {

using ::testing::ElementsAre;

// Only the warranty default is saved before the window opens, so the workshop name is still empty
// and the status line carries the start hint.
TEST_F(WindowTest, ConstructionShowsTheFirstNewOrderUnchanged) {
    Json values = Json::object();
    values["warranty_default"] = "14 дней";
    store->save_settings(values);
    TelmWindow& win = open_window();

    EXPECT_EQ(s(win.windowTitle()), "Varkel TELM · 1.8.14");
    EXPECT_EQ(win.size(), QSize(1240, 820));
    EXPECT_EQ(win.minimumSize(), QSize(720, 480));
    auto* splitter = win.findChild<QSplitter*>();
    ASSERT_NE(splitter, nullptr);
    // value(0) gives 0 for an empty list of sizes, so a splitter without panes fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(splitter->sizes().value(0), 255);
    EXPECT_FALSE(splitter->childrenCollapsible());
    EXPECT_TRUE(win.side->isVisible());

    // The number is peeked after the window took its own, so the match also shows that merely
    // displaying a new order does not use the number up.
    EXPECT_EQ(win.order.number, store->peek_next_number());
    EXPECT_EQ(s(win.title->text()), "Заказ-наряд № " + s(number_text(store->peek_next_number())));
    // Today comes from the fixture's pinned clock, which is why a literal date can be expected
    // here.
    EXPECT_EQ(s(win.date->date().toString("dd.MM.yyyy")), "05.03.2026");
    EXPECT_EQ(s(win.warranty->text()), "14 дней");
    // Filling the fields changes their values just as typing does. The window must tell the two
    // apart, or every start would leave a changed order and a running countdown.
    EXPECT_FALSE(win.dirty);
    EXPECT_FALSE(win.loading);
    EXPECT_FALSE(win.autosave->isActive());
    // A single-shot timer gives one save per countdown; a repeating one would go on saving without
    // a new edit.
    EXPECT_TRUE(win.autosave->isSingleShot());
    EXPECT_EQ(s(win.total->text()), "0 ₽");
    EXPECT_EQ(s(win.status->text()), "Начните с «Настройки»: укажите название и контакты сервиса для бланка.");
    EXPECT_EQ(s(win.count_label->text()), "Найдено нарядов: 0");
    EXPECT_EQ(stored_orders(), 0);
}

// The counterpart of the hint in the construction test: the name alone, without any contacts, is
// enough to leave the status line empty.
TEST_F(WindowTest, StartHintOnlyWithoutTheWorkshopName) {
    Json values = Json::object();
    values["org_name"] = "Автосервис «Мотор»";
    store->save_settings(values);
    EXPECT_EQ(s(open_window().status->text()), "");
}

TEST_F(WindowTest, WidgetsCarryTheirNamesTextsAndPlaceholders) {
    TelmWindow& win = open_window();
    std::vector<std::string> keys;
    // The expected order is that of the form, not of the alphabet (phone stands before car), so a
    // container that sorts its keys would fail here.
    for (const auto& [key, edit] : win.fields) keys.push_back(s(key));
    EXPECT_THAT(keys, ElementsAre("client", "phone", "car", "plate_vin", "mileage", "reason", "next_visit"));
    EXPECT_TRUE(qobject_cast<PhoneEdit*>(win.field(u"phone")));
    EXPECT_EQ(s(win.field(u"plate_vin")->placeholderText()), "А123ВС 77");
    EXPECT_EQ(s(win.field(u"mileage")->placeholderText()), "");
    EXPECT_EQ(s(win.field(u"next_visit")->placeholderText()), "Например, через 10 000 км или 15.05.2027");
    EXPECT_EQ(s(win.search->placeholderText()), "Клиент, авто или номер");
    EXPECT_TRUE(win.search->isClearButtonEnabled());
    EXPECT_TRUE(win.history->wordWrap());

    // Qt style sheets can select widgets by object name, and a selector that matches nothing is
    // ignored without an error. A renamed widget would lose such a rule unnoticed, so the names
    // are pinned here.
    EXPECT_EQ(s(win.centralWidget()->objectName()), "Page");
    EXPECT_EQ(s(win.form->objectName()), "Page");
    EXPECT_EQ(s(win.scroll->objectName()), "Scroll");
    EXPECT_EQ(s(win.title->objectName()), "DocTitle");
    EXPECT_EQ(s(win.total->objectName()), "DocTitle");
    for (QLabel* hint : {win.count_label, win.breakdown, win.status}) EXPECT_EQ(s(hint->objectName()), "Hint");
    EXPECT_EQ(s(win.new_button->objectName()), "Primary");
    EXPECT_EQ(s(win.save_button->objectName()), "");

    std::vector<std::string> cards;
    for (QFrame* frame : win.findChildren<QFrame*>(QStringLiteral("Card"), Qt::FindChildrenRecursively)) {
        // Only a caption that is a direct child counts. A frame without one is passed over, and a
        // title nested deeper is not credited to the outer card.
        if (auto* caption = frame->findChild<QLabel*>(QStringLiteral("CardTitle"), Qt::FindDirectChildrenOnly))
            cards.push_back(s(caption->text()));
    }
    EXPECT_THAT(cards, ElementsAre("Клиент и автомобиль", "Работы", "Запчасти и материалы", "Дополнительно"));
    auto* brand = win.findChild<QLabel*>(QStringLiteral("Brand"));
    ASSERT_NE(brand, nullptr);
    EXPECT_EQ(s(brand->text()), "Varkel TELM");
    EXPECT_EQ(win.findChild<QFrame*>(QStringLiteral("TopBar"))->isVisible(), true);

    EXPECT_EQ(win.state->count(), 2);
    EXPECT_EQ(s(win.state->itemText(1)), "Завершён");
    EXPECT_EQ(s(win.discount_kind->itemText(0)), "₽");
    EXPECT_EQ(s(win.discount_kind->itemText(1)), "%");
    EXPECT_EQ(win.discount_kind->maximumWidth(), 75);
    EXPECT_EQ(win.discount->maximumWidth(), 110);
    // This is the bound while the discount is in rubles, the first kind; choosing percent lowers
    // it to 100.
    EXPECT_EQ(win.discount->maximum(), 999999999);
    EXPECT_EQ(win.recommendations->height(), 78);

    std::vector<std::string> shortcuts;
    // toString() uses Qt's portable format by default, so the expected texts do not depend on the
    // platform or the interface language.
    for (QShortcut* shortcut : win.findChildren<QShortcut*>()) shortcuts.push_back(s(shortcut->key().toString()));
    EXPECT_THAT(shortcuts, ElementsAre("Ctrl+S", "Ctrl+N", "Ctrl+P"));

    QPushButton* more = nullptr;
    // The button is looked up by its caption, arrow included. If no caption matches, more stays
    // null and the assertion below ends the test before its menu is read.
    for (QPushButton* b : win.findChildren<QPushButton*>())
        if (b->text() == u"Ещё ▾") more = b;
    ASSERT_NE(more, nullptr);
    ASSERT_NE(more->menu(), nullptr);
    std::vector<std::string> entries;
    for (QAction* action : more->menu()->actions()) entries.push_back(s(action->text()));
    EXPECT_THAT(entries, ElementsAre("Светлая / тёмная тема", "Сохранить резервную копию…"));
}

// The width rule turns exactly at 1000 px: 999 hides the list and 1000 shows it. The button flips
// whatever state the list is in, at a wide size too.
TEST_F(WindowTest, TheOrderListFollowsTheWindowWidthAndTheButton) {
    TelmWindow& win = open_window();
    win.resize(999, 700);
    EXPECT_FALSE(win.side->isVisible());
    win.resize(1000, 700);
    EXPECT_TRUE(win.side->isVisible());
    QTest::mouseClick(win.history_button, Qt::LeftButton);
    EXPECT_FALSE(win.side->isVisible());
    QTest::mouseClick(win.history_button, Qt::LeftButton);
    EXPECT_TRUE(win.side->isVisible());
    // This resize hides the list again, so the following click has to show it. Had the list stayed
    // open, the same click would have closed it.
    win.resize(720, 480);
    QTest::mouseClick(win.history_button, Qt::LeftButton);
    EXPECT_TRUE(win.side->isVisible());  // the button overrides the width until the next resize
    // Still far below 1000 px: a change of 10 px is enough for the width rule to take over from
    // the button.
    win.resize(730, 480);
    EXPECT_FALSE(win.side->isVisible());
}

TEST_F(WindowTest, ThemeComesFromThePreferenceAndTheSwitchStoresIt) {
    // The preference has to be in the store before the window is built, because the test expects
    // the theme right after opening, with no further call.
    store->set_preference(QStringLiteral("theme"), "light");
    TelmWindow& win = open_window();
    EXPECT_EQ(s(win.theme), "light");
    EXPECT_EQ(s(ui::current_theme()), "light");
    const QString sheet = qApp->styleSheet();
    // The window's own rules follow the shared sheet. Among Qt rules of equal weight the later one
    // wins, so the order lets the window refine the shared look.
    EXPECT_TRUE(sheet.startsWith(ui::build_qss()));
    // ui::C holds the palette of the theme in force. Reading the colours from it after the window
    // has opened keeps colour values out of the test and proves that the sheet was built from the
    // same palette.
    EXPECT_TRUE(sheet.contains(QStringLiteral("QListWidget::item:selected { background: ") + ui::C[u"sel"] +
                               QStringLiteral("; color: ") + ui::C[u"text"]));
    EXPECT_TRUE(sheet.contains(QStringLiteral("QSplitter::handle { background: ") + ui::C[u"line"]));

    win.toggle_theme();
    EXPECT_EQ(s(win.theme), "dark");
    EXPECT_EQ(store->preference(QStringLiteral("theme"), nullptr), Json("dark"));
    // The dark theme has to stay first in ui::THEMES for this comparison; adding another before it
    // would break the test, not the window.
    EXPECT_EQ(ui::C, ui::THEMES[0].palette);
    EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("QListWidget { background: ") + ui::C[u"bg"]));
}

// The window keeps the unknown name while the style falls back to dark. The switch then goes from
// "blue" to "dark", so the first press leaves the picture dark but replaces the stored name with a
// known one.
TEST_F(WindowTest, AnUnknownStoredThemeShowsDarkAndTheSwitchStoresDark) {
    store->set_preference(QStringLiteral("theme"), "blue");
    TelmWindow& win = open_window();
    EXPECT_EQ(s(win.theme), "blue");
    EXPECT_EQ(s(ui::current_theme()), "dark");
    win.toggle_theme();
    EXPECT_EQ(store->preference(QStringLiteral("theme"), nullptr), Json("dark"));
}

TEST_F(WindowTest, FooterKeepsClearOfTheScrollBar) {
    TelmWindow& win = open_window();
    auto margins = [&] {
        // The footer's margins follow the scroll area through events, so pending ones are
        // delivered before each reading; otherwise the old margins could be returned.
        QCoreApplication::processEvents();
        return win.footer_layout->contentsMargins();
    };
    // Tall tables push the form under the footer: the scroll bar appears.
    win.resize(1240, 600);
    // With edit off no cell editor opens, so the lines only add height and the focus stays where
    // it was.
    for (int i = 0; i < 8; ++i) win.works->append_line({.edit = false});
    QTRY_VERIFY_WITH_TIMEOUT(win.scroll->verticalScrollBar()->isVisible(), 60'000);
    const QRect g = win.scroll->viewport()->geometry();
    // QRect::right() is the last column inside, hence the extra 1. In a scroll area 980 px wide
    // whose viewport spans columns 0 to 965, the strip beside it is 980 - 965 - 1 = 14 px, and the
    // footer's margin becomes 14 + 18 = 32.
    EXPECT_EQ(margins().right(), win.scroll->width() - g.right() - 1 + 18);
    // Without this check the formula would also hold for a strip of zero width, and the case with
    // a scroll bar would prove nothing.
    EXPECT_GT(margins().right(), 18);
    EXPECT_EQ(margins().left(), g.left() + 18);
    EXPECT_EQ(margins().bottom(), 18);

    win.resize(1240, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!win.scroll->verticalScrollBar()->isVisible(), 60'000);
    // The viewport is measured afresh, since it widens when the scroll bar goes; the rectangle
    // taken earlier no longer applies.
    EXPECT_EQ(margins().right(), win.scroll->width() - win.scroll->viewport()->geometry().right() - 1 + 18);
}

// Lets resizes, shown and hidden panes and the layouts they start settle.
void settle() {
    // One round is not enough: handling a resize can post a layout request, and that layout can
    // resize further widgets. Each round lets the chain advance, and the fixed count keeps the
    // wait bounded.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Whether child lies wholly inside the visible part of the form.
bool wholly_in_view(const TelmWindow& win, const QWidget* child) {
    // mapTo() needs the viewport to be an ancestor of child. The result is relative to the visible
    // part, so a widget scrolled off to the left gets a negative left edge.
    const QRect r(child->mapTo(win.scroll->viewport(), QPoint(0, 0)), child->size());
    // isVisible() stays true for a widget scrolled out of sight, so the edges are compared as
    // well. Only the horizontal ones count, because scrolling the form vertically is normal.
    return child->isVisible() && r.left() >= 0 && r.right() < win.scroll->viewport()->width();
}

// A small screen (800 × 600, the smallest a workshop's PC has) and the window's
// own minimum, with the order list called up by "Наряды", down to the first
// and a large size: the list keeps a usable pane, the form fits its viewport
// without a horizontal scroll bar, and the date row's button stays in view.
TEST_F(WindowTest, TheFormFitsItsPaneFromTheSmallestScreenUp) {
    // Long client names are stored before the window opens, so the list is tried with entries that
    // could press for more width than its pane has.
    for (int i = 0; i < 6; ++i) stored(sample("Общество с ограниченной ответственностью «Ромашка»"));
    TelmWindow& win = open_window();
    struct Case {
        QSize size;
        bool list;         // the order list shows (called up below 1000 px)
        bool copy_in_row;  // "Создать копию" stays on the date row
    };
    // The second case repeats the size of the first, so the list goes from hidden to called up at
    // an unchanged width. The last comes down from 1920 px, where the list was showing, and must
    // find it hidden without a click.
    const Case cases[] = {
        {{800, 600}, false, true},  {{800, 600}, true, false},   {{720, 480}, true, false},
        {{1240, 820}, true, true},  {{1920, 1080}, true, true},  {{720, 480}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size.width() << "x" << c.size.height() << " list " << c.list);
        win.resize(c.size);
        settle();
        // The button only flips the list, so it is pressed just when the width rule alone did not
        // give the wanted state; an unconditional click would close the list at the wide sizes.
        if (win.side->isVisible() != c.list) QTest::mouseClick(win.history_button, Qt::LeftButton);
        settle();
        ASSERT_EQ(win.side->isVisible(), c.list);
        if (c.list) {
            EXPECT_GE(win.side->width(), 210);
            EXPECT_GE(win.history->width(), 180);
            EXPECT_GE(win.history->height(), 200);  // two entries or more
        }
        EXPECT_FALSE(win.scroll->horizontalScrollBar()->isVisible());
        EXPECT_LE(win.form->width(), win.scroll->viewport()->width());
        // geometry() is relative to the parent, so the two centres compare only while the button
        // and the state field share one.
        const int below_row = win.copy_button->geometry().center().y() - win.state->geometry().center().y();
        // Controls of different height in one row may have centres a few pixels apart, which the 4
        // px allow for; a button moved to the next row lies much further down.
        EXPECT_EQ(qAbs(below_row) <= 4, c.copy_in_row) << below_row;
        // The three members have different pointer types, from which no common list type can be
        // deduced, so it is spelled out.
        for (const QWidget* w : std::initializer_list<const QWidget*>{win.date, win.state, win.copy_button})
            EXPECT_TRUE(wholly_in_view(win, w)) << w->metaObject()->className();
    }
}

// On any screen the window opens within the screen's free area, so the
// footer's buttons and the status line are in view; where 1240 × 820 fits,
// that is its size. The suite runs this on a desk PC's screen and again on a
// laptop's 1366 × 768.
TEST_F(WindowTest, TheWindowFitsTheScreenWithItsFooterAndStatusLine) {
    TelmWindow& win = open_window();
    settle();
    const QRect room = win.screen()->availableGeometry();
    SCOPED_TRACE(::testing::Message() << "screen " << room.width() << "x" << room.height());
    // The frame includes the title bar and borders, which size() leaves out; a window whose inner
    // area just fits could still push its frame off the screen.
    const QRect frame = win.frameGeometry();
    EXPECT_TRUE(room.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                      << frame.height();
    // The bounds leave 60 and 80 px beyond 1240 × 820 for the frame. A 1366 × 768 screen is too
    // low for them, so there only the fit is checked, not the size.
    if (room.width() >= 1300 && room.height() >= 900) {
        EXPECT_EQ(win.size(), QSize(1240, 820));
    }
    for (QWidget* part : {static_cast<QWidget*>(button_of(win, QStringLiteral("Сохранить PDF"))),
                          static_cast<QWidget*>(win.save_button), static_cast<QWidget*>(win.status)}) {
        // The button is looked up by its caption, so a miss has to stop the test before the trace
        // below reads the pointer.
        ASSERT_NE(part, nullptr);
        SCOPED_TRACE(s(part->objectName()) + " " + part->metaObject()->className());
        EXPECT_TRUE(part->isVisible());
        // Two checks in two coordinate systems: the first finds a part beyond the screen's free
        // area, the second one cut off by the window's own edge although the screen has room.
        EXPECT_TRUE(room.contains(QRect(part->mapToGlobal(QPoint(0, 0)), part->size())));
        EXPECT_TRUE(win.rect().contains(QRect(part->mapTo(&win, QPoint(0, 0)), part->size())));
    }
    EXPECT_EQ(s(win.status->text()), "Начните с «Настройки»: укажите название и контакты сервиса для бланка.");
}

// WCAG's contrast ratio of two colours: 1 for the same, 21 for black on white.
double contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        // Colour channels are stored with a gamma curve; this turns them back into linear light,
        // with a straight line for the darkest values, before they are weighted and added.
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Taking the larger luminance on top makes the order of the arguments irrelevant, and the 0.05
    // keeps black from dividing by zero. Mid grey (128 of 255) has a luminance of about 0.216, so
    // on white it reaches 1.05 / 0.266, about 3.9.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast between the background and any pixel of area: the
// glyphs of a text drawn there.
double text_contrast(const QImage& image, const QRect& area, const QColor& background) {
    // 1 is the lowest possible contrast, so an area outside the image, where the loops do not run,
    // counts as unreadable. The maximum is taken because smoothed glyph edges blend into the
    // background, and only the core of a stroke has the text's real colour.
    double best = 1;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            best = std::max(best, contrast(image.pixelColor(x, y), background));
    return best;
}

// Qt's own file dialog in the dark theme, as the export opens it: the file
// names and the typed name read clearly on their backgrounds, and the name
// typed there is where the form is written.
TEST_F(WindowTest, TheFileDialogReadsClearlyInTheDarkTheme) {
    Json values = Json::object();
    values["org_name"] = "Автосервис «Мотор»";
    store->save_settings(values);
    const long long id = stored(sample());
    const QDir folder(dir.filePath(QStringLiteral("Наряды")));
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    for (const char* name : {"Заказ-наряд 0001.pdf", "Заказ-наряд 0002.pdf"}) {
        // Only the names matter to the dialog's list, so the files stay empty; each is closed when
        // its QFile goes out of scope.
        QFile file(folder.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Declared before the scope object that uses it, so it is destroyed after that object.
    Prompts qt_dialogs;
    ScopedPrompts use_qt_dialogs(qt_dialogs);
    TelmWindow& win = open_window();
    ASSERT_EQ(s(win.theme), "dark");
    win.load(store->load_order(id));

    // Zero lies below any real contrast, so values that were never measured cannot pass the limits
    // at the end.
    double names = 0, typed = 0;
    bool looked = false;
    QTimer look;
    look.setInterval(20);
    // The click on the export button does not return while the modal dialog is open, so the dialog
    // is examined from a timer that its event loop keeps running. Ticks before the dialog is
    // visible do nothing.
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        // Stopped before the waits below: they run the event loop, and another tick would start a
        // second examination inside the first.
        look.stop();
        QAbstractItemView* files = nullptr;
        // Qt's dialog holds both a tree and a list view and shows one of them, depending on its
        // view mode; the names are those Qt gives them.
        for (auto* view : dialog->findChildren<QAbstractItemView*>())
            if (view->isVisible() && (view->objectName() == u"treeView" || view->objectName() == u"listView"))
                files = view;
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (files && name) {
            // The dialog's file model reads the folder in the background, so the rows may arrive
            // after the dialog is shown.
            QTRY_VERIFY_WITH_TIMEOUT(files->model()->rowCount(files->rootIndex()) >= 2, 60'000);
            QTest::qWait(50);
            const QImage list = files->viewport()->grab().toImage();
            const QModelIndex first = files->model()->index(0, 0, files->rootIndex());
            // Sampled 3 px from the lower right corner, which two short entries leave empty.
            const QColor background = list.pixelColor(list.width() - 3, list.height() - 3);
            names = text_contrast(list, files->visualRect(first), background);
            click(name);
            // Selecting everything first makes the typed name replace the suggested one instead of
            // being added to it.
            press(Qt::Key_A, Qt::ControlModifier);
            type_keys(QStringLiteral("бланк"));
            QTest::qWait(20);
            const QImage field = name->grab().toImage();
            // The 4 px inset keeps the field's border from being measured as if it were text. The
            // background is taken near the right edge at half height, where the short name does
            // not reach.
            typed = text_contrast(field, field.rect().adjusted(4, 4, -4, -4),
                                  field.pixelColor(field.width() - 8, field.height() / 2));
            looked = true;
        }
        // Pressed even if the view or the name field was not found: the dialog must close for the
        // click to return, and the looked flag then reports the failure.
        press(Qt::Key_Return);
    });
    look.start();
    QTest::mouseClick(button_of(win, QStringLiteral("Сохранить PDF")), Qt::LeftButton);
    ASSERT_TRUE(looked);
    EXPECT_GE(names, 4.5);
    EXPECT_GE(typed, 4.5);
    // The name was typed without an extension, so this also shows that the export adds ".pdf".
    EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("бланк.pdf"))).isFile());
}

// The visible text of a drop-down is the style's edit field beside the arrow:
// every entry of the window's drop-downs fits there, also in the discount kind
// kept at 75 px or less.
TEST_F(WindowTest, DropDownEntriesFitBesideTheArrow) {
    TelmWindow& win = open_window();
    for (const QString& theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
        // The theme is set directly and applied, because toggle_theme() would also store it as the
        // preference.
        win.theme = theme;
        win.apply_theme();
        for (const QSize size : {QSize(800, 600), QSize(1240, 820)}) {
            win.resize(size);
            settle();
            EXPECT_LE(win.discount_kind->width(), 75);
            for (QComboBox* combo : {static_cast<QComboBox*>(win.discount_kind), static_cast<QComboBox*>(win.state)}) {
                for (int i = 0; i < combo->count(); ++i) {
                    // QComboBox fills such an option in a protected method, so the test sets the
                    // parts itself. Editable and frame belong among them, since a style may place
                    // the edit field differently for each.
                    QStyleOptionComboBox option;
                    option.initFrom(combo);
                    option.editable = combo->isEditable();
                    option.frame = combo->hasFrame();
                    // Each entry is measured without being selected; selecting one would count as
                    // an edit of the order.
                    option.currentText = combo->itemText(i);
                    option.subControls = QStyle::SC_All;
                    const QRect text = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                                     QStyle::SC_ComboBoxEditField, combo);
                    EXPECT_LE(combo->fontMetrics().horizontalAdvance(combo->itemText(i)), text.width())
                        << s(combo->itemText(i)) << " at " << combo->width() << " px, theme " << s(theme);
                }
            }
        }
    }
}

}  // namespace
}  // namespace app::telm::testing

namespace app::telm::testing {
namespace {

// Pictures of the window for a person to look at: both themes at the first,
// a large, a small screen's and the smallest size (below 1000 px once more
// with the order list called up), with a filled order and a list. Written
// only when VARKEL_SCREENSHOTS names a folder.
TEST_F(WindowTest, Screenshots) {
    const QString folder = qEnvironmentVariable("VARKEL_SCREENSHOTS");
    // The skip leaves the test at once, before anything is stored or a window is opened.
    if (folder.isEmpty()) GTEST_SKIP() << "VARKEL_SCREENSHOTS is not set";
    Json values = Json::object();
    values["org_name"] = "Автосервис «Мотор»";
    store->save_settings(values);
    for (int i = 0; i < 6; ++i) {
        Order o = sample(i % 2 ? "Общество с ограниченной ответственностью «Ромашка»" : "Петров Иван", "Лада Веста");
        // The numbers run from 40 to 45, with short and long client names in turn; number 42 is
        // the closed one, so both states appear in the list.
        o.number = 40 + i;
        if (i == 2) o.status = QStringLiteral("closed");
        stored(o);
    }
    TelmWindow& win = open_window();
    Order shown = sample("Сидорова Анна Викторовна", "Kia Rio 1.6 AT");
    shown.phone = QStringLiteral("89001234567");
    shown.plate_vin = QStringLiteral("А123ВС 77");
    shown.mileage = QStringLiteral("84 500");
    shown.reason = QStringLiteral("Стук в подвеске спереди слева");
    shown.discount = D(300);
    shown.warranty = QStringLiteral("30 дней на выполненные работы");
    // The order is stored and read back so that it has an id and therefore an entry the list can
    // highlight. The list was filled before that, hence the refresh that follows.
    win.load(store->load_order(stored(shown)));
    win.refresh_history();
    for (const char* theme : {"dark", "light"}) {
        win.theme = QString::fromLatin1(theme);
        win.apply_theme();
        for (const QSize size : {QSize(1240, 820), QSize(1920, 1080), QSize(800, 600), QSize(720, 480)}) {
            // The resize also closes a list called up in the round before, so the picture at 720
            // px again starts without it.
            win.resize(size);
            QTest::qWait(120);
            const QString name = QStringLiteral("%1/window-%2-%3x%4.png")
                                     .arg(folder, win.theme)
                                     .arg(size.width())
                                     .arg(size.height());
            EXPECT_TRUE(win.grab().save(name));
            // Holds only at the two sizes below 1000 px; at the others the list is already in the
            // first picture.
            if (win.side->isHidden()) {
                // The order list called up with "Наряды" on a narrow screen.
                win.toggle_history();
                QTest::qWait(120);
                // chopped(4) takes off ".png", so "window-dark-800x600.png" becomes
                // "window-dark-800x600-list.png".
                EXPECT_TRUE(win.grab().save(name.chopped(4) + QStringLiteral("-list.png")));
            }
        }
        win.resize(1240, 820);
        win.scroll->verticalScrollBar()->setValue(win.scroll->verticalScrollBar()->maximum());
        QTest::qWait(120);
        EXPECT_TRUE(win.grab().save(QStringLiteral("%1/window-%2-scrolled.png").arg(folder, win.theme)));
        // Back to the top, or the pictures of the next theme would start from a scrolled form.
        win.scroll->verticalScrollBar()->setValue(0);
    }
}

}  // namespace
}  // namespace app::telm::testing
