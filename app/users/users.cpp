#include "app/users/users.h"

#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/core/platform.h"
#include "app/core/pystr.h"
#include "app/users/rights.h"
#include "app/users/security.h"

#include <algorithm>
#include <map>
#include <set>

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

// A name's key for "is it taken": lower case, white-space runs as one blank, no ends.
QString name_key(const QString& name) {
    QString out;
    bool pending_space = false;
    for (char32_t c : name.toUcs4()) {
        if (py_isspace(c)) {
            pending_space = !out.isEmpty();
            continue;
        }
        if (pending_space) out += u' ';
        pending_space = false;
        out += QString::fromUcs4(&c, 1);
    }
    return out.toLower();
}

QString quoted(const QString& name) { return QStringLiteral("«") + name + QStringLiteral("»"); }

const QString DEFAULT_OWNER_NAME = QStringLiteral("Владелец");

}  // namespace

// ------------------------------------------------------------------ accounts

bool User::is_owner() const { return role == ROLE_OWNER; }

bool User::is_accountant() const { return !is_owner() && rights.count(rights::ACCOUNTANT) > 0; }

bool User::can(const QString& right) const { return is_owner() || rights.count(right) > 0; }

QString User::role_title() const {
    const std::optional<QStringView> t = title_of(ROLES, role);
    return t ? t->toString() : role;
}

User _user(const Row& row) {
    User u;
    u.id = row.opt_integer("id");
    u.name = row.text("name");
    u.role = row.text("role");
    u.active = row.integer("active") != 0;
    u.has_password = !row.text("pw").isEmpty();
    const rights::RightsSet r = rights::parse(row.text("rights"));
    u.rights = std::set<QString>(r.begin(), r.end());
    u.employee_name = row.text("employee_name");
    return u;
}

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
    // Bound as one parameter value: no optional is copied into the parameter list.
    const SqlParam user_id = person && person->id ? SqlParam(*person->id) : SqlParam(nullptr);
    const QString user_name = person ? person->name : QStringLiteral("");
    // A null text would bind NULL into a NOT NULL column; the journal stores it as empty.
    auto not_null = [](const QString& s) { return s.isNull() ? QStringLiteral("") : s; };
    db.execute(
        "INSERT INTO audit(ts, user_id, user_name, pc, action, entity, entity_id, text) "
        "VALUES (?,?,?,?,?,?,?,?)",
        {journal_stamp(), user_id, not_null(user_name), not_null(actor_pc), action, not_null(entity), entity_id,
         not_null(text)});
}

void UsersMixin::log_now(const QString& action, const QString& text, const QString& entity,
                         std::optional<long long> entity_id) {
    Transaction tx(db);
    log(action, text, entity, entity_id);
    tx.commit();
}

std::vector<AuditRow> UsersMixin::audit(const QDate& first, const QDate& last, const std::optional<QString>& user,
                                        const QString& query, int limit) {
    // Stamps compare as text: every stamp of `first` lies at or above its bare
    // date, every stamp of the day after `last` at or above that day's date.
    const QString low = first.toString(QStringLiteral("yyyy-MM-dd"));
    const QString high = last.addDays(1).toString(QStringLiteral("yyyy-MM-dd"));
    const QString needle = py_strip(query).toLower();
    std::vector<AuditRow> out;
    for (const Row& r : db.query("SELECT * FROM audit WHERE ts>=? AND ts<? ORDER BY id DESC LIMIT ?",
                                 {low, high, limit})) {
        AuditRow a{r.integer("id"), r.text("ts"), r.text("user_name"), r.text("pc"), r.text("action"), QString(),
                   r.text("entity"), r.opt_integer("entity_id"), r.text("text")};
        if (user && *user != a.user) continue;
        const std::optional<QStringView> t = title_of(ACTIONS, a.action);
        a.title = t ? t->toString() : a.action;
        if (!needle.isEmpty()) {
            const QString hay = (a.title + u' ' + a.text + u' ' + a.user + u' ' + a.pc).toLower();
            if (!hay.contains(needle)) continue;
        }
        out.push_back(std::move(a));
    }
    return out;
}

std::vector<QString> UsersMixin::audit_users() {
    std::vector<QString> out;
    for (const Row& r : db.query("SELECT DISTINCT user_name FROM audit ORDER BY user_name"))
        out.push_back(r.text("user_name"));
    return out;
}

std::vector<User> UsersMixin::users(bool include_inactive) {
    std::vector<User> out;
    const char* sql = include_inactive ? "SELECT * FROM users ORDER BY role='staff', name"
                                       : "SELECT * FROM users WHERE active=1 ORDER BY role='staff', name";
    for (const Row& r : db.query(sql)) out.push_back(_user(r));
    return out;
}

std::optional<User> UsersMixin::user(long long user_id) {
    const std::optional<Row> row = db.query_one("SELECT * FROM users WHERE id=?", {user_id});
    if (!row) return std::nullopt;
    return _user(*row);
}

User UsersMixin::owner_user() {
    if (const auto row = db.query_one("SELECT * FROM users WHERE role='owner' ORDER BY id LIMIT 1"))
        return _user(*row);
    Transaction tx(db, Transaction::Mode::Immediate);
    // Another connection may have made it between the look and the lock.
    if (const auto row = db.query_one("SELECT * FROM users WHERE role='owner' ORDER BY id LIMIT 1"))
        return _user(*row);
    db.execute("INSERT INTO users(name, role, created) VALUES (?, 'owner', ?)", {DEFAULT_OWNER_NAME, journal_stamp()});
    const long long id = db.last_insert_rowid();
    tx.commit();
    return *user(id);
}

bool UsersMixin::accounts_on() {
    if (!owner_password_set()) return false;
    return db.query_one("SELECT 1 FROM users WHERE role='staff' AND active=1 AND pw<>'' LIMIT 1").has_value();
}

bool UsersMixin::check_user(long long user_id, const QString& password) {
    const std::optional<Row> row = db.query_one("SELECT * FROM users WHERE id=? AND active=1", {user_id});
    if (!row) return false;
    if (row->text("role") == ROLE_OWNER) return check_owner(password);
    const QString pw = row->text("pw");
    if (pw.isEmpty()) return false;
    return security::verify_secret(password, pw);
}

bool UsersMixin::name_taken(const QString& name, std::optional<long long> exclude_id) {
    const QString key = name_key(name);
    for (const Row& r : db.query("SELECT id, name FROM users WHERE active=1")) {
        if (exclude_id && r.integer("id") == *exclude_id) continue;
        if (name_key(r.text("name")) == key) return true;
    }
    return false;
}

void UsersMixin::save_users(const QString& owner_name, std::vector<StaffEntry>& staff) {
    // 1. Each active employee needs an identity of their own for personal reports.
    std::set<QString> identities;
    for (const auto& [u, password] : staff) {
        if (!u.active || py_strip(u.name).isEmpty()) continue;
        const QString identity = py_casefold(py_strip(u.employee_name.isEmpty() ? u.name : u.employee_name));
        if (!identities.insert(identity).second)
            throw ValueError(
                QStringLiteral("Для личных отчётов у каждой учётной записи должно быть своё имя сотрудника."));
    }
    // New passwords are hashed before the write transaction begins: the slow
    // hash never holds the database's write lock.
    std::vector<std::optional<QString>> hashes(staff.size());
    for (std::size_t i = 0; i < staff.size(); ++i) {
        const auto& [u, password] = staff[i];
        if (password && !password->isEmpty() && !py_strip(u.name).isEmpty())
            hashes[i] = security::hash_secret(*password);
    }

    // 2. The owner account, committed on its own when it had to be made.
    const User owner = owner_user();

    Transaction tx(db, Transaction::Mode::Immediate);
    QStringList pieces;
    // 4. The owner's name.
    QString new_owner_name = py_strip(owner_name);
    if (new_owner_name.isEmpty()) new_owner_name = DEFAULT_OWNER_NAME;
    const std::optional<User> stored_owner = user(*owner.id);
    if (!stored_owner || stored_owner->name != new_owner_name) {
        db.execute("UPDATE users SET name=? WHERE id=?", {new_owner_name, *owner.id});
        pieces << QStringLiteral("владелец: ") + quoted(new_owner_name);
    }

    // 5. The employees in list order. New ids are handed to the records only
    // after the commit, so a failed save leaves the caller's list as it was
    // and a retry adds the accounts again.
    std::set<long long> kept{*owner.id};
    std::vector<std::pair<std::size_t, long long>> new_ids;
    for (std::size_t i = 0; i < staff.size(); ++i) {
        const User& u = staff[i].first;
        const QString name = py_strip(u.name);
        if (name.isEmpty()) continue;
        const QString employee_name = py_strip(u.employee_name).isEmpty() ? QStringLiteral("") : py_strip(u.employee_name);
        const QString rights_text = rights::dump(rights::RightsSet(u.rights.begin(), u.rights.end()));
        long long id = 0;
        if (!u.id) {
            db.execute("INSERT INTO users(name, role, pw, active, created, rights) VALUES (?,?,?,?,?,?)",
                       {name, ROLE_STAFF, hashes[i].value_or(QStringLiteral("")), u.active ? 1 : 0,
                        journal_stamp(), rights_text});
            id = db.last_insert_rowid();
            new_ids.emplace_back(i, id);
            pieces << QStringLiteral("добавлен ") + quoted(name) + QStringLiteral(", права: ") +
                          rights::summary(rights::RightsSet(u.rights.begin(), u.rights.end()));
        } else {
            id = *u.id;
            const std::optional<User> old = user(id);
            // Only employee rows are written here; an id of no employee (a row
            // gone, or the owner's) means the list is not what it claims.
            if (!old || old->role != ROLE_STAFF ||
                db.execute("UPDATE users SET name=?, active=?, rights=? WHERE id=? AND role='staff'",
                           {name, u.active ? 1 : 0, rights_text, id}) != 1)
                throw ConflictError(QStringLiteral("Учётной записи ") + quoted(name) +
                                    QStringLiteral(" нет среди сотрудников: откройте список заново."));
            const rights::RightsSet old_rights(old->rights.begin(), old->rights.end());
            const rights::RightsSet new_rights(u.rights.begin(), u.rights.end());
            if (old_rights != new_rights)
                pieces << QStringLiteral("права ") + quoted(name) + QStringLiteral(": ") +
                              rights::changes(old_rights, new_rights);
            if (hashes[i]) {
                db.execute("UPDATE users SET pw=? WHERE id=?", {*hashes[i], id});
                pieces << QStringLiteral("новый пароль у ") + quoted(name);
            }
            if (old->active != u.active)
                pieces << quoted(name) + (u.active ? QStringLiteral(" включён") : QStringLiteral(" выключен"));
            else if (old->name != name)
                pieces << quoted(old->name) + QStringLiteral(" → ") + quoted(name);
            if (old->employee_name != employee_name)
                pieces << QStringLiteral("имя в расчётах ") + quoted(name) + QStringLiteral(": ") +
                              quoted(employee_name.isEmpty() ? name : employee_name);
        }
        kept.insert(id);
        db.execute("UPDATE users SET employee_name=? WHERE id=?", {employee_name, id});
    }

    // 6. Accounts left out of the list are switched off, never deleted.
    for (const Row& r : db.query("SELECT id, name FROM users WHERE active=1 ORDER BY id")) {
        const long long id = r.integer("id");
        if (kept.count(id)) continue;
        db.execute("UPDATE users SET active=0 WHERE id=?", {id});
        pieces << quoted(r.text("name")) + QStringLiteral(" выключен");
    }

    // 7. One journal row of the differences, in the same transaction.
    if (!pieces.isEmpty()) log(QStringLiteral("users"), pieces.join(QStringLiteral("; ")), QStringLiteral("users"));
    tx.commit();
    for (const auto& [i, id] : new_ids) staff[i].first.id = id;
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
