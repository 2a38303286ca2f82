#pragma once
// Small input widgets the windows share; each changes one behaviour of its Qt
// base class and takes its look from the application style sheet.
#include <QComboBox>
#include <QDateEdit>
#include <QMouseEvent>

#include <memory>

namespace app::ui {

// A combo box that leaves the mouse wheel to the page around it, so turning
// the wheel over a long form scrolls the form instead of changing the choice.
class NoWheelComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

protected:
    void wheelEvent(QWheelEvent* event) override;
};

// A date field whose calendar opens with a left click anywhere in the field.
class DateField : public QDateEdit {
    Q_OBJECT
public:
    explicit DateField(QWidget* parent = nullptr);

    // Width of the strip at the right edge taken as the drop-down button, and
    // where in it a redirected press lands, from the right edge.
    static constexpr int BUTTON_STRIP = 28;
    static constexpr int BUTTON_MIDDLE = 14;

    // The press that a field of the given size hands to the date edit in place
    // of e: a plain left press in the middle of the button strip, or nullptr
    // when e is handed on unchanged.
    static std::unique_ptr<QMouseEvent> redirected_press(const QMouseEvent& e, QSize size);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// A plainer calendar for a date field: no week numbers, no grid, a minimum
// size of 320 × 260 and the month arrows drawn as the texts "‹" and "›".
// Does nothing for a date edit without a calendar pop-up.
void style_calendar(QDateEdit* date_edit);

// Locks (true) or unlocks (false) every input below form, one by one, while
// tables stay enabled and only stop opening editors. Unlocking gives back
// exactly the state from before the first lock. form itself is not touched.
void set_form_read_only(QWidget* form, bool read_only);

// Marks the lock leaves on what it changed, as dynamic properties.
inline constexpr const char* FORM_ENABLED_MARK = "_form_enabled";
inline constexpr const char* FORM_EDIT_TRIGGERS_MARK = "_form_edit_triggers";

}  // namespace app::ui
