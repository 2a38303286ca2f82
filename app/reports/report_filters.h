#pragma once
// Typed filter conditions of the report builder: the operators a column
// offers, the reading of a condition's value by the column's kind, the check of
// a report's condition list and whether one row meets one condition.
//
// A condition is kept as the person wrote it ({"field", "op", "value"}, every
// value a text) and read again at each use. Nothing here builds SQL: the
// conditions are applied to rows already read and restricted.

#include "app/core/decimal.h"
#include "app/core/json.h"

#include <QDate>
#include <QString>
#include <QStringView>
#include <array>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace app {

// A column of the report builder: its key, its title and its kind
// ("date", "text", "number" or "money").
struct FieldDef {
    QStringView key;
    QStringView title;
    QStringView kind;
};
using Fields = std::span<const FieldDef>;
// The kind of a column; the empty view for a column the catalogue does not know.
QStringView kind_of(Fields fields, QStringView key);

// A value of a report row: none, a date, a decimal or a text.
using RValue = std::variant<std::monostate, QDate, Decimal, QString>;
// A value as a condition compares it: a decimal, a date, or a case-folded text.
using FValue = std::variant<Decimal, QDate, QString>;

// One row of the report builder: column keys with their values, in the order
// the row was made.
struct ReportRow {
    std::vector<std::pair<QStringView, RValue>> cells;
    // The value of a column, or nullptr when the row lacks it.
    const RValue* get(QStringView key) const;
    RValue* get(QStringView key);
    void set(QStringView key, RValue value);
};

struct OperatorLabel {
    QStringView key;
    QStringView label;
    QStringView date_label;  // empty: the label serves dates too
};
// The fourteen operators with their labels.
inline constexpr std::array<OperatorLabel, 14> LABELS{{
    {u"eq", u"Равно", u"В указанную дату"},
    {u"ne", u"Не равно", u"Кроме указанной даты"},
    {u"gt", u"Больше", u"После даты"},
    {u"lt", u"Меньше", u"До даты"},
    {u"gte", u"Не меньше", u"Начиная с даты"},
    {u"lte", u"Не больше", u"По дату включительно"},
    {u"between", u"От…до", u"За период"},
    {u"contains", u"Содержит", u""},
    {u"not_contains", u"Не содержит", u""},
    {u"starts", u"Начинается с", u""},
    {u"in", u"Одно из выбранных", u""},
    {u"not_in", u"Кроме выбранных", u""},
    {u"empty", u"Не заполнено", u""},
    {u"not_empty", u"Заполнено", u""},
}};
// Columns whose conditions choose among the values the column takes.
inline constexpr std::array<QStringView, 3> CATEGORICAL{u"method", u"role", u"employee"};
bool is_categorical(QStringView field);

// The operators offered for a column, with the labels shown for its kind.
std::vector<std::pair<QStringView, QStringView>> operators(QStringView field, QStringView kind);

// A condition's text read by the column's kind. ValueError with the
// sentence for the person when it is no such value.
FValue value_of(const Json& value, QStringView kind);

// Checks a report's whole condition list against the columns its source
// allows. ValueError at the first fault; changes nothing.
void validate_filters(const Json& filters, std::span<const QStringView> allowed, Fields fields);

// Whether a row meets a condition of a checked list.
bool match(const ReportRow& row, const Json& condition, Fields fields);

// A condition of a checked list with its values read once, for many rows.
struct ReadCondition {
    QString field;
    QString op;
    QStringView kind;
    std::vector<FValue> values;  // the listed values, or the one value
    // Row texts already folded for this condition; rows repeat a few texts many times.
    mutable std::unordered_map<QString, QString> folded{};
};
ReadCondition read_condition(const Json& condition, Fields fields);
bool match(const ReportRow& row, const ReadCondition& condition);

// The text of a row value as conditions and choice lists see it: a date as
// YYYY-MM-DD, a decimal in its stored form, none as the empty text.
QString value_text(const RValue& value);

// An ISO 8601 calendar or week date (YYYY-MM-DD, YYYYMMDD, YYYY-Www-D,
// YYYYWwwD, YYYY-Www, YYYYWww); none for anything else.
std::optional<QDate> _iso_date(QStringView text);

// Texts in the order of their code points (QString compares UTF-16 units).
bool cp_less(QStringView a, QStringView b);

}  // namespace app
