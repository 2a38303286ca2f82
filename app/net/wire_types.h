#pragma once
// The typed bridge between the store's values and wire values.
//
// to_value(x) gives the Value of a C++ value; from_value<T>(v) reads one back
// and fails with TypeError when the Value is of another kind; refresh(dst, v)
// copies a returned value into the caller's own object in place: a record
// field by field, and a list of records of unchanged length element by element,
// so that references to the elements stay valid.
//
// Kinds: bool, integers, double, QString (a null QString is none), Decimal,
// QDate, DateTime, QByteArray (bytes), Json (plain JSON), std::optional (none
// or the value), std::vector and QStringList (a list), std::set (a set),
// std::map and a vector of pairs (a mapping), std::pair and std::tuple (a
// tuple), a database row (a mapping of its columns). A struct with a field list
// (static fields()) travels as a record when its class is one of the registry,
// otherwise as a text-keyed mapping of its fields. Records are never written
// field by field by hand: every conversion walks the one field list.

#include "app/core/db.h"
#include "app/core/errors.h"
#include "app/crm/crm.h"
#include "app/model/models.h"
#include "app/net/wire.h"
#include "app/reports/report_filters.h"
#include "app/reports/reports.h"
#include "app/store/storage_booking.h"
#include "app/store/store_base.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <concepts>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace app::net {

// ---------------------------------------------------------------- registered record classes

// The registry's name of a record struct, and the fields that have no default
// (an object cannot be built without them). Structs without an entry here
// travel as mappings.
template <class R>
struct WireClass;

#define VARKEL_WIRE_CLASS(Type, ...)                                               \
    template <>                                                                    \
    struct WireClass<Type> {                                                       \
        static constexpr const char* name = #Type;                                 \
        static constexpr auto required = std::to_array<std::string_view>({__VA_ARGS__}); \
    }
#define VARKEL_WIRE_CLASS_ALL_DEFAULTED(Type)                        \
    template <>                                                      \
    struct WireClass<Type> {                                         \
        static constexpr const char* name = #Type;                   \
        static constexpr std::array<std::string_view, 0> required{}; \
    }
VARKEL_WIRE_CLASS_ALL_DEFAULTED(Order);
VARKEL_WIRE_CLASS_ALL_DEFAULTED(WorkLine);
VARKEL_WIRE_CLASS_ALL_DEFAULTED(PartLine);
VARKEL_WIRE_CLASS_ALL_DEFAULTED(Payment);
VARKEL_WIRE_CLASS_ALL_DEFAULTED(Item);
VARKEL_WIRE_CLASS_ALL_DEFAULTED(Appointment);
VARKEL_WIRE_CLASS_ALL_DEFAULTED(User);
VARKEL_WIRE_CLASS_ALL_DEFAULTED(Master);
VARKEL_WIRE_CLASS(MasterRow, "master");
VARKEL_WIRE_CLASS(OutputReport, "rows", "details");
VARKEL_WIRE_CLASS(SalesRow, "period");
VARKEL_WIRE_CLASS(CashRow, "period");
#undef VARKEL_WIRE_CLASS
#undef VARKEL_WIRE_CLASS_ALL_DEFAULTED

template <class R>
concept FieldRecord = requires { R::fields(); };
template <class R>
concept Registered = FieldRecord<R> && requires { WireClass<R>::name; };

// ---------------------------------------------------------------- conversions per type

template <class T>
struct Wire;  // no entry: the type cannot travel (a compile-time error)

template <class T>
Value to_value(const T& x) {
    return Wire<T>::to(x);
}
template <class T>
void read_value(const Value& v, T& out) {
    Wire<T>::read(v, out);
}
template <class T>
T from_value(const Value& v) {
    T out{};
    Wire<T>::read(v, out);
    return out;
}
// Copies `v` into `dst` in place (see above).
template <class T>
void refresh(T& dst, const Value& v) {
    if constexpr (requires { Wire<T>::refresh(dst, v); })
        Wire<T>::refresh(dst, v);
    else
        Wire<T>::read(v, dst);
}

[[noreturn]] void _wrong_kind(const Value& v, const char* wanted);

template <>
struct Wire<Value> {
    static Value to(const Value& x) { return x; }
    static void read(const Value& v, Value& out) { out = v; }
};
template <>
struct Wire<bool> {
    static Value to(bool x) { return Value(x); }
    static void read(const Value& v, bool& out) { out = v.as<bool>(); }
};
template <std::integral T>
    requires(!std::same_as<T, bool>)
struct Wire<T> {
    static Value to(T x) { return Value(x); }
    static void read(const Value& v, T& out) {
        const long long n = v.as<long long>();
        if (!std::in_range<T>(n)) throw ValueError(QStringLiteral("Число %1 вне допустимых пределов.").arg(n));
        out = static_cast<T>(n);
    }
};
template <>
struct Wire<double> {
    static Value to(double x) { return Value(x); }
    static void read(const Value& v, double& out) {
        if (v.is<long long>())
            out = static_cast<double>(v.as<long long>());
        else
            out = v.as<double>();
    }
};
template <>
struct Wire<QString> {
    static Value to(const QString& x) { return Value(x); }
    static void read(const Value& v, QString& out) {
        if (v.is_null())
            out = QString();
        else
            out = QString::fromStdString(v.as<std::string>());
    }
};
template <>
struct Wire<std::string> {
    static Value to(const std::string& x) { return Value(x); }
    static void read(const Value& v, std::string& out) { out = v.as<std::string>(); }
};
template <>
struct Wire<Decimal> {
    static Value to(const Decimal& x) { return Value(x); }
    static void read(const Value& v, Decimal& out) {
        if (v.is<long long>())
            out = Decimal(v.as<long long>());
        else
            out = v.as<Decimal>();
    }
};
template <>
struct Wire<QDate> {
    static Value to(const QDate& x) { return Value(x); }
    // A date not set (a null QDate) travels as none.
    static void read(const Value& v, QDate& out) { out = v.is_null() ? QDate() : v.as<QDate>(); }
};
template <>
struct Wire<DateTime> {
    static Value to(const DateTime& x) { return Value(x); }
    static void read(const Value& v, DateTime& out) { out = v.as<DateTime>(); }
};
template <>
struct Wire<QByteArray> {
    static Value to(const QByteArray& x) { return Value(Bytes{x}); }
    static void read(const Value& v, QByteArray& out) { out = v.as<Bytes>().data; }
};
template <>
struct Wire<Json> {
    static Value to(const Json& x) { return from_json(x); }
    static void read(const Value& v, Json& out) { out = to_json(v); }
};
// A database row: a text-keyed mapping of its columns in query order.
template <>
struct Wire<Row> {
    static Value to(const Row& row);
};

// A row of the report builder: a text-keyed mapping of its cells in their
// order. Sent only: its keys point into the builder's own column table.
template <>
struct Wire<ReportRow> {
    static Value to(const ReportRow& row) {
        Map out;
        out.entries.reserve(row.cells.size());
        for (const auto& [key, cell] : row.cells) out.entries.emplace_back(Value(key.toString()), to_value(cell));
        return Value(std::move(out));
    }
};

template <class T>
struct Wire<std::optional<T>> {
    static Value to(const std::optional<T>& x) { return x ? to_value(*x) : Value(); }
    static void read(const Value& v, std::optional<T>& out) {
        if (v.is_null()) {
            out.reset();
        } else {
            T inner{};
            read_value(v, inner);
            out = std::move(inner);
        }
    }
    static void refresh(std::optional<T>& dst, const Value& v) {
        if (v.is_null())
            dst.reset();
        else if (dst)
            net::refresh(*dst, v);
        else
            read(v, dst);
    }
};

// The items of a list, tuple or set, for reading into any sequence.
const std::vector<Value>& _sequence(const Value& v);

template <class T>
struct Wire<std::vector<T>> {
    static Value to(const std::vector<T>& xs) {
        List out;
        out.reserve(xs.size());
        for (const T& x : xs) out.push_back(to_value(x));
        return Value(std::move(out));
    }
    static void read(const Value& v, std::vector<T>& out) {
        const std::vector<Value>& items = _sequence(v);
        std::vector<T> result(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) read_value(items[i], result[i]);
        out = std::move(result);
    }
    // A list of unchanged length keeps its elements and refreshes each; any
    // other is replaced as a whole, in the same vector object.
    static void refresh(std::vector<T>& dst, const Value& v) {
        const std::vector<Value>& items = _sequence(v);
        if (items.size() != dst.size()) {
            read(v, dst);
            return;
        }
        for (std::size_t i = 0; i < items.size(); ++i) net::refresh(dst[i], items[i]);
    }
};
template <>
struct Wire<QStringList> {
    static Value to(const QStringList& xs) {
        List out;
        for (const QString& x : xs) out.push_back(Value(x));
        return Value(std::move(out));
    }
    static void read(const Value& v, QStringList& out) {
        out.clear();
        for (const Value& item : _sequence(v)) out.push_back(from_value<QString>(item));
    }
};
template <class T>
struct Wire<std::set<T>> {
    static Value to(const std::set<T>& xs) {
        Set out;
        out.members.reserve(xs.size());
        for (const T& x : xs) out.members.push_back(to_value(x));
        return Value(std::move(out));
    }
    static void read(const Value& v, std::set<T>& out) {
        out.clear();
        for (const Value& item : _sequence(v)) out.insert(from_value<T>(item));
    }
};
template <class K, class V>
struct Wire<std::map<K, V>> {
    static Value to(const std::map<K, V>& xs) {
        Map out;
        out.entries.reserve(xs.size());
        for (const auto& [k, x] : xs) out.entries.emplace_back(to_value(k), to_value(x));
        return Value(std::move(out));
    }
    static void read(const Value& v, std::map<K, V>& out) {
        out.clear();
        for (const auto& [k, x] : v.as<Map>().entries) out[from_value<K>(k)] = from_value<V>(x);
    }
};
// Pairs in a vector are the program's ordered mappings (method → sum, item → quantity).
template <class K, class V>
struct Wire<std::vector<std::pair<K, V>>> {
    static Value to(const std::vector<std::pair<K, V>>& xs) {
        Map out;
        for (const auto& [k, x] : xs) out.put(to_value(k), to_value(x));
        return Value(std::move(out));
    }
    static void read(const Value& v, std::vector<std::pair<K, V>>& out) {
        out.clear();
        for (const auto& [k, x] : v.as<Map>().entries) out.emplace_back(from_value<K>(k), from_value<V>(x));
    }
};
template <class... Ts>
struct Wire<std::tuple<Ts...>> {
    static Value to(const std::tuple<Ts...>& xs) {
        Tuple out;
        std::apply([&](const auto&... x) { (out.items.push_back(to_value(x)), ...); }, xs);
        return Value(std::move(out));
    }
    static void read(const Value& v, std::tuple<Ts...>& out) {
        const std::vector<Value>& items = _sequence(v);
        if (items.size() != sizeof...(Ts)) _wrong_kind(v, "tuple of the expected length");
        std::size_t i = 0;
        std::apply([&](auto&... x) { (read_value(items[i++], x), ...); }, out);
    }
};
template <class A, class B>
struct Wire<std::pair<A, B>> {
    static Value to(const std::pair<A, B>& x) { return Value(Tuple{{to_value(x.first), to_value(x.second)}}); }
    static void read(const Value& v, std::pair<A, B>& out) {
        const std::vector<Value>& items = _sequence(v);
        if (items.size() != 2) _wrong_kind(v, "pair");
        read_value(items[0], out.first);
        read_value(items[1], out.second);
    }
};

// A value of one of several kinds (a report cell: none, a date, a decimal or a
// text) travels as the kind it holds and is read as the first alternative
// that takes the received kind.
template <>
struct Wire<std::monostate> {
    static Value to(std::monostate) { return Value(); }
    static void read(const Value& v, std::monostate&) {
        if (!v.is_null()) _wrong_kind(v, "None");
    }
};
template <class... Ts>
struct Wire<std::variant<Ts...>> {
    static Value to(const std::variant<Ts...>& x) {
        return std::visit([](const auto& alt) { return to_value(alt); }, x);
    }
    static void read(const Value& v, std::variant<Ts...>& out) {
        if (!(try_read<Ts>(v, out) || ...)) _wrong_kind(v, "one of the kinds of a variant");
    }

private:
    template <class T>
    static bool try_read(const Value& v, std::variant<Ts...>& out) {
        try {
            out = from_value<T>(v);
            return true;
        } catch (const TypeError&) {
            return false;
        }
    }
};

// ---------------------------------------------------------------- records

namespace detail {

template <class F>
using FieldType = typename std::decay_t<F>::Type;

// Types whose field may hold, in a record read from stored data, a value of
// another kind kept in the record's raw_ (a number in a text field, a float
// id): the wire carries the kept value, as the stored form does.
template <class T>
inline constexpr bool keeps_raw =
    std::is_same_v<T, QString> || std::is_same_v<T, std::optional<QString>> || std::is_same_v<T, std::optional<long long>>;

// What the program sees of a kept value: its JSON text in a text field, its
// whole number (or none) in an id.
template <class T>
T reading_of_kept(const Json& kept) {
    if constexpr (std::is_same_v<T, std::optional<long long>>) {
        if (kept.is_number_float()) {
            const double x = kept.get<double>();
            if (x == std::trunc(x)) return whole_number(x);
        }
        return std::nullopt;
    } else {
        return QString::fromStdString(dumps(kept));
    }
}
template <class T>
bool same_reading(const T& a, const T& b) {
    if constexpr (std::is_same_v<T, QString>)
        return a.isNull() == b.isNull() && a == b;
    else if constexpr (std::is_same_v<T, std::optional<QString>>)
        return (!a && !b) || (a && b && same_reading(*a, *b));
    else
        return a == b;
}

template <class R, class F>
const Json* active_kept(const R& rec, const F& field) {
    using T = FieldType<F>;
    if constexpr (requires { rec.raw_; } && keeps_raw<T>) {
        if (!rec.raw_.is_object()) return nullptr;
        const auto it = rec.raw_.find(field.name);
        if (it == rec.raw_.end()) return nullptr;
        if (same_reading(rec.*field.member, reading_of_kept<T>(*it))) return &*it;
    }
    return nullptr;
}

// Reads one field; a value of another kind is kept as read where the record
// keeps such values (see keeps_raw), and is a TypeError naming the field otherwise.
template <class R, class F>
void read_field(R& rec, const F& field, const Value& v, bool in_place) {
    using T = FieldType<F>;
    if constexpr (requires { rec.raw_; }) {
        if (rec.raw_.is_object()) rec.raw_.erase(field.name);
    }
    try {
        if (in_place)
            net::refresh(rec.*field.member, v);
        else
            read_value(v, rec.*field.member);
    } catch (const TypeError& e) {
        if constexpr (requires { rec.raw_; } && keeps_raw<T>) {
            if (!v.is<List>() && !v.is<Set>() && !v.is<Map>() && !v.is<Record>() && !v.is<Tuple>() &&
                !v.is<Bytes>() && !v.is<Decimal>() && !v.is<QDate>() && !v.is<DateTime>()) {
                const Json kept = to_json(v);
                rec.*field.member = reading_of_kept<T>(kept);
                if (!rec.raw_.is_object()) rec.raw_ = Json::object();
                rec.raw_[field.name] = kept;
                return;
            }
        }
        throw TypeError(std::string(field.name) + ": " + e.what());
    }
}

// The value of field number `index` (named `name`) of a record or a text-keyed
// mapping; none for a field the source lacks. A record's fields are looked
// for at their own place first.
const Value* field_source(const Value& v, std::string_view name, std::size_t index, const char* cls);

template <class R>
void read_record(const Value& v, R& out, bool in_place) {
    const char* cls = nullptr;
    if constexpr (Registered<R>) cls = WireClass<R>::name;
    std::size_t index = 0;
    for_each_field<R>([&](const auto& field) {
        if (const Value* src = field_source(v, field.name, index++, cls)) read_field(out, field, *src, in_place);
    });
}

}  // namespace detail

template <FieldRecord R>
struct Wire<R> {
    static Value to(const R& rec) {
        std::vector<std::pair<std::string, Value>> fields;
        for_each_field<R>([&](const auto& field) {
            if (const Json* kept = detail::active_kept(rec, field))
                fields.emplace_back(field.name, from_json(*kept));
            else
                fields.emplace_back(field.name, to_value(rec.*field.member));
        });
        if constexpr (Registered<R>) {
            return Value(Record{WireClass<R>::name, std::move(fields)});
        } else {
            Map out;
            out.entries.reserve(fields.size());
            for (auto& [name, x] : fields) out.entries.emplace_back(Value(std::move(name)), std::move(x));
            return Value(std::move(out));
        }
    }
    static void read(const Value& v, R& out) {
        R fresh{};
        detail::read_record(v, fresh, false);
        out = std::move(fresh);
    }
    static void refresh(R& dst, const Value& v) { detail::read_record(v, dst, true); }
};

template <class T>
inline constexpr bool is_std_set = false;
template <class T>
inline constexpr bool is_std_set<std::set<T>> = true;

// The registry's entry of class R: its field list with the defaults of a new object.
template <Registered R>
RecordClass _record_class() {
    RecordClass out{WireClass<R>::name, {}, {}, {}};
    const R fresh{};
    for_each_field<R>([&](const auto& field) {
        out.fields.emplace_back(field.name);
        const bool required = std::find(WireClass<R>::required.begin(), WireClass<R>::required.end(),
                                        std::string_view(field.name)) != WireClass<R>::required.end();
        out.defaults.push_back(required ? std::nullopt : std::optional<Value>(to_value(fresh.*field.member)));
        out.set_fields.push_back(is_std_set<detail::FieldType<decltype(field)>>);
    });
    return out;
}

}  // namespace app::net
