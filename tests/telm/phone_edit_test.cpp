/*
 * Sends simulated keys to a PhoneEdit and compares its text and cursor with the expected ones. A
 * "|" marks the cursor in the test strings: place() turns it into a cursor position and shown()
 * puts it back, so one string describes the whole state. Further tests cover deleted selections,
 * text set from code and what listeners of textEdited see.
 */
#include "app/telm/phone_edit.h"
#include "tests/test_support.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using app::telm::PhoneEdit;

// A field's text with "|" where the cursor stands.
QString shown(const QLineEdit& field) {
    QString text = field.text();
    text.insert(field.cursorPosition(), u'|');
    return text;
}

// Puts the text (marked with "|" for the cursor) into the field as it stands, unformatted.
void place(PhoneEdit& field, const char* marked) {
    QString text = U(marked);
    // The text must hold a "|". Its index becomes the cursor position once the mark is removed:
    // "+7 (9|" gives the text "+7 (9" and position 5.
    const qsizetype cursor = text.indexOf(u'|');
    text.remove(cursor, 1);
    // The qualified call goes past PhoneEdit's own setText, which would format the text. The
    // cursor is set afterwards because setting the text moves it to the end.
    field.QLineEdit::setText(text);
    field.setCursorPosition(int(cursor));
}

struct KeyCase {
    const char* before;
    const char* keys;  // typed text, or "\b" for Backspace, "\x7f" for Delete
    const char* after;
};

void press(PhoneEdit& field, const char* keys) {
    const QString k = U(keys);
    // The control strings must stand alone to be recognised. Other text is sent key by key, so the
    // field formats after each character: "8" has become "+7" before the next digit arrives.
    if (k == QStringLiteral("\b")) QTest::keyClick(&field, Qt::Key_Backspace);
    else if (k == QStringLiteral("\x7f")) QTest::keyClick(&field, Qt::Key_Delete);
    else QTest::keyClicks(&field, k);
}

TEST(PhoneEdit, TypingAndDeletingKeepTheFormAndTheCursor) {
    // Beside a separator, a deletion takes the nearest digit in its direction and the later digits
    // move up: Backspace in "+7 (900) |123-45-67" removes the second zero of 900, and the 1 fills
    // its place. Removing the last digit after the country code empties the field.
    const KeyCase cases[] = {
        {"|", "8", "+7|"},
        {"|", "7", "+7|"},
        {"|", "9", "+7 (9|"},
        {"+7 (900|", "1", "+7 (900) 1|"},
        {"+7 (900) 1|23-45-6", "5", "+7 (900) 15|2-34-56"},
        {"+7 (900) 12|3-45-67", "9", "+7 (900) 129|3-45-67"},  // eleven digits: left as typed
        {"+7 (900) 129|3-45-67", "\b", "+7 (900) 12|3-45-67"},
        {"+7|", "\b", "|"},
        {"+|7", "\b", "+|7"},
        {"+7 (9|", "\b", "|"},
        {"+7 (900) 1|", "\b", "+7 (900|"},
        {"+7 (900) |123-45-67", "\b", "+7 (90|1) 234-56-7"},
        {"+7 (900) 123-|45-67", "\b", "+7 (900) 12|4-56-7"},
        {"+7 (|900) 123-45-67", "\b", "+| (900) 123-45-67"},
        {"+7 (900|) 123-45-67", "\x7f", "+7 (900) |234-56-7"},
        {"|+7 (900) 123-45-67", "\x7f", "+|7 (900) 123-45-67"},
        {"|+7 (900) 123-45-67", "\b", "|+7 (900) 123-45-67"},
        {"+7 (900) 123-45-67|", "\x7f", "+7 (900) 123-45-67|"},
        {"|", "89001234567", "+7 (900) 123-45-67|"},
        {"|", "+44 20 7946", "+44 20 7946|"},
        {" +44 |", "1", " +44 1|"},
        {"|", " ", "|"},  // white space alone formats to nothing
        {"тел|", "\b", "те|"},
        {"+44 12|3", "\b", "+44 1|3"},
        {"+4|", "\b", "+|"},
        {"+|", "7", "+7|"},
    };
    for (const auto& c : cases) {
        PhoneEdit field;
        place(field, c.before);
        press(field, c.keys);
        EXPECT_EQ(shown(field), U(c.after)) << c.before << " + " << c.keys;
    }
}

TEST(PhoneEdit, ASelectionIsDeletedAsInAnyLineEdit) {
    struct Case {
        const char* text;
        int start, length;
        Qt::Key key;
        const char* after;
    };
    // The first row removes "00) 123", which leaves the digits 9 and 4567 to be grouped anew as
    // (945) 67. The second removes a bracket and a blank but no digit, so the form comes back
    // whole.
    const Case cases[] = {
        {"+7 (900) 123-45-67", 5, 7, Qt::Key_Backspace, "+7 (9|45) 67"},
        {"+7 (900) 123-45-67", 7, 2, Qt::Key_Delete, "+7 (900) |123-45-67"},
        {"+7", 0, 2, Qt::Key_Backspace, "|"},
        {"+7 (900) 123-45-67", 0, 18, Qt::Key_Delete, "|"},
    };
    for (const auto& c : cases) {
        PhoneEdit field;
        field.QLineEdit::setText(U(c.text));
        field.setSelection(c.start, c.length);
        QTest::keyClick(&field, c.key);
        EXPECT_EQ(shown(field), U(c.after)) << c.text << " " << c.start << "+" << c.length;
    }
}

TEST(PhoneEdit, FilledFromCodeItShowsTheFormWithoutAnEdit) {
    PhoneEdit field;
    QSignalSpy edited(&field, &QLineEdit::textEdited);
    field.setText(QStringLiteral("89001234567"));
    EXPECT_EQ(field.text(), QStringLiteral("+7 (900) 123-45-67"));
    field.setText(U("тел. 900 123"));
    EXPECT_EQ(field.text(), U("тел. 900 123"));
    EXPECT_EQ(edited.count(), 0);

    // Through a plain line-edit pointer as well.
    QLineEdit* any = &field;
    // QLineEdit::setText is not virtual, so a plain call through this pointer would leave the
    // digits unformatted. The helper has to tell the two kinds of field apart.
    app::telm::set_field_text(any, QStringLiteral("8 800 555 35 35"));
    EXPECT_EQ(field.text(), QStringLiteral("+7 (800) 555-35-35"));
    QLineEdit plain;
    app::telm::set_field_text(&plain, QStringLiteral("89001234567"));
    EXPECT_EQ(plain.text(), QStringLiteral("89001234567"));

    EXPECT_EQ(field.placeholderText(), QStringLiteral("+7 (900) 123-45-67"));
    // A validator or an input mask would stop foreign numbers and free text from being typed.
    EXPECT_EQ(field.validator(), nullptr);
    EXPECT_TRUE(field.inputMask().isEmpty());
}

TEST(PhoneEdit, LaterListenersOfAnEditSeeTheFormattedText) {
    PhoneEdit field;
    QStringList seen;
    // Qt calls slots in the order they were connected, so this one runs after those the field
    // connected in its constructor. Four keys must give four entries, which also rules out a
    // second signal for the reformatting.
    QObject::connect(&field, &QLineEdit::textEdited, [&] { seen << field.text(); });
    QTest::keyClicks(&field, QStringLiteral("8900"));
    EXPECT_EQ(seen, (QStringList{"+7", "+7 (9", "+7 (90", "+7 (900"}));
}

}  // namespace
