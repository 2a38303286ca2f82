/*
 * Checks a report's filter conditions and decides which rows pass them. A condition comes as JSON
 * with a field, an operator and text: validate_filters refuses a bad one, read_condition turns it
 * into typed values, and match tests a row's cell against these. Typed text and cells are both
 * brought to the field's kind (a decimal, a date or case-folded text), so compare meets two values
 * of one type. The operator groups is_list_op and is_plain_op decide how many values are read, and
 * match relies on that when it indexes them.
 */
#include "app/reports/report_filters.h"

#include "app/core/errors.h"
#include "app/core/pystr.h"

#include <algorithm>

namespace app {

namespace {

const QString BAD_TEXT = QStringLiteral("Значение условия должно быть текстом до 250 символов.");
const QString BAD_NUMBER = QStringLiteral("В числовом условии укажите конечное число от −10¹⁸ до 10¹⁸.");
const QString BAD_DATE = QStringLiteral("Укажите корректную дату: ДД.ММ.ГГГГ.");

bool is_numeric(QStringView kind) { return kind == u"money" || kind == u"number"; }

// Built on first use and then shared; both ends of the range, plus and minus this value, are
// themselves accepted.
const Decimal& limit() {
    static const Decimal value = Decimal::from_text("1E+18");
    return value;
}

// A decimal as a person types it: group spaces, a decimal comma, an exponent.
// `checked` applies the range a condition's value must keep.
Decimal read_number(const QString& text, bool checked) {
    QString s = text;
    // "1 234,50" with plain or no-break group spaces becomes "1234.50" before parsing.
    s.remove(QChar(0x00A0)).remove(u' ').replace(u',', u'.');
    s = py_strip(s);
    // Non-ASCII text counts as no number at all, so digits of other scripts are refused before the
    // parser sees them.
    bool ascii = true;
    for (QChar c : s) ascii = ascii && c.unicode() < 128;
    const auto d = ascii ? Decimal::parse(s.toStdString()) : std::nullopt;
    // NaN and infinities are refused even when the range is not checked, so compare can order
    // every decimal read here.
    if (!d || !d->is_finite()) throw ValueError(BAD_NUMBER);
    if (checked && (*d > limit() || *d < -limit())) throw ValueError(BAD_NUMBER);
    return *d;
}

// ASCII digits only, exactly `n` of them.
int digits(QStringView s, qsizetype at, int n) {
    // Running past the end gives -1 like a wrong character does, so callers may pass a position
    // beyond the text and test the result later.
    if (at + n > s.size()) return -1;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const QChar c = s[at + i];
        if (c < u'0' || c > u'9') return -1;
        v = v * 10 + (c.unicode() - u'0');
    }
    return v;
}

// The day of an ISO week date; invalid for a week the year does not have.
QDate week_date(int year, int week, int day) {
    if (year < 1 || week < 1 || week > 53 || day < 1 || day > 7) return {};
    // 4 January lies in ISO week 1 of its year, so the Monday on or before it starts that week.
    // For 2020 it is a Saturday, which puts the first Monday on 30 December 2019.
    const QDate jan4(year, 1, 4);
    const QDate first_monday = jan4.addDays(-(jan4.dayOfWeek() - 1));
    const QDate date = first_monday.addDays((week - 1) * 7 + (day - 1));
    int iso_year = 0;
    date.weekNumber(&iso_year);
    // Week 53 exists only in some years. 2020-W53-5 gives 1 January 2021, still ISO year 2020, and
    // is kept; 2021-W53-1 gives 3 January 2022, ISO year 2022, and is refused.
    return iso_year == year ? date : QDate();
}

}  // namespace

// An ISO 8601 calendar or week date: YYYY-MM-DD, YYYYMMDD, YYYY-Www[-D], YYYYWww[D].
std::optional<QDate> _iso_date(QStringView s) {
    const int year = digits(s, 0, 4);
    if (year < 1) return std::nullopt;
    QDate date;
    // A dash after the year commits the rest to the dashed form; mixtures such as 2021-W053 or
    // 202101-05 are refused.
    const bool dash = s.size() > 4 && s[4] == u'-';
    qsizetype at = dash ? 5 : 4;
    if (at < s.size() && s[at] == u'W') {
        const int week = digits(s, at + 1, 2);
        at += 3;
        // A week without a day stands for its Monday.
        int day = 1;
        if (at < s.size()) {
            if (dash) {
                if (s[at] != u'-') return std::nullopt;
                ++at;
            }
            day = digits(s, at, 1);
            at += 1;
        }
        // Failed digit reads are collected here, and the position must land exactly on the end, so
        // trailing characters are refused.
        if (week < 0 || day < 0 || at != s.size()) return std::nullopt;
        date = week_date(year, week, day);
    } else {
        const int month = digits(s, at, 2);
        at += 2;
        if (dash) {
            if (at >= s.size() || s[at] != u'-') return std::nullopt;
            ++at;
        }
        const int day = digits(s, at, 2);
        at += 2;
        if (month < 0 || day < 0 || at != s.size()) return std::nullopt;
        date = QDate(year, month, day);
    }
    if (!date.isValid()) return std::nullopt;
    return date;
}

namespace {

QDate read_date(const QString& text) {
    // Any full stop selects the day.month.year form: "5.3.2024" is 5 March 2024, without need of
    // leading zeros. Everything else must be an ISO date.
    if (text.contains(u'.')) {
        const auto parts = QStringView(text).split(u'.');
        if (parts.size() != 3) throw ValueError(BAD_DATE);
        long long v[3];
        for (int i = 0; i < 3; ++i) {
            const auto n = py_int(parts[i]);
            // The bound keeps the values well inside int for the narrowing below; the real
            // calendar limits follow.
            if (!n || *n < -100000 || *n > 100000) throw ValueError(BAD_DATE);
            v[i] = *n;
        }
        if (v[2] < 1 || v[2] > 9999 || v[1] < 1 || v[0] < 1) throw ValueError(BAD_DATE);
        const QDate date{int(v[2]), int(v[1]), int(v[0])};
        if (!date.isValid()) throw ValueError(BAD_DATE);
        return date;
    }
    const auto date = _iso_date(text);
    if (!date) throw ValueError(BAD_DATE);
    return *date;
}

// The one place that ties a kind to its value type. A kind that is neither numeric nor a date, the
// empty one included, is read as case-folded text.
FValue read_as(const QString& text, QStringView kind, bool checked) {
    if (is_numeric(kind)) return read_number(text, checked);
    if (kind == u"date") return read_date(text);
    return py_casefold(text);
}

// Converted values of one kind: -1, 0 or 1.
int compare(const FValue& a, const FValue& b) {
    // The type of the first value picks the branch; std::get throws if the second holds another
    // type, so both must have been read for the same kind.
    if (const auto* x = std::get_if<Decimal>(&a)) {
        const Decimal& y = std::get<Decimal>(b);
        return *x < y ? -1 : y < *x ? 1 : 0;
    }
    if (const auto* x = std::get_if<QDate>(&a)) {
        const QDate& y = std::get<QDate>(b);
        return *x < y ? -1 : y < *x ? 1 : 0;
    }
    const QString& x = std::get<QString>(a);
    const QString& y = std::get<QString>(b);
    return cp_less(x, y) ? -1 : cp_less(y, x) ? 1 : 0;
}

// Lets the substring operators work on any kind. A date becomes its ISO form, so a condition typed
// as 05.03.2024 is sought as "2024-03-05".
QString fvalue_text(const FValue& v) {
    if (const auto* d = std::get_if<Decimal>(&v)) return d->str();
    if (const auto* d = std::get_if<QDate>(&v)) return d->toString(Qt::ISODate);
    return std::get<QString>(v);
}

}  // namespace

bool cp_less(QStringView a, QStringView b) {
    // UTF-16 order differs from code point order only where a surrogate meets
    // a unit from U+E000 up; fix up that one case.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x == y) continue;
        const bool xs = x >= 0xD800 && x <= 0xDFFF, ys = y >= 0xD800 && y <= 0xDFFF;
        // U+1F600 starts with the unit D83D, which is below FFFD although its code point is above
        // U+FFFD. The side with the surrogate is therefore the greater one.
        if (xs != ys && (x >= 0xE000 || y >= 0xE000)) return xs ? false : true;
        return x < y;
    }
    // With a common prefix the shorter text comes first; equal texts give false both ways, which
    // compare turns into 0.
    return a.size() < b.size();
}

QStringView kind_of(Fields fields, QStringView key) {
    for (const FieldDef& f : fields)
        if (f.key == key) return f.kind;
    return {};
}

// Null means the row has no such cell, while a cell without a value still gives a pointer; match
// treats both as empty.
const RValue* ReportRow::get(QStringView key) const {
    for (const auto& [k, v] : cells)
        if (k == key) return &v;
    return nullptr;
}

RValue* ReportRow::get(QStringView key) {
    for (auto& [k, v] : cells)
        if (k == key) return &v;
    return nullptr;
}

// An existing cell is overwritten in its place, so setting a key twice neither duplicates it nor
// changes the order of cells.
void ReportRow::set(QStringView key, RValue value) {
    if (RValue* v = get(key)) *v = std::move(value);
    else cells.emplace_back(key, std::move(value));
}

QString value_text(const RValue& value) {
    if (const auto* d = std::get_if<QDate>(&value)) return d->toString(Qt::ISODate);
    if (const auto* d = std::get_if<Decimal>(&value)) return d->str();
    if (const auto* t = std::get_if<QString>(&value)) return *t;
    return QStringLiteral("");
}

bool is_categorical(QStringView field) {
    return std::find(CATEGORICAL.begin(), CATEGORICAL.end(), field) != CATEGORICAL.end();
}

// Serves both as the list of choices and as part of the check in validate_filters. The order is
// that of the key lists here, not of LABELS, and a key without an entry in LABELS is dropped.
std::vector<std::pair<QStringView, QStringView>> operators(QStringView field, QStringView kind) {
    static constexpr std::array<QStringView, 4> categorical{u"in", u"not_in", u"empty", u"not_empty"};
    static constexpr std::array<QStringView, 9> dates{u"between", u"eq",  u"gt",    u"lt",       u"gte",
                                                      u"lte",     u"ne",  u"empty", u"not_empty"};
    static constexpr std::array<QStringView, 9> numbers{u"eq",  u"ne",      u"gt",    u"lt",       u"gte",
                                                        u"lte", u"between", u"empty", u"not_empty"};
    static constexpr std::array<QStringView, 7> texts{u"contains", u"not_contains", u"starts",   u"eq",
                                                      u"ne",       u"empty",        u"not_empty"};
    std::span<const QStringView> keys = texts;
    // Tested before the kind, so a categorical field gets the list operators whatever its kind is.
    if (is_categorical(field)) keys = categorical;
    else if (kind == u"date") keys = dates;
    else if (is_numeric(kind)) keys = numbers;
    std::vector<std::pair<QStringView, QStringView>> out;
    for (QStringView key : keys)
        for (const OperatorLabel& l : LABELS)
            if (l.key == key) out.emplace_back(key, kind == u"date" && !l.date_label.isEmpty() ? l.date_label : l.label);
    return out;
}

FValue value_of(const Json& value, QStringView kind) {
    // Numbers and dates must also come as JSON strings: "1500" is read, a bare 1500 is refused.
    if (!value.is_string()) throw ValueError(BAD_TEXT);
    const QString text = qstr(value);
    if (py_len(text) > 250) throw ValueError(BAD_TEXT);
    return read_as(text, kind, true);
}

// Throws at the first bad condition and returns nothing; the values converted on the way are only
// a test and are discarded.
void validate_filters(const Json& filters, std::span<const QStringView> allowed, Fields fields) {
    if (!filters.is_array() || filters.size() > 8) throw ValueError(QStringLiteral("В отчёте можно задать до восьми условий."));
    for (const Json& c : filters) {
        const bool shape = c.is_object() && c.size() == 3 && c.contains("field") && c.contains("op") &&
                           c.contains("value") && c["field"].is_string() && c["op"].is_string();
        const QString field = shape ? qstr(c["field"]) : QString();
        if (!shape || std::find(allowed.begin(), allowed.end(), QStringView(field)) == allowed.end())
            throw ValueError(QStringLiteral("Некорректное условие отбора."));
        const QStringView kind = kind_of(fields, field);
        const QString op = qstr(c["op"]);
        // These four operators pass for every allowed field, even where operators() does not list
        // them, such as eq on a categorical field; match can evaluate them for each kind.
        bool accepted = op == u"eq" || op == u"gte" || op == u"lte" || op == u"contains";
        for (const auto& [key, label] : operators(field, kind)) accepted = accepted || key == op;
        if (!accepted) throw ValueError(QStringLiteral("Это условие недоступно для выбранного поля."));
        const Json& value = c["value"];
        if (op == u"empty" || op == u"not_empty") {
            if (!(value.is_string() && value.get_ref<const std::string&>().empty()))
                throw ValueError(QStringLiteral("Для проверки заполнения значение не нужно."));
            continue;
        }
        if (op == u"between" || op == u"in" || op == u"not_in") {
            if (!value.is_array() || value.empty() || value.size() > 100)
                throw ValueError(QStringLiteral("Выберите от одного до ста значений."));
            std::vector<FValue> read;
            for (const Json& item : value) read.push_back(value_of(item, kind));
            // The ends are compared after conversion, so 9 to 10 is a proper numeric range
            // although "9" sorts after "10" as text.
            if (op == u"between" && (read.size() != 2 || compare(read[0], read[1]) > 0))
                throw ValueError(QStringLiteral("Начало диапазона должно быть не больше конца."));
            continue;
        }
        value_of(value, kind);
    }
}

namespace {

bool is_list_op(QStringView op) { return op == u"between" || op == u"in" || op == u"not_in"; }

// Together with the list operators these are all that carry values; empty and not_empty belong to
// neither group.
bool is_plain_op(QStringView op) {
    return op == u"contains" || op == u"not_contains" || op == u"starts" || op == u"eq" || op == u"ne" ||
           op == u"gt" || op == u"lt" || op == u"gte" || op == u"lte";
}

}  // namespace

// Does the conversion once, so that one condition can be matched against many rows. It does not
// repeat the full check of validate_filters, such as the order of a range's ends.
ReadCondition read_condition(const Json& condition, Fields fields) {
    ReadCondition c{qstr(condition.at("field")), qstr(condition.at("op")), {}, {}};
    c.kind = kind_of(fields, c.field);
    const Json& wanted = condition.at("value");
    if (is_list_op(c.op)) {
        for (const Json& item : wanted) c.values.push_back(value_of(item, c.kind));
        // match indexes both ends directly, so the count must hold here too.
        if (c.op == u"between" && c.values.size() != 2) throw ValueError(QStringLiteral("Начало диапазона должно быть не больше конца."));
    } else if (is_plain_op(c.op)) {
        c.values.push_back(value_of(wanted, c.kind));
    }
    return c;
}

// Reads the condition again on each call and starts with an empty cache of folded text; for many
// rows, read it once and use the other overload.
bool match(const ReportRow& row, const Json& condition, Fields fields) {
    return match(row, read_condition(condition, fields));
}

bool match(const ReportRow& row, const ReadCondition& c) {
    static const RValue none;
    const RValue* cell = row.get(c.field);
    const RValue& value = cell ? *cell : none;
    const auto* text = std::get_if<QString>(&value);
    // Text of nothing but whitespace counts as empty; a zero amount does not.
    const bool empty = std::holds_alternative<std::monostate>(value) || (text && py_strip(*text).isEmpty());
    if (c.op == u"empty") return empty;
    if (c.op == u"not_empty") return !empty;
    // An empty number or date fails every comparison, even ne and not_in. Empty text goes on and
    // is compared as text, so it can satisfy not_contains.
    if (empty && c.kind != u"text") return false;
    if (!is_list_op(c.op) && !is_plain_op(c.op)) throw ValueError(QStringLiteral("Неизвестное условие."));

    // A row's own value is compared as it is: the range of a typed condition
    // does not bind the figures of the rows.
    FValue got;
    // Cells already of the field's type are taken directly. Another type, such as a number kept as
    // text, is converted through its text at the end of this chain, and that can throw ValueError.
    if (const auto* d = std::get_if<Decimal>(&value); d && is_numeric(c.kind)) got = *d;
    else if (const auto* d = std::get_if<QDate>(&value); d && c.kind == u"date") got = *d;
    else if (c.kind == u"text") {
        QString raw = value_text(value);
        auto it = c.folded.find(raw);
        if (it == c.folded.end()) {
            // Column values tend to repeat, so folded text is remembered by its raw form. Clearing
            // comes before the insertion, which keeps the iterator used below valid and the cache
            // bounded.
            if (c.folded.size() > 4096) c.folded.clear();
            it = c.folded.emplace(raw, py_casefold(raw)).first;
        }
        got = it->second;
    } else got = read_as(value_text(value), c.kind, false);

    // Both ends belong to the range.
    if (c.op == u"between") return compare(c.values[0], got) <= 0 && compare(got, c.values[1]) <= 0;
    if (c.op == u"in" || c.op == u"not_in") {
        const bool found = std::any_of(c.values.begin(), c.values.end(),
                                       [&](const FValue& v) { return compare(got, v) == 0; });
        return c.op == u"in" ? found : !found;
    }
    // Only plain operators get this far, and read_condition stored exactly one value for them.
    const FValue& want = c.values.front();
    if (c.op == u"contains") return fvalue_text(got).contains(fvalue_text(want));
    if (c.op == u"not_contains") return !fvalue_text(got).contains(fvalue_text(want));
    if (c.op == u"starts") return fvalue_text(got).startsWith(fvalue_text(want));
    const int r = compare(got, want);
    if (c.op == u"eq") return r == 0;
    if (c.op == u"ne") return r != 0;
    if (c.op == u"gt") return r > 0;
    if (c.op == u"lt") return r < 0;
    if (c.op == u"gte") return r >= 0;
    // Only lte is left, since unknown operators were refused above; a new plain operator needs its
    // own line before this one.
    return r <= 0;
}

}  // namespace app
