#pragma once
// The workshop's terms printed at the foot of the work order, and the way any
// such text is read into a title, numbered clauses and the acceptance that the
// client signs.

#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace app {

// The full terms (UTF-8): a title line, clauses "1." to "12." and one acceptance
// sentence, separated by single line feeds. Default of the setting `agreement`.
extern const char EXTENDED_AGREEMENT[];

// One acceptance sentence without title or clauses (UTF-8).
extern const char SHORT_AGREEMENT[];

// A terms text laid out for the form.
struct AgreementShape {
    // From six clauses on the form sets them in two columns.
    static constexpr qsizetype TWO_COLUMNS_FROM = 6;

    std::optional<QString> title;  // the first line, when it is written in capitals
    QStringList clauses;           // numbered lines, number included, in text order
    QStringList acceptance;        // every other line, in text order

    bool two_columns() const { return clauses.size() >= TWO_COLUMNS_FROM; }
    // Clauses of the left column; an odd count puts the extra one on the left.
    qsizetype left_count() const { return two_columns() ? (clauses.size() + 1) / 2 : clauses.size(); }
};

// The text split at every line boundary (line feed, carriage return, vertical
// tab, form feed, U+001C..U+001E, U+0085, U+2028, U+2029), each line trimmed of
// white space, empty lines dropped.
QStringList agreement_lines(QStringView text);

// A line with at least one upper-case letter and no lower-case or title-case
// letter; digits, punctuation and letters without case count neither way.
bool is_upper_line(QStringView line);

// A (trimmed) line that opens with decimal digits of any script followed at once
// by a full stop or a closing parenthesis: "1. …", "12.…", "3) …".
bool is_clause_line(QStringView line);

// Title, clauses and acceptance of a terms text, as the form prints them. Only
// the first line can be the title; a later line in capitals is ordinary text.
AgreementShape split_agreement(QStringView text);

}  // namespace app
