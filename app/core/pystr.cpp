/*
 * Text helpers for QString data: trimming, splitting, counting, integer parsing and case folding.
 * py_isspace() is the one definition of white space, shared by the strip functions and py_split(),
 * and py_int() trims through py_strip() before reading digits. Text is stored as UTF-16, so code
 * that counts or classifies whole characters joins surrogate pairs first.
 */
#include "app/core/pystr.h"

#include <QChar>
#include <QList>

#include <unicode/ucasemap.h>
#include <unicode/ustring.h>

#include <limits>
#include <vector>

namespace app {

bool py_isspace(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20)) return true;
    if (c < 0x80) return false;
    if (c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
        c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000)
        return true;
    return false;
}

// Every white-space character is in the Basic Multilingual Plane, so walking
// UTF-16 units never splits a space from a surrogate pair.
QString py_strip(QStringView text) {
    // The second loop stops at b, so text made only of white space gives an empty result instead
    // of crossing over.
    qsizetype b = 0, e = text.size();
    while (b < e && py_isspace(text[b].unicode())) ++b;
    while (e > b && py_isspace(text[e - 1].unicode())) --e;
    return text.mid(b, e - b).toString();
}

QString py_lstrip(QStringView text) {
    qsizetype b = 0;
    while (b < text.size() && py_isspace(text[b].unicode())) ++b;
    return text.mid(b).toString();
}

QString py_rstrip(QStringView text) {
    qsizetype e = text.size();
    while (e > 0 && py_isspace(text[e - 1].unicode())) --e;
    return text.left(e).toString();
}

qsizetype py_len(QStringView text) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A pair counts once, so "a" followed by U+1F600 has size 3 but length 2. A lone surrogate
        // counts as one.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

int py_decimal_value(char32_t c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c < 0x80) return -1;
    // Keeps out characters that carry a digit value without being decimal digits, such as
    // superscript two.
    if (QChar::category(c) != QChar::Number_DecimalDigit) return -1;
    return QChar::digitValue(c);
}

std::optional<long long> py_int(QStringView text) {
    QString s = py_strip(text);
    // Code points, so that decimal digits beyond U+FFFF arrive as single elements.
    const QList<uint> cps = s.toUcs4();
    size_t i = 0;
    bool negative = false;
    if (i < size_t(cps.size()) && (cps[i] == '+' || cps[i] == '-')) {
        negative = cps[i] == '-';
        ++i;
    }
    // Accumulate as a negative number so that the most negative value fits.
    long long acc = 0;
    // Together they allow one underscore between digits: "1_000" passes, while "_1", "1__0" and
    // "1_" do not.
    bool any = false, after_underscore = false;
    for (; i < size_t(cps.size()); ++i) {
        char32_t c = cps[i];
        if (c == '_') {
            if (!any || after_underscore) return std::nullopt;
            after_underscore = true;
            continue;
        }
        int d = py_decimal_value(c);
        if (d < 0) return std::nullopt;
        // Tests whether acc * 10 - d would fall below the minimum before computing it, as signed
        // overflow is undefined. With acc at -922337203685477580, d = 8 just fits and d = 9 is
        // refused.
        if (acc < (std::numeric_limits<long long>::min() + d) / 10) return std::nullopt;
        acc = acc * 10 - d;
        any = true;
        after_underscore = false;
    }
    if (!any || after_underscore) return std::nullopt;
    if (negative) return acc;
    // 9223372036854775808 without a minus sign fits only as a negative number, and negating it
    // would overflow.
    if (acc == std::numeric_limits<long long>::min()) return std::nullopt;
    return -acc;
}

QString py_casefold(QStringView text) {
    if (text.isEmpty()) return QString(text.toString());
    UErrorCode status = U_ZERO_ERROR;
    const auto* src = reinterpret_cast<const UChar*>(text.utf16());
    // The first pass only measures, because folding can lengthen text: "ß" becomes "ss". A buffer
    // overflow status is the expected outcome here, not a failure.
    int32_t len = u_strFoldCase(nullptr, 0, src, int32_t(text.size()), U_FOLD_CASE_DEFAULT, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return text.toString().toLower();
    std::vector<UChar> out(size_t(len) + 1);
    // ICU functions return at once when handed a failure status, so the overflow from the first
    // pass has to be cleared.
    status = U_ZERO_ERROR;
    u_strFoldCase(out.data(), len + 1, src, int32_t(text.size()), U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return text.toString().toLower();
    return QString(reinterpret_cast<const QChar*>(out.data()), len);
}

QStringList py_split(QStringView text) {
    QStringList out;
    // Start of the current word, or -1 between words; runs of white space therefore yield no empty
    // entries.
    qsizetype start = -1;
    qsizetype i = 0;
    while (i < text.size()) {
        const char32_t c = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()
                               ? QChar::surrogateToUcs4(text[i], text[i + 1])
                               : text[i].unicode();
        const qsizetype width = c > 0xFFFF ? 2 : 1;
        if (py_isspace(c)) {
            if (start >= 0) out << text.mid(start, i - start).toString();
            start = -1;
        } else if (start < 0) {
            start = i;
        }
        i += width;
    }
    // A word that reaches the end of the text has no space behind it to close it.
    if (start >= 0) out << text.mid(start).toString();
    return out;
}

}  // namespace app
