#include "app/telm/phone.h"

#include "app/core/pystr.h"

namespace app::telm {

namespace {

bool is_digit(QChar c) { return c >= u'0' && c <= u'9'; }

// Digits, the plus, the mask characters and white space: the characters a
// typed phone number is made of.
bool accepted(QChar c) {
    return is_digit(c) || c == u'+' || c == u'(' || c == u')' || c == u'-' || py_isspace(c.unicode());
}

}  // namespace

QString national_number(QStringView phone) {
    // Blanks before the plus do not make a foreign number Russian, nor hide
    // the country code of a Russian one.
    qsizetype start = 0;
    while (start < phone.size() && py_isspace(phone[start].unicode())) ++start;
    const QStringView lead = phone.sliced(start);
    const bool country_code = lead.startsWith(u"+7");
    if (lead.startsWith(u'+') && !country_code) return QString();

    QString digits;
    digits.reserve(lead.size());
    for (QChar c : lead)
        if (is_digit(c)) digits += c;
    // The typed 7 of the country code and the trunk prefix 8 are not part of
    // the number; ten digits are the number proper, whatever they begin with.
    if (country_code || (!digits.isEmpty() && (digits[0] == u'7' || digits[0] == u'8') && digits.size() != 10))
        digits.remove(0, 1);
    return digits;
}

QString format_phone(const QString& text) {
    if (text.isEmpty()) return text;
    for (QChar c : text)
        if (!accepted(c)) return text;

    const QString lead = py_lstrip(text);
    if (lead.startsWith(u'+') && !lead.startsWith(QStringLiteral("+7"))) return text;
    const QString digits = national_number(text);
    if (digits.size() > 10) return text;

    const QString bare = py_strip(text);
    const bool lone_code = bare == QStringLiteral("7") || bare == QStringLiteral("8") || bare == QStringLiteral("+7");
    const qsizetype n = digits.size();
    QString out;
    if (n >= 1 || lone_code) out = QStringLiteral("+7");
    if (n >= 1) out += QStringLiteral(" (") + digits.mid(0, 3);
    if (n >= 4) out += QStringLiteral(") ") + digits.mid(3, 3);
    if (n >= 7) out += u'-' + digits.mid(6, 2);
    if (n >= 9) out += u'-' + digits.mid(8);
    return out;
}

}  // namespace app::telm
