#pragma once
// Typed values on the wire between a workplace and the main PC.
//
// A store operation takes and returns values richer than JSON: decimals with
// their exponent, dates, date-times with microseconds, tuples, sets, byte
// strings, records, mappings keyed by something other than text. A Value holds
// any of them; pack() turns it into plain JSON, marking each kind JSON lacks
// with a one-key object ("$D", "$dt", "$d", "$t", "$set", "$map", "$b") or, for
// a record, the object {"$c": class, "v": fields}; unpack() reads such a tree
// back. Typed C++ values cross into Values through to_value/from_value
// (app/net/wire_types.h).

#include "app/core/decimal.h"
#include "app/core/json.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace app::net {

// A class name that the record registry does not know.
class LookupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A date and time of day to the microsecond, with an offset from UTC when it
// carries one (a naive date-time otherwise).
struct DateTime {
    QDate date{};
    int hour = 0, minute = 0, second = 0, microsecond = 0;
    std::optional<int> offset_minutes{};

    // 2026-03-05T14:07:09, .123456 only when the microseconds are not zero,
    // then +03:00 only with an offset.
    std::string iso() const;
    // Reads that form (also a fraction of three digits, "Z", a time without
    // seconds, or a bare date at midnight); none for anything else.
    static std::optional<DateTime> parse(std::string_view text);
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

class Value;

// The kinds JSON lacks, each its own type so a Value knows which it holds.
struct Tuple {
    std::vector<Value> items;
};
struct Set {
    std::vector<Value> members;  // no two equal; order of no meaning
};
// Entries in insertion order; keys may be of any kind that can be a key.
struct Map {
    std::vector<std::pair<Value, Value>> entries;
    // Sets a key's value: a key already present keeps its place.
    void put(Value key, Value value);
    const Value* find(const Value& key) const;
    const Value* find(std::string_view text_key) const;
    const Value* find(const char* text_key) const { return find(std::string_view(text_key)); }
};
struct Bytes {
    QByteArray data;
};
// An object of a registered record class: every field, in declaration order.
struct Record {
    std::string cls;
    std::vector<std::pair<std::string, Value>> fields;
    const Value* find(std::string_view name) const;
};
using List = std::vector<Value>;

class Value {
public:
    using Data = std::variant<std::nullptr_t, bool, long long, double, std::string, Decimal, QDate, DateTime, Tuple,
                              List, Set, Map, Bytes, Record>;

    Value() : data_(nullptr) {}
    Value(std::nullptr_t) : data_(nullptr) {}
    Value(bool b) : data_(b) {}
    Value(int n) : data_(static_cast<long long>(n)) {}
    Value(long long n) : data_(n) {}
    Value(double x) : data_(x) {}
    Value(std::string text) : data_(std::move(text)) {}
    Value(const char* text) : data_(std::string(text)) {}
    Value(const QString& text);  // UTF-8; a null QString is none
    Value(Decimal d) : data_(std::move(d)) {}
    Value(QDate d);  // a null (invalid) date is none
    Value(DateTime dt) : data_(std::move(dt)) {}
    Value(Tuple t) : data_(std::move(t)) {}
    Value(List l) : data_(std::move(l)) {}
    Value(Set s) : data_(std::move(s)) {}
    Value(Map m) : data_(std::move(m)) {}
    Value(Bytes b) : data_(std::move(b)) {}
    Value(Record r) : data_(std::move(r)) {}

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(data_);
    }
    bool is_null() const { return is<std::nullptr_t>(); }
    // The held value of kind T; TypeError naming both kinds otherwise.
    template <class T>
    const T& as() const {
        if (const T* p = std::get_if<T>(&data_)) return *p;
        kind_mismatch(kind_name<T>());
    }
    template <class T>
    T& as() {
        if (T* p = std::get_if<T>(&data_)) return *p;
        kind_mismatch(kind_name<T>());
    }
    const Data& data() const { return data_; }
    Data& data() { return data_; }

    // The kind's name as the other end's language calls it: NoneType, bool, int,
    // float, str, Decimal, date, datetime, tuple, list, set, dict, bytes, or the
    // record's class name.
    std::string type_name() const;
    // Whether the value may be a set member or a mapping key: not a list, set,
    // mapping or record, and (for a tuple) none of its items either.
    bool hashable() const;
    // Same kind and same form: a decimal's digits and exponent count (12.50 is
    // not 12.5), sets and mappings regardless of order, records field by field.
    friend bool operator==(const Value& a, const Value& b);

    template <class T>
    static constexpr const char* kind_name() {
        if constexpr (std::is_same_v<T, std::nullptr_t>) return "NoneType";
        else if constexpr (std::is_same_v<T, bool>) return "bool";
        else if constexpr (std::is_same_v<T, long long>) return "int";
        else if constexpr (std::is_same_v<T, double>) return "float";
        else if constexpr (std::is_same_v<T, std::string>) return "str";
        else if constexpr (std::is_same_v<T, Decimal>) return "Decimal";
        else if constexpr (std::is_same_v<T, QDate>) return "date";
        else if constexpr (std::is_same_v<T, DateTime>) return "datetime";
        else if constexpr (std::is_same_v<T, Tuple>) return "tuple";
        else if constexpr (std::is_same_v<T, List>) return "list";
        else if constexpr (std::is_same_v<T, Set>) return "set";
        else if constexpr (std::is_same_v<T, Map>) return "dict";
        else if constexpr (std::is_same_v<T, Bytes>) return "bytes";
        else return "record";
    }

private:
    [[noreturn]] void kind_mismatch(const char* wanted) const;
    Data data_;
};

// ---------------------------------------------------------------- packing

// The packed JSON tree of a value. Never fails for a Value; a JSON value
// converted by from_json that has no JSON form raises TypeError
// "не умею передать <type>".
Json pack(const Value& x);
// The typed value of a packed tree. Fails, returning nothing in part, with
// LookupError for a "$c" class outside the registry, TypeError for a record
// without a field that has no default or a "v" that is no object, ValueError
// (app/core/errors.h) for a "$D", "$d", "$dt" or "$b" text that does not
// parse, a "$map" element that is not a pair, a member or key that cannot be
// one, or an integer beyond 64 bits.
Value unpack(const Json& x);

// A plain JSON value as a Value: objects become text-keyed mappings, arrays lists.
Value from_json(const Json& x);
// The inverse for values that plain JSON can hold; TypeError otherwise.
Json to_json(const Value& x);

// ---------------------------------------------------------------- the record registry

// A record class as the wire knows it: its name, its fields in declaration
// order with their defaults, and the construction of an object from named
// field values.
struct RecordClass {
    std::string name;
    std::vector<std::string> fields;
    std::vector<std::optional<Value>> defaults;  // none: the field has no default
    std::vector<bool> set_fields;                // the field holds a set (an account's rights)

    // An object of the class from the given fields (each already unpacked); a
    // field not given takes its default, one without a default must be given
    // (TypeError). Fields of other names are dropped. A set field given as a
    // list or tuple becomes a set, as the class itself makes it.
    Record construct(std::vector<std::pair<std::string, Value>>&& given) const;
};
using Registry = std::map<std::string, RecordClass, std::less<>>;

// The twelve record classes a receiver rebuilds: made once, on first use
// (safe from several threads at once), then only read.
const Registry& classes();
// A new registry of the twelve classes.
Registry _classes();

}  // namespace app::net
