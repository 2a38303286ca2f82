#pragma once
// What every part of the store shares: the one connection, the database path,
// the current person and the operations that the parts call on each other.
// The store's parts derive from StoreBase virtually, so a store has exactly one.
//
// The most derived class constructs a virtual base, so the one connection is
// opened by the store class itself and never by a part: a part's constructor
// does not name StoreBase, and parts stay abstract (none implements
// settings(); storage.h checks it), so no part is ever the most derived class.
// StoreBase has no default constructor: a store class that forgets to open the
// connection does not compile. A store derived from Storage opens it with
// StoreBase(resolve_path(path)) in its own constructor.

#include "app/core/db.h"
#include "app/core/json.h"
#include "app/model/models.h"

#include <QString>
#include <optional>
#include <set>
#include <tuple>

namespace app {

// An account of the workshop: the one owner or an employee. It tells whether
// a password is set but never carries the password's hash.
struct User {
    std::optional<long long> id;  // none for an account not stored yet
    QString name = QStringLiteral("");
    QString role = QStringLiteral("staff");  // "owner" or "staff"
    bool active = true;                      // false: switched off (accounts are never deleted)
    bool has_password = false;
    // Right keys; may also hold the accountant marker. Employees start with the
    // everyday rights: payments, discounts, reopening and stock.
    std::set<QString> rights{QStringLiteral("pay"), QStringLiteral("discount"), QStringLiteral("reopen"),
                             QStringLiteral("stock")};
    QString employee_name = QStringLiteral("");  // name in pay and personal reports; empty: the account name

    static constexpr auto fields() {
        return std::tuple{
            Field{"id", &User::id},
            Field{"name", &User::name},
            Field{"role", &User::role},
            Field{"active", &User::active},
            Field{"has_password", &User::has_password},
            Field{"rights", &User::rights},
            Field{"employee_name", &User::employee_name},
        };
    }
    friend bool operator==(const User&, const User&) = default;

    bool is_owner() const;
    // An employee limited to personal reports (the owner never is one).
    bool is_accountant() const;
    // The owner may do everything; an employee what the rights hold.
    bool can(const QString& right) const;
    // "Владелец", "Сотрудник", or the role itself when it is neither.
    QString role_title() const;
};

// The store's own time stamp, to the minute: 2026-03-05 14:07.
QString _now();

class StoreBase {
public:
    virtual ~StoreBase() = default;
    StoreBase(const StoreBase&) = delete;
    StoreBase& operator=(const StoreBase&) = delete;

    // Path of the database file, as given or the default; not made absolute.
    QString path;
    // The store's one connection.
    Db db;
    // Owner of order edit locks for the current call: "local" is this computer's own window.
    QString lock_owner = QStringLiteral("local");
    // The account on whose behalf the store acts; none in the small edition.
    std::optional<User> actor;
    // Computer name written into journal rows and this computer's edit locks.
    QString actor_pc = QStringLiteral("");
    // Set for the duration of a call of a confirmed owner session.
    bool _payroll_owner = false;

    // Every settings key with its stored or default value. An edition's store may override it.
    virtual Json settings() = 0;
    // One journal row inside the caller's transaction.
    virtual void log(const QString& action, const QString& text = QStringLiteral(""),
                     const QString& entity = QStringLiteral(""), std::optional<long long> entity_id = std::nullopt) = 0;
    // Owner protection, which the accounts consult for login. A store without
    // the owner part has no owner password and lets no one in as the owner.
    virtual bool owner_password_set() { return false; }
    virtual bool check_owner(const QString&) { return false; }

protected:
    explicit StoreBase(const QString& db_path) : path(db_path), db(db_path) {}
};

}  // namespace app
