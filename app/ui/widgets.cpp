/*
 * Adjusts how some Qt inputs react to the mouse, restyles the calendar pop-up, and locks or
 * unlocks whole forms. The form lock walks all descendants and stores each changed widget's
 * earlier state in a property on that widget, so separate lock and unlock calls need no other
 * shared record. The presence of the property also tells a repeated lock from a first one.
 */
#include "app/ui/widgets.h"

#include <QAbstractButton>
#include <QCalendarWidget>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>
#include <QWheelEvent>

namespace app::ui {

// Qt offers an ignored wheel event to the parent widget, which is how the page gets to scroll.
void NoWheelComboBox::wheelEvent(QWheelEvent* event) { event->ignore(); }

DateField::DateField(QWidget* parent) : QDateEdit(parent) {
    setCalendarPopup(true);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Щелчок — выбрать дату в календаре. Можно и вписать цифрами."));
}

std::unique_ptr<QMouseEvent> DateField::redirected_press(const QMouseEvent& e, QSize size) {
    // In a field 200 wide the strip starts at 172: a left press at 50 is moved to 186, while one
    // at 172 or beyond goes through unchanged.
    if (e.button() != Qt::LeftButton || e.position().x() >= size.width() - BUTTON_STRIP) return nullptr;
    return std::make_unique<QMouseEvent>(QEvent::MouseButtonPress,
                                         QPointF(size.width() - BUTTON_MIDDLE, size.height() / 2.0),
                                         e.globalPosition(), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
}

void DateField::mousePressEvent(QMouseEvent* event) {
    if (const std::unique_ptr<QMouseEvent> press = redirected_press(*event, size())) {
        QDateEdit::mousePressEvent(press.get());
        // The base class answered a substitute event, so its verdict is copied to the real one,
        // which Qt consults when deciding whether the parent gets the press.
        event->setAccepted(press->isAccepted());
        return;
    }
    QDateEdit::mousePressEvent(event);
}

void style_calendar(QDateEdit* date_edit) {
    QCalendarWidget* calendar = date_edit->calendarWidget();
    if (!calendar) return;
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setGridVisible(false);
    calendar->setMinimumSize(320, 260);
    const std::pair<const char*, const char*> arrows[] = {{"qt_calendar_prevmonth", "‹"},
                                                          {"qt_calendar_nextmonth", "›"}};
    for (const auto& [name, text] : arrows) {
        if (auto* button = calendar->findChild<QToolButton*>(QString::fromLatin1(name))) {
            // A tool button shows its icon in preference to its text by default, so the icon has
            // to go first.
            button->setIcon(QIcon());
            button->setText(QString::fromUtf8(text));
        }
    }
}

namespace {

bool is_input(const QWidget* w) {
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QTextEdit*>(w);
}

QAbstractItemView* as_table(QWidget* w) {
    if (qobject_cast<QHeaderView*>(w)) return nullptr;
    if (auto* t = qobject_cast<QTableView*>(w)) return t;
    if (auto* t = qobject_cast<QTreeView*>(w)) return t;
    return nullptr;
}

}  // namespace

void set_form_read_only(QWidget* form, bool read_only) {
    for (QWidget* w : form->findChildren<QWidget*>()) {
        if (is_input(w)) {
            const QVariant mark = w->property(FORM_ENABLED_MARK);
            if (read_only) {
                // Reads the widget's own disabled setting, as isEnabled() is also false under a
                // disabled parent: the line edit inside a just-locked spin box would be recorded
                // as disabled and stay so after unlocking. An existing mark is kept, so locking
                // twice does not record the locked state.
                if (!mark.isValid()) w->setProperty(FORM_ENABLED_MARK, !w->testAttribute(Qt::WA_ForceDisabled));
                w->setEnabled(false);
            } else if (mark.isValid()) {
                w->setEnabled(mark.toBool());
                // Setting an invalid QVariant removes the property, so the next lock records the
                // state afresh.
                w->setProperty(FORM_ENABLED_MARK, QVariant());
            }
        } else if (QAbstractItemView* table = as_table(w)) {
            const QVariant mark = table->property(FORM_EDIT_TRIGGERS_MARK);
            if (read_only) {
                if (!mark.isValid()) table->setProperty(FORM_EDIT_TRIGGERS_MARK, int(table->editTriggers()));
                // The table stays enabled, so scrolling and selecting still work.
                table->setEditTriggers(QAbstractItemView::NoEditTriggers);
            } else if (mark.isValid()) {
                table->setEditTriggers(QAbstractItemView::EditTriggers(mark.toInt()));
                table->setProperty(FORM_EDIT_TRIGGERS_MARK, QVariant());
            }
        }
    }
}

}  // namespace app::ui
