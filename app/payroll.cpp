#include "app/payroll.h"

#include "app/core/errors.h"
#include "app/core/pystr.h"

#include <set>
#include <string>

namespace app {

namespace {

// The text a setting value shows as when typed back: texts as they are, numbers
// in their usual form. Anything else (yes/no, null, lists, maps) has no such
// text and can never be a percent.
std::optional<QString> text_form(const Json& value) {
    if (value.is_string()) return qstr(value);
    if (value.is_number_integer()) {
        return value.is_number_unsigned() ? QString::number(value.get<unsigned long long>())
                                          : QString::number(value.get<long long>());
    }
    if (value.is_number_float()) return QString::fromStdString(float_repr(value.get<double>()));
    return std::nullopt;
}

const Json& value_or_null(const Json& settings, const char* key) {
    static const Json null_value;
    if (!settings.is_object()) return null_value;
    auto it = settings.find(key);
    return it == settings.end() ? null_value : *it;
}

}  // namespace

Decimal percent(const Json& value, const QString& title) {
    const QString refusal = title + QStringLiteral(": введите процент от 0 до 100.");
    const std::optional<QString> text = text_form(value);
    if (!text) throw ValueError(refusal);
    // Only a plain numeral is a percent: no thousands blanks, no digits of other
    // scripts; white space around it is harmless.
    QString cleaned = py_strip(*text);
    cleaned.replace(QLatin1Char(','), QLatin1Char('.'));
    for (QChar c : cleaned)
        if (c.unicode() > 0x7F) throw ValueError(refusal);
    const std::optional<Decimal> number = Decimal::parse(cleaned.toStdString());
    if (!number || !number->is_finite() || *number < Decimal(0) || *number > Decimal(100))
        throw ValueError(refusal);
    return *number;
}

void validate_settings(const Json& settings) {
    percent(value_or_null(settings, "admin_work_percent"), QStringLiteral("За ведение заказа"));
    percent(value_or_null(settings, "admin_parts_percent"), QStringLiteral("За продажу запчастей"));

    const bool has_basis = settings.is_object() && settings.contains("parts_pay_basis");
    const Json basis = has_basis ? settings.at("parts_pay_basis") : Json("margin");
    if (!(basis == "margin" || basis == "sale" || basis == "off"))
        throw ValueError(QStringLiteral("Выберите правило начисления за запчасти."));

    const Json& admins = value_or_null(settings, "payroll_administrators");
    const QString blank_names = QStringLiteral("Укажите непустые имена сотрудников.");
    if (!admins.is_array()) throw ValueError(blank_names);
    std::set<QString> folded;
    for (const Json& name : admins) {
        if (!name.is_string()) throw ValueError(blank_names);
        const QString trimmed = py_strip(qstr(name));
        if (trimmed.isEmpty()) throw ValueError(blank_names);
        folded.insert(py_casefold(trimmed));
    }
    if (folded.size() != admins.size()) throw ValueError(QStringLiteral("Имена сотрудников должны различаться."));
}

Json settlement(const Order&, const Json&, const std::map<QString, Master>&, const std::map<long long, Decimal>&) {
    // Pay accrual is computed once the payroll rules exist; until then a closed
    // order freezes an empty snapshot.
    return Json::object();
}

}  // namespace app
