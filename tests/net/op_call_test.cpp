// Store operations called by name with wire values, as the hub runs them.
#include "app/net/op_call.h"

#include "app/net/wire_types.h"
#include "app/store/storage.h"
#include "tests/store_support.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

using app::Order;
using namespace app::net;

namespace {

// Every test opens a fresh store and runs operations on it through call_op, which finds the
// operation by name, binds wire values to its parameters and gives the result back as a wire
// value. The argument list is passed as a variable because call_op may write into it: an operation
// that changes its argument leaves the new value there. Results are then checked against the store
// itself through `st`, or turned back with from_value.
class OpCallTest : public ::testing::Test {
protected:
    TempStore t;
    app::Storage* st = nullptr;
    // `st` points at the store that `t` opened, so it is valid only as long as `t`, which lives as
    // long as the fixture.
    void SetUp() override { st = &t.open(); }

    Order order(const char* client) {
        Order o;
        o.client = U(client);
        o.date = QStringLiteral("05.03.2026");
        return o;
    }
    Map kw(std::initializer_list<std::pair<const char*, Value>> entries) {
        Map m;
        for (const auto& [k, v] : entries) m.put(Value(k), v);
        return m;
    }
    // The list is taken by value, so whatever call_op writes back is dropped. Other exceptions
    // pass through, and a call that succeeds gives "(no TypeError)".
    std::string type_error(std::string_view name, List args, const Map& kwargs = {}) {
        try {
            call_op(*st, name, args, kwargs);
        } catch (const app::TypeError& e) {
            return e.what();
        }
        return "(no TypeError)";
    }
};

TEST_F(OpCallTest, ANewOrderGetsItsIdAndNumberBackInItsArgument) {
    List args{to_value(order("Петров"))};
    const Value id = call_op(*st, "save_order", args, {});
    const Order saved = from_value<Order>(args[0]);
    ASSERT_TRUE(saved.db_id);
    // The id comes back twice, as the result and inside the rewritten argument, and the two must
    // agree.
    EXPECT_EQ(id, Value(*saved.db_id));
    EXPECT_EQ(st->load_order(*saved.db_id).number, saved.number);
    EXPECT_EQ(saved.client, U("Петров"));

    // An argument taken by value or const reference comes back as it was sent.
    List read{Value(*saved.db_id)};
    const Order loaded = from_value<Order>(call_op(*st, "load_order", read, {}));
    EXPECT_EQ(loaded.client, U("Петров"));
    EXPECT_EQ(read, (List{Value(*saved.db_id)}));
}

TEST_F(OpCallTest, ArgumentsBindByPositionThenByNameThenByDefault) {
    List none;
    for (const char* client : {"Петров", "Сидоров"}) {
        // A new list for each order: after the call it holds the saved order with its id.
        List args{to_value(order(client))};
        call_op(*st, "save_order", args, {});
    }

    auto count = [](const Value& rows) { return rows.as<List>().size(); };
    EXPECT_EQ(count(call_op(*st, "list_orders", none, {})), 2u);
    // A query in lower case finds part of a capitalised Cyrillic name; `status` is not given and
    // takes its default.
    EXPECT_EQ(count(call_op(*st, "list_orders", none, kw({{"query", Value("сидор")}}))), 1u);
    // The empty Value holds the first place, `status`, with null, so that the text lands on
    // `query`.
    List by_position{Value(), Value("петр")};
    EXPECT_EQ(count(call_op(*st, "list_orders", by_position, {})), 1u);
    List closed{Value("closed")};
    EXPECT_EQ(count(call_op(*st, "list_orders", closed, {})), 0u);

    // A keyword order for the order writes.
    List empty;
    const Value id = call_op(*st, "save_order", empty, kw({{"order", to_value(order("Кузнецов"))}}));
    // The list stays empty here, so the returned id is the only way to learn which order was
    // written.
    EXPECT_TRUE(st->order_exists(id.as<long long>()));
    EXPECT_TRUE(empty.empty()) << "named arguments never come back";
}

TEST_F(OpCallTest, AWrongCallIsATypeErrorAndRunsNothing) {
    EXPECT_EQ(type_error("load_order", {}), "load_order() missing required argument: 'db_id'");
    EXPECT_EQ(type_error("load_order", {Value(1), Value(2)}), "load_order() takes 1 arguments but 2 were given");
    // The first position already fills db_id, so the same name among the keywords is a clash, even
    // with an equal value.
    EXPECT_EQ(type_error("load_order", {Value(1)}, kw({{"db_id", Value(1)}})),
              "load_order() got multiple values for argument 'db_id'");
    EXPECT_EQ(type_error("list_orders", {}, kw({{"sort", Value("date")}})),
              "list_orders() got an unexpected keyword argument");
    // Only the type of the error is fixed here, not its words.
    EXPECT_NE(type_error("load_order", {Value("1")}), "(no TypeError)") << "a text is no order id";
    // None of the refused calls may have left an order behind.
    EXPECT_EQ(st->count_orders(QStringLiteral("open")), 0);
    List args;
    // An unknown name is told apart from a wrong call: it throws out_of_range, which type_error()
    // would not catch.
    EXPECT_THROW(call_op(*st, "_write_order", args, {}), std::out_of_range);
}

TEST_F(OpCallTest, ReportsRunTheirPlainFormOnTheStore) {
    List period{Value(QDate(2026, 3, 1)), Value(QDate(2026, 3, 31))};
    const Value sales = call_op(*st, "sales", period, {});
    // The two parts of the report travel as a Tuple, a wire type of its own, and not as a List.
    ASSERT_TRUE(sales.is<Tuple>());
    EXPECT_EQ(sales.as<Tuple>().items.size(), 2u);
    List none;
    EXPECT_TRUE(call_op(*st, "debts", none, {}).as<List>().empty());
}

TEST_F(OpCallTest, TheRightsRulesReadOrdersAsRecordsAndTheRestPacked) {
    const Order o = order("Петров");
    // No store is passed: store_call only turns wire values into what the rights rules read, and
    // runs nothing.
    const app::rights::StoreCall call = store_call(QStringLiteral("save_order"), {to_value(o)},
                                                   kw({{"procurement", Value(app::Decimal(5))}}), false);
    ASSERT_EQ(call.args.size(), 1u);
    EXPECT_EQ(std::get<Order>(call.args[0]).client, o.client);
    // A value plain JSON cannot hold still reads as given, never as none.
    const auto& procurement = std::get<app::Json>(call.kwargs.at(QStringLiteral("procurement")));
    EXPECT_FALSE(procurement.is_null());
}

}  // namespace
