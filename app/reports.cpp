/*
 * Turns a day.month.year text into a date: parse_ru trims it and splits it on dots, read_part
 * reads each piece, and QDate settles whether the day exists.
 */
#include "app/reports.h"

#include "app/core/pystr.h"

namespace app {

namespace {

// Digits of any script, `min`..`max` of them; -1 when the part is not such a number.
int read_part(QStringView part, int min, int max) {
    if (part.size() < min || part.size() > max) return -1;
    int value = 0;
    for (QChar c : part) {
        const int d = py_decimal_value(c.unicode());
        if (d < 0) return -1;
        value = value * 10 + d;
    }
    return value;
}

}  // namespace

std::optional<QDate> parse_ru(const std::optional<QString>& text) {
    const QString s = py_strip(text.value_or(QString()));
    const auto parts = QStringView(s).split(u'.');
    if (parts.size() != 3) return std::nullopt;
    const int day = read_part(parts[0], 1, 2);
    const int month = read_part(parts[1], 1, 2);
    const int year = read_part(parts[2], 4, 4);
    if (day < 1 || month < 1) return std::nullopt;
    const QDate date(year, month, day);
    // QDate accepts years before 1, so the -1 of a refused year needs its own test.
    if (!date.isValid() || year < 1) return std::nullopt;
    return date;
}

}  // namespace app
