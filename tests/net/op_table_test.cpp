// The table of remote operations against the name sets a workplace relies on.
#include "app/net/op_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

using namespace app::net;

namespace {

using Names = std::set<std::string>;

// The set sorts the names and drops repeats, so comparisons don't depend on the table's order. A
// name listed twice would go unseen here; the row count in EveryNameOfTheSetsResolvesToOneRow
// catches it.
Names to_names(const std::vector<std::string_view>& v) { return Names(v.begin(), v.end()); }

// The sets as the workplace network defines them, written out name by name.
const Names& read_names() {
    // Built at the first call and shared from then on. A new read operation needs its name here
    // and the count in EverySetAgreesWithTheTable raised.
    static const Names n{
        "accounts_on", "actor_name", "appointment_conflicts", "appointment_for_order", "appointments",
        "bank_matches", "catalog", "client", "client_cars", "client_history", "clients", "count_orders",
        "doc_imported", "find_by_plate", "find_duplicate_item", "get_appointment", "get_item", "hour_rate",
        "inspection_entries", "inspection_photo", "item_alternatives", "item_in_use", "items", "list_orders",
        "load_order", "master_by_name", "master_names", "masters", "match_item", "missing_parts",
        "movement_document", "movements", "name_taken", "number_taken", "order_client", "order_exists",
        "owner_password_set", "owner_user", "peek_next_number", "purchase_lines", "reminders", "reserve_details",
        "reserve_report", "reserves", "settings", "settle_payment", "shortages", "stock", "stock_lots",
        "stock_table", "stock_value", "supplier_balances", "supplier_history", "supplier_names", "user", "users"};
    return n;
}
const Names WRITE_NAMES{"add_inspection", "add_movement", "close_order", "create_purchase", "delete_appointment",
                        "delete_report_variant", "import_clients", "log_now", "mark_reminded", "merge_clients",
                        "post_import", "post_purchase", "receipt", "record_count", "rename_supplier",
                        "reopen_order", "save_appointment", "save_item", "save_order", "save_report_variant",
                        "set_alternative", "set_receipt", "supplier_payment", "update_client"};
const Names OWNER_NAMES{"clear_bank_match", "confirm_bank_match", "remove_owner_password", "replace_catalog",
                        "replace_masters", "save_settings", "save_users", "set_owner_password"};
// Both names are in BY_RIGHT_NAMES as well: an operation can carry several set bits, and these
// lists overlap on purpose of the table, not by accident of copying.
const Names DELETES_NAMES{"delete_item", "delete_order"};
const Names BY_RIGHT_NAMES{"delete_item", "delete_order", "audit", "audit_users"};
// All three are also in read_names(), so this set marks some of the reads and adds no operation.
const Names PRE_LOGIN_NAMES{"accounts_on", "owner_password_set", "users"};
// Both are also in REPORT_NAMES, just as the two of VARIANT_NAMES are also in WRITE_NAMES.
const Names PERSONAL_NAMES{"build_report", "builder_catalog"};
const Names REPORT_NAMES{"accounting_register", "cash", "closed_orders", "debts", "order_parts_cost",
                         "payroll", "sales", "workshop_output", "build_report", "builder_catalog"};
const Names VARIANT_NAMES{"delete_report_variant", "save_report_variant"};

}  // namespace

TEST(OpTable, EverySetAgreesWithTheTable) {
    // A name typed twice in a list would vanish in its set without a trace; the counts show it.
    EXPECT_EQ(read_names().size(), 56u);
    EXPECT_EQ(WRITE_NAMES.size(), 24u);
    EXPECT_EQ(OWNER_NAMES.size(), 8u);
    EXPECT_EQ(REPORT_NAMES.size(), 10u);
    // The sets are held by pointer, so the pairs copy no names. An operation with several bits has
    // to turn up under each of them.
    const std::pair<OpSet, const Names*> sets[] = {
        {READ, &read_names()},       {WRITE, &WRITE_NAMES},         {OWNER, &OWNER_NAMES},
        {DELETES, &DELETES_NAMES},   {BY_RIGHT, &BY_RIGHT_NAMES},   {PRE_LOGIN, &PRE_LOGIN_NAMES},
        {PERSONAL_REPORTS, &PERSONAL_NAMES}, {REPORTS, &REPORT_NAMES}, {VARIANTS, &VARIANT_NAMES},
    };
    for (const auto& [set, names] : sets) EXPECT_EQ(to_names(names_in(set)), *names) << "set bit " << set;
    // The password check has a set to itself and appears in none of the lists above.
    EXPECT_EQ(to_names(names_in(OWNER_CHECK)), Names{"check_owner"});
}

// Overlaps collapse in the union: 56 reads, 24 writes, 8 owner operations, 4 by right, 10 reports
// and check_owner make 103 names, while the deletes, pre-login, personal and variant sets add
// none.
TEST(OpTable, EveryNameOfTheSetsResolvesToOneRow) {
    Names all;
    for (const Names* s : {&read_names(), &WRITE_NAMES, &OWNER_NAMES, &DELETES_NAMES, &BY_RIGHT_NAMES,
                           &PRE_LOGIN_NAMES, &PERSONAL_NAMES, &REPORT_NAMES, &VARIANT_NAMES})
        all.insert(s->begin(), s->end());
    all.insert("check_owner");
    for (const std::string& name : all) {
        const OpInfo* op = find_op(name);
        // A missing name ends the test here, before the next line would read through a null
        // pointer.
        ASSERT_NE(op, nullptr) << name;
        EXPECT_EQ(op->name, name);
    }
    // Nothing in the table beyond the sets, and no name twice.
    EXPECT_EQ(op_infos().size(), all.size());
    // A name outside the table gives a null pointer and no exception, so callers have to test for
    // it.
    EXPECT_EQ(find_op("_write_order"), nullptr);
    EXPECT_EQ(find_op("each_order"), nullptr);
}

TEST(OpTable, TheDerivedSetsOfTheHub) {
    // The op "call" admits the store operations and the owner password check, no report.
    Names admitted, writing;
    for (const OpInfo& op : op_infos()) {
        if (call_admits(op)) admitted.insert(std::string(op.name));
        if (is_writing(op)) writing.insert(std::string(op.name));
    }
    Names expected_admitted = read_names();
    // The deletes come in through BY_RIGHT_NAMES, which holds them beside the two audit reads.
    // That makes 56 + 24 + 8 + 4 names, and 93 with check_owner.
    for (const Names* s : {&WRITE_NAMES, &OWNER_NAMES, &BY_RIGHT_NAMES}) expected_admitted.insert(s->begin(), s->end());
    expected_admitted.insert("check_owner");
    EXPECT_EQ(admitted, expected_admitted);
    EXPECT_FALSE(admitted.count("payroll"));

    Names expected_writing = WRITE_NAMES;
    // Here the deletes are taken from their own set, since BY_RIGHT_NAMES would bring the audit
    // reads along: 24 + 8 + 2 = 34 names.
    for (const Names* s : {&OWNER_NAMES, &DELETES_NAMES}) expected_writing.insert(s->begin(), s->end());
    EXPECT_EQ(writing, expected_writing);
    EXPECT_FALSE(writing.count("audit"));
    EXPECT_FALSE(writing.count("check_owner"));

    for (const char* name : {"save_order", "close_order", "reopen_order"}) EXPECT_TRUE(is_guarded_order_write(name));
    // Deleting an order is a write too, but not a guarded one, so is_guarded_order_write is
    // narrower than is_writing.
    EXPECT_FALSE(is_guarded_order_write("delete_order"));
}

// A member finds its own row at compile time.
static_assert(row_of<&app::Storage::save_order>().name == "save_order");
// A renamed parameter or a changed set bit stops the build here, before any test runs.
static_assert(row_of<&app::Storage::load_order>().params[0].name == "db_id");
// Equality, not a bit test: this row carries REPORTS and nothing else, whereas build_report also
// has the personal bit.
static_assert(row_of<&app::plain::cash>().sets == REPORTS);

TEST(OpTable, ParametersCarryTheirNamesAndDefaults) {
    struct Case {
        const char* op;
        std::vector<std::pair<std::string, std::string>> params;  // name, default as JSON ("" = required)
    };
    // A default is compared as JSON text, so an empty string is written as two quote characters,
    // while nothing between the C++ quotes marks a required parameter. "day" is thus five
    // characters with its quotes.
    const Case cases[] = {
        {"list_orders", {{"status", "null"}, {"query", "\"\""}}},
        {"save_order", {{"order", ""}, {"payment_op", "null"}, {"procurement", "null"}}},
        {"close_order", {{"order", ""}, {"closed_date", ""}, {"payment_op", "null"}}},
        {"items", {{"include_archived", "false"}}},
        {"reminders", {{"today", ""}, {"months", ""}, {"horizon_days", "14"}}},
        {"log_now", {{"action", ""}, {"text", "\"\""}, {"entity", "\"\""}, {"entity_id", "null"}}},
        {"sales", {{"first", ""}, {"last", ""}, {"group", "\"day\""}}},
        {"settings", {}},
    };
    for (const Case& c : cases) {
        const OpInfo* op = find_op(c.op);
        ASSERT_NE(op, nullptr) << c.op;
        // The sizes must agree before the loop, as `i` indexes both lists; an extra parameter on
        // either side ends the test here.
        ASSERT_EQ(op->params.size(), c.params.size()) << c.op;
        for (std::size_t i = 0; i < c.params.size(); ++i) {
            const Param& p = op->params[i];
            EXPECT_EQ(std::string(p.name), c.params[i].first) << c.op;
            // A required parameter is known by its kind; json() is asked only of those that have a
            // default.
            if (c.params[i].second.empty())
                EXPECT_EQ(p.default_.kind, Default::Required) << c.op << " " << p.name;
            else
                EXPECT_EQ(p.default_.json().dump(), c.params[i].second) << c.op << " " << p.name;
        }
    }
}
