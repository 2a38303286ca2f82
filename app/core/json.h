#pragma once
// Dynamic values: dictionary forms, settings values and stored JSON.
//
// Json keeps the insertion order of keys and keeps integers and floats apart,
// as stored files expect. dumps() writes the one-line layout every stored JSON
// text uses.

#include <nlohmann/json.hpp>
#include <QString>
#include <string>
#include <string_view>

namespace app {

using Json = nlohmann::ordered_json;

// One line, ", " between items and ": " after keys, keys in map order,
// non-ASCII characters written as themselves, other control characters as
// \u00xx, floats in shortest round-trip form (1500.0, 0.1, 1e+16).
std::string dumps(const Json& value);
// The same layout with object keys sorted by code point, and/or every
// non-ASCII character written as \uXXXX (a surrogate pair beyond U+FFFF).
struct DumpOptions {
    bool sort_keys = false;
    bool ensure_ascii = false;
};
std::string dumps(const Json& value, const DumpOptions& options);
QString dumps_q(const Json& value);

// Parses JSON text; throws JsonDecodeError on anything that is not JSON.
Json loads(std::string_view text);
Json loads(const QString& text);

// The shortest text that reads back as the same double, laid out as a
// floating-point literal: 1500.0, 0.1, 1e+16, 1e-07, inf, nan.
std::string float_repr(double value);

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
