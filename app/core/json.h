#pragma once
// Dynamic values: dictionary forms, settings values and stored JSON.
//
// Json keeps the insertion order of keys and keeps integers and floats apart,
// as stored files expect. dumps() writes the one-line layout every stored JSON
// text uses.

#include <nlohmann/json.hpp>
#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace app {

using Json = nlohmann::ordered_json;

// One line, ", " between items and ": " after keys, keys in map order,
// non-ASCII characters written as themselves, other control characters as
// \u00xx, floats in shortest round-trip form (1500.0, 0.1, 1e+16).
std::string dumps(const Json& value);

// How dumps() may depart from the stored layout: for texts that must come out
// byte for byte the same from equal data (fingerprints, stored payloads), for
// lines that must be pure ASCII, and for files a person may read.
struct DumpOptions {
    bool sort_keys = false;     // keys of every map by code point instead of map order
    bool ensure_ascii = false;  // every non-ASCII character as \uXXXX (a surrogate pair beyond U+FFFF)
    // Negative: one line. Otherwise every item of a non-empty array or object on
    // its own line, indented by this many blanks per level, "," ending each line
    // but the last; empty arrays and objects stay [] and {}; no final line break.
    int indent = -1;
};
std::string dumps(const Json& value, const DumpOptions& options);
QString dumps_q(const Json& value);

// Parses JSON text; throws JsonDecodeError on anything that is not JSON,
// including text that is not valid UTF-8 inside a string. Of two members of
// one object with the same name, the later value wins, in the earlier place.
Json loads(std::string_view text);
Json loads(const QString& text);

// The shortest text that reads back as the same double, laid out as a
// floating-point literal: 1500.0, 0.1, 1e+16, 1e-07, inf, nan.
std::string float_repr(double value);

// The whole part of a stored number, or none when it has no whole part in the
// range of long long (infinite, NaN, beyond ±2^63). Every stored REAL that is
// used as an integer goes through here: a plain cast of such a value is undefined.
std::optional<long long> whole_number(double value);
// The same for a JSON number (integer, unsigned or float); none for other kinds.
std::optional<long long> whole_number(const Json& value);

// False for null, false, 0, 0.0, "", [] and {}; true for everything else.
bool truthy(const Json& value);

// Value equality across kinds: true == 1, 1 == 1.0, maps regardless of key order.
bool py_equals(const Json& a, const Json& b);

// Text of a JSON string value as QString (the caller checks is_string()).
inline QString qstr(const Json& value) {
    return QString::fromStdString(value.get_ref<const std::string&>());
}
inline Json to_json(const QString& text) { return Json(text.toStdString()); }

}  // namespace app
