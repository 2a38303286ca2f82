/*
 * Edits and programmatic fills both pass through format_phone. Key presses first move the cursor
 * off mask characters, then the base class makes the edit, and its textEdited signal triggers the
 * reformatting, which restores the cursor.
 */
#include "app/telm/phone_edit.h"

#include "app/telm/phone.h"

#include <QKeyEvent>

namespace app::telm {

namespace {

bool is_digit(QChar c) { return c >= u'0' && c <= u'9'; }

// The characters the form puts between digit groups.
bool is_mask(QChar c) { return c == u'(' || c == u')' || c == u'-' || c == u' '; }

}  // namespace

PhoneEdit::PhoneEdit(QWidget* parent) : QLineEdit(parent) {
    setPlaceholderText(QStringLiteral("+7 (900) 123-45-67"));
    connect(this, &QLineEdit::textEdited, this, &PhoneEdit::_format_edit);
}

// Setting text from code does not emit textEdited, so the formatting has to happen here.
void PhoneEdit::setText(const QString& text) { QLineEdit::setText(format_phone(text)); }

void PhoneEdit::_format_edit(const QString& text) {
    const QString formatted = format_phone(text);
    if (formatted == text) return;

    // Keep as many digits to the right of the cursor as there were.
    qsizetype right = 0;
    // Typing 5 after the 9 of "+7 (916) 123" leaves five digits to the right; in "+7 (951) 612-3"
    // that puts the cursor at 6, after the 5.
    for (qsizetype i = cursorPosition(); i < text.size(); ++i)
        if (is_digit(text[i])) ++right;
    qsizetype pos = formatted.size();
    while (right > 0 && pos > 0) {
        --pos;
        if (is_digit(formatted[pos])) --right;
    }
    QLineEdit::setText(formatted);
    setCursorPosition(int(pos));
}

void PhoneEdit::keyPressEvent(QKeyEvent* event) {
    const QString value = text();
    if (!hasSelectedText() && value.startsWith(QStringLiteral("+7"))) {
        int pos = cursorPosition();
        if (event->key() == Qt::Key_Backspace) {
            // Erasing only the 7 would leave a lone plus, so the whole code is selected and goes
            // at once.
            if (value == QStringLiteral("+7") && pos == 2) {
                selectAll();
            } else {
                while (pos > 0 && is_mask(value[pos - 1])) --pos;
                setCursorPosition(pos);
            }
        } else if (event->key() == Qt::Key_Delete) {
            while (pos < value.size() && is_mask(value[pos])) ++pos;
            // A mask character deleted alone would be put back by the formatting; past it, the key
            // removes a digit.
            setCursorPosition(pos);
        }
    }
    QLineEdit::keyPressEvent(event);
}

void set_field_text(QLineEdit* field, const QString& text) {
    if (auto* phone = qobject_cast<PhoneEdit*>(field)) phone->setText(text);
    else field->setText(text);
}

}  // namespace app::telm
