#include "app/net/accounts_view.h"

#include <stdexcept>

namespace app::net {

namespace {
// Another connection's commit holds the file briefly; a lock request waits
// this long at most, then is answered that the database is busy.
constexpr int kBusyMs = 1000;
}  // namespace

AccountsView::AccountsView(const QString& db_path) : StoreBase(db_path) {
    db.exec_script("PRAGMA query_only=ON; PRAGMA busy_timeout=" + std::to_string(kBusyMs));
}

Json AccountsView::settings() { throw std::logic_error("the accounts view reads no settings"); }

}  // namespace app::net
