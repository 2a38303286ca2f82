#pragma once
// The store's remote operations: one declarative table of every operation and
// report that a workplace may ask the main PC for by name. Each row names the
// store member (or report function), its parameters with their names and
// defaults, and the name sets it belongs to; the return and parameter types
// are those of the member itself, so the compiler checks every row against
// the store. The hub's by-name dispatch and the workplace's forwarders are
// both made from these rows; no operation is written out a second time.

#include "app/reports/accounting.h"
#include "app/reports/report_builder.h"
#include "app/reports/reports.h"
#include "app/store/storage.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace app::net {

// The name sets an operation belongs to (bits; an operation may be in several).
enum OpSet : unsigned {
    READ = 1u << 0,              // reads: no lease renewed, no change mark
    WRITE = 1u << 1,             // store writes
    OWNER = 1u << 2,             // writes that need owner mode once an owner password is set
    DELETES = 1u << 3,           // deletions
    BY_RIGHT = 1u << 4,          // names whose only guard is an employee right
    PRE_LOGIN = 1u << 5,         // callable before login while logins by accounts are on
    PERSONAL_REPORTS = 1u << 6,  // the report builder, open to every account
    REPORTS = 1u << 7,           // every report a workplace may run
    VARIANTS = 1u << 8,          // the saved report variant writes, open to every account
    OWNER_CHECK = 1u << 9,       // the owner password check
};
constexpr unsigned operator|(OpSet a, OpSet b) { return unsigned(a) | unsigned(b); }
constexpr unsigned operator|(unsigned a, OpSet b) { return a | unsigned(b); }

// The default of a parameter, written as the plain wire value a workplace
// would send in its place (none, a truth value, an integer or a text).
struct Default {
    enum Kind : std::uint8_t { Required, None, Bool, Int, Text };
    Kind kind = Required;
    long long number = 0;
    std::string_view text{};
    // The default as its wire tree; null for a required parameter (check `kind` first).
    Json json() const;
};
struct NoneDefault {};
inline constexpr NoneDefault none{};

struct Param {
    std::string_view name;
    Default default_{};
};
constexpr Param P(std::string_view name) { return {name, {}}; }
constexpr Param P(std::string_view name, NoneDefault) { return {name, {Default::None}}; }
constexpr Param P(std::string_view name, bool value) { return {name, {Default::Bool, value ? 1 : 0}}; }
constexpr Param P(std::string_view name, int value) { return {name, {Default::Int, value}}; }
constexpr Param P(std::string_view name, const char* value) { return {name, {Default::Text, 0, value}}; }

// The signature of a store member, or of a report function taking the store first.
template <class F>
struct Signature;
template <class R, class C, class... A>
struct Signature<R (C::*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
};
template <class R, class C, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (C::*)(A...)> {};
template <class R, class... A>
struct Signature<R (*)(Storage&, A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
};

// One row of the table: the callable, its name, its sets and its parameters.
template <auto Fn, std::size_t N>
struct Op {
    static constexpr auto fn = Fn;
    using Result = typename Signature<decltype(Fn)>::Result;
    using Args = typename Signature<decltype(Fn)>::Args;
    std::string_view name;
    unsigned sets;
    std::array<Param, N> params;
};

template <auto Fn, class... Params>
constexpr Op<Fn, sizeof...(Params)> op(std::string_view name, unsigned sets, Params... params) {
    static_assert(sizeof...(Params) == std::tuple_size_v<typename Signature<decltype(Fn)>::Args>,
                  "every parameter of the operation is named in its row");
    return {name, sets, {params...}};
}

// Reports with a parameter the wire cannot carry as it is declared.
inline std::pair<std::vector<SalesRow>, SalesRow> sales_report(Storage& st, const QDate& first, const QDate& last,
                                                              const QString& group) {
    return plain::sales(st, first, last, group);
}

// The table. Reports run in their plain form: the hub's own checks take the
// place of the report's owner gate. The parameter names are those a
// workplace may use as keyword names.
// clang-format off
inline constexpr auto OPS = std::tuple{
    // ---- reads
    op<&Storage::accounts_on>("accounts_on", READ | PRE_LOGIN),
    op<&Storage::actor_name>("actor_name", READ),
    op<&Storage::appointment_conflicts>("appointment_conflicts", READ, P("a")),
    op<&Storage::appointment_for_order>("appointment_for_order", READ, P("order_id")),
    op<&Storage::appointments>("appointments", READ, P("first"), P("last")),
    op<&Storage::bank_matches>("bank_matches", READ, P("first"), P("last")),
    op<&Storage::catalog>("catalog", READ),
    op<&Storage::client>("client", READ, P("client_id")),
    op<&Storage::client_cars>("client_cars", READ, P("client_id")),
    op<&Storage::client_history>("client_history", READ, P("client_id")),
    op<&Storage::clients>("clients", READ, P("query", "")),
    op<&Storage::count_orders>("count_orders", READ, P("status")),
    op<&Storage::doc_imported>("doc_imported", READ, P("doc_ref")),
    op<&Storage::find_by_plate>("find_by_plate", READ, P("plate")),
    op<&Storage::find_duplicate_item>("find_duplicate_item", READ, P("name"), P("article"), P("exclude_id")),
    op<&Storage::get_appointment>("get_appointment", READ, P("appt_id")),
    op<&Storage::get_item>("get_item", READ, P("item_id")),
    op<&Storage::hour_rate>("hour_rate", READ),
    op<&Storage::inspection_entries>("inspection_entries", READ, P("order_id")),
    op<&Storage::inspection_photo>("inspection_photo", READ, P("order_id"), P("entry_id")),
    op<&Storage::item_alternatives>("item_alternatives", READ, P("item_id")),
    op<&Storage::item_in_use>("item_in_use", READ, P("item_id")),
    op<&Storage::items>("items", READ, P("include_archived", false)),
    // The list that is returned, not the one read into a caller's buffer.
    op<static_cast<std::vector<Row> (Storage::*)(const std::optional<QString>&, const QString&)>(
        &Storage::list_orders)>("list_orders", READ, P("status", none), P("query", "")),
    op<&Storage::load_order>("load_order", READ, P("db_id")),
    op<&Storage::master_by_name>("master_by_name", READ),
    op<&Storage::master_names>("master_names", READ),
    op<&Storage::masters>("masters", READ, P("include_inactive", false)),
    op<&Storage::match_item>("match_item", READ, P("article"), P("alts"), P("name"), P("brand", "")),
    op<&Storage::missing_parts>("missing_parts", READ, P("order")),
    op<&Storage::movement_document>("movement_document", READ, P("movement_id")),
    op<&Storage::movements>("movements", READ, P("item_id")),
    op<&Storage::name_taken>("name_taken", READ, P("name"), P("exclude_id")),
    op<&Storage::number_taken>("number_taken", READ, P("number"), P("year"), P("exclude_id")),
    op<&Storage::order_client>("order_client", READ, P("order_id")),
    op<&Storage::order_exists>("order_exists", READ, P("db_id")),
    op<&Storage::owner_password_set>("owner_password_set", READ | PRE_LOGIN),
    op<&Storage::owner_user>("owner_user", READ),
    op<&Storage::peek_next_number>("peek_next_number", READ),
    op<&Storage::purchase_lines>("purchase_lines", READ, P("order_id")),
    op<&Storage::reminders>("reminders", READ, P("today"), P("months"), P("horizon_days", 14)),
    op<&Storage::reserve_details>("reserve_details", READ, P("item_id")),
    op<&Storage::reserve_report>("reserve_report", READ),
    op<&Storage::reserves>("reserves", READ, P("exclude_order_id", none)),
    op<&Storage::settings>("settings", READ),
    op<&Storage::settle_payment>("settle_payment", READ, P("operation")),
    op<&Storage::shortages>("shortages", READ, P("order")),
    op<&Storage::stock>("stock", READ),
    op<&Storage::stock_lots>("stock_lots", READ, P("item_id")),
    op<&Storage::stock_table>("stock_table", READ, P("include_archived", false)),
    op<&Storage::stock_value>("stock_value", READ),
    op<&Storage::supplier_balances>("supplier_balances", READ),
    op<&Storage::supplier_history>("supplier_history", READ, P("name")),
    op<&Storage::supplier_names>("supplier_names", READ),
    op<&Storage::user>("user", READ, P("user_id")),
    op<&Storage::users>("users", READ | PRE_LOGIN, P("include_inactive", false)),

    // ---- writes
    op<&Storage::add_inspection>("add_inspection", WRITE, P("order_id"), P("zone"), P("condition"), P("note"),
                                 P("photo"), P("operation")),
    op<&Storage::add_movement>("add_movement", WRITE, P("item_id"), P("type_"), P("qty"), P("price", 0),
                               P("doc", ""), P("comment", "")),
    op<&Storage::close_order>("close_order", WRITE, P("order"), P("closed_date"), P("payment_op", none)),
    op<&Storage::create_purchase>("create_purchase", WRITE, P("order_id"), P("item_id"), P("supplier"),
                                  P("quantity"), P("price"), P("operation")),
    op<&Storage::delete_appointment>("delete_appointment", WRITE, P("appt_id")),
    op<&Storage::delete_report_variant>("delete_report_variant", WRITE | VARIANTS, P("variant_id")),
    op<&Storage::import_clients>("import_clients", WRITE, P("rows")),
    op<&Storage::log_now>("log_now", WRITE, P("action"), P("text", ""), P("entity", ""), P("entity_id", none)),
    op<&Storage::mark_reminded>("mark_reminded", WRITE, P("order_id"), P("today")),
    op<&Storage::merge_clients>("merge_clients", WRITE, P("keep_id"), P("other_id")),
    op<&Storage::post_import>("post_import", WRITE, P("rows"), P("doc"), P("comment"), P("markup"),
                              P("supplier", "")),
    op<&Storage::post_purchase>("post_purchase", WRITE, P("line_id"), P("kind"), P("quantity"), P("doc"),
                                P("operation"), P("markup", 0)),
    op<&Storage::receipt>("receipt", WRITE, P("lines"), P("doc"), P("comment"), P("markup_percent"),
                          P("supplier", "")),
    op<&Storage::record_count>("record_count", WRITE, P("lines"), P("operation")),
    op<&Storage::rename_supplier>("rename_supplier", WRITE, P("card_id"), P("new_name")),
    op<&Storage::reopen_order>("reopen_order", WRITE, P("order")),
    op<&Storage::save_appointment>("save_appointment", WRITE, P("a")),
    op<&Storage::save_item>("save_item", WRITE, P("item")),
    op<&Storage::save_order>("save_order", WRITE, P("order"), P("payment_op", none), P("procurement", none)),
    op<&Storage::save_report_variant>("save_report_variant", WRITE | VARIANTS, P("name"), P("spec"),
                                      P("variant_id", none)),
    op<&Storage::set_alternative>("set_alternative", WRITE, P("item_id"), P("other_id"), P("enabled")),
    op<&Storage::set_receipt>("set_receipt", WRITE, P("order_id"), P("payments"), P("kind"), P("text")),
    op<&Storage::supplier_payment>("supplier_payment", WRITE, P("name"), P("amount"), P("day"), P("document"),
                                   P("operation")),
    op<&Storage::update_client>("update_client", WRITE, P("client_id"), P("name"), P("phone"), P("note"),
                                P("requisites", none)),

    // ---- the owner's writes
    op<&Storage::clear_bank_match>("clear_bank_match", OWNER, P("fingerprint"), P("expected_number")),
    op<&Storage::confirm_bank_match>("confirm_bank_match", OWNER, P("fingerprint"), P("day"), P("amount"),
                                     P("order_label")),
    op<&Storage::remove_owner_password>("remove_owner_password", OWNER),
    op<&Storage::replace_catalog>("replace_catalog", OWNER, P("items")),
    op<&Storage::replace_masters>("replace_masters", OWNER, P("masters")),
    op<&Storage::save_settings>("save_settings", OWNER, P("values")),
    op<&Storage::save_users>("save_users", OWNER, P("owner_name"), P("staff")),
    op<&Storage::set_owner_password>("set_owner_password", OWNER, P("password")),

    // ---- deletions and the journal: an employee right is their guard
    op<&Storage::delete_item>("delete_item", DELETES | BY_RIGHT, P("item_id")),
    op<&Storage::delete_order>("delete_order", DELETES | BY_RIGHT, P("db_id")),
    op<&Storage::audit>("audit", BY_RIGHT, P("first"), P("last"), P("user", none), P("query", ""),
                        P("limit", 5000)),
    op<&Storage::audit_users>("audit_users", BY_RIGHT),

    // ---- the owner password, which switches a session into owner mode
    op<&Storage::check_owner>("check_owner", OWNER_CHECK, P("text")),

    // ---- reports
    op<&plain::accounting_register>("accounting_register", REPORTS, P("first"), P("last"), P("kind")),
    op<&plain::cash>("cash", REPORTS, P("first"), P("last")),
    op<&plain::closed_orders>("closed_orders", REPORTS, P("first"), P("last")),
    op<&plain::debts>("debts", REPORTS),
    op<&plain::order_parts_cost>("order_parts_cost", REPORTS, P("order_id")),
    op<&plain::payroll>("payroll", REPORTS, P("first"), P("last")),
    op<&sales_report>("sales", REPORTS, P("first"), P("last"), P("group", "day")),
    op<&plain::workshop_output>("workshop_output", REPORTS, P("first"), P("last")),
    op<&build_report>("build_report", REPORTS | PERSONAL_REPORTS, P("first"), P("last"), P("spec")),
    op<&builder_catalog>("builder_catalog", REPORTS | PERSONAL_REPORTS),
};
// clang-format on

// Calls `visit(row)` for every row of the table, in its order.
template <class Visit>
constexpr void for_each_op(Visit&& visit) {
    std::apply([&](const auto&... row) { (visit(row), ...); }, OPS);
}

// The index of the row of a store member or report function in `OPS`, found
// at compile time (the tuple size when no row names it): the workplace's
// forwarder of a member takes the name and parameters from its row.
// Members are told apart as template arguments: GCC cannot compare two
// member function pointers of one type in a constant expression.
template <auto Fn>
struct FnTag {};
template <auto Fn, std::size_t K = 0>
constexpr std::size_t row_index() {
    if constexpr (K == std::tuple_size_v<decltype(OPS)>) {
        return K;
    } else {
        using Row = std::remove_cvref_t<decltype(std::get<K>(OPS))>;
        if constexpr (std::is_same_v<FnTag<Row::fn>, FnTag<Fn>>) return K;
        else return row_index<Fn, K + 1>();
    }
}
template <auto Fn>
constexpr const auto& row_of() {
    static_assert(row_index<Fn>() < std::tuple_size_v<decltype(OPS)>, "the member has no row in the table");
    return std::get<row_index<Fn>()>(OPS);
}

// What the table says of one name, without its types.
struct OpInfo {
    std::string_view name;
    unsigned sets = 0;
    std::vector<Param> params;
    bool in(OpSet set) const { return (sets & set) != 0; }
    bool is_report() const { return in(REPORTS); }
};

// Every row of the table in its order; the row of a name, or none.
const std::vector<OpInfo>& op_infos();
const OpInfo* find_op(std::string_view name);
// The names of the rows in a set, in the table's order.
std::vector<std::string_view> names_in(OpSet set);

// The sets formed from the table's own: the names the op "call" admits (the
// store operations), the writing names (their leases are renewed before the
// run and the change mark moves after it) and the order writes whose stored
// status is guarded.
bool call_admits(const OpInfo& op);
bool is_writing(const OpInfo& op);
bool is_guarded_order_write(std::string_view name);

}  // namespace app::net
