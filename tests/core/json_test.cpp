/*
 * Checks that JSON text is written byte for byte as expected and reads back to the same value.
 * Values are built in place or parsed by loads, written by dumps under various DumpOptions and
 * compared with literal text; several tests feed that text to loads again, which holds writer and
 * reader to one format. float_repr and dumps spell non-finite numbers differently, so each has its
 * own expectations. Further tests cover truthy and py_equals, which judge values rather than text.
 * The tests share no state and can run in any order.
 */
#include "app/core/errors.h"
#include "app/core/json.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using app::Json;

namespace {

TEST(Dumps, StoredLayoutOfNestedValues) {
    Json v = Json::object();
    v["number"] = 12;
    v["client"] = "Иванов Пётр";
    v["works"] = Json::array({Json{{"name", "Замена\tмасла"}, {"price", "1500.00"}}, Json::object()});
    v["ctl"] = std::string("a\x01\x1f\x7f\"\\\n\r\b\f", 11);
    // A whole float keeps its ".0" so that it reads back as a float, and -0.0 keeps its sign.
    // 123456789012345678.0 comes out with 17 significant digits, as 1.2345678901234568e+17.
    v["floats"] = Json::array({1500.0, 0.1, 1e16, -0.0, 1e-5, 123456789012345678.0, 0.0001, 2.5e-7});
    v["flags"] = Json::array({true, false, nullptr});
    v["empty"] = Json::array();
    v["zeta"] = Json::object();
    v["alpha"] = -7;
    EXPECT_EQ(app::dumps(v),
              "{\"number\": 12, \"client\": \"Иванов Пётр\", "
              "\"works\": [{\"name\": \"Замена\\tмасла\", \"price\": \"1500.00\"}, {}], "
              "\"ctl\": \"a\\u0001\\u001f\x7f\\\"\\\\\\n\\r\\b\\f\\u0000\", "
              "\"floats\": [1500.0, 0.1, 1e+16, -0.0, 1e-05, 1.2345678901234568e+17, 0.0001, 2.5e-07], "
              "\"flags\": [true, false, null], \"empty\": [], \"zeta\": {}, \"alpha\": -7}");
}

TEST(Dumps, KeyOrderIsInsertionOrderAndSurvivesARoundTrip) {
    const std::string text = "{\"b\": 1, \"a\": {\"z\": [1, 2.0, \"x\"], \"y\": null}, \"c\": \"№ 5 ₽\"}";
    EXPECT_EQ(app::dumps(app::loads(text)), text);
}

TEST(Dumps, SortedKeysAndAsciiEscapes) {
    const Json v = app::loads(std::string_view("{\"б\": 1, \"B\": {\"z\": \"Щ\\ud83d\\ude97\\u0001\", \"a\": []}, \"a\": null, \"Z\": 2}"));
    // Keys sort by character code: B and Z come before a, and the Cyrillic key is last. The nested
    // object is sorted as well.
    EXPECT_EQ(app::dumps(v, {.sort_keys = true}),
              "{\"B\": {\"a\": [], \"z\": \"Щ\U0001F697\\u0001\"}, \"Z\": 2, \"a\": null, \"б\": 1}");
    EXPECT_EQ(app::dumps(v, {.sort_keys = false, .ensure_ascii = true}),
              "{\"\\u0431\": 1, \"B\": {\"z\": \"\\u0429\\ud83d\\ude97\\u0001\", \"a\": []}, \"a\": null, \"Z\": 2}");
    EXPECT_EQ(app::dumps(v, {}), app::dumps(v));
}

TEST(Dumps, NonFiniteFloatsUseTheirJsonWords) {
    Json v = Json::array({std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                          std::nan("")});
    EXPECT_EQ(app::dumps(v), "[Infinity, -Infinity, NaN]");
}

TEST(FloatRepr, ShortestRoundTripInLiteralLayout) {
    struct Case { double v; const char* text; };
    // The layout switches at both ends: 9999999999999998.0 is written out but 1e16 is not, and
    // 0.0001 is written out but 1e-5 is not. An exponent carries a sign and at least two digits.
    const Case cases[] = {
        {0.1, "0.1"}, {1500.0, "1500.0"}, {1e16, "1e+16"}, {9999999999999998.0, "9999999999999998.0"},
        {1e-4, "0.0001"}, {1e-5, "1e-05"}, {12345.5, "12345.5"}, {-2.0, "-2.0"}, {0.0, "0.0"},
        {1.5e300, "1.5e+300"}, {5e-324, "5e-324"}, {0.30000000000000004, "0.30000000000000004"},
        {123.456, "123.456"}, {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(app::float_repr(c.v), c.text) << c.text;
    EXPECT_EQ(app::float_repr(std::nan("")), "nan");
}

TEST(Loads, RejectsWhatIsNotJson) {
    for (const char* bad : {"", "{", "{'a': 1}", "[1,]", "nul", "{\"a\" 1}"}) {
        EXPECT_THROW(app::loads(std::string(bad)), app::JsonDecodeError) << bad;
    }
    EXPECT_TRUE(app::loads(std::string("1.0")).is_number_float());
    EXPECT_TRUE(app::loads(std::string("1")).is_number_integer());
}

TEST(Loads, ReadsBackNonFiniteFloatsThatDumpsWrites) {
    const double inf = std::numeric_limits<double>::infinity();
    Json v = Json::object();
    v["a"] = Json::array({1, inf, "NaN", -inf, 2.5, std::nan(""), -3});
    v["Infinity"] = -inf;
    v["n"] = std::nan("");
    // The words sit inside a string here, beside a quote and a backslash that need escaping. A
    // reader that lost track of where the string ends would take them for numbers.
    v["s"] = "x\"NaN\\\" -Infinity";
    const std::string text = app::dumps(v);
    const Json back = app::loads(text);
    // Texts are compared because NaN is unequal to itself, so comparing back with v could not
    // succeed.
    EXPECT_EQ(app::dumps(back), text);
    ASSERT_TRUE(back["a"][1].is_number_float());
    EXPECT_EQ(back["a"][1].get<double>(), inf);
    EXPECT_EQ(back["a"][2], "NaN");
    EXPECT_EQ(back["a"][3].get<double>(), -inf);
    EXPECT_EQ(back["a"][4].get<double>(), 2.5);
    EXPECT_TRUE(std::isnan(back["a"][5].get<double>()));
    EXPECT_EQ(back["a"][6].get<long long>(), -3);
    EXPECT_EQ(back["Infinity"].get<double>(), -inf);
    EXPECT_TRUE(std::isnan(back["n"].get<double>()));
    EXPECT_EQ(back["s"], v["s"]);
    for (const char* top : {"NaN", " Infinity ", "-Infinity"}) {
        const Json one = app::loads(std::string(top));
        // isfinite is false for NaN and for both infinities, so one check serves all three words.
        EXPECT_TRUE(one.is_number_float() && !std::isfinite(one.get<double>())) << top;
    }
    // The words stand only where a value may stand, spelled exactly.
    for (const char* bad : {"-NaN", "nan", "[1NaN]", "[NaN1]", "[Infinityx]", "{NaN: 1}", "[- Infinity]", "[inf]",
                            "[NaN,]", "[\"a\" NaN]"})
        EXPECT_THROW(app::loads(std::string(bad)), app::JsonDecodeError) << bad;
}

TEST(Loads, RefusesBrokenUtf8AndKeepsTheLastOfTwoEqualKeys) {
    // A stray continuation byte, a cut sequence, an over-long form, an encoded
    // surrogate and a lone escaped surrogate.
    for (const char* bad : {"[\"\x80\"]", "[\"\xd0\"]", "[\"\xc0\xaf\"]", "[\"\xed\xa0\x80\"]", "[\"\\ud800\"]"})
        EXPECT_THROW(app::loads(std::string(bad)), app::JsonDecodeError) << bad;
    const Json v = app::loads(std::string("{\"a\": 1, \"b\": 2, \"a\": [3]}"));
    // The repeated key takes the later value but keeps its first position, ahead of b.
    EXPECT_EQ(app::dumps(v), "{\"a\": [3], \"b\": 2}");
}

TEST(Dumps, IndentedLayout) {
    Json v = Json::object();
    v["mode"] = "client";
    v["port"] = 47800;
    v["local"] = Json{{"output_dir", "C:/Документы"}, {"list", Json::array({1, 2.0})}};
    v["empty"] = Json::object();
    v["none"] = Json::array();
    // Each depth adds one space, and a comma that ends a line has no space after it. Empty
    // containers stay on one line.
    EXPECT_EQ(app::dumps(v, {.indent = 1}),
              "{\n \"mode\": \"client\",\n \"port\": 47800,\n \"local\": {\n  \"output_dir\": \"C:/Документы\",\n"
              "  \"list\": [\n   1,\n   2.0\n  ]\n },\n \"empty\": {},\n \"none\": []\n}");
    EXPECT_EQ(app::dumps(Json::object(), {.indent = 1}), "{}");
    // Indent 0 differs from no indent: items still go on their own lines, with nothing in front of
    // them.
    EXPECT_EQ(app::dumps(Json::array({Json::object()}), {.indent = 0}), "[\n{}\n]");
    EXPECT_EQ(app::loads(app::dumps(v, {.indent = 1})), v);
}

TEST(Truthy, FalseOnlyForEmptyAndZeroValues) {
    for (const Json& v : {Json(nullptr), Json(false), Json(0), Json(0.0), Json(""), Json::array(), Json::object()})
        EXPECT_FALSE(app::truthy(v)) << v.dump();
    // Strings and containers count by their size, not by what they hold, so "0" and [0] are both
    // true.
    for (const Json& v : {Json(true), Json(1), Json(-0.5), Json("false"), Json("0"), Json(" "), Json::array({0}),
                          Json{{"a", nullptr}}})
        EXPECT_TRUE(app::truthy(v)) << v.dump();
}

TEST(PyEquals, ComparesValuesAcrossKinds) {
    EXPECT_TRUE(app::py_equals(Json(true), Json(1)));
    EXPECT_TRUE(app::py_equals(Json(false), Json(0.0)));
    EXPECT_TRUE(app::py_equals(Json(2), Json(2.0)));
    EXPECT_TRUE(app::py_equals(Json(5u), Json(5)));
    // Converted to unsigned 64 bits, -1 would become 18446744073709551615 and look equal, so the
    // sign has to be taken into account.
    EXPECT_FALSE(app::py_equals(Json(-1), Json(18446744073709551615ULL)));
    EXPECT_FALSE(app::py_equals(Json(1), Json("1")));
    EXPECT_FALSE(app::py_equals(Json(nullptr), Json(0)));
    // Members are matched by key whatever their order, and the loose number rule reaches into
    // nested values: 1 equals true, and 1 equals 1.0.
    EXPECT_TRUE(app::py_equals(app::loads(std::string("{\"a\": 1, \"b\": [1, 2]}")),
                               app::loads(std::string("{\"b\": [1.0, 2], \"a\": true}"))));
    EXPECT_FALSE(app::py_equals(app::loads(std::string("[1, 2]")), app::loads(std::string("[2, 1]"))));
    EXPECT_FALSE(app::py_equals(app::loads(std::string("{\"a\": 1}")), app::loads(std::string("{\"b\": 1}"))));
}

}  // namespace

namespace {

TEST(JsonDumpOptionsTest, SortedKeysAndAsciiEscapesAreByteStable) {
    const app::Json v = app::loads(std::string_view(
        R"({"b": [1, "Щётка\u0001", {"я": 1, "Z": 2, "a": null}], "a": "€ 𝄞 \u007f", "ä": 1.5, "A": true})"));
    struct Case {
        app::DumpOptions options;
        const char* text;
    };
    const std::vector<Case> cases = {
        {{}, "{\"b\": [1, \"Щётка\\u0001\", {\"я\": 1, \"Z\": 2, \"a\": null}], \"a\": \"€ 𝄞 \x7f\", \"ä\": 1.5, \"A\": true}"},
        {{true, false}, "{\"A\": true, \"a\": \"€ 𝄞 \x7f\", \"b\": [1, \"Щётка\\u0001\", {\"Z\": 2, \"a\": null, \"я\": 1}], \"ä\": 1.5}"},
        {{false, true},
         R"({"b": [1, "\u0429\u0451\u0442\u043a\u0430\u0001", {"\u044f": 1, "Z": 2, "a": null}], "a": "\u20ac \ud834\udd1e \u007f", "\u00e4": 1.5, "A": true})"},
        {{true, true},
         R"({"A": true, "a": "\u20ac \ud834\udd1e \u007f", "b": [1, "\u0429\u0451\u0442\u043a\u0430\u0001", {"Z": 2, "a": null, "\u044f": 1}], "\u00e4": 1.5})"},
    };
    for (const Case& c : cases) {
        const std::string text = app::dumps(v, c.options);
        EXPECT_EQ(text, c.text);
        // py_equals ignores key order, so the sorted texts can be checked against the unsorted v
        // too.
        EXPECT_TRUE(app::py_equals(app::loads(text), v)) << text;  // reads back as the same value
    }
    EXPECT_EQ(app::dumps(v, {}), app::dumps(v));
}

}  // namespace
