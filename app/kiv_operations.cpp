/*
 * Turns loosely typed JSON input into exact values: quantities and prices become scaled whole
 * numbers, operation ids become 32 lowercase hex digits. Both amounts go through _scaled, which
 * parses the value as a decimal and refuses excess decimal places instead of rounding them. Input
 * that fails a check ends in a ValueError, and no state is kept between calls.
 */
#include "app/kiv_operations.h"

#include "app/core/decimal.h"
#include "app/core/errors.h"
#include "app/core/pystr.h"

#include <QUuid>

namespace app {

const QStringList ZONES = {
    QStringLiteral("Передняя часть"), QStringLiteral("Левая сторона"), QStringLiteral("Правая сторона"),
    QStringLiteral("Задняя часть"),   QStringLiteral("Крыша"),         QStringLiteral("Стёкла"),
    QStringLiteral("Колёса"),         QStringLiteral("Салон"),         QStringLiteral("Комплектность"),
    QStringLiteral("Другое"),
};

const QStringList CONDITIONS = {
    QStringLiteral("Без замечаний"),
    QStringLiteral("Повреждение"),
    QStringLiteral("Требует проверки"),
    QStringLiteral("Отсутствует"),
};

namespace {

// The text a value shows as a number: texts as they are, numbers as written.
std::optional<std::string> number_text(const Json& value) {
    if (value.is_string()) return py_strip(QString::fromStdString(value.get<std::string>())).toStdString();
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) return float_repr(value.get<double>());
    return std::nullopt;  // none, truth values, lists: not a number
}

}  // namespace

long long _scaled(const Json& value, long long scale, long long bound, const QString& title) {
    const auto refuse = [&] { return ValueError(QStringLiteral("Проверьте поле «%1».").arg(title)); };
    const auto text = number_text(value);
    if (!text) throw refuse();
    const auto number = Decimal::parse(*text);
    if (!number || !number->is_finite()) throw refuse();
    if (!(*number > Decimal(0))) throw refuse();
    if (*number > Decimal(bound)) throw refuse();
    // Decimal arithmetic matters here: with doubles 0.29 * 100 is 28.999999999999996, which would
    // fail the whole-number test.
    const Decimal scaled = *number * Decimal(scale);
    if (!scaled.is_whole()) throw refuse();
    // The callers' bounds keep this within 64 bits; the largest price gives 9999999900, already
    // too big for 32.
    return scaled.to_int64();
}

long long units(const Json& value) { return _scaled(value, 1000, 999999, QStringLiteral("Количество")); }

long long cents(const Json& value) { return _scaled(value, 100, 99999999, QStringLiteral("Цена")); }

QString operation_id(const Json& value) {
    if (!value.is_string()) throw ValueError(QStringLiteral("badly formed hexadecimal UUID string"));
    QString text = QString::fromStdString(value.get<std::string>());
    text.remove(QStringLiteral("urn:")).remove(QStringLiteral("uuid:"));
    while (text.startsWith(QLatin1Char('{')) || text.startsWith(QLatin1Char('}'))) text.remove(0, 1);
    while (text.endsWith(QLatin1Char('{')) || text.endsWith(QLatin1Char('}'))) text.chop(1);
    // Dashed and plain spellings of one id end up equal.
    text.remove(QLatin1Char('-'));
    if (text.size() != 32) throw ValueError(QStringLiteral("badly formed hexadecimal UUID string"));
    // Explicit ranges admit ASCII only; QChar::isDigit would also accept other scripts' digits.
    for (const QChar c : text) {
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                         (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                         (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex) throw ValueError(QStringLiteral("badly formed hexadecimal UUID string"));
    }
    return text.toLower();
}

// Id128 omits braces and dashes, matching the form operation_id returns.
QString new_operation_id() { return QUuid::createUuid().toString(QUuid::Id128); }

}  // namespace app
