// Packing and unpacking of wire values, and the record registry.

#include "app/net/wire.h"

#include "app/core/crypto.h"
#include "app/core/errors.h"
#include "app/net/wire_types.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

namespace app::net {

namespace {

// Converts between Value trees and the JSON sent over the wire. pack() writes kinds that JSON
// lacks, such as dates, decimals, tuples and sets, as one-member objects whose name is a tag, and
// records as a class name plus fields; unpack() recognises those shapes and rebuilds the values. A
// record is rebuilt through the registry from classes(), whose RecordClass::construct() settles
// field order, defaults and set fields. from_json() and to_json() are the plain pair, which
// neither read nor write tags. Malformed input ends in an exception, never in a partly filled
// value.
const std::string kTagDecimal = "$D", kTagDateTime = "$dt", kTagDate = "$d", kTagTuple = "$t", kTagSet = "$set",
                  kTagMap = "$map", kTagBytes = "$b", kTagClass = "$c", kTagFields = "v";

// Digits at text[pos..pos+n) as a number; none when any is not an ASCII digit.
std::optional<int> digits_at(std::string_view text, std::size_t pos, std::size_t n) {
    // This bound check lets callers ask for digits beyond the end of a short text and simply get
    // none. The callers ask for at most six digits, so the int below cannot overflow.
    if (pos + n > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// An ISO calendar date yyyy-mm-dd (years 1 to 9999), nothing around it.
std::optional<QDate> parse_iso_date(std::string_view text) {
    // The length is tested first, so the two fixed positions can be read without a further check.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto y = digits_at(text, 0, 4), m = digits_at(text, 5, 2), d = digits_at(text, 8, 2);
    if (!y || !m || !d || *y < 1) return std::nullopt;
    const QDate date(*y, *m, *d);
    // The digits alone do not make a date: 2023-02-29 has the right shape and is refused here.
    if (!date.isValid()) return std::nullopt;
    return date;
}

// Zero-padded to the same ten characters that parse_iso_date() requires, so year 987 is written as
// 0987.
std::string iso_date(const QDate& date) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", date.year(), date.month(), date.day());
    return buf;
}

// Compares members regardless of order. Each member of b may answer for one member of a only: with
// {1, 1, 2} against {1, 2, 2} the second 1 finds no unused partner and the result is false. The
// cost grows with the product of the two sizes.
bool unordered_equal(const std::vector<Value>& a, const std::vector<Value>& b) {
    if (a.size() != b.size()) return false;
    std::vector<bool> used(b.size(), false);
    for (const Value& x : a) {
        bool found = false;
        for (std::size_t i = 0; i < b.size() && !found; ++i)
            if (!used[i] && x == b[i]) used[i] = found = true;
        if (!found) return false;
    }
    return true;
}

// Guards everything that becomes a set member or a map key. The error is raised while unpacking,
// before the value enters the container.
void require_hashable(const Value& v) {
    if (!v.hashable()) throw TypeError("unhashable type: '" + v.type_name() + "'");
}

// The returned reference points into x, so it is valid only as long as that JSON value lives
// unchanged.
const std::string& tag_text(const Json& x, const std::string& tag) {
    if (!x.is_string()) throw TypeError(tag + " holds a " + std::string(x.type_name()) + ", not a text");
    return x.get_ref<const std::string&>();
}

const Json& tag_array(const Json& x, const std::string& tag) {
    if (!x.is_array()) throw TypeError(tag + " holds a " + std::string(x.type_name()) + ", not an array");
    return x;
}

// A non-negative JSON number may be held as unsigned 64-bit, while Value keeps a signed one.
// 9223372036854775807 still passes; 9223372036854775808 is refused instead of wrapping to a
// negative number.
Value unpack_integer(const Json& x) {
    if (x.is_number_unsigned()) {
        const auto u = x.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()))
            throw ValueError(QStringLiteral("Число %1 слишком велико.").arg(u));
        return Value(static_cast<long long>(u));
    }
    return Value(static_cast<long long>(x.get<std::int64_t>()));
}

// The value a tagged text reads as; `refusal` (with %1 for the text) when it does not.
template <typename Parse>
Value parsed_text(const std::string& tag, const Json& x, Parse parse, const QString& refusal) {
    // The parser must return an optional. A JSON value that is not a text is a TypeError, a text
    // that does not parse is a ValueError quoting that text.
    const std::string& text = tag_text(x, tag);
    auto value = parse(text);
    if (!value) throw ValueError(refusal.arg(QString::fromStdString(text)));
    return Value(std::move(*value));
}

// Expects a tag that is_one_key_tag() has accepted. The tests below run through the tags and
// whatever is left is taken as bytes, so a tag added there needs its own branch here.
Value unpack_tagged(const std::string& tag, const Json& x) {
    if (tag == kTagDecimal)
        return parsed_text(tag, x, [](const std::string& t) { return Decimal::parse(t); },
                           QStringLiteral("Неверное десятичное число: %1"));
    if (tag == kTagDate)
        return parsed_text(tag, x, [](const std::string& t) { return parse_iso_date(t); },
                           QStringLiteral("Неверная дата: %1"));
    if (tag == kTagDateTime)
        return parsed_text(tag, x, [](const std::string& t) { return DateTime::parse(t); },
                           QStringLiteral("Неверные дата и время: %1"));
    if (tag == kTagTuple) {
        Tuple out;
        // Items go back through unpack(), so a tuple may hold further tagged values or records.
        for (const Json& item : tag_array(x, tag)) out.items.push_back(unpack(item));
        return Value(std::move(out));
    }
    if (tag == kTagSet) {
        Set out;
        for (const Json& item : tag_array(x, tag)) {
            Value member = unpack(item);
            require_hashable(member);
            // A repeated member is dropped silently and the first one keeps its place: [3, 3, 5]
            // gives a set of two. The search is linear because Value is compared only with ==.
            if (std::find(out.members.begin(), out.members.end(), member) == out.members.end())
                out.members.push_back(std::move(member));
        }
        return Value(std::move(out));
    }
    if (tag == kTagMap) {
        Map out;
        for (const Json& pair : tag_array(x, tag)) {
            if (!pair.is_array() || pair.size() != 2)
                throw ValueError(QStringLiteral("Элемент $map должен быть парой ключ–значение."));
            Value key = unpack(pair[0]);
            require_hashable(key);
            // put() replaces the value of an equal key, so when a key occurs twice the later pair
            // wins but stays at the earlier position.
            out.put(std::move(key), unpack(pair[1]));
        }
        return Value(std::move(out));
    }
    // kTagBytes
    auto bytes = crypto::base64_decode_strict(tag_text(x, tag));
    if (!bytes) throw ValueError(QStringLiteral("Неверный текст Base64."));
    return Value(Bytes{std::move(*bytes)});
}

// An object of members whose names are known to differ, appended without the
// look-up for an equal name that inserting by name makes each time.
Json::object_t& members_of(Json& object, std::size_t n) {
    // The reference leads into the object passed in, which has to stay alive while members are
    // appended.
    Json::object_t& members = object.get_ref<Json::object_t&>();
    members.reserve(n);
    return members;
}
void append_member(Json::object_t& members, std::string name, Json value) {
    // Going through the underlying container skips the object's own duplicate test. The caller has
    // to guarantee distinct names; a repeated one would be stored twice.
    static_cast<Json::object_t::Container&>(members).emplace_back(std::move(name), std::move(value));
}
Json tagged(const std::string& tag, Json value) {
    Json out = Json::object();
    append_member(members_of(out, 1), tag, std::move(value));
    return out;
}

// The class tag is absent here because a record has two members and is recognised separately in
// unpack().
bool is_one_key_tag(const std::string& key) {
    return key == kTagDecimal || key == kTagDate || key == kTagDateTime || key == kTagTuple || key == kTagSet ||
           key == kTagMap || key == kTagBytes;
}

Value unpack_record(const Json& cls, const Json& fields) {
    const std::string& name = tag_text(cls, kTagClass);
    const Registry& registry = classes();
    const auto it = registry.find(name);
    // Only registered classes can be built from the wire; a name outside the registry stops the
    // whole unpacking.
    if (it == registry.end()) throw LookupError("unknown record class '" + name + "'");
    if (!fields.is_object()) throw TypeError(name + ": \"v\" holds a " + std::string(fields.type_name()) + ", not an object");
    const RecordClass& rc = it->second;
    std::vector<std::pair<std::string, Value>> given;
    // Fields the class does not declare are skipped before their content is unpacked, so an extra
    // field does no harm even if its value could not be read. Declared fields that are absent are
    // left for construct() to fill or refuse.
    for (const auto& [key, item] : fields.items())
        if (std::find(rc.fields.begin(), rc.fields.end(), key) != rc.fields.end()) given.emplace_back(key, unpack(item));
    return Value(rc.construct(std::move(given)));
}

}  // namespace

// ---------------------------------------------------------------- DateTime

std::string DateTime::iso() const {
    std::string out = iso_date(date);
    char buf[32];
    std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d", hour, minute, second);
    out += buf;
    // The fraction is left out when it is zero and otherwise has six digits, one of the two
    // lengths parse() accepts.
    if (microsecond != 0) {
        std::snprintf(buf, sizeof buf, ".%06d", microsecond);
        out += buf;
    }
    if (offset_minutes) {
        const int off = *offset_minutes;
        // The sign is written separately and the parts come from the absolute value, so -330
        // minutes becomes -05:30, and -30 keeps its sign as -00:30 although its hour part is zero.
        std::snprintf(buf, sizeof buf, "%c%02d:%02d", off < 0 ? '-' : '+', std::abs(off) / 60, std::abs(off) % 60);
        out += buf;
    }
    return out;
}

// Reads a date alone or a date with hh:mm, optional seconds, an optional fraction and an optional
// Z or ±hh:mm. Text left over at the end makes the whole parse fail.
std::optional<DateTime> DateTime::parse(std::string_view text) {
    DateTime out;
    // A text shorter than ten characters fails inside parse_iso_date(). After this step and the
    // length test below, position 10 is known to exist.
    auto date = parse_iso_date(text.substr(0, 10));
    if (!date) return std::nullopt;
    out.date = *date;
    if (text.size() == 10) return out;
    if (text[10] != 'T' && text[10] != ' ') return std::nullopt;
    std::size_t pos = 11;
    const auto h = digits_at(text, pos, 2);
    // The hour needs two digits, and the text must reach at least position 15 for the colon and
    // the minutes to be read.
    if (!h || text.size() < pos + 5 || text[pos + 2] != ':') return std::nullopt;
    const auto mi = digits_at(text, pos + 3, 2);
    if (!mi) return std::nullopt;
    out.hour = *h;
    out.minute = *mi;
    pos += 5;
    if (pos < text.size() && text[pos] == ':') {
        const auto s = digits_at(text, pos + 1, 2);
        if (!s) return std::nullopt;
        out.second = *s;
        pos += 3;
        if (pos < text.size() && text[pos] == '.') {
            std::size_t n = 0;
            while (pos + 1 + n < text.size() && text[pos + 1 + n] >= '0' && text[pos + 1 + n] <= '9') ++n;
            // Only milliseconds or microseconds are taken: .250 becomes 250000, .250000 gives the
            // same, and .25 is refused. Seconds must be present for a fraction to be considered at
            // all.
            if (n != 3 && n != 6) return std::nullopt;
            // The optional can be dereferenced unchecked because the loop has just counted these n
            // characters as digits.
            out.microsecond = *digits_at(text, pos + 1, n) * (n == 3 ? 1000 : 1);
            pos += 1 + n;
        }
    }
    // Ranges are checked once for all forms, before any successful return that carries a time. A
    // leap second written as 60 is refused.
    if (out.hour > 23 || out.minute > 59 || out.second > 59) return std::nullopt;
    if (pos == text.size()) return out;
    if (text[pos] == 'Z' && pos + 1 == text.size()) {
        // Z is stored as offset 0, so iso() writes it back as +00:00. An absent offset stays unset
        // and is a different value.
        out.offset_minutes = 0;
        return out;
    }
    // The exact length is tested before the colon is read, which keeps pos + 3 inside the text.
    // +05:30 passes; +0530 and +05 do not.
    if ((text[pos] != '+' && text[pos] != '-') || text.size() != pos + 6 || text[pos + 3] != ':') return std::nullopt;
    const auto oh = digits_at(text, pos + 1, 2), om = digits_at(text, pos + 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    // The sign applies to hours and minutes together: -05:30 is -(5 * 60 + 30) = -330.
    out.offset_minutes = (*oh * 60 + *om) * (text[pos] == '-' ? -1 : 1);
    return out;
}

// ---------------------------------------------------------------- Value

Value::Value(const QString& text) {
    // A null QString becomes the null value, while an empty but non-null one stays an empty text.
    if (text.isNull())
        data_ = nullptr;
    else
        data_ = text.toStdString();
}

// An invalid QDate becomes null, so a date held by a Value built here is a real calendar date.
Value::Value(QDate d) {
    if (d.isValid())
        data_ = d;
    else
        data_ = nullptr;
}

void Value::out_of_range() { throw ValueError(QStringLiteral("Число вне пределов 64-битного целого.")); }

void Value::kind_mismatch(const char* wanted) const {
    throw TypeError(std::string("expected ") + wanted + ", got " + type_name());
}

// It never returns normally, so functions such as _sequence() can end with a call to it instead of
// a return.
void _wrong_kind(const Value& v, const char* wanted) {
    throw TypeError(std::string("expected ") + wanted + ", got " + v.type_name());
}

std::string Value::type_name() const {
    // A record reports its class name, so a mismatch message tells which record was met.
    if (const Record* r = std::get_if<Record>(&data_)) return r->cls;
    return std::visit([](const auto& x) -> std::string { return kind_name<std::decay_t<decltype(x)>>(); }, data_);
}

bool Value::hashable() const {
    if (is<List>() || is<Set>() || is<Map>() || is<Record>()) return false;
    // A tuple is only as hashable as its items: a tuple of numbers may be a key, one that holds a
    // list may not. An empty tuple qualifies.
    if (const Tuple* t = std::get_if<Tuple>(&data_))
        return std::all_of(t->items.begin(), t->items.end(), [](const Value& v) { return v.hashable(); });
    return true;
}

bool operator==(const Value& a, const Value& b) {
    // Values of different kinds are never equal, so the integer 1, the float 1.0 and true remain
    // three separate set members or map keys. The equal index is also what lets std::get below
    // succeed.
    if (a.data_.index() != b.data_.index()) return false;
    return std::visit(
        [&](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b.data_);
            if constexpr (std::is_same_v<T, Decimal>)
                return x.to_string() == y.to_string();
            else if constexpr (std::is_same_v<T, Tuple>)
                return x.items == y.items;
            else if constexpr (std::is_same_v<T, Set>)
                return unordered_equal(x.members, y.members);
            else if constexpr (std::is_same_v<T, Map>) {
                // Map order does not matter: with equal sizes and distinct keys it is enough to
                // find every key of x in y with an equal value.
                if (x.entries.size() != y.entries.size()) return false;
                for (const auto& [k, v] : x.entries) {
                    const Value* other = y.find(k);
                    if (!other || !(*other == v)) return false;
                }
                return true;
            } else if constexpr (std::is_same_v<T, Bytes>)
                return x.data == y.data;
            else if constexpr (std::is_same_v<T, Record>)
                return x.cls == y.cls && x.fields == y.fields;
            else
                return x == y;
        },
        a.data_);
}

void Map::put(Value key, Value value) {
    // Keeps keys unique by a linear search. Code that appends to entries directly has to know that
    // its keys differ.
    for (auto& entry : entries)
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    entries.emplace_back(std::move(key), std::move(value));
}

const Value* Map::find(const Value& key) const {
    for (const auto& entry : entries)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

// Looks a text key up without building a Value for it; keys of other kinds are passed over. The
// pointer holds until entries changes.
const Value* Map::find(std::string_view text_key) const {
    for (const auto& entry : entries)
        if (const auto* s = std::get_if<std::string>(&entry.first.data()); s && *s == text_key) return &entry.second;
    return nullptr;
}

const Value* Record::find(std::string_view name) const {
    for (const auto& [field, value] : fields)
        if (field == name) return &value;
    return nullptr;
}

// ---------------------------------------------------------------- pack and unpack

Json pack(const Value& x) {
    // Nested values are packed recursively. Lists, texts, booleans, numbers and null need no tag
    // because JSON has them already.
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>)
                return Json();
            else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> || std::is_same_v<T, std::string>)
                return Json(v);
            else if constexpr (std::is_same_v<T, long long>)
                return Json(static_cast<std::int64_t>(v));
            else if constexpr (std::is_same_v<T, Decimal>)
                return tagged(kTagDecimal, v.to_string());
            else if constexpr (std::is_same_v<T, DateTime>)
                return tagged(kTagDateTime, v.iso());
            else if constexpr (std::is_same_v<T, QDate>)
                return tagged(kTagDate, iso_date(v));
            else if constexpr (std::is_same_v<T, Record>) {
                // Field names of a record differ from each other.
                Json fields = Json::object();
                Json::object_t& members = members_of(fields, v.fields.size());
                for (const auto& [name, value] : v.fields) append_member(members, name, pack(value));
                Json out = Json::object();
                Json::object_t& record = members_of(out, 2);
                append_member(record, kTagClass, v.cls);
                append_member(record, kTagFields, std::move(fields));
                return out;
            } else if constexpr (std::is_same_v<T, Map>) {
                // A map becomes a plain JSON object only if each key is a text. An empty map
                // passes this test too and is sent as {}.
                const bool text_keys = std::all_of(v.entries.begin(), v.entries.end(),
                                                   [](const auto& e) { return e.first.template is<std::string>(); });
                if (text_keys) {
                    Json out = Json::object();
                    for (const auto& [key, value] : v.entries) out[key.template as<std::string>()] = pack(value);
                    return out;
                }
                Json pairs = Json::array();
                pairs.get_ref<Json::array_t&>().reserve(v.entries.size());
                // Keys that are not texts cannot name JSON members, so {1: "a"} is sent as
                // {"$map": [[1, "a"]]}. Naming Json::array() keeps the pair an array whatever the
                // two values are.
                for (const auto& [key, value] : v.entries) pairs.push_back(Json::array({pack(key), pack(value)}));
                return tagged(kTagMap, std::move(pairs));
            } else if constexpr (std::is_same_v<T, Tuple>) {
                // The tag is what tells a tuple from a list at the other end; the array inside
                // looks the same.
                Json items = Json::array();
                items.get_ref<Json::array_t&>().reserve(v.items.size());
                for (const Value& item : v.items) items.push_back(pack(item));
                return tagged(kTagTuple, std::move(items));
            } else if constexpr (std::is_same_v<T, Set>) {
                Json items = Json::array();
                items.get_ref<Json::array_t&>().reserve(v.members.size());
                for (const Value& item : v.members) items.push_back(pack(item));
                return tagged(kTagSet, std::move(items));
            } else if constexpr (std::is_same_v<T, List>) {
                Json items = Json::array();
                items.get_ref<Json::array_t&>().reserve(v.size());
                for (const Value& item : v) items.push_back(pack(item));
                return items;
            } else {
                // A new kind of Value without a branch above fails to compile here instead of
                // being sent as bytes.
                static_assert(std::is_same_v<T, Bytes>);
                return tagged(kTagBytes, crypto::base64_encode(v.data).toStdString());
            }
        },
        x.data());
}

// Objects are told apart by shape. One member with a known tag is a tagged value, exactly the two
// members $c and v are a record, and anything else is a map with text keys. So {"$d":
// "2024-05-01"} reads as a date, whereas the same member next to another one stays an ordinary map
// entry.
Value unpack(const Json& x) {
    switch (x.type()) {
    case Json::value_t::array: {
        List out;
        out.reserve(x.size());
        for (const Json& item : x) out.push_back(unpack(item));
        return Value(std::move(out));
    }
    case Json::value_t::object: break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return unpack_integer(x);
    // The kinds left here contain no nested values, so handing them to the plain converter loses
    // no tags.
    default: return from_json(x);
    }
    if (x.size() == 1) {
        const auto it = x.begin();
        if (is_one_key_tag(it.key())) return unpack_tagged(it.key(), it.value());
    }
    if (x.size() == 2 && x.contains(kTagClass) && x.contains(kTagFields)) return unpack_record(x[kTagClass], x[kTagFields]);
    Map out;
    out.entries.reserve(x.size());
    // Appended without put(), since the names within one JSON object are already distinct.
    for (const auto& [key, item] : x.items()) out.entries.emplace_back(Value(key), unpack(item));
    return Value(std::move(out));
}

// Takes JSON literally at every depth: {"$d": "2024-05-01"} remains a map with one text entry. Use
// unpack() where tags are meant to be understood.
Value from_json(const Json& x) {
    switch (x.type()) {
    case Json::value_t::null: return Value();
    case Json::value_t::boolean: return Value(x.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return unpack_integer(x);
    case Json::value_t::number_float: return Value(x.get<double>());
    case Json::value_t::string: return Value(x.get<std::string>());
    case Json::value_t::array: {
        List out;
        out.reserve(x.size());
        for (const Json& item : x) out.push_back(from_json(item));
        return Value(std::move(out));
    }
    case Json::value_t::object: {
        Map out;
        out.entries.reserve(x.size());
        for (const auto& [key, item] : x.items()) out.entries.emplace_back(Value(key), from_json(item));
        return Value(std::move(out));
    }
    case Json::value_t::binary: {
        const auto& bin = x.get_binary();
        return Value(Bytes{QByteArray(reinterpret_cast<const char*>(bin.data()), qsizetype(bin.size()))});
    }
    case Json::value_t::discarded: break;
    }
    // Reached only for a discarded value, the parser's mark for failed input, which has no
    // counterpart in Value.
    throw TypeError("не умею передать " + std::string(x.type_name()));
}

// Accepts only what plain JSON can express. Dates, decimals, tuples, sets, bytes and records throw
// at whatever depth they occur; pack() is the function that tags them.
Json to_json(const Value& x) {
    return std::visit(
        [&](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>)
                return Json();
            else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> || std::is_same_v<T, std::string>)
                return Json(v);
            else if constexpr (std::is_same_v<T, long long>)
                return Json(static_cast<std::int64_t>(v));
            else if constexpr (std::is_same_v<T, List>) {
                Json out = Json::array();
                for (const Value& item : v) out.push_back(to_json(item));
                return out;
            } else if constexpr (std::is_same_v<T, Map>) {
                Json out = Json::object();
                for (const auto& [key, value] : v.entries) {
                    // Unlike pack(), there is no pair form to fall back on, so one key that is not
                    // a text fails the whole conversion.
                    if (!key.template is<std::string>()) _wrong_kind(key, "text key");
                    out[key.template as<std::string>()] = to_json(value);
                }
                return out;
            } else {
                _wrong_kind(x, "plain JSON value");
            }
        },
        x.data());
}

// ---------------------------------------------------------------- the bridge's shared parts

const std::vector<Value>& _sequence(const Value& v) {
    // Lets a list, tuple or set serve wherever a sequence is wanted. Nothing is copied: the
    // reference points into v, which must outlive its use.
    if (const auto* l = std::get_if<List>(&v.data())) return *l;
    if (const auto* t = std::get_if<Tuple>(&v.data())) return t->items;
    if (const auto* s = std::get_if<Set>(&v.data())) return s->members;
    _wrong_kind(v, "list");
}

// Finds the source of one field in a record or in a map with text keys. Null means the field is
// absent, which the caller has to handle; a value of another kind throws.
const Value* detail::field_source(const Value& v, std::string_view name, std::size_t index, const char* cls) {
    if (const auto* r = std::get_if<Record>(&v.data())) {
        // A null cls skips the class check and accepts a record of any class.
        if (cls && r->cls != cls) _wrong_kind(v, cls);
        // The index is only a hint. Records from construct() hold their fields in declaration
        // order, so it normally hits at once; the name is still compared, and a differing order
        // falls back to the search.
        if (index < r->fields.size() && r->fields[index].first == name) return &r->fields[index].second;
        return r->find(name);
    }
    if (const auto* m = std::get_if<Map>(&v.data())) return m->find(name);
    _wrong_kind(v, cls ? cls : "dict");
}

Value Wire<Row>::to(const Row& row) {
    Map out;
    out.entries.reserve(row.size());
    // Columns keep the order of the row, and their values are taken as plain JSON, so a cell that
    // resembles a tag is not interpreted.
    for (std::size_t i = 0; i < row.size(); ++i) out.entries.emplace_back(Value(row.names()[i]), from_json(row.at(i)));
    return Value(std::move(out));
}

// ---------------------------------------------------------------- registry

Record RecordClass::construct(std::vector<std::pair<std::string, Value>>&& given) const {
    // The result has every declared field exactly once and in declaration order, whatever order
    // the given ones came in. Given names that are not declared are ignored.
    Record out{name, {}};
    out.fields.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        Value* value = nullptr;
        // Given fields usually come in declaration order.
        if (i < given.size() && given[i].first == fields[i]) value = &given[i].second;
        // Runs only when the position test above found nothing, and ends at the first given field
        // of that name.
        for (std::size_t k = 0; !value && k < given.size(); ++k)
            if (given[k].first == fields[i]) value = &given[k].second;
        // A given value is moved out, which leaves the passed vector spent. A default is copied
        // because the class keeps it for later records.
        if (value) {
            out.fields.emplace_back(fields[i], std::move(*value));
        } else if (defaults[i]) {
            out.fields.emplace_back(fields[i], *defaults[i]);
        } else {
            throw TypeError(name + ".__init__() missing 1 required positional argument: '" + fields[i] + "'");
        }
        Value& field = out.fields.back().second;
        // A set field may arrive as a list or tuple and is turned into a set without repeats: [3,
        // 3, 5] becomes {3, 5}. Other kinds, including null and a ready set, stay as they are.
        // Defaults pass through here as well.
        if (set_fields[i] && (field.is<List>() || field.is<Tuple>())) {
            Set members;
            for (Value& item : field.is<List>() ? field.as<List>() : field.as<Tuple>().items) {
                require_hashable(item);
                if (std::find(members.members.begin(), members.members.end(), item) == members.members.end())
                    members.members.push_back(std::move(item));
            }
            // Assigned only after the loop, because the items are moved out of the very list or
            // tuple that this replaces.
            field = Value(std::move(members));
        }
    }
    return out;
}

Registry _classes() {
    Registry out;
    // The list defines which records unpack_record() can rebuild. Elements of an initializer list
    // are const, so each is copied into rc, which can then be moved into the registry.
    for (RecordClass rc : {_record_class<Order>(), _record_class<WorkLine>(), _record_class<PartLine>(),
                           _record_class<Payment>(), _record_class<Item>(), _record_class<Appointment>(),
                           _record_class<User>(), _record_class<Master>(), _record_class<MasterRow>(),
                           _record_class<OutputReport>(), _record_class<SalesRow>(), _record_class<CashRow>()})
        out.emplace(rc.name, std::move(rc));
    return out;
}

const Registry& classes() {
    // Built on the first call; a function's static is initialised once even
    // when several threads arrive at the same time.
    static const Registry registry = _classes();
    // The registry is const once built, so callers can read it from several threads without a lock
    // and keep references to its entries.
    return registry;
}

}  // namespace app::net
