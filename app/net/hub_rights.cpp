/*
 * Decides whether a session's store call may run, and throws a PermissionError where it may not.
 * The hub first has the session's account read again, then passes the call through a fixed chain
 * of checks that ends in the employee's rights. Edit locks and order writes have their own checks,
 * against the stored account and the stored order status. A finished reply can have its pay data
 * blanked before it leaves. Nothing is kept here between calls: session state comes in by
 * reference or value, and the rest is read from the store each time.
 */
#include "app/net/hub_rights.h"

#include "app/core/errors.h"
#include "app/net/op_table.h"
#include "app/store/storage.h"

namespace app::net {

const QString ACCOUNT_OFF = QStringLiteral("Ваша учётная запись выключена владельцем. Войдите под другой.");
const QString ONLY_PERSONAL = QStringLiteral("Этой учётной записи доступны только личные отчёты.");
const QString LOGIN_FIRST = QStringLiteral("Сначала войдите под своей учётной записью.");
const QString GENERAL_REPORTS = QStringLiteral("Общие отчёты доступны только владельцу.");
const QString NOT_FROM_WORKPLACE = QStringLiteral("Это действие с рабочего места недоступно: ");
const QString OWNER_ONLY = QStringLiteral("Это может только владелец.");
const QString JOURNAL_OWNER = QStringLiteral("Журнал действий доступен только владельцу.");
const QString STATUS_CHANGED = QStringLiteral(
    "Статус наряда изменился. Откройте наряд заново и используйте команду закрытия или возврата в работу.");
const QString NO_ORDER_WORK = QStringLiteral("Эта учётная запись не работает с нарядами.");
const QString JOURNAL_FISCAL_ONLY =
    QStringLiteral("С рабочего места в журнал действий записываются только действия кассы.");

namespace {

const OpInfo* op_of(const rights::StoreCall& call) { return find_op(call.name.toStdString()); }

// A name missing from the operation table is in no set, so callers that require membership refuse
// it.
bool in_set(const rights::StoreCall& call, OpSet set) {
    const OpInfo* op = op_of(call);
    return op && op->in(set);
}

// The positional argument `index`, else the keyword `name`; none when neither is given.
const rights::CallValue* argument(const rights::StoreCall& call, std::size_t index, const QString& name) {
    if (call.args.size() > index) return &call.args[index];
    const auto it = call.kwargs.find(name);
    return it == call.kwargs.end() ? nullptr : &it->second;
}

// False as well when the argument is absent or is held as something other than plain Json.
bool is_text(const rights::CallValue* value, const char* text) {
    const Json* j = value ? std::get_if<Json>(value) : nullptr;
    return j && j->is_string() && j->get<std::string>() == text;
}

}  // namespace

// Both Caller members are references, so the session state is already cleared when the refusal is
// thrown. The caller has to store it back on the exception path too, as _call does with its keep
// step.
void refresh_account(Storage& st, Caller caller) {
    if (!caller.user) return;
    std::optional<User> fresh = caller.user->id ? st.user(*caller.user->id) : std::nullopt;
    if (!fresh || !fresh->active) {
        caller.user.reset();
        caller.owner = false;
        throw PermissionError(ACCOUNT_OFF);
    }
    // Compares the old record with the fresh one, so it must run before the old one is replaced.
    // Owner mode held by an account that was not an owner's before is left on.
    if (caller.user->is_owner() && !fresh->is_owner()) caller.owner = false;
    caller.user = std::move(fresh);
}

bool reads_own_account(const User& user, const rights::StoreCall& call) {
    if (call.report || call.name != u"user" || call.args.size() != 1 || !call.kwargs.empty() || !user.id)
        return false;
    const Json* id = std::get_if<Json>(&call.args[0]);
    return id && id->is_number_integer() && id->get<long long>() == *user.id;
}

bool counts_as_owner(Storage& st, const std::optional<User>& user, bool owner) {
    return owner || (!user && !st.owner_password_set());
}

void admit_call(Storage& st, const std::optional<User>& user, bool owner, const rights::StoreCall& call) {
    const bool accountant = user && user->is_accountant();
    if (accountant) {
        const bool allowed = call.report ? in_set(call, PERSONAL_REPORTS) : in_set(call, VARIANTS);
        if (!allowed) throw PermissionError(ONLY_PERSONAL);
    }
    // Runs before the name is looked up, so without a login an unknown name gets this refusal too
    // while accounts are on.
    if (!user && st.accounts_on() && !in_set(call, PRE_LOGIN)) throw PermissionError(LOGIN_FIRST);

    const OpInfo* op = op_of(call);
    if (call.report) {
        if (!op || !op->in(REPORTS)) throw PermissionError(call.name);
        if (!op->in(PERSONAL_REPORTS) && !counts_as_owner(st, user, owner)) throw PermissionError(GENERAL_REPORTS);
    } else if (!op || !call_admits(*op)) {
        throw PermissionError(NOT_FROM_WORKPLACE + call.name);
    }

    // op is not null here, since both branches above throw without one. With no owner password
    // set, the call goes on to the checks below.
    if (op->in(OWNER) && !owner && st.owner_password_set()) throw PermissionError(OWNER_ONLY);

    // A workplace writes only its cash register's rows into the journal itself;
    // logins, logouts and owner-mode rows are the hub's and the store's own.
    if (call.name == u"log_now" && !is_text(argument(call, 0, QStringLiteral("action")), "fiscal"))
        throw PermissionError(JOURNAL_FISCAL_ONLY);

    // An accountant can skip this: the limit above let through only personal reports and VARIANTS
    // calls, which check_rights would pass anyway.
    if (!owner && !accountant) check_rights(st, user, call);
}

void check_rights(Storage& st, const std::optional<User>& user, const rights::StoreCall& call) {
    if (call.name == u"audit" || call.name == u"audit_users") {
        if (st.owner_password_set()) throw PermissionError(JOURNAL_OWNER);
        return;
    }
    if ((call.report && in_set(call, PERSONAL_REPORTS)) || (!call.report && in_set(call, VARIANTS))) return;

    const rights::RightsSet need = rights::needed(st, call);
    if (need.empty()) return;
    if (!user) {
        // With an owner password set, a caller without a login has just the default rights:
        // needing one default and one other right is refused. With no password, all pass.
        for (const QString& right : need)
            if (!rights::DEFAULT().count(right) && st.owner_password_set()) throw PermissionError(OWNER_ONLY);
        return;
    }
    const std::optional<User> fresh = user->id ? st.user(*user->id) : std::nullopt;
    rights::RightsSet missing;
    // An account that can't be read again lacks every needed right, so the refusal names them all.
    for (const QString& right : need)
        if (!fresh || !fresh->can(right)) missing.insert(right);
    if (!missing.empty()) throw PermissionError(rights::refusal(missing));
}

void check_lock_account(UsersMixin& accounts, const std::optional<User>& user, bool takes_lock) {
    if (user) {
        // An account without an id counts as gone and is refused.
        const std::optional<User> fresh = user->id ? accounts.user(*user->id) : std::nullopt;
        if (!fresh || !fresh->active || fresh->is_accountant()) throw PermissionError(NO_ORDER_WORK);
        return;
    }
    if (takes_lock && accounts.accounts_on()) throw PermissionError(LOGIN_FIRST);
}

void check_order_status(Storage& st, std::string_view name, const Order& order) {
    // An order without an id is not stored yet and counts as open, so it can be saved as open but
    // not reopened.
    const QString stored = order.db_id ? st.load_order(*order.db_id).status : QStringLiteral("open");
    const QString expected = name == "reopen_order" ? QStringLiteral("closed") : QStringLiteral("open");
    // A save compares the order's own status with the stored one: sending "closed" over a stored
    // "open" is refused. Other writes look just at the stored status, so reopening a stored "open"
    // order is refused.
    const bool changed = name == "save_order" ? order.status != stored : stored != expected;
    if (changed) throw PermissionError(STATUS_CHANGED);
}

// Edits the tree in place. An order is an object whose "$c" is "Order" with its fields under "v";
// the walk then goes on into those fields, so orders nested in orders are reached too.
void _hide_payroll(Json& packed) {
    if (packed.is_object()) {
        const auto tag = packed.find("$c");
        if (tag != packed.end() && tag->is_string() && tag->get<std::string>() == "Order") {
            const auto fields = packed.find("v");
            if (fields != packed.end() && fields->is_object()) (*fields)["payroll"] = Json::object();
        }
        for (auto& member : packed.items()) _hide_payroll(member.value());
    } else if (packed.is_array()) {
        for (Json& element : packed) _hide_payroll(element);
    }
}

}  // namespace app::net
