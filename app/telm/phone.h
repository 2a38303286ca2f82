#pragma once
// Russian phone numbers in one fixed form, "+7 (900) 123-45-67", built up group
// by group while a number is typed. Any other text stays exactly as it is.

#include <QString>

namespace app::telm {

// A text that looks like a Russian number, complete or partly typed, in the
// form above; any other text (letters, a foreign code, too many digits)
// unchanged. Idempotent; never fails.
QString format_phone(const QString& text);

// The number proper of a phone as format_phone reads it: its digits without the
// country code "+7", and without a leading 7 or 8 unless the digits are exactly
// ten ("+7 (916) 123-45-67", "89161234567" and "9161234567" all give
// "9161234567"). Empty for a number under another country's code.
QString national_number(QStringView phone);

}  // namespace app::telm
