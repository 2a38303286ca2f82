// Order lines, payments, stock item cards and the work order: their computed
// members and the dictionary form in which a work order is stored.

#include "app/model/models.h"

#include "app/core/errors.h"
#include "app/core/pystr.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

namespace app {

namespace {

// ---------------------------------------------------------------- messages for the log

std::string kind_of(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a yes/no value";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a text";
    case Json::value_t::array: return "a list";
    case Json::value_t::object: return "a map";
    default: return "a value";
    }
}

// The value as JSON, cut short for a log line (at a character boundary).
std::string brief(const Json& v) {
    constexpr std::size_t limit = 60;
    std::string text = dumps(v);
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "…";
}

// A failure inside a field or a list element gets the field's name or the
// element's index in front, so the log names the path: parts[2].method: …
std::string prefixed(const std::string& where, const char* what) {
    if (what[0] == '[') return where + what;
    return where + ": " + what;
}

// ---------------------------------------------------------------- integers

constexpr double kTwoTo63 = 9223372036854775808.0;

// The stored JSON integer, when it is one that fits in 64 bits.
std::optional<long long> json_int64(const Json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

// A float as a whole number, cut toward zero; nullopt when not finite or out of range.
std::optional<long long> truncated(double x) {
    if (!std::isfinite(x)) return std::nullopt;
    const double t = std::trunc(x);
    if (t < -kTwoTo63 || t >= kTwoTo63) return std::nullopt;
    return static_cast<long long>(t);
}

// Integer reading of a stored value: an integer as it is, a float cut toward
// zero, true as 1, a text as a whole decimal number (white space, sign and
// digit-group underscores allowed). Anything else is a fault of the data.
long long read_int(const Json& v) {
    switch (v.type()) {
    case Json::value_t::boolean: return v.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        if (auto n = json_int64(v)) return *n;
        throw DataError("the number " + brief(v) + " is too large");
    case Json::value_t::number_float:
        if (auto n = truncated(v.get<double>())) return *n;
        throw DataError("the number " + brief(v) + " has no whole value in range");
    case Json::value_t::string:
        if (auto n = py_int(qstr(v))) return *n;
        throw DataError("the text " + brief(v) + " is not a whole number");
    default: throw DataError(kind_of(v) + " where a whole number was expected");
    }
}

// ---------------------------------------------------------------- reading and writing per type
//
// Codec<T> holds, for one field type, how a present stored value is read
// (read() returns true when the value must be kept as read in raw_), how the
// field is written, and how two values compare as equal. Types whose reading
// may keep the stored value also have from_raw() (what reading a kept value
// gives) and same() (strict identity, a null text differing from the empty one).

template <class T>
struct Codec;

template <class T>
concept KeepsRaw = requires(const Json& v, const T& a) {
    { Codec<T>::from_raw(v) } -> std::same_as<T>;
    { Codec<T>::same(a, a) } -> std::same_as<bool>;
};

QString json_text(const Json& v) { return QString::fromStdString(dumps(v)); }

template <>
struct Codec<QString> {
    static bool read(QString& out, const Json& v) {
        if (v.is_string()) {
            out = qstr(v);
            return false;
        }
        if (v.is_null()) {
            out = QString();
            return false;
        }
        out = from_raw(v);
        return true;
    }
    static QString from_raw(const Json& v) { return json_text(v); }
    static Json write(const QString& s) { return s.isNull() ? Json() : to_json(s); }
    static bool same(const QString& a, const QString& b) { return a.isNull() == b.isNull() && a == b; }
    static bool equal(const QString& a, const QString& b) { return same(a, b); }
};

template <>
struct Codec<std::optional<QString>> {
    static bool read(std::optional<QString>& out, const Json& v) {
        if (v.is_null()) {
            out.reset();
            return false;
        }
        QString text;
        const bool keep = Codec<QString>::read(text, v);
        out = std::move(text);
        return keep;
    }
    static std::optional<QString> from_raw(const Json& v) { return json_text(v); }
    static Json write(const std::optional<QString>& s) { return s ? Codec<QString>::write(*s) : Json(); }
    static bool same(const std::optional<QString>& a, const std::optional<QString>& b) {
        if (!a || !b) return !a && !b;
        return Codec<QString>::same(*a, *b);
    }
    static bool equal(const std::optional<QString>& a, const std::optional<QString>& b) { return same(a, b); }
};

template <>
struct Codec<Decimal> {
    static bool read(Decimal& out, const Json& v) {
        out = D(v);
        return false;
    }
    static Json write(const Decimal& d) { return Json(d.to_string()); }
    static bool equal(const Decimal& a, const Decimal& b) { return a == b; }
};

template <>
struct Codec<std::optional<Decimal>> {
    static bool read(std::optional<Decimal>& out, const Json& v) {
        if (v.is_null())
            out.reset();
        else
            out = D(v);
        return false;
    }
    static Json write(const std::optional<Decimal>& d) { return d ? Json(d->to_string()) : Json(); }
    static bool equal(const std::optional<Decimal>& a, const std::optional<Decimal>& b) {
        if (!a || !b) return !a && !b;
        return *a == *b;
    }
};

template <>
struct Codec<bool> {
    static bool read(bool& out, const Json& v) {
        out = truthy(v);
        return false;
    }
    static Json write(bool b) { return Json(b); }
    static bool equal(bool a, bool b) { return a == b; }
};

template <>
struct Codec<long long> {
    static bool read(long long& out, const Json& v) {
        out = read_int(v);
        return false;
    }
    static Json write(long long n) { return Json(static_cast<std::int64_t>(n)); }
    static bool equal(long long a, long long b) { return a == b; }
};

// An id read unchanged: a JSON integer is the id and null is none; any other
// value is kept, and the program sees a whole float (5.0) as that id, as the
// database would, and everything else as none.
template <>
struct Codec<std::optional<long long>> {
    static bool read(std::optional<long long>& out, const Json& v) {
        if (v.is_null()) {
            out.reset();
            return false;
        }
        if (auto n = json_int64(v)) {
            out = n;
            return false;
        }
        out = from_raw(v);
        return true;
    }
    static std::optional<long long> from_raw(const Json& v) {
        if (v.is_number_float()) {
            const double x = v.get<double>();
            if (std::isfinite(x) && x == std::trunc(x)) return truncated(x);
        }
        return std::nullopt;
    }
    static Json write(const std::optional<long long>& n) { return n ? Json(static_cast<std::int64_t>(*n)) : Json(); }
    static bool same(const std::optional<long long>& a, const std::optional<long long>& b) { return a == b; }
    static bool equal(const std::optional<long long>& a, const std::optional<long long>& b) { return a == b; }
};

template <>
struct Codec<Json> {
    static bool read(Json& out, const Json& v) {
        out = v;
        return false;
    }
    static Json write(const Json& v) { return v; }
    static bool equal(const Json& a, const Json& b) { return py_equals(a, b); }
};

template <class R>
Json record_to_dict(const R& rec);
template <class R>
void record_read(R& rec, const Json& d);
template <class R>
bool records_equal(const R& a, const R& b);

// A list of lines. A stored text or map reads as no lines when it is empty,
// as iterating it would give nothing; any other non-list is a fault.
template <class R>
struct Codec<std::vector<R>> {
    static bool read(std::vector<R>& out, const Json& v) {
        out.clear();
        if ((v.is_string() && v.get_ref<const std::string&>().empty()) || (v.is_object() && v.empty())) return false;
        if (!v.is_array()) throw DataError(kind_of(v) + " where a list was expected");
        out.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            const std::string where = "[" + std::to_string(i) + "]";
            const Json& element = v[i];
            if (!element.is_object()) throw DataError(where + ": " + kind_of(element) + " where a map was expected");
            R line;
            try {
                record_read(line, element);
            } catch (const DataError& e) {
                throw DataError(where + "." + e.what());
            }
            out.push_back(std::move(line));
        }
        return false;
    }
    static Json write(const std::vector<R>& lines) {
        Json out = Json::array();
        for (const R& line : lines) out.push_back(record_to_dict(line));
        return out;
    }
    static bool equal(const std::vector<R>& a, const std::vector<R>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const R& x, const R& y) { return records_equal(x, y); });
    }
};

// ---------------------------------------------------------------- coded fields

// A stored code: the value when it is one of the table's keys, otherwise the
// fallback. A list or a map can never be looked up as a key and is a fault.
template <std::size_t N>
QString read_code(const Json* v, const std::array<CodeTitle, N>& table, QStringView fallback) {
    if (v) {
        if (v->is_array() || v->is_object()) throw DataError(kind_of(*v) + " where a code was expected");
        if (v->is_string()) {
            const QString text = qstr(*v);
            for (const CodeTitle& row : table)
                if (row.key == text) return row.key.toString();
        }
    }
    return fallback.toString();
}

// ---------------------------------------------------------------- walking the field lists

template <class T>
using FieldType = typename std::decay_t<T>::Type;

// The kept value of a field while the field still holds what reading it gave.
template <class R, class F>
const Json* active_raw(const R& rec, const F& field) {
    using T = FieldType<F>;
    if constexpr (KeepsRaw<T>) {
        if (!rec.raw_.is_object()) return nullptr;
        const auto it = rec.raw_.find(field.name);
        if (it == rec.raw_.end()) return nullptr;
        if (Codec<T>::same(rec.*field.member, Codec<T>::from_raw(*it))) return &*it;
    }
    return nullptr;
}

template <class R>
Json record_to_dict(const R& rec) {
    Json out = Json::object();
    for_each_field<R>([&](const auto& field) {
        if (field.reading == Reading::NotStored) return;
        using T = FieldType<decltype(field)>;
        if (const Json* raw = active_raw(rec, field))
            out[field.name] = *raw;
        else
            out[field.name] = Codec<T>::write(rec.*field.member);
    });
    return out;
}

template <class R>
void record_read(R& rec, const Json& d) {
    for_each_field<R>([&](const auto& field) {
        using T = FieldType<decltype(field)>;
        T& slot = rec.*field.member;
        const auto it = d.find(field.name);
        const Json* v = it == d.end() ? nullptr : &*it;
        try {
            switch (field.reading) {
            case Reading::NotStored: return;
            case Reading::Plain:
                if (!v) return;
                break;
            case Reading::FalsyDefault:
                if (!v || !truthy(*v)) return;
                break;
            case Reading::StageKey:
            case Reading::MethodKey:
                if constexpr (std::is_same_v<T, QString>) {
                    slot = field.reading == Reading::StageKey ? read_code(v, STAGES, u"")
                                                              : read_code(v, PAY_METHODS, u"other");
                }
                return;
            }
            if (Codec<T>::read(slot, *v)) rec.raw_[field.name] = *v;
        } catch (const DataError& e) {
            throw DataError(prefixed(field.name, e.what()));
        }
    });
}

// Field by field, as values: 1.5 equals 1.50, a null text differs from the
// empty one, and a kept value differs from its text (client 5 is not "5").
template <class R>
bool records_equal(const R& a, const R& b) {
    bool equal = true;
    for_each_field<R>([&](const auto& field) {
        if (!equal) return;
        using T = FieldType<decltype(field)>;
        equal = Codec<T>::equal(a.*field.member, b.*field.member);
        if (!equal) return;
        const Json* ra = active_raw(a, field);
        const Json* rb = active_raw(b, field);
        if (ra || rb) equal = ra && rb && py_equals(*ra, *rb);
    });
    return equal;
}

template <class R>
R record_from_dict(const Json& d, const char* what) {
    if (!d.is_object()) throw DataError(std::string(what) + ": " + kind_of(d) + " where a map was expected");
    R rec;
    try {
        record_read(rec, d);
    } catch (const DataError& e) {
        throw DataError(prefixed(what, e.what()));
    }
    return rec;
}

const Decimal& zero() {
    static const Decimal z(0);
    return z;
}

}  // namespace

// ---------------------------------------------------------------- WorkLine

Decimal WorkLine::total() const { return money(D(qty) * D(price)); }

void WorkLine::recalc_price(const Decimal& rate) {
    if (price_manual) return;
    // Per unit: the line's total multiplies it by qty.
    price = money(D(hours) * D(rate));
}

Json WorkLine::to_dict() const { return record_to_dict(*this); }
WorkLine WorkLine::from_dict(const Json& d) { return record_from_dict<WorkLine>(d, "work line"); }
bool operator==(const WorkLine& a, const WorkLine& b) { return records_equal(a, b); }

// ---------------------------------------------------------------- PartLine

Decimal PartLine::total() const { return money(D(qty) * D(price)); }

QString PartLine::qty_text() const {
    const QString u = py_strip(unit);
    if (u.isEmpty() || u == u"шт") return fmt_num(qty);
    return fmt_num(qty) + u' ' + u;
}

Json PartLine::to_dict() const { return record_to_dict(*this); }
PartLine PartLine::from_dict(const Json& d) { return record_from_dict<PartLine>(d, "part line"); }
bool operator==(const PartLine& a, const PartLine& b) { return records_equal(a, b); }

// ---------------------------------------------------------------- Payment

QString Payment::method_title() const {
    return title_of(PAY_METHODS, method).value_or(PAY_METHODS.back().title).toString();
}

Json Payment::to_dict() const { return record_to_dict(*this); }
Payment Payment::from_dict(const Json& d) { return record_from_dict<Payment>(d, "payment"); }
bool operator==(const Payment& a, const Payment& b) { return records_equal(a, b); }

// ---------------------------------------------------------------- Item

QString Item::kind_title() const { return (kind == u"consumable" ? KINDS[1].title : KINDS[0].title).toString(); }

QString Item::article_brand() const {
    QString out = QStringLiteral("");
    for (const QString* part : {&article, &brand}) {
        const QString text = py_strip(*part);
        if (text.isEmpty()) continue;
        if (!out.isEmpty()) out += u" / ";
        out += text;
    }
    return out;
}

Json Item::to_dict() const { return record_to_dict(*this); }
Item Item::from_dict(const Json& d) { return record_from_dict<Item>(d, "stock item"); }
bool operator==(const Item& a, const Item& b) { return records_equal(a, b); }

// ---------------------------------------------------------------- Order

QString Order::stage_title() const { return title_of(STAGES, stage).value_or(STAGES[0].title).toString(); }

bool Order::is_closed() const { return status == u"closed"; }

bool Order::is_empty() const {
    // A text of blanks counts as entered; a null text (none) does not.
    return client.isEmpty() && phone.isEmpty() && car.isEmpty() && plate_vin.isEmpty() && reason.isEmpty() &&
           works.empty() && parts.empty();
}

Decimal Order::works_total() const {
    Decimal sum = zero();
    for (const WorkLine& w : works) sum += w.total();
    return money(sum);
}

Decimal Order::parts_total() const {
    Decimal sum = zero();
    for (const PartLine& p : parts) sum += p.total();
    return money(sum);
}

Decimal Order::subtotal() const { return works_total() + parts_total(); }

Decimal Order::discount_amount() const {
    const Decimal sub = subtotal();
    if (discount_percent) {
        static const Decimal hundred(100);
        Decimal pct = D(discount);
        if (pct < zero())
            pct = zero();
        else if (pct > hundred)
            pct = hundred;
        return money(sub * pct / hundred);
    }
    // A fixed sum is capped at the subtotal from above only: a negative one
    // raises the total.
    const Decimal fixed = money(discount);
    return sub < fixed ? sub : fixed;
}

Decimal Order::total() const { return subtotal() - discount_amount(); }

Decimal Order::paid() const {
    Decimal sum = zero();
    for (const Payment& p : payments) sum += money(p.amount);
    return money(sum);
}

Decimal Order::debt() const {
    const Decimal rest = total() - paid();
    if (rest > zero()) return rest;
    return money(zero());  // 0.00: in kopecks like every money member
}

Decimal Order::total_hours() const {
    Decimal sum = zero();
    for (const WorkLine& w : works) sum += D(w.hours) * D(w.qty);
    return sum;
}

StockNeeds Order::stock_needs() const {
    StockNeeds needs;
    for (const PartLine& p : parts) {
        if (!p.item_id || py_strip(p.name).isEmpty()) continue;
        const long long id = *p.item_id;
        auto it = std::find_if(needs.begin(), needs.end(), [id](const auto& entry) { return entry.first == id; });
        if (it == needs.end())
            needs.emplace_back(id, zero() + D(p.qty));
        else
            it->second += D(p.qty);
    }
    return needs;
}

void Order::apply_rate(const Decimal& rate) {
    hour_rate = D(rate);
    for (WorkLine& w : works) w.recalc_price(hour_rate);
}

Json Order::to_dict() const { return record_to_dict(*this); }

Order Order::from_dict(const Json& d, std::optional<long long> db_id) {
    Order order = record_from_dict<Order>(d, "work order data");
    order.db_id = db_id;
    return order;
}

bool operator==(const Order& a, const Order& b) { return records_equal(a, b); }

}  // namespace app
