#pragma once
// Who may ask the main PC's store for what: the checks the hub makes before a
// workplace's call or report runs, the status guard of the order writes and
// the pay snapshot hidden from those who may not see it. Every refusal is a
// PermissionError with a complete Russian sentence, shown on the workplace
// unchanged.

#include "app/core/json.h"
#include "app/users/rights.h"

#include <QString>
#include <optional>
#include <string_view>

namespace app {
class Storage;
class UsersMixin;
struct User;
struct Order;
}  // namespace app

namespace app::net {

// The refusals of this module, each used where its rule is.
extern const QString ACCOUNT_OFF;        // the session's account was removed or switched off
extern const QString ONLY_PERSONAL;      // an accountant asks for more than personal reports
extern const QString LOGIN_FIRST;        // logins are on and the session has none
extern const QString GENERAL_REPORTS;    // a general report for someone who is not the owner
extern const QString NOT_FROM_WORKPLACE; // followed by the name: a name the op "call" does not admit
extern const QString OWNER_ONLY;         // owner mode needed
extern const QString JOURNAL_OWNER;      // the journal, once an owner password is set
extern const QString STATUS_CHANGED;     // the order's stored status is not the one the write expects
extern const QString NO_ORDER_WORK;      // an account that does not work with orders asks for an edit lock
extern const QString JOURNAL_FISCAL_ONLY;  // a journal row of another action than the cash register's

// The account of a session as the hub keeps it: the person (none without a
// login) and whether the session is in owner mode.
struct Caller {
    std::optional<User>& user;
    bool& owner;
};

// The session's account read again before a call. A removed or switched-off
// account leaves the session without a user and owner mode, and the call is
// refused; an account that lost the owner role leaves owner mode; otherwise
// the fresh record replaces the session's, so changed rights count at once.
void refresh_account(Storage& st, Caller caller);

// Whether the call is an accountant reading its own account (op "call" of
// "user" with exactly its own id and nothing else); it is answered at once.
bool reads_own_account(const User& user, const rights::StoreCall& call);

// The caller counts as the owner: owner mode, or no user while no owner password is set.
bool counts_as_owner(Storage& st, const std::optional<User>& user, bool owner);

// Everything that decides whether the call may run, in order: the
// accountant's limit, the login, the name's admission, the owner-only
// names, the journal rows a workplace may write, and the employee's rights.
// Call after refresh_account.
void admit_call(Storage& st, const std::optional<User>& user, bool owner, const rights::StoreCall& call);

// The employee rights the call needs, checked against the caller's account.
void check_rights(Storage& st, const std::optional<User>& user, const rights::StoreCall& call);

// The account check of the edit-lock ops, on the accounts as stored now: an
// account that is gone, switched off or an accountant's does not work with
// orders. Taking or freeing a lock (`takes_lock`) also needs a login while
// logins by accounts are on, so that the connection key alone never holds
// orders; asking for the holder does not.
void check_lock_account(UsersMixin& accounts, const std::optional<User>& user, bool takes_lock);

// The stored status an order write may start from: a plain save keeps the
// stored status, a close starts from "open" and a reopen from "closed".
// Reads the stored order; ConflictError when it was deleted meanwhile.
void check_order_status(Storage& st, std::string_view name, const Order& order);

// Empties the pay snapshot of every work order in a packed reply tree, at any depth.
void _hide_payroll(Json& packed);

}  // namespace app::net
