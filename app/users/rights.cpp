/*
 * Turns employee rights into stored text, display text and journal text, and works out which
 * rights a store call requires. Whatever lists or filters rights walks the RIGHTS table, so output
 * order follows that table and not the alphabetical order of the sets. A call's name goes through
 * several lookup tables whose results add up; order writes are then compared with the stored
 * order, the one place where storage is read. The lookup tables are function-local statics, built
 * on first use and constant afterwards.
 */
#include "app/users/rights.h"

#include "app/core/errors.h"
#include "app/store/storage.h"

#include <algorithm>
#include <stdexcept>

namespace app::rights {

namespace {

RightsSet keys_where(bool (*keep)(const Right&)) {
    RightsSet out;
    for (const Right& r : RIGHTS)
        if (keep(r)) out.insert(r.key.toString());
    return out;
}

// The match is exact, including case and spaces, so "Pay" or " pay" finds nothing. The pointer
// leads into the constant table and stays valid for the whole run.
const Right* find_right(const QString& key) {
    for (const Right& r : RIGHTS)
        if (r.key == key) return &r;
    return nullptr;
}

bool is_key(const QString& text) { return find_right(text) != nullptr; }

// Joined texts; never the null text, which a database would store as NULL.
QString joined(const QStringList& items, const QString& separator) {
    return items.isEmpty() ? QStringLiteral("") : items.join(separator);
}

const std::set<QString>& purchasing() {
    static const std::set<QString> names{
        QStringLiteral("purchase_lines"), QStringLiteral("record_count"),  QStringLiteral("supplier_names"),
        QStringLiteral("post_purchase"),  QStringLiteral("missing_parts"), QStringLiteral("set_alternative"),
        QStringLiteral("create_purchase"),
    };
    return names;
}

// Unlike the purchasing names, each of these requires two rights at once, STOCK and PAY.
const std::set<QString>& supplier_ledger() {
    static const std::set<QString> names{QStringLiteral("supplier_payment"), QStringLiteral("supplier_history"),
                                         QStringLiteral("rename_supplier"), QStringLiteral("supplier_balances")};
    return names;
}

// The positional argument `index`, else the keyword `name`; none when neither is given.
const CallValue* argument(const StoreCall& call, std::size_t index, const QString& name) {
    if (call.args.size() > index) return &call.args[index];
    const auto it = call.kwargs.find(name);
    return it == call.kwargs.end() ? nullptr : &it->second;
}

// An Order held in the variant is not none; only a JSON null is.
bool is_none(const CallValue& v) {
    const Json* j = std::get_if<Json>(&v);
    return j && j->is_null();
}

// The reference points into the call's own argument, so it must not outlive the call. A missing
// argument and a plain JSON value both end in the exception.
const Order& as_order(const CallValue* v) {
    if (v)
        if (const Order* order = std::get_if<Order>(v)) return *order;
    throw TypeError("the order argument of an order write is not a work order");
}

}  // namespace

const RightsSet& DEFAULT() {
    static const RightsSet set = keys_where([](const Right& r) { return r.on_by_default; });
    return set;
}

const RightsSet& ALL() {
    static const RightsSet set = keys_where([](const Right&) { return true; });
    return set;
}

const std::vector<std::pair<QString, RightsSet>>& STAFF_PROFILES() {
    static const std::vector<std::pair<QString, RightsSet>> profiles{
        {QStringLiteral("Приёмщик"), {PAY, DISCOUNT, REOPEN}},
        {QStringLiteral("Мастер"), {}},
        {QStringLiteral("Кладовщик"), {STOCK}},
    };
    return profiles;
}

const std::map<QString, QString>& _BY_METHOD() {
    static const std::map<QString, QString> table{
        {QStringLiteral("delete_order"), DELETE}, {QStringLiteral("delete_item"), DELETE},
        {QStringLiteral("audit"), JOURNAL},       {QStringLiteral("audit_users"), JOURNAL},
        {QStringLiteral("save_item"), STOCK},     {QStringLiteral("add_movement"), STOCK},
        {QStringLiteral("receipt"), STOCK},       {QStringLiteral("post_import"), STOCK},
        {QStringLiteral("set_receipt"), PAY},     {QStringLiteral("reopen_order"), REOPEN},
    };
    return table;
}

const std::set<QString>& _ORDER_WRITES() {
    static const std::set<QString> names{QStringLiteral("save_order"), QStringLiteral("close_order"),
                                         QStringLiteral("reopen_order")};
    return names;
}

// No text and empty text both give the empty set, and unknown pieces are dropped silently:
// "pay,foo,pay" gives just pay, and in "pay, stock" the second piece is lost because of its
// leading space.
RightsSet parse(const std::optional<QString>& text) {
    RightsSet out;
    if (!text) return out;
    for (const QString& piece : text->split(u','))
        if (is_key(piece) || piece == ACCOUNTANT) out.insert(piece);
    return out;
}

// The marker wins over keys stored beside it, so those keys do not survive a dump followed by a
// parse. Without it, {stock, pay} becomes "pay,stock".
QString dump(const RightsSet& rights) {
    if (rights.count(ACCOUNTANT)) return ACCOUNTANT;
    QStringList keys;
    for (const Right& r : RIGHTS)
        if (rights.count(r.key.toString())) keys << r.key.toString();
    return joined(keys, QStringLiteral(","));
}

// The accountant marker is not in the table, so it throws here as well.
QString title(const QString& right) {
    const Right* r = find_right(right);
    if (!r) throw std::out_of_range("no such right: " + right.toStdString());
    return r->title.toString();
}

QString summary(const RightsSet& rights) {
    if (rights.count(ACCOUNTANT)) return ACCOUNTANT_TITLE;
    // std::includes needs both ranges sorted the same way, which std::set guarantees. Extra
    // entries beyond the seven do not prevent the match.
    if (std::includes(rights.begin(), rights.end(), ALL().begin(), ALL().end())) return QStringLiteral("всё");
    if (rights.empty()) return QStringLiteral("только наряды");
    QStringList labels;
    for (const Right& r : RIGHTS)
        if (rights.count(r.key.toString())) labels << r.short_label.toString();
    return joined(labels, QStringLiteral(", "));
}

// Additions come first, then removals, each in table order: {pay, stock} changed to {pay, journal}
// gives "+ журнал, − склад". Equal sets without the marker give an empty text.
QString changes(const RightsSet& old_rights, const RightsSet& new_rights) {
    if (old_rights.count(ACCOUNTANT) || new_rights.count(ACCOUNTANT))
        return summary(old_rights) + QStringLiteral(" → ") + summary(new_rights);
    QStringList items;
    for (const Right& r : RIGHTS)
        if (new_rights.count(r.key.toString()) && !old_rights.count(r.key.toString()))
            items << QStringLiteral("+ ") + r.short_label.toString();
    for (const Right& r : RIGHTS)
        if (old_rights.count(r.key.toString()) && !new_rights.count(r.key.toString()))
            items << QStringLiteral("− ") + r.short_label.toString();
    return joined(items, QStringLiteral(", "));
}

QString refusal(const RightsSet& missing) {
    QStringList titles;
    for (const Right& r : RIGHTS)
        if (missing.count(r.key.toString())) titles << r.title.toString();
    // The separator closes one quotation and opens the next, so two titles read «A», «B» within
    // the outer pair.
    return QStringLiteral("Нет права «") + titles.join(QStringLiteral("», «")) +
           QStringLiteral("». Его даёт владелец: «Настройки → Учётные записи», кнопка прав у сотрудника.");
}

// Dropping the percent flag at zero keeps a switch between 0 percent and a 0 amount from counting
// as a changed discount.
std::pair<Decimal, bool> _discount(const Order& order) {
    const Decimal d = D(order.discount);
    if (!d.is_zero()) return {d, order.discount_percent};
    return {D(0LL), false};
}

// Sorting by all three fields makes the order of entry irrelevant, while repeated payments stay
// separate and still count. Half-even rounding turns exactly 10.005 into 10.00 and 10.015 into
// 10.02, so differences that vanish at kopecks are ignored.
std::vector<PaymentTriple> _payments(const Order& order) {
    static const Decimal kopeck = Decimal::from_text("0.01");
    std::vector<PaymentTriple> out;
    out.reserve(order.payments.size());
    for (const Payment& p : order.payments)
        out.push_back({p.date, D(p.amount).quantize(kopeck, Decimal::Rounding::HalfEven), p.method});
    std::sort(out.begin(), out.end(), [](const PaymentTriple& a, const PaymentTriple& b) {
        if (a.date != b.date) return a.date < b.date;
        if (a.amount != b.amount) return a.amount < b.amount;
        return a.method < b.method;
    });
    return out;
}

RightsSet order_needs(const std::optional<Order>& old_order, const Order& new_order) {
    RightsSet out;
    const std::vector<PaymentTriple> now = _payments(new_order);
    const std::vector<PaymentTriple> before = old_order ? _payments(*old_order) : std::vector<PaymentTriple>{};
    // Both ends of both ranges are passed, so lists of different length compare as unequal without
    // reading past the shorter one. Removing a payment therefore requires PAY just as adding one
    // does.
    const bool same_payments =
        std::equal(now.begin(), now.end(), before.begin(), before.end(), [](const auto& a, const auto& b) {
            return a.date == b.date && a.amount == b.amount && a.method == b.method;
        });
    if (!same_payments) out.insert(PAY);
    const std::pair<Decimal, bool> no_discount{D(0LL), false};
    if (_discount(new_order) != (old_order ? _discount(*old_order) : no_discount)) out.insert(DISCOUNT);
    return out;
}

RightsSet needed(Storage& storage, const StoreCall& call) {
    // A report is settled before any table lookup, so its name is never matched against store
    // operations.
    if (call.report) return {REPORTS};
    RightsSet out;
    if (const auto it = _BY_METHOD().find(call.name); it != _BY_METHOD().end()) out.insert(it->second);
    if (call.name == u"save_order") {
        const auto it = call.kwargs.find(QStringLiteral("procurement"));
        // A procurement argument passed as null counts as not given and adds no right.
        if (it != call.kwargs.end() && !is_none(it->second)) out.insert(STOCK);
    }
    if (purchasing().count(call.name)) out.insert(STOCK);
    if (supplier_ledger().count(call.name)) out.insert({STOCK, PAY});
    if (call.name == u"log_now") {
        const CallValue* action = argument(call, 0, QStringLiteral("action"));
        const Json* text = action ? std::get_if<Json>(action) : nullptr;
        // The type is tested first because get<std::string> throws on a JSON value that is not a
        // string.
        if (text && text->is_string() && text->get<std::string>() == "fiscal") out.insert(PAY);
    }
    if (_ORDER_WRITES().count(call.name)) {
        const Order& order = as_order(argument(call, 0, QStringLiteral("order")));
        // A failed load refuses the call: an order deleted meanwhile is
        // refused with its ConflictError, any other failure passes on. A
        // smaller set of rights is never answered because of an error.
        std::optional<Order> stored;
        // An order without an id has nothing to compare with, so any payment or nonzero discount
        // in it requires its right.
        if (order.db_id) stored = storage.load_order(*order.db_id);
        // These rights join those already found by name: reopen_order with one added payment and
        // an unchanged discount requires both reopen and pay.
        out.merge(order_needs(stored, order));
    }
    return out;
}

}  // namespace app::rights
