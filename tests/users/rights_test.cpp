/*
 * Checks how sets of rights are written, read and worded, and which rights a change to an order or
 * a named store call takes. order_needs() is tested first, on orders held in memory; the
 * NeededTest cases then go through needed(), which compares the order passed in the call with the
 * one in the store. A copy of a saved order carries its id and counts as an edit, while an order
 * without one counts as new. Rules are mostly table rows run in a loop, so a new rule usually
 * means a new row.
 */
#include "app/users/rights.h"

#include "app/core/errors.h"
#include "tests/store_support.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace r = app::rights;
using app::Json;
using r::RightsSet;

// Keys are not checked against the known rights, which lets the tests build sets with unknown keys
// on purpose.
RightsSet set_of(std::initializer_list<const char*> keys) {
    RightsSet out;
    for (const char* k : keys) out.insert(QString::fromUtf8(k));
    return out;
}

TEST(Rights, TablesAndProfiles) {
    EXPECT_EQ(r::DEFAULT(), set_of({"pay", "discount", "reopen", "stock"}));
    // "accountant" is not among the seven: it stands apart from the ordinary rights, and title()
    // below throws for it as for an unknown key.
    EXPECT_EQ(r::ALL().size(), 7u);
    EXPECT_EQ(r::dump(r::DEFAULT()), "pay,discount,reopen,stock");
    ASSERT_EQ(r::STAFF_PROFILES().size(), 3u);
    EXPECT_EQ(r::STAFF_PROFILES()[0], (std::pair{U("Приёмщик"), set_of({"pay", "discount", "reopen"})}));
    EXPECT_EQ(r::STAFF_PROFILES()[1], (std::pair{U("Мастер"), RightsSet{}}));
    EXPECT_EQ(r::STAFF_PROFILES()[2], (std::pair{U("Кладовщик"), set_of({"stock"})}));
    EXPECT_EQ(r::_BY_METHOD().size(), 10u);
    EXPECT_EQ(r::title("journal"), U("Журнал действий"));
    EXPECT_THROW(r::title("accountant"), std::out_of_range);
    // Keys are case-sensitive, so "Pay" is as unknown as a made-up one.
    EXPECT_THROW(r::title("Pay"), std::out_of_range);
}

// Reading splits at commas and keeps exact keys, without trimming or case folding: in "pay,
// stock,Pay,STOCK,,x,pay" just "pay" matches, since " stock" keeps its space. Writing follows the
// table's order, not the input's, so "stock,pay" comes back as "pay,stock".
TEST(Rights, TextFormBothWays) {
    struct Case {
        std::optional<QString> text;
        RightsSet read;
        const char* written;
    };
    const std::vector<Case> cases{
        {std::nullopt, {}, ""},
        {"", {}, ""},
        {",,,", {}, ""},
        {"pay,discount,reopen,stock", r::DEFAULT(), "pay,discount,reopen,stock"},
        {"stock,pay", set_of({"stock", "pay"}), "pay,stock"},
        {"pay, stock,Pay,STOCK,,x,pay", set_of({"pay"}), "pay"},
        {" pay,stock ", {}, ""},
        {"reports,accountant,delete", set_of({"reports", "accountant", "delete"}), "accountant"},
        {"accountant", set_of({"accountant"}), "accountant"},
        {"journal,reports,stock,reopen,discount,pay,delete", r::ALL(), "reports,journal,delete,pay,discount,reopen,stock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("<none>").toStdString());
        EXPECT_EQ(r::parse(c.text), c.read);
        EXPECT_EQ(r::dump(c.read), c.written);
        // A round trip gives the same set except with "accountant", which crowds out the rest when
        // written: {reports, accountant, delete} is dumped as "accountant" and read back as that
        // alone.
        EXPECT_EQ(r::parse(r::dump(c.read)), c.read.count("accountant") ? set_of({"accountant"}) : c.read);
    }
    EXPECT_EQ(r::dump(set_of({"pay", "unknown"})), "pay");
}

TEST(Rights, SummariesChangesAndRefusals) {
    struct SummaryCase {
        RightsSet rights;
        const char* text;
    };
    // A set with everything and an extra key still reads as "всё", so the summary must test that
    // all rights are contained, not that the sets are equal.
    RightsSet all_and_more = r::ALL();
    all_and_more.insert("extra");
    // An empty set has wording of its own, while a set holding just an unknown key gives an empty
    // text. "accountant" replaces the whole list, whatever else is in the set.
    const std::vector<SummaryCase> summaries{
        {r::ALL(), "всё"},
        {all_and_more, "всё"},
        {{}, "только наряды"},
        {set_of({"unknown"}), ""},
        {set_of({"stock", "pay", "discount"}), "оплата, скидки, склад"},
        {set_of({"accountant", "pay"}), "Только личные отчёты"},
    };
    for (const auto& c : summaries) EXPECT_EQ(r::summary(c.rights), U(c.text)) << c.text;

    struct ChangeCase {
        RightsSet old_rights, new_rights;
        const char* text;
    };
    // Additions come before removals, each group in table order: from {pay, discount} to {pay,
    // reports} gives "+ отчёты, − скидки", and the shared "pay" is left out. With "accountant" on
    // either side, both full summaries are joined by an arrow, even when they are equal.
    const std::vector<ChangeCase> changes{
        {set_of({"pay", "discount"}), set_of({"pay", "reports"}), "+ отчёты, − скидки"},
        {r::DEFAULT(), r::DEFAULT(), ""},
        {{}, set_of({"stock", "journal"}), "+ журнал, + склад"},
        {set_of({"accountant"}), set_of({"accountant"}), "Только личные отчёты → Только личные отчёты"},
        {set_of({"pay"}), set_of({"accountant"}), "оплата → Только личные отчёты"},
    };
    for (const auto& c : changes) EXPECT_EQ(r::changes(c.old_rights, c.new_rights), U(c.text)) << c.text;

    // The titles are listed in table order, pay before discount, and the unknown key is dropped.
    EXPECT_EQ(r::refusal(set_of({"discount", "pay", "nonsense"})),
              U("Нет права «Принимать оплату и пробивать чеки», «Давать скидку». Его даёт владелец: "
                "«Настройки → Учётные записи», кнопка прав у сотрудника."));
}

// -------------------------------------------------------------- what a store call needs

app::Order order_with(std::vector<app::Payment> payments, const char* discount = "0", bool percent = false) {
    // Sets the fields these tests depend on and no id, so the result counts as a new order until
    // it is saved.
    app::Order o;
    o.client = U("Иванов");
    o.payments = std::move(payments);
    o.discount = app::D(discount);
    o.discount_percent = percent;
    return o;
}

TEST(Rights, OrderNeedsComparesPaymentsAndDiscount) {
    const app::Order stored =
        order_with({pay("01.03.2026", "1500"), pay("02.03.2026", "200.50", "card")}, "10", true);
    // Each case starts from a fresh copy of stored, so the rights it needs come from its own
    // change and not from an earlier case.
    auto with = [&](auto change) {
        app::Order o = stored;
        change(o);
        return o;
    };
    struct Case {
        const char* name;
        app::Order now;
        RightsSet needs;
    };
    // Payments are compared by date, amount and method, in any order, with amounts rounded to
    // kopecks: 200.505 lies midway between 200.50 and 200.51 and goes to the even 200.50, which
    // equals the stored amount. Repeats count, so a twin of an existing payment is a change. A
    // discount is its value together with its percent flag, so 10 % and 10 ₽ differ.
    const std::vector<Case> cases{
        {"unchanged", stored, {}},
        {"rows in another order, amounts written otherwise",
         with([](app::Order& o) {
             o.payments = {pay("02.03.2026", "200.5", "card"), pay("01.03.2026", "1500.00")};
         }),
         {}},
        {"half a kopeck rounds to even", with([](app::Order& o) { o.payments[1].amount = app::D("200.505"); }), {}},
        {"receiver and receipt marks only",
         with([](app::Order& o) {
             o.payments[0].by = U("Анна");
             o.payments[0].receipt = "full";
         }),
         {}},
        {"method changed", with([](app::Order& o) { o.payments[0].method = "card"; }), set_of({"pay"})},
        {"date changed", with([](app::Order& o) { o.payments[0].date = "03.03.2026"; }), set_of({"pay"})},
        {"payment added", with([](app::Order& o) { o.payments.push_back(pay("04.03.2026", "1")); }), set_of({"pay"})},
        {"a twin payment added",
         with([](app::Order& o) { o.payments.push_back(o.payments[0]); }), set_of({"pay"})},
        {"10 % to 10 ₽", with([](app::Order& o) { o.discount_percent = false; }), set_of({"discount"})},
        {"10 and 10.00 are equal", with([](app::Order& o) { o.discount = app::D("10.00"); }), {}},
        {"both", with([](app::Order& o) {
             o.discount = app::D("5");
             o.payments.clear();
         }),
         set_of({"pay", "discount"})},
    };
    for (const Case& c : cases) EXPECT_EQ(r::order_needs(stored, c.now), c.needs) << c.name;

    // A zero discount compares equal whatever its percent flag.
    EXPECT_EQ(r::order_needs(order_with({}, "0", true), order_with({}, "0.00", false)), RightsSet{});
    // A new order: any payment needs pay, any discount needs discount.
    EXPECT_EQ(r::order_needs(std::nullopt, order_with({})), RightsSet{});
    // With no stored order there is nothing to compare with, so the payment and the discount both
    // count as added.
    EXPECT_EQ(r::order_needs(std::nullopt, order_with({pay("01.03.2026", "100")}, "5")),
              set_of({"pay", "discount"}));
}

// Saves an order before each test, so that needed() has something in the store to compare with.
// The initializer of stored may use s because the base class is constructed first.
class NeededTest : public PinnedStoreTest {
protected:
    // A stored closed order with one payment and a 5 % discount.
    app::Order stored = [this] {
        app::Order o = order_with({pay("01.03.2026", "1500")}, "5", true);
        o.date = "05.03.2026";
        // Saved before it is returned, because the tests rely on the id that saving puts into o:
        // copies of stored find their row by it.
        s.save_order(o);
        return o;
    }();

    RightsSet needs(const char* name, std::vector<r::CallValue> args = {},
                    std::map<QString, r::CallValue> kwargs = {}, bool report = false) {
        // The store is passed along with the call because an order argument can be judged only
        // against its saved version.
        return r::needed(s, r::StoreCall{QString::fromUtf8(name), std::move(args), std::move(kwargs), report});
    }
};

TEST_F(NeededTest, TableOfStoreCalls) {
    // Copying keeps the id, so this is an edit of the stored order with one payment more. fresh
    // below has no id, so its single payment already needs "pay".
    app::Order paid_more = stored;
    paid_more.payments.push_back(pay("05.03.2026", "300"));
    app::Order same_written_otherwise = stored;
    same_written_otherwise.payments[0].amount = app::D("1500.00");
    same_written_otherwise.discount = app::D("5.0");
    app::Order fresh = order_with({pay("05.03.2026", "100")});
    const Json procurement = Json::object({{"supplier", "Авто"}});

    struct Case {
        const char* name;
        const char* op;
        std::vector<r::CallValue> args;
        std::map<QString, r::CallValue> kwargs;
        bool report;
        RightsSet needs;
    };
    // The report flag is decided first: save_order without arguments needs "reports" here, though
    // the same call without the flag throws. Order calls add what the comparison finds to what the
    // call itself needs, so reopening with a new payment takes both "reopen" and "pay". Arguments
    // are found by position or by keyword, and a purchase request given as null counts as none.
    const std::vector<Case> cases{
        {"a report, whatever its name", "save_order", {}, {}, true, set_of({"reports"})},
        {"an unknown name needs nothing", "list_orders", {}, {}, false, {}},
        {"delete_order", "delete_order", {Json(1)}, {}, false, set_of({"delete"})},
        {"delete_item", "delete_item", {}, {}, false, set_of({"delete"})},
        {"audit", "audit", {}, {}, false, set_of({"journal"})},
        {"audit_users", "audit_users", {}, {}, false, set_of({"journal"})},
        {"save_item", "save_item", {}, {}, false, set_of({"stock"})},
        {"add_movement", "add_movement", {}, {}, false, set_of({"stock"})},
        {"receipt", "receipt", {}, {}, false, set_of({"stock"})},
        {"post_import", "post_import", {}, {}, false, set_of({"stock"})},
        {"set_receipt", "set_receipt", {}, {}, false, set_of({"pay"})},
        {"purchasing", "create_purchase", {}, {}, false, set_of({"stock"})},
        {"purchasing list", "purchase_lines", {}, {}, false, set_of({"stock"})},
        {"supplier ledger", "supplier_history", {}, {}, false, set_of({"stock", "pay"})},
        {"supplier balances", "supplier_balances", {}, {}, false, set_of({"stock", "pay"})},
        {"log_now fiscal by position", "log_now", {Json("fiscal")}, {}, false, set_of({"pay"})},
        {"log_now fiscal by keyword", "log_now", {}, {{"action", Json("fiscal")}}, false, set_of({"pay"})},
        {"log_now login", "log_now", {Json("login")}, {}, false, {}},
        {"log_now without action", "log_now", {}, {}, false, {}},
        {"reopen as stored", "reopen_order", {stored}, {}, false, set_of({"reopen"})},
        {"reopen with a payment added", "reopen_order", {paid_more}, {}, false, set_of({"reopen", "pay"})},
        {"close as stored, amounts written otherwise", "close_order", {same_written_otherwise}, {}, false, {}},
        {"close with a payment added", "close_order", {}, {{"order", paid_more}}, false, set_of({"pay"})},
        {"new order with a prepayment", "save_order", {fresh}, {}, false, set_of({"pay"})},
        {"with a purchase request", "save_order", {fresh}, {{"procurement", procurement}}, false,
         set_of({"pay", "stock"})},
        {"purchase request given as none", "save_order", {fresh}, {{"procurement", Json(nullptr)}}, false,
         set_of({"pay"})},
    };
    for (const Case& c : cases) EXPECT_EQ(needs(c.op, c.args, c.kwargs, c.report), c.needs) << c.name;
}

TEST_F(NeededTest, AFailedLoadRefusesTheCall) {
    // The copy keeps its id after the row is deleted, as on a screen still showing an order that
    // is already gone.
    app::Order gone = stored;
    s.delete_order(*stored.db_id);
    // The stored order cannot be compared, so the call is refused with the
    // deletion's own message rather than checked for fewer rights.
    for (const char* op : {"save_order", "close_order", "reopen_order"}) {
        // Caught by hand because the message is checked as well as the type. A call that does not
        // throw reaches ADD_FAILURE, and the loop goes on to the next name.
        try {
            needs(op, {gone});
            ADD_FAILURE() << op << " passed";
        } catch (const app::ConflictError& e) {
            EXPECT_EQ(e.message(), U("Этого наряда уже нет: его удалили, возможно, на другом компьютере."));
        }
    }
    // Any other failure passes on as it is.
    s.db.execute("INSERT INTO orders(id, data) VALUES (?, 'not json')", {*stored.db_id});
    // The row is back under the same id, but its data is not JSON, so loading fails in another
    // way. The test does not pin the exception type, just that the call does not pass.
    EXPECT_ANY_THROW(needs("close_order", {stored}));
    // An order argument that is no work order is an error too.
    EXPECT_THROW(needs("save_order", {Json("text")}), app::TypeError);
    // Leaving the order out altogether is refused in the same way as passing something else in its
    // place.
    EXPECT_THROW(needs("save_order"), app::TypeError);
}

}  // namespace
