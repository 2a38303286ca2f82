// The hub's operations: greeting a workplace, the keep-alive, login, the
// change poll, edit locks, the logo, and the store's operations and reports
// called by name.
#include "app/net/hub.h"

#include "app/core/crypto.h"
#include "app/core/errors.h"
#include "app/model/paths.h"
#include "app/net/accounts_view.h"
#include "app/net/hub_rights.h"
#include "app/net/op_call.h"
#include "app/net/op_table.h"
#include "app/net/wire_types.h"
#include "app/store/order_locks.h"
#include "app/store/storage.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>

namespace app::net {

namespace {

// Mixed into the payment-station identity; one constant of the program.
constexpr char kStationLabel[] = "Varkel-payments1";
static_assert(sizeof(kStationLabel) - 1 == 16);
constexpr qsizetype kPcLength = 60;

QString field_text(const Json& req, const char* name, const QString& fallback) {
    auto it = req.find(name);
    return it == req.end() ? fallback : text_of_value(*it);
}

const Json* field(const Json& req, const char* name) {
    const auto it = req.find(name);
    return it == req.end() ? nullptr : &*it;
}

// The first `count` characters (code points, not UTF-16 units).
QString first_chars(const QString& text, qsizetype count) {
    qsizetype units = 0;
    for (qsizetype seen = 0; units < text.size() && seen < count; ++seen)
        units += text.at(units).isHighSurrogate() && units + 1 < text.size() ? 2 : 1;
    return text.left(units);
}

// A request field converted to an integer: an integer, a float of integral
// value or a text of decimal digits; anything else is a value error.
long long int_field(const Json& req, const char* name) {
    const Json* v = field(req, name);
    if (v && v->is_number_integer()) return v->get<long long>();
    if (v && v->is_number_float()) {
        const double d = v->get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return static_cast<long long>(d);
    }
    if (v && v->is_string()) {
        bool ok = false;
        const long long n = QString::fromStdString(v->get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return n;
    }
    throw ValueError(QStringLiteral("Поле «%1» должно быть целым числом.").arg(QString::fromLatin1(name)));
}

Json holder_json(const std::optional<LockHolder>& h) {
    if (!h) return Json(nullptr);
    return Json{{"name", h->name.toStdString()}, {"pc", h->pc.toStdString()}};
}

// Whether a session was opened from the same place: through the same
// invitation, or on /rpc from the same address (every tunnel peer comes from
// 127.0.0.1, so its invitation is what tells it apart).
bool same_origin(const Session& s, const QString& ip, const QString& grant) {
    return grant.isEmpty() ? s.grant.isEmpty() && s.ip == ip : s.grant == grant;
}

Json hello(Hub& hub, const Json& req, const QString& ip, const QString& grant) {
    std::lock_guard guard(hub.mu);
    const QString name = first_chars(field_text(req, "pc", QStringLiteral("?")), kPcLength);
    auto session = std::make_shared<Session>(name, ip);
    session->grant = grant;
    if (auto it = req.find("ticket"); it != req.end() && it->is_string() && !it->get<std::string>().empty()) {
        session->user = hub._from_ticket(QString::fromStdString(it->get<std::string>()), name);
        session->owner = session->user && session->user->is_owner();
    }
    hub._note_local();
    const bool accounts_on = hub.st->accounts_on();
    long long mark = 0;
    {
        std::lock_guard state(hub.state_mu);
        std::vector<QString> older, kept;  // each in the order they were opened
        for (const auto& s : hub.sessions) {
            if (s->pc == name && s->ip == ip)
                older.push_back(s->token);
            else if (same_origin(*s, ip, grant))
                kept.push_back(s->token);
        }
        // Beyond the cap the oldest of the same place go with their order holds.
        if (kept.size() >= SESSIONS_PER_ADDRESS)
            older.insert(older.end(), kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(SESSIONS_PER_ADDRESS - 1));
        for (const auto& token : older) hub.drop_session(token);
        hub.sessions.add(session);
        hub.accounts_on_seen = accounts_on;
        mark = hub.version;
    }
    Json result = Json::object();
    result["token"] = session->token.toStdString();
    result["server_pc"] = hub.pc.toStdString();
    result["protocol"] = PROTOCOL;
    result["payment_station"] = crypto::sha256(QByteArray(kStationLabel) + hub.secret).toHex().toStdString();
    result["accounts_on"] = accounts_on;
    result["user"] = session->user ? session->user->name.toStdString() : std::string();
    result["mark"] = mark;
    return result;
}

// One journal row in a transaction of its own, written as the session's
// person on the session's computer; the store acts for nobody afterwards,
// also when the row failed.
void journal_for(Hub& hub, const Session& s, const QString& action, const QString& text) {
    ActingAs acting(*hub.st, s, false);
    hub.st->log_now(action, text);
}

Json login(Hub& hub, Session& s, const Json& req, const QString& ip) {
    std::lock_guard guard(hub.mu);
    const QString guarded = hub.failure_key(s, ip);
    hub._password_guard(guarded);
    const long long user_id = int_field(req, "user_id");
    const QString password = field_text(req, "password", QStringLiteral(""));
    if (!hub.st->check_user(user_id, password)) {
        hub._password_failed(guarded);
        return Json{{"result", false}};
    }
    const std::optional<User> account = hub.st->user(user_id);
    if (!account) {  // removed between the check and the read
        hub._password_failed(guarded);
        return Json{{"result", false}};
    }
    if (s.user && s.user->id != account->id)
        journal_for(hub, s, QStringLiteral("logout"), QStringLiteral("сменил на «") + account->name + QStringLiteral("»"));
    LOCKS.release_all(s.token);
    {
        std::lock_guard state(hub.state_mu);
        s.user = account;
        s.owner = account->is_owner();
    }
    if (account->is_accountant()) journal_for(hub, s, QStringLiteral("login"), QStringLiteral(""));
    return Json{{"result", true}, {"ticket", hub._ticket(s).toStdString()}};
}

// The poll is answered while a long call holds the store: the main PC's own
// writes and whether logins are on are looked at when the store is free, else
// the next poll sees them.
Json changes(Hub& hub, Session& s, const Json& req) {
    LOCKS.renew(s.token);
    {
        std::unique_lock store(hub.mu, std::try_to_lock);
        if (store.owns_lock()) {
            hub._note_local();
            const bool accounts_on = hub.st->accounts_on();
            std::lock_guard state(hub.state_mu);
            hub.accounts_on_seen = accounts_on;
        }
    }
    const Json* since = field(req, "since");
    std::lock_guard state(hub.state_mu);
    Json out = Json::object();
    out["mark"] = hub.version;
    out["others"] = hub._others_since(since ? *since : Json(nullptr), s.token);
    out["need_login"] = !s.user && hub.accounts_on_seen;
    return out;
}

Json edit_lock(Hub& hub, Session& s, const QString& op, const Json& req) {
    const long long order_id = int_field(req, "order_id");
    const bool takes_lock = op != u"holder";
    std::optional<User> user;
    QString name, pc, token;
    {
        std::lock_guard state(hub.state_mu);
        user = s.user;
        name = s.user ? s.user->name : QStringLiteral("");
        pc = s.pc;
        token = s.token;
    }
    {
        // The account as stored now, never as last seen: a long call on the
        // store does not hold this up, nor keeps an account switched off
        // meanwhile taking orders.
        std::lock_guard accounts(hub.accounts_mu);
        check_lock_account(*hub.accounts, user, takes_lock);
    }
    if (op == u"lock") return Json{{"holder", holder_json(LOCKS.acquire(order_id, token, name, pc))}};
    if (op == u"unlock") {
        LOCKS.release(order_id, token);
        return Json::object();
    }
    return Json{{"holder", holder_json(LOCKS.holder(order_id, token))}};
}

Json logo(Hub& hub) {
    QString path;
    {
        std::lock_guard guard(hub.mu);
        path = logo_path(hub.st->settings());
    }
    Json out = Json::object();
    QFile file(path);
    QFileInfo info(path);
    if (info.isFile() && file.open(QIODevice::ReadOnly))
        out["data"] = pack(Value(Bytes{file.readAll()}));
    else
        out["data"] = nullptr;
    out["name"] = info.fileName().toStdString();
    return out;
}

// The positional or keyword work order of a guarded order write.
Order order_argument(const List& args, const Map& kwargs) {
    if (!args.empty()) return from_value<Order>(args.front());
    if (const Value* named = kwargs.find("order")) return from_value<Order>(*named);
    throw TypeError("the order write has no order argument");
}

}  // namespace

Json _call(Hub& hub, Session& s, const QString& op, const Json& req, const QString& ip) {
    const bool report = op == u"report";
    const QString name = field_text(req, "method", QStringLiteral(""));
    const Json* packed_args = field(req, "args");
    const Json* packed_kwargs = field(req, "kwargs");
    List args = packed_args ? unpack(*packed_args).as<List>() : List{};
    const Map kwargs = packed_kwargs ? unpack(*packed_kwargs).as<Map>() : Map{};

    std::lock_guard guard(hub.mu);
    Storage& st = *hub.st;
    const QString guarded = hub.failure_key(s, ip);
    {
        // The session's fields are written under both mutexes (the lock path reads them under state_mu).
        std::optional<User> user = s.user;
        bool owner = s.owner;
        auto keep = [&] {
            std::lock_guard state(hub.state_mu);
            s.user = user;
            s.owner = owner;
        };
        try {
            refresh_account(st, {user, owner});
        } catch (...) {
            keep();
            throw;
        }
        keep();
    }
    const rights::StoreCall call = store_call(name, args, kwargs, report);
    if (s.user && s.user->is_accountant() && reads_own_account(*s.user, call))
        return Json{{"result", pack(to_value(*s.user))}};
    admit_call(st, s.user, s.owner, call);

    const OpInfo& info = *find_op(name.toStdString());
    const std::string op_name(info.name);
    if (op_name == "check_owner") hub._password_guard(guarded);
    if (is_writing(info)) {
        LOCKS.renew(s.token);
        hub._note_local();
    }

    Value result;
    {
        ActingAs acting(st, s, s.owner);
        if (is_guarded_order_write(op_name)) {
            const Order order = order_argument(args, kwargs);
            LOCKS.writing(order.db_id, s.token, [&] {
                check_order_status(st, op_name, order);
                result = call_op(st, op_name, args, kwargs);
            });
        } else {
            result = call_op(st, op_name, args, kwargs);
        }
    }

    if (is_writing(info)) {
        {
            std::lock_guard state(hub.state_mu);
            hub._bump(s.token);
        }
        hub.last_dv = st.db.scalar("PRAGMA data_version").get<long long>();
    }
    if (op_name == "check_owner") {
        if (result.is<bool>() && result.as<bool>()) {
            std::lock_guard state(hub.state_mu);
            s.owner = true;
        } else {
            hub._password_failed(guarded);
        }
    }
    Json out = Json::object();
    out["result"] = pack(result);
    out["args"] = pack(Value(std::move(args)));
    if (!counts_as_owner(st, s.user, s.owner)) _hide_payroll(out);
    return out;
}

Json Hub::_dispatch(const Json& req, const QString& ip, const QString& grant) {
    const QString op = field_text(req, "op", QStringLiteral("None"));
    if (op == u"hello") return hello(*this, req, ip, grant);
    const std::shared_ptr<Session> s = _session(req);
    if (op == u"ping") return Json::object();
    if (op == u"login") return login(*this, *s, req, ip);
    if (op == u"owner_off") {
        // Under the hub's lock: calls read and switch the same flag.
        std::lock_guard guard(mu);
        std::lock_guard state(state_mu);
        s->owner = s->user && s->user->is_owner();
        return Json::object();
    }
    if (op == u"changes") return changes(*this, *s, req);
    if (op == u"lock" || op == u"unlock" || op == u"holder") return edit_lock(*this, *s, op, req);
    if (op == u"logo") return logo(*this);
    if (op == u"call" || op == u"report") return _call(*this, *s, op, req, ip);
    throw ValueError(QStringLiteral("Неизвестная просьба: ") + op);
}

}  // namespace app::net
