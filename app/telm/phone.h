#pragma once
// Russian phone numbers in one fixed form, "+7 (900) 123-45-67", built up group
// by group while a number is typed. Any other text stays exactly as it is.

#include <QString>

namespace app::telm {

// A text that looks like a Russian number, complete or partly typed, in the
// form above; any other text (letters, a foreign code, too many digits)
// unchanged. Idempotent; never fails.
QString format_phone(const QString& text);

}  // namespace app::telm
