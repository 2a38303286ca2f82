#pragma once
// Text rules of the stored data and typed input: white space, code points,
// digits of every script and case folding, as the data was always treated.

#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace app {

// White space: Unicode Zs, U+0009..U+000D, U+001C..U+001F, U+0085, U+2028,
// U+2029 (wider than QChar::isSpace, which misses U+001C..U+001F).
bool py_isspace(char32_t c);
QString py_strip(QStringView text);
QString py_lstrip(QStringView text);
QString py_rstrip(QStringView text);

// The words of a text split at runs of white space (Python's str.split()).
QStringList py_split(QStringView text);

// Number of code points (QString::size counts UTF-16 units).
qsizetype py_len(QStringView text);

// Value 0..9 of a Unicode decimal digit (category Nd), otherwise -1.
int py_decimal_value(char32_t c);

// Integer reading of a text: surrounding white space, an optional sign,
// digits of any script with single underscores between them. nullopt when
// the text is not such a number or does not fit in 64 bits.
std::optional<long long> py_int(QStringView text);

// Full Unicode case folding (ß → ss) for comparisons that ignore case.
QString py_casefold(QStringView text);

}  // namespace app
