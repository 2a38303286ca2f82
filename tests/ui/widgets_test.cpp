/*
 * Drives real widgets with synthetic wheel turns, clicks and keys and checks how they respond. The
 * wheel and calendar-click tests run a plain Qt widget beside the custom one, so that a pass
 * cannot come from input that never arrived or from what Qt does anyway. The read-only tests share
 * Form, a small form of mixed inputs: its state() is taken before a lock and compared after the
 * unlock, and marked() tells whether the lock's bookkeeping properties are still there. Tests that
 * send input first show the window and wait for its exposure.
 */
#include "app/ui/widgets.h"

#include "app/ui/style.h"
#include "tests/test_support.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace app::ui;

namespace {

// One notch of the wheel turned down over the middle of w, marked as coming
// from the platform (as a real mouse's does), so that an ignored turn goes on
// to the parents.
bool turn_wheel(QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    // Angle deltas count eighths of a degree, so -120 is a 15 degree step, and the minus sign
    // turns it down. The pixel delta stays empty, as with a plain notched wheel.
    QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    // Sent through the application because the walk up to the parents happens in its notify();
    // handing the event straight to the widget would end at w and the page could not scroll.
    qApp->notify(w, &event);
    return event.isAccepted();
}

}  // namespace

TEST(NoWheelComboBoxTest, WheelScrollsThePageInsteadOfChangingTheChoice) {
    QScrollArea area;
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* combo = new NoWheelComboBox;
    auto* plain = new QComboBox;
    for (QComboBox* c : {static_cast<QComboBox*>(combo), plain}) {
        c->addItems({"open", "closed", "paid"});
        // The middle of three entries leaves room on both sides, so a turn that reached the choice
        // would change it in either direction.
        c->setCurrentIndex(1);
        layout->addWidget(c);
    }
    layout->addSpacing(2000);
    // The scroll area gives the page its size hint at this point, so the layout is filled first.
    // The 2000 pixels of spacing make the page far taller than the 200 pixel area, which gives the
    // scroll bar a range to move in.
    area.setWidget(page);
    area.resize(300, 200);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));

    turn_wheel(plain);  // the plain combo box takes the wheel: the test's wheel works
    EXPECT_NE(plain->currentIndex(), 1);

    QScrollBar* bar = area.verticalScrollBar();
    bar->setValue(0);
    // Focus is the harder case: even a combo box the user has just clicked must pass the wheel on.
    // With the bar set to 0 beforehand, a value above 0 can come from this turn alone.
    combo->setFocus();
    turn_wheel(combo);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_GT(bar->value(), 0);
}

TEST(DateFieldTest, ConstructedWithCalendarHandCursorAndTip) {
    DateField field;
    EXPECT_TRUE(field.calendarPopup());
    EXPECT_EQ(field.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(field.toolTip(), U("Щелчок — выбрать дату в календаре. Можно и вписать цифрами."));
    // Compared with a fresh QDateEdit, not with a literal, because the default format follows the
    // locale.
    EXPECT_EQ(field.displayFormat(), QDateEdit().displayFormat());
}

// The button strip is the last 28 pixels: at width 120 it starts at 92, so 91.5 is redirected and
// 92 is left alone. A redirected press lands 14 pixels from the right edge at half height, here
// (106, 17). Other mouse buttons give null.
TEST(DateFieldTest, LeftPressInTheTextPartLandsOnTheButton) {
    struct Case {
        double x;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        bool redirected;
    };
    const Case cases[] = {
        {91.5, Qt::LeftButton, Qt::NoModifier, true},
        {3, Qt::LeftButton, Qt::ControlModifier, true},
        {50, Qt::LeftButton, Qt::ShiftModifier, true},
        {92, Qt::LeftButton, Qt::NoModifier, false},
        {110, Qt::LeftButton, Qt::ControlModifier, false},
        {10, Qt::RightButton, Qt::NoModifier, false},
        {10, Qt::MiddleButton, Qt::NoModifier, false},
    };
    for (const Case& c : cases) {
        // Kept far from the local position, so that mixing up the two would show. The redirected
        // press moves locally but keeps the global point of the original.
        const QPointF global(1000 + c.x, 500);
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(c.x, 9), global, c.button, c.button, c.modifiers);
        const auto press = DateField::redirected_press(e, QSize(120, 34));
        ASSERT_EQ(press != nullptr, c.redirected) << c.x;
        if (!press) continue;
        EXPECT_EQ(press->type(), QEvent::MouseButtonPress);
        EXPECT_EQ(press->position(), QPointF(106, 17.0));
        EXPECT_EQ(press->globalPosition(), global);
        EXPECT_EQ(press->button(), Qt::LeftButton);
        EXPECT_EQ(press->buttons(), Qt::LeftButton);
        // Ctrl and Shift are dropped on the way, so the button sees a plain left press.
        EXPECT_EQ(press->modifiers(), Qt::NoModifier);
    }
    QMouseEvent odd(QEvent::MouseButtonPress, QPointF(17, 5), QPointF(), Qt::LeftButton, Qt::LeftButton, {});
    const auto half = DateField::redirected_press(odd, QSize(60, 11));
    ASSERT_NE(half, nullptr);
    // 60 - 14 = 46, and 11 / 2 stays 5.5: the halving is done in floating point, not rounded to a
    // whole pixel.
    EXPECT_EQ(half->position(), QPointF(46, 5.5));
}

TEST(DateFieldTest, AClickInTheTextOpensTheCalendar) {
    // The style sheet belongs to the whole application and outlives the widgets here, so the last
    // line of the test clears it again for the tests that follow.
    qApp->setStyleSheet(build_qss());
    DateField field;
    QDateEdit plain;
    plain.setCalendarPopup(true);
    for (QDateEdit* e : {static_cast<QDateEdit*>(&field), &plain}) {
        e->resize(160, 34);
        e->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(e));
    }
    QTest::mouseClick(&plain, Qt::LeftButton, {}, QPoint(20, 17));
    EXPECT_FALSE(plain.calendarWidget()->isVisible());
    // The right click comes before the left one: once the calendar is open, a closed calendar
    // could no longer be checked.
    QTest::mouseClick(&field, Qt::RightButton, {}, QPoint(20, 17));
    EXPECT_FALSE(field.calendarWidget()->isVisible());
    QTest::mouseClick(&field, Qt::LeftButton, {}, QPoint(20, 17));
    EXPECT_TRUE(field.calendarWidget()->isVisible());
    // The calendar sits in a popup window of its own, so that window is closed, not the calendar
    // widget inside it.
    field.calendarWidget()->window()->close();
    qApp->setStyleSheet({});
}

TEST(StyleCalendarTest, PlainerCalendarWithTextArrows) {
    QDateEdit edit;
    edit.setCalendarPopup(true);
    // The second pass checks that styling an already styled calendar changes nothing further.
    for (int twice = 0; twice < 2; ++twice) {
        style_calendar(&edit);
        QCalendarWidget* calendar = edit.calendarWidget();
        EXPECT_EQ(calendar->verticalHeaderFormat(), QCalendarWidget::NoVerticalHeader);
        EXPECT_FALSE(calendar->isGridVisible());
        EXPECT_EQ(calendar->minimumSize(), QSize(320, 260));
        // These are the object names Qt gives its own month buttons. findChild() returns null if a
        // name does not match, hence the assertion before the pointers are used.
        auto* prev = calendar->findChild<QToolButton*>("qt_calendar_prevmonth");
        auto* next = calendar->findChild<QToolButton*>("qt_calendar_nextmonth");
        ASSERT_TRUE(prev && next);
        EXPECT_EQ(prev->text(), U("‹"));
        EXPECT_EQ(next->text(), U("›"));
        EXPECT_TRUE(prev->icon().isNull());
        EXPECT_TRUE(next->icon().isNull());
    }
    QDateEdit without_popup;
    style_calendar(&without_popup);  // no calendar: nothing to style
    EXPECT_FALSE(without_popup.calendarPopup());
}

namespace {

// The widgets belong to the form, which is declared first because the initializers below need it
// as their parent. inner hangs one level deeper, under frame, so code that looks at direct
// children alone would miss it.
struct Form {
    QWidget form;
    QLineEdit* edit = new QLineEdit(&form);
    QPushButton* add = new QPushButton("+", &form);
    QPushButton* off = new QPushButton("off", &form);
    QSpinBox* spin = new QSpinBox(&form);
    QComboBox* combo = new QComboBox(&form);
    QTableWidget* table = new QTableWidget(2, 2, &form);
    QLabel* label = new QLabel("label", &form);
    QWidget* frame = new QWidget(&form);
    QCheckBox* inner = new QCheckBox(frame);

    Form() {
        auto* layout = new QVBoxLayout(&form);
        for (QWidget* w : std::initializer_list<QWidget*>{edit, add, off, spin, combo, table, label, frame})
            layout->addWidget(w);
        // An editable combo box holds a line edit of its own, which gives the lock an input nested
        // inside another input.
        combo->setEditable(true);
        off->setEnabled(false);
        frame->setEnabled(false);  // inner is disabled only through its parent
        // Differs from the table's default triggers, so an unlock that put back the defaults
        // instead of the saved value would be noticed.
        table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::AnyKeyPressed);
        table->setItem(0, 0, new QTableWidgetItem("cell"));
    }
    // Whether each widget is disabled explicitly, in a fixed order, and the table's triggers.
    std::pair<std::vector<bool>, int> state() const {
        // The attribute is read instead of isEnabled(), which is also false when just a parent is
        // disabled and so could not tell inner from off.
        std::vector<bool> forced;
        for (const QWidget* w : form.findChildren<QWidget*>()) forced.push_back(w->testAttribute(Qt::WA_ForceDisabled));
        return {forced, int(table->editTriggers())};
    }
    bool marked() const {
        for (const QWidget* w : form.findChildren<QWidget*>())
            if (w->property(FORM_ENABLED_MARK).isValid() || w->property(FORM_EDIT_TRIGGERS_MARK).isValid()) return true;
        return false;
    }
};

}  // namespace

TEST(FormReadOnlyTest, LockTwiceUnlockOnceRestoresExactly) {
    Form f;
    const auto before = f.state();
    set_form_read_only(&f.form, false);  // never locked: nothing changes
    EXPECT_EQ(f.state(), before);
    EXPECT_FALSE(f.marked());

    set_form_read_only(&f.form, true);
    // The second lock must not save the already locked state as the original one, or the unlock
    // would leave everything disabled.
    set_form_read_only(&f.form, true);
    for (QWidget* w : std::initializer_list<QWidget*>{f.edit, f.add, f.off, f.spin, f.combo, f.inner})
        EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
    EXPECT_FALSE(f.combo->lineEdit()->isEnabled());
    EXPECT_TRUE(f.combo->lineEdit()->property(FORM_ENABLED_MARK).isValid());
    EXPECT_TRUE(f.table->isEnabled());
    EXPECT_EQ(f.table->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(f.form.testAttribute(Qt::WA_ForceDisabled));
    EXPECT_TRUE(f.label->isEnabled());
    EXPECT_FALSE(f.label->property(FORM_ENABLED_MARK).isValid());
    EXPECT_TRUE(f.frame->testAttribute(Qt::WA_ForceDisabled));  // the frame is no input: left to its owner
    // The mark holds whether the widget was enabled in its own right: false for off, which must
    // stay disabled after the unlock, and true for inner, which was disabled through frame alone.
    EXPECT_EQ(f.off->property(FORM_ENABLED_MARK), QVariant(false));
    EXPECT_EQ(f.inner->property(FORM_ENABLED_MARK), QVariant(true));
    // The table's select-all corner is a button inside the table. It is locked like other buttons
    // although the table itself stays enabled.
    auto* corner = f.table->findChild<QAbstractButton*>();
    ASSERT_NE(corner, nullptr);
    EXPECT_FALSE(corner->isEnabled());

    auto* late = new QLineEdit(&f.form);  // added after the lock: not locked
    EXPECT_TRUE(late->isEnabled());
    // Deleted before the comparison below: one more child would lengthen the list from state() and
    // make it differ from before.
    delete late;

    set_form_read_only(&f.form, false);
    EXPECT_EQ(f.state(), before);
    EXPECT_FALSE(f.marked());
    EXPECT_TRUE(f.edit->isEnabled());
    EXPECT_FALSE(f.off->isEnabled());
    // Shows that the unlock cleared inner's own disabling: as soon as its parent is enabled, it is
    // too.
    f.frame->setEnabled(true);
    EXPECT_TRUE(f.inner->isEnabled());
}

namespace {

// Cell editors are children of the viewport, and the default one for text is a line edit. A hidden
// one does not count as open.
bool editor_open(const QTableWidget* table) {
    for (const QLineEdit* e : table->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible()) return true;
    return false;
}

}  // namespace

TEST(FormReadOnlyTest, ALockedTableScrollsAndSelectsButOpensNoEditor) {
    Form f;
    f.form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.form));
    set_form_read_only(&f.form, true);
    const QRect cell = f.table->visualRect(f.table->model()->index(0, 0));
    QTest::mouseDClick(f.table->viewport(), Qt::LeftButton, {}, cell.center());
    // AnyKeyPressed is among the form's triggers, so without the lock this key would start editing
    // the cell and replace its text.
    QTest::keyClick(f.table->viewport(), Qt::Key_A);
    EXPECT_FALSE(editor_open(f.table));
    EXPECT_TRUE(f.table->selectionModel()->isSelected(f.table->model()->index(0, 0)));
    EXPECT_EQ(f.table->item(0, 0)->text(), "cell");

    set_form_read_only(&f.form, false);
    // The same double click now opens the editor, which proves that the click above did hit the
    // cell and that the lock was what stopped it.
    QTest::mouseDClick(f.table->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_TRUE(editor_open(f.table));
}
