#pragma once
// Reports over closed orders and payments, and the date reading they share with the store.

#include <QDate>
#include <QString>
#include <optional>

namespace app {

// A day.month.year text (day and month of one or two digits, a four-digit
// year, white space around allowed) as a date; none for anything else or a
// day that does not exist.
std::optional<QDate> parse_ru(const std::optional<QString>& text);

}  // namespace app
