// The second way into the hub: invitations. The LAN rule (`on_lan`), making
// and withdrawing invitations, the expiry of ended ones, and the requests that
// arrive under an invitation's grant, each sealed with that invitation's key.
#include "app/net/hub.h"

#include "app/core/clock.h"
#include "app/core/crypto.h"
#include "app/core/errors.h"
#include "app/net/op_table.h"
#include "app/net/sealed.h"
#include "app/net/wire_types.h"
#include "app/store/storage.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace app::net {

const QString NOT_ON_LAN = QStringLiteral("Для доступа из дома требуется удалённое приглашение.");

namespace {

const QString kInviteEnded = QStringLiteral("Приглашение закончилось");
const QString kAccessOff = QStringLiteral("Доступ отключён");
const QString kTunnelOnly = QStringLiteral("Для доступа из дома требуется защищённое соединение.");
const QString kNotThroughTunnel = QStringLiteral("Через туннель обслуживаются только туннельные приглашения.");
const QString kNotByInvite = QStringLiteral("Действие недоступно по приглашению.");
const QString kLoginAgain = QStringLiteral("Повторите вход.");
const QString kInviteRefusal =
    QStringLiteral("Сначала сохраните сотрудника с паролем и включите вход владельца.");
// How often the list of this PC's networks is read again.
constexpr double kLanRescanSeconds = 10;
// Ops an invited session may send before its login.
const std::set<std::string> kBeforeLogin{"login", "changes", "logo", "ping"};

double monotonic_now() { return static_cast<double>(clock().monotonic_ms()) / 1000.0; }

const Json* member(const Json& req, const char* name) {
    const auto it = req.find(name);
    return it == req.end() ? nullptr : &*it;
}

QString text_member(const Json& req, const char* name) {
    const Json* v = member(req, name);
    return v ? text_of_value(*v) : QStringLiteral("");
}

Json id_of(const Json& req) {
    const Json* id = member(req, "id");
    return id ? *id : Json(nullptr);
}

Json error_reply(const Json& req, const char* kind, const QString& message) {
    Json reply = Json::object();
    reply["id"] = id_of(req);
    reply["error"] = kind;
    reply["message"] = message.toStdString();
    return reply;
}

// A call of `user` for any account but the invitation's own: exactly one
// argument, the integer `uid`, is admitted (positional or as user_id).
bool asks_for_another_account(const Json& req, long long uid) {
    try {
        const Json* packed_args = member(req, "args");
        const Json* packed_kwargs = member(req, "kwargs");
        const List args = packed_args ? unpack(*packed_args).as<List>() : List{};
        const Map kwargs = packed_kwargs ? unpack(*packed_kwargs).as<Map>() : Map{};
        const Value* asked = nullptr;
        if (args.size() == 1 && kwargs.entries.empty())
            asked = &args.front();
        else if (args.empty() && kwargs.entries.size() == 1)
            asked = kwargs.find("user_id");
        return !(asked && asked->is<long long>() && asked->as<long long>() == uid);
    } catch (const std::exception&) {
        return true;  // arguments that do not even read are not let through to the store
    }
}

// Whether an op of an invited session is refused: a login as another account,
// owner operations, other accounts' records, and before login anything but
// the login itself, the poll, the logo, ping and the pre-login calls.
// `session_user` tells whether the session has logged in.
bool refused_through_invite(const QString& op, const Json& req, long long uid, bool session_user) {
    const QString method = op == u"call" ? text_member(req, "method") : QString();
    if (op == u"login") {
        const Json* user_id = member(req, "user_id");
        if (!user_id || !py_equals(*user_id, Json(uid))) return true;
    }
    if (op == u"call") {
        const OpInfo* info = find_op(method.toStdString());
        if ((info && info->in(OWNER)) || method == u"check_owner") return true;
        // The account list is cut to the invitation's own account; single
        // accounts and the owner's record are held back alike.
        if (method == u"owner_user") return true;
        if (method == u"user" && asks_for_another_account(req, uid)) return true;
    }
    if (!session_user && !kBeforeLogin.count(op.toStdString())) {
        const OpInfo* info = op == u"call" ? find_op(method.toStdString()) : nullptr;
        if (!(info && info->in(PRE_LOGIN))) return true;
    }
    return false;
}

}  // namespace

// ---- the LAN rule

std::vector<LanInterface> system_interfaces() {
    std::vector<LanInterface> result;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        LanInterface out;
        const auto flags = iface.flags();
        out.up = flags.testFlag(QNetworkInterface::IsUp);
        out.point_to_point = flags.testFlag(QNetworkInterface::IsPointToPoint);
        for (const QNetworkAddressEntry& entry : iface.addressEntries())
            out.addresses.emplace_back(entry.ip().toString(), entry.prefixLength());
        result.push_back(std::move(out));
    }
    return result;
}

bool Hub::on_lan(const QString& ip) {
    const QHostAddress address(ip);
    const bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
    // Only the dotted form of four decimal parts counts as an IPv4 address
    // (the system's reader would take "127.1" or hexadecimal parts too).
    if (address.isNull() || (v4 && address.toString() != ip)) throw ValueError(QStringLiteral("Не адрес: ") + ip);
    const bool loopback = v4 ? (address.toIPv4Address() >> 24) == 127 : address == QHostAddress(QHostAddress::LocalHostIPv6);
    if (loopback) return true;
    std::lock_guard guard(lan_mu_);
    const double now = monotonic_now();
    if (now - _lan_checked >= kLanRescanSeconds) {
        std::vector<std::pair<quint32, quint32>> networks;
        for (const LanInterface& iface : options_.interfaces ? options_.interfaces() : system_interfaces()) {
            if (!iface.up || iface.point_to_point) continue;
            for (const auto& [text, prefix] : iface.addresses) {
                bool entry_v4 = false;
                const quint32 number = QHostAddress(text).toIPv4Address(&entry_v4);
                // A prefix of 0 would make every address local: never taken.
                if (!entry_v4 || number == 0 || prefix <= 0 || prefix > 32) continue;
                const quint32 mask = prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
                networks.emplace_back(number & mask, mask);
            }
        }
        _lan_networks = std::move(networks);
        _lan_checked = now;
    }
    if (!v4) return false;
    const quint32 peer = address.toIPv4Address();
    for (const auto& [network, mask] : _lan_networks)
        if ((peer & mask) == network) return true;
    return false;
}

// ---- making and withdrawing invitations

Json Hub::invite(long long uid, bool lan) {
    std::lock_guard guard(mu);
    const std::optional<User> account = st->user(uid);
    if (!st->accounts_on() || !account || account->is_owner() || !account->active || !account->has_password)
        throw ValueError(kInviteRefusal);
    // One pending LAN invitation per account (its devices on other PCs stay),
    // at most one remote invitation per account.
    revoke_invite(uid, lan, lan);
    const QString grant = QString::fromLatin1(crypto::random_bytes(16).toHex());
    Invite entry;
    entry.uid = uid;
    entry.key = new_key();
    entry.lan = lan;
    entry.accepted = false;
    entry.expires = monotonic_now() + (lan ? LAN_INVITE_TTL : REMOTE_INVITE_TTL);
    {
        std::lock_guard grants(grants_mu);
        invites[grant] = entry;
    }

    Json out = Json::object();
    out["grant"] = grant.toStdString();
    out["key"] = entry.key.toStdString();
    const int bound = listening_port();
    out["port"] = bound > 0 ? bound : port;
    out["user"] = account->name.toStdString();
    out["lan"] = lan;
    return out;
}

void Hub::revoke_invite(std::optional<long long> uid, std::optional<bool> lan, bool pending_only) {
    std::lock_guard guard(mu);
    if (uid && lan != false && !pending_only) {
        std::vector<std::pair<QString, long long>> remaining;
        for (const auto& device : lan_devices)
            if (device.second != *uid) remaining.push_back(device);
        // Written first: a failed write leaves the row, the map and the invitations as they were.
        if (remaining.size() != lan_devices.size()) write_lan_devices(std::move(remaining));
    }
    const double now = monotonic_now();
    std::vector<QString> gone;
    for (const auto& [grant, entry] : invites) {
        const bool matches = uid && entry.uid == *uid && (!lan || entry.lan == *lan) &&
                             (!pending_only || !entry.accepted);
        if (matches || entry.expires <= now) gone.push_back(grant);
    }
    for (const QString& grant : gone) withdraw(grant);
    _tunnel_check_unused();
}

void Hub::withdraw(const QString& grant) {
    auto node = [&] {
        std::lock_guard grants(grants_mu);
        return invites.extract(grant);
    }();
    if (node.empty()) return;
    {
        std::lock_guard state(state_mu);
        std::vector<QString> tokens;
        for (const auto& s : sessions)
            if (s->grant == grant) tokens.push_back(s->token);
        for (const QString& token : tokens) drop_session(token);
    }
    _tunnel_withdrawn(grant, node.mapped());
}

void Hub::run_due() { revoke_invite(std::nullopt); }

double Hub::seconds_to_next_expiry() {
    std::lock_guard guard(mu);
    double next = std::numeric_limits<double>::infinity();
    for (const auto& [grant, entry] : invites) next = std::min(next, entry.expires);
    return next - monotonic_now();
}

// ---- requests under an invitation

Hub::GrantRefusal Hub::grant_refusal(const QString& grant, const QString& ip, bool through_tunnel,
                                     QString* key_now) {
    bool lan = false;
    {
        std::lock_guard grants(grants_mu);
        const auto it = invites.find(grant);
        if (it == invites.end() || it->second.expires <= monotonic_now()) return GrantRefusal::ended;
        // The tunnel listener serves tunnel invitations alone, and they are served nowhere else.
        if (it->second.wireguard != through_tunnel) return GrantRefusal::wrong_listener;
        lan = it->second.lan;
        if (key_now) *key_now = it->second.key;
    }
    return lan && !on_lan(ip) ? GrantRefusal::off_lan : GrantRefusal::none;
}

void Hub::check_grant(const QString& grant, const QString& ip, bool through_tunnel, QString* key_now) {
    switch (grant_refusal(grant, ip, through_tunnel, key_now)) {
        case GrantRefusal::none:
            return;
        case GrantRefusal::ended:
            throw PermissionError(kInviteEnded);
        case GrantRefusal::wrong_listener:
            throw PermissionError(through_tunnel ? kNotThroughTunnel : kTunnelOnly);
        case GrantRefusal::off_lan:
            throw PermissionError(NOT_ON_LAN);
    }
}

QByteArray Hub::invited_request(const QString& grant, const QByteArray& body, const QString& ip,
                                bool through_tunnel, bool* proved_key) {
    // Every reply of this request is sealed with the key it came under, also
    // the reply to `accept` that announces the next one. The envelope is
    // opened before the store's lock: a grant travels in clear in the request
    // line, and junk posted to a seen one is refused (and counted) at once,
    // never waiting behind a long call.
    QString request_key;
    check_grant(grant, ip, through_tunnel, &request_key);
    Json req = open_sealed(request_key, body);
    if (!req.is_object()) throw ValueError(QStringLiteral("the request is not an object"));

    std::lock_guard guard(mu);
    // Withdrawn, ended or accepted meanwhile: judged as when the request had
    // waited for the lock before it was opened.
    check_grant(grant, ip, through_tunnel);
    const auto it = invites.find(grant);
    if (it->second.key != request_key) throw ValueError(QStringLiteral("sealed under a key no longer in force"));

    const long long uid = it->second.uid;
    const std::optional<User> account = st->user(uid);
    if (!account || !account->active || !account->has_password || account->is_owner() || !st->accounts_on())
        throw PermissionError(kAccessOff);

    const QString op = text_member(req, "op");
    if (op == u"accept") {
        const Json* id = member(req, "id");
        if (!id || id->is_null()) throw ValueError(QStringLiteral("accept without id"));
        Invite& entry = it->second;
        if (!entry.accepted) {
            if (entry.lan) {
                std::vector<std::pair<QString, long long>> devices = lan_devices;
                auto known = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.first == grant; });
                if (known != devices.end())
                    known->second = uid;
                else
                    devices.emplace_back(grant, uid);
                write_lan_devices(std::move(devices));
                // Made before the lock, which the header stage of every request takes.
                QString key = _lan_key(grant);
                std::lock_guard grants(grants_mu);
                entry.key = std::move(key);
                entry.expires = std::numeric_limits<double>::infinity();
            } else {
                QString key = new_key();
                std::lock_guard grants(grants_mu);
                entry.key = std::move(key);
            }
            entry.accepted = true;
        }
        Json reply = Json::object();
        reply["id"] = *id;
        reply["key"] = entry.key.toStdString();
        return seal(request_key, reply);
    }

    if (!it->second.accepted) return seal(request_key, error_reply(req, "denied", kNotByInvite));
    if (op == u"hello") {
        // A ticket signs in again only the invitation's own account.
        const std::optional<User> ticket_user = _from_ticket(text_member(req, "ticket"), text_member(req, "pc"));
        if (!(ticket_user && ticket_user->id == uid)) req.erase("ticket");
    } else {
        const Json* token = member(req, "token");
        bool own_session = false;
        bool logged_in = false;
        {
            std::lock_guard state(state_mu);
            const std::shared_ptr<Session> s =
                token && token->is_string() ? find_session(QString::fromStdString(token->get<std::string>())) : nullptr;
            if (!s) return seal(request_key, error_reply(req, "session", kLoginAgain));
            own_session = s->grant == grant;
            logged_in = s->user.has_value();
        }
        if (!own_session || refused_through_invite(op, req, uid, logged_in))
            return seal(request_key, error_reply(req, "denied", kNotByInvite));
    }

    // A session opened here belongs to the invitation.
    Json reply = handle(req, ip, grant);
    if (proved_key) *proved_key = taken_as_new(reply);
    const Json* ok = member(reply, "ok");
    if (op == u"call" && text_member(req, "method") == u"users" && ok && *ok == true)
        reply["result"] = pack(Value(List{to_value(*account)}));
    return seal(request_key, reply);
}

}  // namespace app::net
