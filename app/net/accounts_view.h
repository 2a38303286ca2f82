#pragma once
// The accounts as the database file holds them now, read on a connection of
// the hub's own beside its store's. The edit locks check the caller's account
// here: a long call holding the store (and its connection) neither delays the
// answer nor lets an account switched off meanwhile take a lock. Read-only.

#include "app/users/security.h"
#include "app/users/users.h"

namespace app::net {

class AccountsView final : public OwnerMixin, public UsersMixin {
public:
    // Opens the file the hub's store has opened (and made); throws DbError.
    explicit AccountsView(const QString& db_path);
    // Nothing but the accounts is read here: std::logic_error.
    Json settings() override;
};

}  // namespace app::net
