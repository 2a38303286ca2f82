// Typed values across pack and unpack: every tag, the kinds JSON lacks, the
// record registry and the typed bridge of the store's records.

#include "app/core/errors.h"
#include "app/net/wire.h"
#include "app/net/wire_types.h"
#include "app/reports/payroll.h"
#include "app/reports/report_builder.h"
#include "app/stock/stock_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace net = app::net;
using app::Decimal;
using app::Json;
using net::Value;

namespace {

// Checks how typed values are packed into tagged JSON and unpacked again. Most cases take a Value
// through pack, dumps, loads and unpack, then compare the result with the original. Many also
// compare the packed text with a literal, because a pack and an unpack that went wrong in the same
// way would still agree with each other. The later cases start one level higher: to_value turns a
// store record into a Value, from_value reads it back as the typed struct, and refresh writes it
// into an object the caller already holds. No state is shared between the tests.
Json parse(const char* text) { return app::loads(std::string_view(text)); }
// Stops at the JSON text, so spaces, key order and number form all count in a comparison. It
// doubles as the failure message in many checks.
std::string packed(const Value& v) { return app::dumps(net::pack(v)); }
// Through the JSON text too, as the envelope carries it.
Value round_trip(const Value& v) { return net::unpack(app::loads(app::dumps(net::pack(v)))); }

// Compares the type name besides the value, so a 2.0 that came back as an integer fails whatever
// == makes of the two.
TEST(Wire, ScalarsKeepTheirKinds) {
    // The smallest 64-bit integer is written as a subtraction because 9223372036854775808 does not
    // fit long long, and the minus sign is applied only after the literal is read.
    const Value cases[] = {Value(), Value(true), Value(false), Value(0), Value(7), Value(2.5), Value("Щётка"),
                           Value(-9223372036854775807LL - 1), Value(2.0)};
    for (const Value& v : cases) {
        const Value back = round_trip(v);
        EXPECT_EQ(back, v) << packed(v);
        EXPECT_EQ(back.type_name(), v.type_name()) << packed(v);
    }
    EXPECT_EQ(packed(Value(true)), "true");
    // The ".0" is what carries the kind: written as 2, the number would be read back as an
    // integer.
    EXPECT_EQ(packed(Value(2.0)), "2.0");
    EXPECT_TRUE(round_trip(Value(7)).is<long long>());
    EXPECT_TRUE(round_trip(Value(7.0)).is<double>());
}

// Each row pairs a value with its exact text. The loop checks both the text and the full trip,
// since either alone could hide a mistake in the other direction.
TEST(Wire, EveryTagPacksAsWrittenAndComesBack) {
    const QDate day(2026, 3, 5);
    struct Case {
        Value value;
        const char* text;
    };
    // Offsets are in minutes: 180 is written +03:00 and -330 is written -05:30. Empty braces there
    // mean no offset, and nothing is appended. Microseconds take six digits, so 120 becomes
    // .000120, while 0 drops the fraction. The bytes 00 ff 10 give AP8Q in base64; their length is
    // passed because a C string would end at the leading zero byte. Empty maps and lists need no
    // tag.
    const Case cases[] = {
        {Value(Decimal::from_text("12.50")), R"({"$D": "12.50"})"},
        {Value(Decimal::from_text("-0")), R"({"$D": "-0"})"},
        {Value(Decimal::from_text("-0.00")), R"({"$D": "-0.00"})"},
        {Value(Decimal::from_text("1E+3")), R"({"$D": "1E+3"})"},
        {Value(Decimal::from_text("0.0000001")), R"({"$D": "1E-7"})"},
        {Value(day), R"({"$d": "2026-03-05"})"},
        {Value(net::DateTime{day, 14, 7, 9, 0, {}}), R"({"$dt": "2026-03-05T14:07:09"})"},
        {Value(net::DateTime{day, 14, 7, 9, 120, 180}), R"({"$dt": "2026-03-05T14:07:09.000120+03:00"})"},
        {Value(net::DateTime{day, 0, 0, 0, 999999, -330}), R"({"$dt": "2026-03-05T00:00:00.999999-05:30"})"},
        {Value(net::Tuple{}), R"({"$t": []})"},
        {Value(net::Tuple{{Value(1), Value("a")}}), R"({"$t": [1, "a"]})"},
        {Value(net::Set{}), R"({"$set": []})"},
        {Value(net::Set{{Value(3)}}), R"({"$set": [3]})"},
        {Value(net::Map{}), "{}"},
        {Value(net::List{}), "[]"},
        {Value(net::Bytes{QByteArray("\x00\xff\x10", 3)}), R"({"$b": "AP8Q"})"},
        {Value(net::Bytes{}), R"({"$b": ""})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(packed(c.value), c.text);
        EXPECT_EQ(round_trip(c.value), c.value) << c.text;
    }
    // The exponent is kept as held.
    EXPECT_EQ(round_trip(Value(Decimal::from_text("12.50"))).as<Decimal>().to_string(), "12.50");
    // Asks the number itself for its sign, so the check does not depend on whether == tells -0
    // from 0.
    EXPECT_TRUE(round_trip(Value(Decimal::from_text("-0"))).as<Decimal>().is_negative());
}

// JSON object keys can only be text, so a map with integer keys goes as $map, a list of [key,
// value] pairs. Sent as an object, the key 5 would come back as the text "5".
TEST(Wire, MappingsByTheirKeys) {
    net::Map by_id;
    by_id.put(Value(5), Value(Decimal::from_text("2.5")));
    by_id.put(Value(3), Value(Decimal(1)));
    EXPECT_EQ(packed(Value(by_id)), R"({"$map": [[5, {"$D": "2.5"}], [3, {"$D": "1"}]]})");
    const Value back = round_trip(Value(by_id));
    ASSERT_TRUE(back.is<net::Map>());
    // Entries keep the order in which they were put: 5 went in before 3 and must still be first
    // after the trip.
    EXPECT_EQ(back.as<net::Map>().entries.at(0).first, Value(5));
    EXPECT_EQ(back, Value(by_id));

    net::Map by_text;
    by_text.put(Value("b"), Value(1));
    by_text.put(Value("a"), Value(net::List{Value(), Value(false)}));
    // With text keys throughout, the map goes as a plain object, and "b" stays before "a" because
    // nothing sorts it.
    EXPECT_EQ(packed(Value(by_text)), R"({"b": 1, "a": [null, false]})");

    // One key that is not text sends every entry as a pair.
    net::Map mixed = by_text;
    mixed.put(Value(1), Value("x"));
    EXPECT_EQ(packed(Value(mixed)), R"({"$map": [["b", 1], ["a", [null, false]], [1, "x"]]})");
    EXPECT_EQ(round_trip(Value(mixed)), Value(mixed));

    // Of two pairs with equal keys the later wins, in the earlier place.
    const Value twice = net::unpack(parse(R"({"$map": [[1, "a"], [2, "b"], [1, "c"]]})"));
    // The three pairs leave two entries, 1 with "c" and then 2 with "b". The size is asserted
    // because the next lines dereference a found entry and index the list.
    ASSERT_EQ(twice.as<net::Map>().entries.size(), 2u);
    EXPECT_EQ(*twice.as<net::Map>().find(Value(1)), Value("c"));
    EXPECT_EQ(twice.as<net::Map>().entries[0].first, Value(1));
    // A tuple may be a key.
    const Value tuple_key = net::unpack(parse(R"({"$map": [[{"$t": [1, "a"]}, 2]]})"));
    // The lookup goes by value: a tuple built here finds the key that unpack built from the text.
    EXPECT_EQ(*tuple_key.as<net::Map>().find(Value(net::Tuple{{Value(1), Value("a")}})), Value(2));
}

// The samples miss being a tag in different ways: a second key beside $D, a third key beside $c
// and v, $c without v, and the names $x, $DD and $Set. The last shows that letter case counts.
TEST(Wire, TagsWithoutEscapes) {
    // Only one-key objects and exactly {"$c", "v"} are tags; anything else is a mapping.
    for (const char* text : {R"({"$D": "1", "x": 2})", R"({"$c": "Payment", "v": {}, "x": 1})", R"({"$x": 1})",
                             R"({"$c": "Payment"})", R"({"$DD": "1"})", R"({"$Set": []})"}) {
        const Value v = net::unpack(parse(text));
        EXPECT_TRUE(v.is<net::Map>()) << text;
        // Getting the same text back shows that packing adds no mark to an ordinary mapping that
        // looks like a tag, and that its keys keep their order.
        EXPECT_EQ(packed(v), text);
    }
    EXPECT_TRUE(net::unpack(parse(R"({"$D": "1"})")).is<Decimal>());
    EXPECT_TRUE(net::unpack(parse(R"({"$d": "2026-01-31"})")).is<QDate>());
    // Keys in any order make a record.
    EXPECT_TRUE(net::unpack(parse(R"({"v": {}, "$c": "Payment"})")).is<net::Record>());
}

TEST(Wire, SetsAreSetsAndTuplesTuples) {
    const Value s = net::unpack(parse(R"({"$set": [1, 2, 1, "a"]})"));
    ASSERT_TRUE(s.is<net::Set>());
    // The repeated 1 is merged on reading, so four elements give three members.
    EXPECT_EQ(s.as<net::Set>().members.size(), 3u);
    EXPECT_EQ(s, Value(net::Set{{Value("a"), Value(2), Value(1)}}));  // order of no meaning
    // The same elements in a tuple and in a list are different values, which is why the tuple
    // needs a tag of its own.
    EXPECT_NE(Value(net::Tuple{{Value(1), Value(2)}}), Value(net::List{Value(1), Value(2)}));
}

// The kind of exception is part of the contract. Malformed content gives ValueError; a wrong JSON
// kind, an unusable key or set member, or a missing required field gives TypeError; an
// unregistered class gives LookupError.
TEST(Wire, UnpackRefusesWhatItCannotRead) {
    struct Case {
        const char* text;
        int kind;  // 0 ValueError, 1 TypeError, 2 LookupError
    };
    // Some rows look almost right: 2026-02-30 is well formed but no such day exists, hour 25 is
    // out of range, a two-digit fraction is refused, and AP8 is one character short of a base64
    // group. 18446744073709551615 is 2^64 - 1, beyond the signed 64-bit integer. The last row
    // shows that a fault inside a list fails the whole value.
    const Case cases[] = {
        {R"({"$D": "12,5"})", 0},      {R"({"$D": ""})", 0},           {R"({"$D": 5})", 1},
        {R"({"$d": "2026-02-30"})", 0}, {R"({"$d": "05.03.2026"})", 0}, {R"({"$dt": "2026-03-05T25:00:00"})", 0},
        {R"({"$dt": "2026-03-05T10:00:00.12"})", 0}, {R"({"$b": "AP8"})", 0}, {R"({"$b": "A P8Q"})", 0},
        {R"({"$map": [[1]]})", 0},     {R"({"$map": [1, 2]})", 0},      {R"({"$map": [[[1], 2]]})", 1},
        {R"({"$set": [[1]]})", 1},     {R"({"$set": [{"a": 1}]})", 1},  {R"({"$t": "ab"})", 1},
        {R"({"$c": "Nope", "v": {}})", 2}, {R"({"$c": "Payment", "v": []})", 1},
        {R"({"$c": "MasterRow", "v": {"hours": {"$D": "1"}}})", 1},
        {"18446744073709551615", 0}, {R"([1, {"$D": "x"}])", 0},
    };
    for (const Case& c : cases) {
        // Parsed outside the EXPECT_THROW lines, so an error in the JSON text itself cannot pass
        // for a refusal by unpack.
        const Json tree = parse(c.text);
        switch (c.kind) {
        case 0: EXPECT_THROW(net::unpack(tree), app::ValueError) << c.text; break;
        case 1: EXPECT_THROW(net::unpack(tree), app::TypeError) << c.text; break;
        default: EXPECT_THROW(net::unpack(tree), net::LookupError) << c.text;
        }
    }
    // A field of the wrong kind travels as sent; the typed reading refuses it, naming the field.
    const Value odd = net::unpack(parse(R"({"$c": "Payment", "v": {"amount": "много"}})"));
    // Caught by hand rather than with EXPECT_THROW because the message is checked too.
    try {
        net::from_value<app::Payment>(odd);
        ADD_FAILURE() << "a text read as an amount";
    } catch (const app::TypeError& e) {
        // rfind from position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(std::string(e.what()).rfind("amount: ", 0), 0u) << e.what();
    }
    // NaN is a float as the JSON reader gives it, never a time.
    EXPECT_TRUE(std::isnan(net::unpack(app::loads(std::string("NaN"))).as<double>()));
    EXPECT_THROW(net::unpack(parse(R"({"$dt": "NaN"})")), app::ValueError);
}

// pack writes the name a record carries without asking the registry, while unpack accepts
// registered names only. The text check comes first to show that the exception below does not come
// from pack.
TEST(Wire, UnknownClassFailsEvenThoughPackWroteIt) {
    const Value foreign(net::Record{"Invoice", {{"n", Value(1)}}});
    EXPECT_EQ(packed(foreign), R"({"$c": "Invoice", "v": {"n": 1}})");
    EXPECT_THROW(round_trip(foreign), net::LookupError);
}

// Eight threads ask for the registry at once and must all receive the same address, so its
// construction on first use has to be thread-safe.
TEST(Registry, TwelveClassesBuiltOnceFromSeveralThreads) {
    std::vector<const net::Registry*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start and each thread writes one element of
    // its own, so no lock is needed. The index is captured by value because the loop goes on
    // changing it.
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &net::classes(); });
    for (auto& t : threads) t.join();
    // The pointers are read after the joins, when the threads can no longer write them.
    for (const auto* r : seen) EXPECT_EQ(r, seen[0]);
    std::vector<std::string> names;
    for (const auto& [name, rc] : net::classes()) names.push_back(name);
    // The list is in alphabetical order because that is how the registry iterates. A new class
    // must be added here and in the counts of twelve.
    EXPECT_EQ(names, (std::vector<std::string>{"Appointment", "CashRow", "Item", "Master", "MasterRow", "Order",
                                               "OutputReport", "PartLine", "Payment", "SalesRow", "User",
                                               "WorkLine"}));
    // Compared as a vector, so the order of the fields counts as well as their names.
    EXPECT_EQ(net::classes().at("Payment").fields,
              (std::vector<std::string>{"date", "amount", "method", "by", "receipt", "fiscal"}));
    EXPECT_EQ(net::classes().at("Order").fields.size(), 29u);
    EXPECT_EQ(net::_classes().size(), 12u);
}

// An order with nested works, parts and payments, free-form JSON and optional fields. Amounts such
// as 1500.00 have trailing zeros so that a lost exponent shows, and the second work leaves its
// hours and price at their defaults. The number 17 and the id 42 differ, so a mix-up of the two
// would be noticed.
app::Order sample_order() {
    app::Order o;
    o.number = 17;
    o.date = "05.03.2026";
    o.client = "Иванов";
    o.hour_rate = Decimal::from_text("1500.00");
    o.works.push_back({.name = "Замена масла", .hours = Decimal::from_text("0.5"), .price = Decimal::from_text("750.00")});
    o.works.push_back({.name = "Диагностика", .price_manual = true, .master = "Петров"});
    o.parts.push_back({.name = "Фильтр", .item_id = 4, .purchase_price = Decimal::from_text("310.50")});
    o.payments.push_back({.date = "05.03.2026", .amount = Decimal::from_text("1000.00"), .method = "card"});
    o.payroll = Json{{"version", 2}, {"master_pay", "300.00"}};
    o.declined_parts = Json{{"4", "1"}};
    o.db_id = 42;
    return o;
}

TEST(Records, OrderTravelsWithNestedRecords) {
    const app::Order order = sample_order();
    const Json tree = net::pack(net::to_value(order));
    // Exactly two keys, $c and v, mark a record; a third would turn it into an ordinary mapping on
    // reading.
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree["$c"], "Order");
    // The count equals that of the registry's field list for Order, so fields left at their
    // defaults are written too, and db_id is among them.
    EXPECT_EQ(tree["v"].size(), 29u);
    EXPECT_EQ(tree["v"]["db_id"], 42);
    EXPECT_EQ(tree["v"]["works"][1]["$c"], "WorkLine");
    // Decimals stay tagged inside nested records, while integers such as item_id need no tag.
    EXPECT_EQ(tree["v"]["works"][0]["v"]["hours"], parse(R"({"$D": "0.5"})"));
    EXPECT_EQ(tree["v"]["payments"][0]["$c"], "Payment");
    EXPECT_EQ(tree["v"]["parts"][0]["v"]["item_id"], 4);
    // Sorted keys would put "client" before "number", so this holds only while the fields are
    // written in their declared order.
    EXPECT_EQ(tree["v"].begin().key(), "number");

    const Value back = net::unpack(app::loads(app::dumps(tree)));
    const auto typed = net::from_value<app::Order>(back);
    EXPECT_EQ(typed, order);
    // The id and the text of the rate are asked for separately, so they are covered even if ==
    // should pass over an id or the trailing zeros.
    EXPECT_EQ(typed.db_id, 42);
    EXPECT_EQ(typed.hour_rate.to_string(), "1500.00");
    // Packing the untyped Value again gives the same tree, so nothing is lost before from_value
    // comes into play.
    EXPECT_EQ(net::pack(back), tree);
}

TEST(Records, DefaultsFillWhatVLacksAndExtraFieldsAreDropped) {
    const auto pay = net::from_value<app::Payment>(
        net::unpack(parse(R"({"$c": "Payment", "v": {"amount": {"$D": "5"}, "colour": "red"}})")));
    // The text gave no method, so it takes the default "cash". The unknown "colour" causes no
    // error.
    EXPECT_EQ(pay.method, "cash");
    EXPECT_EQ(pay.amount.to_string(), "5");
    // Every record class with its defaults crosses unchanged.
    const Value defaults[] = {net::to_value(app::Order{}),       net::to_value(app::WorkLine{}),
                              net::to_value(app::PartLine{}),    net::to_value(app::Payment{}),
                              net::to_value(app::Item{}),        net::to_value(app::Appointment{}),
                              net::to_value(app::User{}),        net::to_value(app::Master{}),
                              net::to_value(app::MasterRow{}),   net::to_value(app::OutputReport{}),
                              net::to_value(app::SalesRow{}),    net::to_value(app::CashRow{})};
    for (const Value& v : defaults) {
        EXPECT_EQ(round_trip(v), v) << packed(v);
        const Json only_class{{"$c", v.type_name()}, {"v", Json::object()}};
        const std::string cls = v.type_name();
        // These four classes have fields without a default, so an empty v is refused. The
        // remaining classes are filled up until they equal a default-built record.
        if (cls == "MasterRow" || cls == "OutputReport" || cls == "SalesRow" || cls == "CashRow")
            EXPECT_THROW(net::unpack(only_class), app::TypeError) << cls;
        else
            EXPECT_EQ(net::unpack(only_class), v) << cls;
    }
}

// The rights arrive as a list with "pay" twice. They are already a Set in the unpacked record,
// before the typed reading, so code working on the untyped record sees a set too.
TEST(Records, AccountRightsBecomeASetWhateverTheyCameAs) {
    const Value user = net::unpack(parse(R"({"$c": "User", "v": {"name": "Аня", "rights": ["pay", "stock", "pay"]}})"));
    const Value* rights = user.as<net::Record>().find("rights");
    // The pointer is tested first because find may come back with nothing, and the assertion stops
    // the test before it is used.
    ASSERT_TRUE(rights && rights->is<net::Set>());
    EXPECT_EQ(net::from_value<app::User>(user).rights, (std::set<QString>{"pay", "stock"}));
}

TEST(Records, ReportRecordsAndRowsOfDetails) {
    app::OutputReport report;
    report.rows.push_back({.master = "Петров", .hours = Decimal::from_text("2.5"), .lines = 3, .orders = {4, 9}});
    report.details.push_back({.date = QDate(2026, 3, 5), .number = 7, .work = "Шиномонтаж"});
    report.orders = 2;
    const Json tree = net::pack(net::to_value(report));
    // The set of order numbers is an object with a single key, so its first key is its tag.
    EXPECT_EQ(tree["v"]["rows"][0]["v"]["orders"].begin().key(), "$set");
    EXPECT_EQ(tree["v"]["details"][0]["date"], parse(R"({"$d": "2026-03-05"})"));  // a mapping, not a record
    const auto back = net::from_value<app::OutputReport>(net::unpack(tree));
    EXPECT_EQ(back.rows, report.rows);
    EXPECT_EQ(back.details, report.details);

    app::CashRow cash{.period = "05.03.2026", .count = 2};
    cash.put("cash", Decimal::from_text("100.00"));
    cash.put("card", Decimal::from_text("50.50"));
    const Json cash_tree = net::pack(net::to_value(cash));
    // The amounts stay in the order they were put; sorted, "card" would come before "cash".
    EXPECT_EQ(app::dumps(cash_tree["v"]["by"]), R"({"cash": {"$D": "100.00"}, "card": {"$D": "50.50"}})");
    EXPECT_EQ(net::from_value<app::CashRow>(net::unpack(cash_tree)), cash);
}

TEST(Records, ValuesKeptAsReadTravelUnchanged) {
    // A stored order whose mileage is a number and whose part line's item id is a float.
    const app::Order stored = app::Order::from_dict(parse(R"({"mileage": 84500, "parts": [{"item_id": 5.0}]})"));
    const Json tree = net::pack(net::to_value(stored));
    EXPECT_EQ(tree["v"]["mileage"], 84500);
    // 5.0 must not turn into the integer 5 on the way, since the order would then be saved
    // differently from how it was read.
    EXPECT_TRUE(tree["v"]["parts"][0]["v"]["item_id"].is_number_float());
    const auto back = net::from_value<app::Order>(net::unpack(tree));
    EXPECT_EQ(back, stored);
    // The stored form is compared as well, which shows a changed kind even where == treats two
    // numbers as equal.
    EXPECT_EQ(back.to_dict(), stored.to_dict());
}

// Shows which wire form a C++ type takes: a vector of pairs becomes a mapping, a std::tuple
// becomes $t, an empty optional becomes null and a QByteArray becomes $b.
TEST(Bridge, ContainersAndScalars) {
    using Needs = std::vector<std::pair<long long, Decimal>>;
    const Needs needs{{5, Decimal::from_text("2.0")}, {3, Decimal(1)}};
    EXPECT_EQ(packed(net::to_value(needs)), R"({"$map": [[5, {"$D": "2.0"}], [3, {"$D": "1"}]]})");
    EXPECT_EQ(net::from_value<Needs>(round_trip(net::to_value(needs))), needs);
    const std::tuple<long long, bool> pair{7, false};
    EXPECT_EQ(packed(net::to_value(pair)), R"({"$t": [7, false]})");
    EXPECT_EQ((net::from_value<std::tuple<long long, bool>>(round_trip(net::to_value(pair)))), pair);
    EXPECT_EQ(packed(net::to_value(std::optional<QString>())), "null");
    // A null QString and an empty one differ on the wire, null against "", so a text not set is
    // not confused with a blank one.
    EXPECT_EQ(packed(net::to_value(QString())), "null");
    EXPECT_EQ(packed(net::to_value(QString(""))), R"("")");
    // The bytes 50 4E 47 give UE5H in base64. A QByteArray goes as bytes even when it holds
    // readable text.
    EXPECT_EQ(packed(net::to_value(QByteArray("PNG"))), R"({"$b": "UE5H"})");
    EXPECT_EQ(net::from_value<QByteArray>(round_trip(net::to_value(QByteArray("PNG")))), QByteArray("PNG"));
    // The typed reading does not convert: the text "7" is no integer, and a Decimal is refused as
    // Json because plain JSON has no such kind.
    EXPECT_THROW(net::from_value<long long>(Value("7")), app::TypeError);
    EXPECT_THROW(net::from_value<Json>(Value(Decimal(1))), app::TypeError);
    const Json settings{{"output_dir", "C:/Документы"}, {"import_with_vat", true}, {"n", 2.5}};
    EXPECT_EQ(net::from_value<Json>(round_trip(net::to_value(settings))), settings);
}

// refresh writes into the existing object instead of replacing it, so pointers to its rows stay
// valid as long as the list keeps its length.
TEST(Bridge, RefreshKeepsElementsInPlace) {
    app::Order mine = sample_order();
    // Clearing the id first shows that refresh also fills an optional that was empty.
    mine.db_id.reset();
    const app::WorkLine* first = &mine.works[0];
    app::Order theirs = mine;
    theirs.db_id = 77;
    theirs.number = 3;
    theirs.works[0].price = Decimal::from_text("800.00");
    theirs.payments[0].by = "Аня";
    // The new state crosses the wire form before it is applied, as it would in an answer from the
    // main PC.
    net::refresh(mine, round_trip(net::to_value(theirs)));
    EXPECT_EQ(mine, theirs);
    EXPECT_EQ(&mine.works[0], first);  // the same element, refreshed
    EXPECT_EQ(mine.db_id, 77);

    // A list of another length is replaced, in the same vector.
    const auto* works = &mine.works;
    // Two rows against one forces a replacement. Only the vector's own address is checked from
    // here on, because the elements may have moved.
    theirs.works.pop_back();
    net::refresh(mine, net::to_value(theirs));
    EXPECT_EQ(&mine.works, works);
    EXPECT_EQ(mine.works.size(), 1u);

    std::optional<app::Item> item = app::Item{.id = 5};
    // A null value empties the optional.
    net::refresh(item, Value());
    EXPECT_FALSE(item);
}

// Every struct with a field list that a store operation returns crosses as a
// mapping of its fields (or a record of the registry) and reads back the same.
template <class... Rs>
void expect_each_crosses() {
    (
        [] {
            // The fold over the comma operator runs this lambda once per type, in order, each time
            // on a default-built struct.
            const Value v = net::to_value(Rs{});
            const Value back = round_trip(v);
            EXPECT_EQ(back, v) << packed(v);
            // The typed trip is compared as Values, so the structs need no operator== of their
            // own.
            EXPECT_EQ(net::to_value(net::from_value<Rs>(back)), v) << packed(v);
        }(),
        ...);
}

// The list is kept by hand: a new struct gets this check only once it is named here.
TEST(Bridge, EveryFieldListStructCrosses) {
    expect_each_crosses<app::PayWork, app::PayPart, app::PaySnapshot, app::OutputDetail, app::OutputDay,
                        app::CashDetail, app::DebtRow, app::PayDetail, app::PaySummary, app::MovementRow, app::Lot,
                        app::SupplierCard, app::SupplierBalance, app::SupplierEntry, app::PurchaseLineRow,
                        app::InspectionEntry, app::ClientCard, app::CarCard, app::CatalogField, app::CatalogSource,
                        app::SavedVariant, app::BuilderCatalog>();
}

// The variant's index tells which kind a cell holds. Dates and decimals travel under their tags,
// so a date does not come back as a text that merely looks like one.
TEST(Bridge, ReportCellsTravelAsTheKindTheyHold) {
    using Cell = std::variant<std::monostate, QDate, Decimal, QString>;
    const Cell cells[] = {Cell{}, Cell{QDate(2026, 1, 2)}, Cell{Decimal::from_text("1.50")}, Cell{QString("x")}};
    for (const Cell& c : cells) {
        const Cell back = net::from_value<Cell>(round_trip(net::to_value(c)));
        EXPECT_EQ(back.index(), c.index());
        EXPECT_EQ(net::to_value(back), net::to_value(c));
    }
    EXPECT_EQ(packed(net::to_value(Cell{})), "null");
    // A null QDate and an empty cell share the same wire form, null. The type asked for on reading
    // decides which of them comes back.
    EXPECT_EQ(packed(net::to_value(QDate())), "null");  // a date not set
    EXPECT_TRUE(net::from_value<QDate>(Value()).isNull());
}

}  // namespace
