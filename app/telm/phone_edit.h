#pragma once
// The phone input field: a line edit that keeps a Russian number in the form
// "+7 (900) 123-45-67" while it is typed.

#include <QLineEdit>

namespace app::telm {

// Formats the text with format_phone after every edit by the user, keeps the
// cursor beside the same digit and lets Backspace and Delete step over the
// characters the form adds. Any text can be typed; a text that is not a
// Russian number stays as typed.
class PhoneEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit PhoneEdit(QWidget* parent = nullptr);

    // Shows `text` formatted. QLineEdit::setText is not virtual: a caller that
    // holds the field as a QLineEdit* goes through set_field_text.
    void setText(const QString& text);

    // Reformats after an edit by the user and puts the cursor before the same
    // digit it stood before.
    void _format_edit(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Fills a line edit from code; a phone field shows the text formatted.
void set_field_text(QLineEdit* field, const QString& text);

}  // namespace app::telm
