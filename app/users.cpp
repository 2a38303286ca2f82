#include "app/users.h"

#include "app/core/clock.h"
#include "app/core/platform.h"

#include <algorithm>

namespace app {

namespace {

// Accounts, journal and the journal's day index. The accounts' employee name is
// not here: the column check below adds it to every file, new ones included.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS users(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    role TEXT NOT NULL DEFAULT 'staff',
    pw TEXT NOT NULL DEFAULT '',
    active INTEGER NOT NULL DEFAULT 1,
    created TEXT NOT NULL DEFAULT '',
    rights TEXT NOT NULL DEFAULT 'pay,discount,reopen,stock'
);
CREATE TABLE IF NOT EXISTS audit(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    ts TEXT NOT NULL,
    user_id INTEGER,
    user_name TEXT NOT NULL DEFAULT '',
    pc TEXT NOT NULL DEFAULT '',
    action TEXT NOT NULL,
    entity TEXT NOT NULL DEFAULT '',
    entity_id INTEGER,
    text TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS audit_ts ON audit(ts);
)sql";

}  // namespace

QString journal_stamp() { return clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

QString this_pc() {
    const QString name = platform::host_name();
    return name.isNull() ? QStringLiteral("") : name;
}

void UsersMixin::set_actor(std::optional<User> user, std::optional<QString> pc) {
    actor = std::move(user);
    _payroll_owner = false;
    if (pc) actor_pc = *pc;
}

QString UsersMixin::actor_name() const { return actor ? actor->name : QStringLiteral(""); }

void UsersMixin::log(const QString& action, const QString& text, const QString& entity,
                     std::optional<long long> entity_id) {
    // Read the person once, so id and name come from the same account.
    const std::optional<User> person = actor;
    const std::optional<long long> user_id = person ? person->id : std::nullopt;
    const QString user_name = person ? person->name : QStringLiteral("");
    // A null text would bind NULL into a NOT NULL column; the journal stores it as empty.
    auto not_null = [](const QString& s) { return s.isNull() ? QStringLiteral("") : s; };
    db.execute(
        "INSERT INTO audit(ts, user_id, user_name, pc, action, entity, entity_id, text) "
        "VALUES (?,?,?,?,?,?,?,?)",
        {journal_stamp(), user_id, not_null(user_name), not_null(actor_pc), action, not_null(entity), entity_id,
         not_null(text)});
}

void UsersMixin::_init_users() {
    // Every step checks before it changes, so a repeated opening changes nothing;
    // the opening's one transaction commits or drops all of it together.
    db.exec_script(SCHEMA);
    db.ensure_column("users", "employee_name", "TEXT NOT NULL DEFAULT ''");
    // Accounts written before rights existed get the everyday rights.
    db.ensure_column("users", "rights", "TEXT NOT NULL DEFAULT 'pay,discount,reopen,stock'");
    actor_pc = this_pc();
}

}  // namespace app
