// The workplace's store: hello, requests with one resume, calls by name with
// the caller's records refreshed, and the operations with ops of their own.
#include "app/net/remote_storage.h"

#include "app/core/errors.h"
#include "app/net/hub.h"
#include "app/net/net_config.h"
#include "app/store/storage.h"
#include "app/users/security.h"

#include <QDir>

namespace app::net {

namespace {

// Runs store operations on the main PC over one Connection. They go through _request, which on
// SessionLost calls _resume and sends the same request once more. _resume itself uses conn
// directly, because going through _request could lead back into _resume while resume_mu_ is held.
// The ticket kept by check_user and the order ids kept by lock_order let it restore the login and
// the locks, and the station from the first hello shows whether the database is still the same.
QString text_member(const Json& reply, const char* name) {
    const auto it = reply.find(name);
    if (it == reply.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

// The station selects the payment journal's row and identifies the database, so a hello without
// one is refused. A value that is not a string counts as missing, since text_member returns it as
// empty.
QString station_of(const Json& hello) {
    const QString station = text_member(hello, "payment_station");
    if (station.isEmpty()) throw NetError(QStringLiteral("Ответ главного ПК не прошёл проверку."));
    return station;
}

// Makes an absent member and an explicit null look alike, so callers need one check.
Json member_or_null(const Json& reply, const char* name) {
    const auto it = reply.find(name);
    return it == reply.end() ? Json(nullptr) : *it;
}

}  // namespace

std::unique_ptr<RemoteStorage> RemoteStorage::connect(const Json& cfg) {
    std::unique_ptr<Connection> conn = Connection::for_config(cfg);
    // The greeting comes before the store is built, so a refused hello throws and no store exists.
    const Json hello = _hello(*conn);
    const auto local = cfg.find("local");
    return std::make_unique<RemoteStorage>(std::move(conn), hello,
                                           local == cfg.end() ? std::nullopt : std::optional<Json>(*local));
}

// Members are initialised in the order the class declares them, so conn must stay declared before
// server_pc and actor_pc, which read from it. The host stands in when the hello names no
// server_pc.
RemoteStorage::RemoteStorage(std::unique_ptr<Connection> conn_, const Json& hello, const std::optional<Json>& local)
    : conn(std::move(conn_)),
      server_pc(text_member(hello, "server_pc").isEmpty() ? conn->host : text_member(hello, "server_pc")),
      payment_station(station_of(hello)),
      actor_pc(conn->pc),
      path(config_path()),
      _logo(QDir(data_dir()).filePath(QStringLiteral("server_logo.png"))) {
    // Anything but an object is ignored, so local_ stays an object that can be indexed by key.
    if (local && local->is_object()) local_ = *local;
    since_ = member_or_null(hello, "mark");
    // Comes last because the request may resume the session and store a newer mark, which the line
    // above would otherwise overwrite.
    _fetch_logo();
}

RemoteStorage::~RemoteStorage() = default;

Json RemoteStorage::_hello(Connection& conn, const QString& ticket) {
    // The old token goes first, so a hello that fails or is refused leaves none behind.
    conn.set_token(QString());
    const Json reply = conn.request(QStringLiteral("hello"),
                                    Json{{"pc", conn.pc.toStdString()}, {"ticket", ticket.toStdString()}});
    const auto protocol = reply.find("protocol");
    // A missing or non-numeric protocol is refused like a different one. Comparing as double makes
    // 5 and 5.0 equal.
    if (protocol == reply.end() || !protocol->is_number() || protocol->get<double>() != PROTOCOL)
        throw NetError(QStringLiteral("Версии программы на этом компьютере и на главном ПК не совпадают. Обновите "
                                      "программу на обоих."));
    conn.set_token(text_member(reply, "token"));
    return reply;
}

Json RemoteStorage::_request(const QString& op, const Json& fields, double timeout) {
    // Noted before sending, so _resume can tell whether the failed token is still current. If two
    // threads fail with token A and the first obtains B, the second sees B and only repeats its
    // request.
    const QString noted = conn->token();
    try {
        return conn->request(op, fields, timeout);
    } catch (const SessionLost&) {
        _resume(noted);
    }
    // Outside the try, so a second SessionLost reaches the caller instead of starting a loop.
    return conn->request(op, fields, timeout);
}

void RemoteStorage::_resume(const QString& failed_token) {
    // Held for the whole exchange: threads that lost the session together wait here, then find the
    // new token.
    std::lock_guard resume(resume_mu_);
    // An empty token, as left by a failed hello, does not count as renewed, so the next caller
    // greets again.
    const QString current = conn->token();
    if (!current.isEmpty() && current != failed_token) return;  // another thread greeted the main PC meanwhile
    const Json hello = _hello(*conn, ticket());
    // In another database the held order ids and the pending payment would mean something else, so
    // the new session is dropped and the request is not repeated.
    if (text_member(hello, "payment_station") != payment_station) {
        conn->set_token(QString());
        throw NetError(QStringLiteral("По этому адресу другая база СТО. Откройте подключение заново."));
    }
    std::set<long long> held;
    {
        std::lock_guard guard(state_mu_);
        since_ = member_or_null(hello, "mark");
        // Someone is logged in here, yet the hello names no user, so the ticket did not restore
        // the login. With no actor an empty user is normal.
        if (actor_ && text_member(hello, "user").isEmpty())
            throw PermissionError(QStringLiteral("Главный ПК перезапускался, а вход восстановить не удалось. Нажмите "
                                                 "«Сменить» в шапке и войдите заново."));
        // Copied so that the lock requests below run without holding state_mu_.
        held = locks_;
    }
    for (const long long order_id : held) {
        const Json reply = conn->request(QStringLiteral("lock"), Json{{"order_id", order_id}});
        // Somebody else took the order meanwhile; forgetting it keeps later resumes from asking
        // for it.
        if (truthy(member_or_null(reply, "holder"))) {
            std::lock_guard guard(state_mu_);
            locks_.erase(order_id);
        }
    }
}

Value RemoteStorage::_call(std::string_view name, List& args, const Map& kwargs, const QString& op) {
    Json fields = Json::object();
    fields["method"] = std::string(name);
    fields["args"] = pack(Value(args));
    fields["kwargs"] = pack(Value(kwargs));
    const Json reply = _request(op, fields);
    const auto copies = reply.find("args");
    if (copies != reply.end()) {
        const Value returned = unpack(*copies);
        const List& items = returned.as<List>();
        // The shorter list sets the bound: with three arguments and two returned, only indexes 0
        // and 1 are compared.
        for (std::size_t i = 0; i < std::min(args.size(), items.size()); ++i) {
            // Only records come back into the caller's values, and only as their own class.
            if (args[i].is<Record>() && items[i].is<Record>() && args[i].as<Record>().cls == items[i].as<Record>().cls)
                args[i] = items[i];
        }
    }
    // A reply without a result gives an empty Value.
    const auto result = reply.find("result");
    return result == reply.end() ? Value() : unpack(*result);
}

Value RemoteStorage::call(std::string_view name, List& args, const Map& kwargs) {
    if (name.empty() || name.front() == '_') throw AttributeError(std::string(name));
    return _call(name, args, kwargs);
}

// args is taken by value, so records replaced by _call change only this copy, not the caller's
// list.
Value RemoteStorage::remote_report(std::string_view name, List args, const Map& kwargs) {
    return _call(name, args, kwargs, QStringLiteral("report"));
}

// ---------------------------------------------------------------- operations of their own

bool RemoteStorage::accounts_on() {
    List none;
    const Value result = _call("accounts_on", none);
    return result.as<bool>();
}

bool RemoteStorage::check_user(long long user_id, const QString& password) {
    const Json reply =
        _request(QStringLiteral("login"), Json{{"user_id", user_id}, {"password", password.toStdString()}});
    // A missing result becomes null and counts as refusal. The ticket of an earlier login then
    // stays in place.
    if (member_or_null(reply, "result") != Json(true)) return false;
    std::lock_guard guard(state_mu_);
    ticket_ = text_member(reply, "ticket");
    return true;
}

// Sends nothing. With a person set, _resume insists that the main PC restores the login.
void RemoteStorage::set_actor(std::optional<User> user, std::optional<QString>) {
    std::lock_guard guard(state_mu_);
    actor_ = std::move(user);
}

QString RemoteStorage::actor_name() const {
    std::lock_guard guard(state_mu_);
    return actor_ ? actor_->name : QStringLiteral("");
}

std::optional<User> RemoteStorage::actor() const {
    std::lock_guard guard(state_mu_);
    return actor_;
}

void RemoteStorage::drop_owner_mode() { _request(QStringLiteral("owner_off")); }

std::optional<LockHolder> RemoteStorage::lock_order(long long order_id) {
    const Json reply = _request(QStringLiteral("lock"), Json{{"order_id", order_id}});
    const Json holder = member_or_null(reply, "holder");
    // The order is recorded as held only when the reply names no holder, so _resume takes back
    // just the orders granted here.
    if (!truthy(holder)) {
        std::lock_guard guard(state_mu_);
        locks_.insert(order_id);
        return std::nullopt;
    }
    return LockHolder{text_member(holder, "name"), text_member(holder, "pc")};
}

void RemoteStorage::unlock_order(long long order_id) {
    {
        std::lock_guard guard(state_mu_);
        // Erased before the request: if that request has to resume the session, _resume would
        // otherwise lock the order again.
        locks_.erase(order_id);
    }
    _request(QStringLiteral("unlock"), Json{{"order_id", order_id}});
}

std::pair<long long, bool> RemoteStorage::change_mark() {
    // Each poll starts from the mark the previous one stored. The short call has its own timeout,
    // POLL_TIMEOUT.
    const Json reply = _request(QStringLiteral("changes"), Json{{"since", since()}}, POLL_TIMEOUT);
    const Json mark = member_or_null(reply, "mark");
    {
        std::lock_guard guard(state_mu_);
        since_ = mark;
        need_login_ = truthy(member_or_null(reply, "need_login"));
    }
    // A mark that is not an integer is reported as 0, while since_ keeps it as received. A mark of
    // 42 with others false or absent gives 42 and true.
    return {mark.is_number_integer() ? mark.get<long long>() : 0, !truthy(member_or_null(reply, "others"))};
}

void RemoteStorage::ping() { _request(QStringLiteral("ping")); }

std::optional<BackupCrypto> RemoteStorage::backup_crypto() { return std::nullopt; }

// Returns a copy, as the getters below do, so the caller can use it after the lock is released.
Json RemoteStorage::local() const {
    std::lock_guard guard(state_mu_);
    return local_;
}

QString RemoteStorage::ticket() const {
    std::lock_guard guard(state_mu_);
    return ticket_;
}

std::set<long long> RemoteStorage::locks() const {
    std::lock_guard guard(state_mu_);
    return locks_;
}

Json RemoteStorage::since() const {
    std::lock_guard guard(state_mu_);
    return since_;
}

// Holds the answer of the latest change_mark, and false before the first one.
bool RemoteStorage::need_login() const {
    std::lock_guard guard(state_mu_);
    return need_login_;
}

}  // namespace app::net
