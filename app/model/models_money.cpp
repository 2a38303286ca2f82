// Money and number rules: tolerant reading of numbers, kopeck rounding and
// the Russian texts of sums and quantities.
#include "app/model/models.h"

#include "app/core/pystr.h"

#include <QList>

#include <algorithm>
#include <limits>
#include <string>

namespace app {

const Decimal KOP = Decimal::from_parts(false, "1", -2);

namespace {

constexpr char16_t kNbsp = 0x00A0;

// The accepted range: magnitudes below 10^12; infinities and NaN are junk.
Decimal in_range(const Decimal& d) {
    if (!d.is_finite()) return Decimal();
    if (!d.is_zero() && d.adjusted() >= 12) return Decimal();
    return d;
}

// Digits grouped in threes from the right with no-break spaces.
QString group_thousands(const std::string& digits) {
    QString out;
    const auto n = static_cast<qsizetype>(digits.size());
    out.reserve(n + n / 3);
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out += QChar(kNbsp);
        out += QChar(digits[size_t(i)]);
    }
    return out;
}

}  // namespace

Decimal D(std::nullopt_t) { return Decimal(); }

Decimal D(long long value) {
    constexpr long long limit = 1'000'000'000'000LL;
    if (value >= limit || value <= -limit) return Decimal();
    return Decimal(value);
}

Decimal D(double value) { return D(QString::fromStdString(float_repr(value))); }

Decimal D(QStringView text) {
    // A numeral as the program stores it (printable ASCII without spaces,
    // commas or underscores) needs none of the cleaning below.
    const bool plain = std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() > 0x20 && c.unicode() < 0x7F && c != u',' && c != u'_';
    });
    if (plain) {
        std::string ascii(size_t(text.size()), '\0');
        std::transform(text.begin(), text.end(), ascii.begin(), [](QChar c) { return char(c.unicode()); });
        const auto parsed = Decimal::parse(ascii);
        return parsed ? in_range(*parsed) : Decimal();
    }
    // Trim, drop group separators (space, no-break space), read commas as points.
    QString cleaned = py_strip(text);
    cleaned.remove(QChar(u' '));
    cleaned.remove(QChar(kNbsp));
    cleaned.replace(QChar(u','), QChar(u'.'));
    if (cleaned.isEmpty()) return Decimal();

    // Underscores are ignored; digits of other scripts count as 0-9; anything
    // else outside ASCII makes the text junk.
    std::string ascii;
    ascii.reserve(size_t(cleaned.size()));
    for (char32_t c : cleaned.toUcs4()) {
        if (c == '_') continue;
        if (c < 0x80) {
            ascii += char(c);
            continue;
        }
        int digit = py_decimal_value(c);
        if (digit < 0) return Decimal();
        ascii += char('0' + digit);
    }
    auto parsed = Decimal::parse(ascii);
    if (!parsed) return Decimal();
    return in_range(*parsed);
}

Decimal D(const char* utf8) { return D(QString::fromUtf8(utf8)); }

Decimal D(const Json& value) {
    switch (value.type()) {
    case Json::value_t::number_integer: return D(value.get<long long>());
    case Json::value_t::number_unsigned: {
        auto u = value.get<unsigned long long>();
        return u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                   ? Decimal()
                   : D(static_cast<long long>(u));
    }
    case Json::value_t::number_float: return D(value.get<double>());
    case Json::value_t::string: return D(qstr(value));
    default: return Decimal();  // null, yes/no values, lists and maps hold no number
    }
}

QString fmt_money_decimal(const Decimal& value) {
    const Decimal m = value.quantize(KOP, Decimal::Rounding::HalfUp);
    std::string digits = m.digits();
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    const std::string whole = digits.substr(0, digits.size() - 2);
    const std::string kopecks = digits.substr(digits.size() - 2);
    QString out;
    if (m.is_negative() && !m.is_zero()) out += u'-';
    out += group_thousands(whole);
    if (kopecks != "00") {
        out += u',';
        out += QString::fromLatin1(kopecks.data(), 2);
    }
    return out;
}

QString fmt_num_decimal(const Decimal& value) {
    const Decimal n = value.normalize();
    if (!n.is_finite()) return n.str();
    QString out;
    if (n.is_negative() && !n.is_zero()) out += u'-';
    const std::string& digits = n.digits();
    const long long e = n.exponent();
    if (e >= 0) {
        out += QString::fromLatin1(digits.data(), qsizetype(digits.size()));
        if (!n.is_zero()) out += QString(qsizetype(e), u'0');
        return out;
    }
    const long long point = static_cast<long long>(digits.size()) + e;  // digits before the comma
    if (point <= 0) {
        out += u"0,";
        out += QString(qsizetype(-point), u'0');
        out += QString::fromLatin1(digits.data(), qsizetype(digits.size()));
    } else {
        out += QString::fromLatin1(digits.data(), qsizetype(point));
        out += u',';
        out += QString::fromLatin1(digits.data() + point, qsizetype(digits.size() - size_t(point)));
    }
    return out;
}

}  // namespace app
