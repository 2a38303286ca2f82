/*
 * Turns Json values into text and back, and compares them by value. Both dumps() overloads run
 * write_value(), which recurses through arrays and objects, hands strings to write_string() and
 * finite floats to float_repr(). That output may hold the words NaN, Infinity and -Infinity, which
 * the JSON parser refuses, so loads() tries a plain parse first and, when that fails, parses again
 * with the words swapped for placeholder numbers. whole_number(), truthy() and py_equals() work on
 * values already in memory. No state outlives a call.
 */
#include "app/core/json.h"

#include "app/core/errors.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace app {

namespace {

// Appends \uXXXX for each UTF-16 unit of the code point.
void write_escaped_code_point(std::string& out, char32_t cp) {
    // The longest result is a surrogate pair, twelve characters and a terminating NUL, so 16 bytes
    // are enough.
    char buf[16];
    if (cp >= 0x10000) {
        cp -= 0x10000;
        std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", unsigned(0xD800 + (cp >> 10)), unsigned(0xDC00 + (cp & 0x3FF)));
    } else {
        std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(cp));
    }
    out += buf;
}

// The code point of the UTF-8 sequence at s[i] and its length; a byte that
// starts no valid sequence stands for itself (U+0080..U+00FF), as a lone byte.
std::pair<char32_t, size_t> utf8_at(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    // The lead byte fixes the length: C2..DF two bytes, E0..EF three, F0..F4 four. Zero means that
    // the byte starts no multi-byte sequence.
    size_t n = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // Bytes from F5 up also pass the c >= 0xE0 test above and would count as three-byte leads.
    if (c >= 0xF5) n = 0;
    if (n == 0 || i + n > s.size()) return {c, 1};
    // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
    // and 4. E2 82 AC starts as 2, then becomes 0x82 and finally 0x20AC.
    char32_t cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        // A byte without the 10xxxxxx pattern ends the attempt; only the lead byte is consumed, so
        // the caller looks at this one afresh.
        if ((byte(i + k) & 0xC0) != 0x80) return {c, 1};
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    return {cp, n};
}

// Writes s as a quoted JSON string. Without ensure_ascii, bytes from 0x7F up belong to the runs
// and are copied unchecked; with it they end a run and are escaped one code point at a time.
void write_string(std::string& out, const std::string& s, bool ensure_ascii = false) {
    out += '"';
    for (size_t i = 0; i < s.size(); ++i) {
        // A run of characters written as themselves goes in at once.
        size_t run = i;
        while (run < s.size()) {
            const unsigned char r = static_cast<unsigned char>(s[run]);
            if (r < 0x20 || r == '"' || r == '\\' || (ensure_ascii && r >= 0x7F)) break;
            ++run;
        }
        if (run > i) {
            out.append(s, i, run - i);
            // The loop's own ++i then lands on the character that ended the run.
            i = run - 1;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (ensure_ascii && c == 0x7F) {  // outside the printable range, so escaped too
            out += "\\u007f";
            continue;
        }
        if (ensure_ascii && c >= 0x80) {
            const auto [cp, length] = utf8_at(s, i);
            write_escaped_code_point(out, cp);
            // Skips the continuation bytes, less the one step that ++i takes; a lone byte has
            // length 1 and adds nothing.
            i += length - 1;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

// Before an item of an array or object: ", " on one line; with an indent, ","
// (none before the first item), a line break and the item's indent.
void item_break(std::string& out, bool& first, const DumpOptions& options, int depth) {
    // An indent of 0 still breaks lines, just without blanks; only a negative one keeps everything
    // on one line. The test also keeps a negative number out of the size_t cast below.
    if (options.indent < 0) {
        if (!first) out += ", ";
    } else {
        if (!first) out += ',';
        out += '\n';
        out.append(std::size_t(options.indent) * std::size_t(depth), ' ');
    }
    first = false;
}

// Before the closing bracket of a non-empty array or object.
void close_break(std::string& out, const DumpOptions& options, int depth) {
    // Here depth is that of the container itself, one less than its items got, so the bracket
    // lines up with the line that opened it.
    if (options.indent < 0) return;
    out += '\n';
    out.append(std::size_t(options.indent) * std::size_t(depth), ' ');
}

// Appends v to out, calling itself with depth + 1 for nested items. On one line depth has no
// effect.
void write_value(std::string& out, const Json& v, const DumpOptions& options = {}, int depth = 0) {
    switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: {
        double d = v.get<double>();
        // Non-finite values are spelled here because float_repr() would give nan and inf, words
        // that replace_non_finite() does not look for.
        if (std::isnan(d)) out += "NaN";
        else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
        else out += float_repr(d);
        break;
    }
    case Json::value_t::string: write_string(out, v.get_ref<const std::string&>(), options.ensure_ascii); break;
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : v) {
            item_break(out, first, options, depth + 1);
            write_value(out, item, options, depth + 1);
        }
        // first is still true when the loop had no items, which keeps an empty array as [] even
        // with an indent.
        if (!first) close_break(out, options, depth);
        out += ']';
        break;
    }
    case Json::value_t::object: {
        // Pointers into v, so sorting moves neither keys nor values and v keeps its own order.
        // They stay valid because v is not changed while it is written.
        std::vector<std::pair<const std::string*, const Json*>> members;
        members.reserve(v.size());
        for (const auto& [key, item] : v.items()) members.emplace_back(&key, &item);
        // Byte order of UTF-8 is code-point order.
        if (options.sort_keys)
            std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
        out += '{';
        bool first = true;
        for (const auto& [key, item] : members) {
            item_break(out, first, options, depth + 1);
            write_string(out, *key, options.ensure_ascii);
            out += ": ";
            write_value(out, *item, options, depth + 1);
        }
        if (!first) close_break(out, options, depth);
        out += '}';
        break;
    }
    case Json::value_t::binary:
    // Thrown from any depth, this abandons the whole dump: dumps() builds its text in a local
    // string, so the caller gets no partial result.
    case Json::value_t::discarded: throw TypeError("value has no JSON form");
    }
}

}  // namespace

// Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2. The range is checked before the cast, which
// is undefined for a value that does not fit.
std::optional<long long> whole_number(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double whole = std::trunc(value);
    // -2^63 is representable; 2^63 is the first value beyond the range.
    if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return std::nullopt;
    return static_cast<long long>(whole);
}

std::optional<long long> whole_number(const Json& value) {
    // Must come before the is_number_integer() test, which is true for unsigned numbers as well; a
    // value above 2^63 - 1 would then come out wrapped instead of as none.
    if (value.is_number_unsigned()) {
        const auto u = value.get<unsigned long long>();
        if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(u);
    }
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) return whole_number(value.get<double>());
    return std::nullopt;
}

std::string float_repr(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The two zeros compare equal, so the sign bit is what tells them apart.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits in scientific form, e.g. "-1.2345e+04".
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    bool negative = sci[0] == '-';
    if (negative) sci.erase(0, 1);
    auto epos = sci.find('e');
    // atoi() accepts the leading sign and zeros, so "+04" gives 4 and "-07" gives -7.
    int exp10 = std::atoi(sci.c_str() + epos + 1);
    std::string digits;
    for (size_t i = 0; i < epos; ++i)
        if (sci[i] != '.') digits += sci[i];

    std::string out = negative ? "-" : "";
    // Plain notation covers exponents -4 to 15: 0.0001 and 1000000000000000.0 are written out,
    // while 1e-05 and 1e+16 keep the exponent.
    if (exp10 >= -4 && exp10 < 16) {
        // The three layouts by example: 0.001 has digits "1" and point -2, giving "0." + "00" +
        // "1"; 1500 has "15" and point 4, giving "15" + "00" + ".0"; 1234.5 has "12345" and point
        // 4, giving "1234" + "." + "5".
        int point = exp10 + 1;  // digits before the decimal point
        if (point <= 0) {
            out += "0." + std::string(-point, '0') + digits;
        } else if (point >= static_cast<int>(digits.size())) {
            out += digits + std::string(point - digits.size(), '0') + ".0";
        } else {
            out += digits.substr(0, point) + "." + digits.substr(point);
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char ebuf[16];
        // At least two exponent digits with an explicit sign: 1e-07, 1e+16, 1e+100.
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
        out += ebuf;
    }
    return out;
}

std::string dumps(const Json& value) {
    std::string out;
    write_value(out, value);
    return out;
}

std::string dumps(const Json& value, const DumpOptions& options) {
    std::string out;
    write_value(out, value, options);
    return out;
}

QString dumps_q(const Json& value) { return QString::fromStdString(dumps(value)); }

namespace {

// The words NaN, Infinity and -Infinity that dumps() writes for floats without
// a finite value. The JSON parser knows no such words, so each one is replaced
// by the number 0.0 (padded with blanks, so that it cannot join a neighbouring
// token) and put back as it is parsed. Numbers are told apart by their place
// among all the numbers of the text: every number token outside strings gives
// exactly one number value, in text order.
struct NonFinite {
    std::string text;                               // the text with the words replaced
    std::vector<std::pair<size_t, double>> values;  // place among the numbers -> value
};

// Copies the text while tracking strings and counting number tokens. "[1, NaN, 2]" becomes "[1,
// 0.0 , 2]" with the entry (1, NaN), since one number stands before it. Without any such word the
// result is nullopt, which tells loads() that a second parse is pointless.
std::optional<NonFinite> replace_non_finite(std::string_view text) {
    NonFinite out;
    out.text.reserve(text.size() + 8);
    size_t numbers = 0;
    bool in_string = false;
    auto word_at = [&](size_t i, std::string_view word) { return text.substr(i, word.size()) == word; };
    auto number_char = [](char c) {
        return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
    };
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (in_string) {
            out.text += c;
            // The character after a backslash is copied along with it, so an escaped quote does
            // not end the string.
            if (c == '\\' && i + 1 < text.size()) out.text += text[++i];
            else if (c == '"') in_string = false;
            ++i;
            continue;
        }
        double value = 0;
        size_t length = 0;
        // The words are tried before the number branch because -Infinity begins with a minus sign
        // and would otherwise be taken for a number token.
        if (word_at(i, "NaN")) value = std::numeric_limits<double>::quiet_NaN(), length = 3;
        else if (word_at(i, "Infinity")) value = std::numeric_limits<double>::infinity(), length = 8;
        else if (word_at(i, "-Infinity")) value = -std::numeric_limits<double>::infinity(), length = 9;
        if (length) {
            out.values.emplace_back(numbers++, value);
            out.text += " 0.0 ";
            i += length;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            // Counted once, then the whole token is consumed, so -1.5e+3 is one number despite its
            // inner signs. The count has to match the number values the parser reports, or
            // put_back would hit the wrong place.
            ++numbers;
            while (i < text.size() && number_char(text[i])) out.text += text[i++];
        } else {
            if (c == '"') in_string = true;
            out.text += c;
            ++i;
        }
    }
    if (out.values.empty()) return std::nullopt;
    return out;
}

}  // namespace

// Ordinary JSON costs a single parse; the rewriting happens only after the parser has refused the
// text.
Json loads(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        auto replaced = replace_non_finite(text);
        if (!replaced) throw JsonDecodeError(e.what());
        size_t number = 0;
        auto next = replaced->values.begin();
        // Runs for each parse event in text order and overwrites the placeholder whose place
        // matches the next entry. The counters are captured by reference, so they advance even if
        // the parser copies the callback. Returning true keeps the value.
        const Json::parser_callback_t put_back = [&](int, Json::parse_event_t event, Json& parsed) {
            if (event != Json::parse_event_t::value || !parsed.is_number()) return true;
            if (next != replaced->values.end() && next->first == number) parsed = (next++)->second;
            ++number;
            return true;
        };
        try {
            return Json::parse(replaced->text, put_back);
        } catch (const Json::exception&) {
            // Reports the first parse's message, which refers to the caller's text; positions in
            // the rewritten text would be shifted by the padding.
            throw JsonDecodeError(e.what());
        }
    }
}

Json loads(const QString& text) { return loads(text.toStdString()); }

bool truthy(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    // NaN differs from 0.0 and so counts as true; -0.0 counts as false.
    case Json::value_t::number_float: return v.get<double>() != 0.0;
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    default: return true;
    }
}

namespace {

bool is_numberlike(const Json& v) { return v.is_number() || v.is_boolean(); }

// Exact comparison of two numbers of possibly different kinds.
bool numbers_equal(const Json& a, const Json& b) {
    // Loads a boolean or integer into out and returns true; for a float it returns false and
    // leaves out alone. Unsigned is tested first because is_number_integer() covers it too.
    auto as_int = [](const Json& v, long double& out) {
        if (v.is_boolean()) out = v.get<bool>() ? 1 : 0;
        else if (v.is_number_unsigned()) out = static_cast<long double>(v.get<std::uint64_t>());
        else if (v.is_number_integer()) out = static_cast<long double>(v.get<std::int64_t>());
        else return false;
        return true;
    };
    long double x = 0, y = 0;
    bool xi = as_int(a, x), yi = as_int(b, y);
    if (xi && yi) {
        // A negative number equals no unsigned one. Without the early false, -1 would convert to
        // 18446744073709551615 and match that value.
        if (a.is_number_unsigned() || b.is_number_unsigned()) {
            // Compare without losing precision beyond 2^63.
            if ((a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() < 0) ||
                (b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0))
                return false;
            auto ua = a.is_boolean() ? std::uint64_t(a.get<bool>()) : a.get<std::uint64_t>();
            auto ub = b.is_boolean() ? std::uint64_t(b.get<bool>()) : b.get<std::uint64_t>();
            return ua == ub;
        }
        auto ia = a.is_boolean() ? std::int64_t(a.get<bool>()) : a.get<std::int64_t>();
        auto ib = b.is_boolean() ? std::int64_t(b.get<bool>()) : b.get<std::int64_t>();
        return ia == ib;
    }
    // At least one side is a float here. Where long double has 64 significant bits, as on x86-64
    // Linux, the integer side stays exact, so 9007199254740993 differs from 9007199254740992.0,
    // though both would be the same double. NaN equals nothing, itself included.
    if (!xi) x = a.get<double>();
    if (!yi) y = b.get<double>();
    return x == y;
}

}  // namespace

bool py_equals(const Json& a, const Json& b) {
    // Must precede the type comparison, which would call 1 and 1.0 or true and 1 different.
    if (is_numberlike(a) && is_numberlike(b)) return numbers_equal(a, b);
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case Json::value_t::null: return true;
    case Json::value_t::string: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Json::value_t::array:
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!py_equals(a[i], b[i])) return false;
        return true;
    case Json::value_t::object:
        if (a.size() != b.size()) return false;
        // With equal sizes and unique keys, finding each key of a in b is enough; b cannot hold an
        // extra one.
        for (const auto& [key, item] : a.items()) {
            auto it = b.find(key);
            if (it == b.end() || !py_equals(item, *it)) return false;
        }
        return true;
    default: return a == b;
    }
}

}  // namespace app
