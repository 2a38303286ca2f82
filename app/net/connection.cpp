// The workplace's connection: building, sealing and posting a request, and
// turning the answer or its failure into the reply or a sentence.
#include "app/net/connection.h"

#include "app/core/clock.h"
#include "app/core/crypto.h"
#include "app/core/errors.h"
#include "app/core/platform.h"
#include "app/net/hub.h"
#include "app/net/http_client.h"
#include "app/net/sealed.h"
#include "app/tunnel/client.h"

#include <cmath>

namespace app::net {

namespace {

// Held in function-local statics, the mutex and the slot below are built on first use, so
// set_tunnel_port works even if called during static initialisation elsewhere.
std::mutex& tunnel_mu() {
    static std::mutex mu;
    return mu;
}
TunnelPort& tunnel_port() {
    static TunnelPort port;
    return port;
}

const QString kInvitePath = QStringLiteral("/invite/");

// The default open_url. An HttpFailure passes through to Connection::request, which words it for
// the user.
Exchange post(const QString& url, const QByteArray& body, std::chrono::milliseconds limit) {
    HttpAnswer answer = http_post(url, body, limit);
    return {answer.status, std::move(answer.body)};
}

// A missing or null member reads as an empty text; a value that is not a string comes back as its
// JSON text, so 5 gives "5".
QString member_text(const Json& reply, const char* name) {
    const auto it = reply.find(name);
    if (it == reply.end() || it->is_null()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(dumps(*it));
}

// True only for a non-empty string. An empty string still overwrites out, so out is meaningful
// only after true.
bool json_text(const Json& cfg, const char* name, QString& out) {
    const auto it = cfg.find(name);
    if (it == cfg.end() || !it->is_string()) return false;
    out = QString::fromStdString(it->get<std::string>());
    return !out.isEmpty();
}

// Missing or null means DEFAULT_PORT; a whole number is taken as it is, and a string may have
// spaces around its digits. Everything else throws, including an empty string, a fraction and true
// or false.
int config_port(const Json& cfg) {
    const auto it = cfg.find("port");
    if (it == cfg.end() || it->is_null()) return DEFAULT_PORT;
    if (it->is_number_integer()) return it->get<int>();
    if (it->is_string()) {
        bool ok = false;
        const int port = QString::fromStdString(it->get<std::string>()).trimmed().toInt(&ok);
        if (ok) return port;
    }
    throw ValueError(QStringLiteral("Порт главного ПК в настройках подключения должен быть числом."));
}

}  // namespace

// Affects later for_config calls only: a connection already built keeps its port. An empty port
// brings back tunnel::client_port.
void set_tunnel_port(TunnelPort port) {
    std::lock_guard guard(tunnel_mu());
    tunnel_port() = std::move(port);
}

Connection::Connection(const QString& host_, int port_, const QString& key_, double timeout_)
    : pc(platform::host_name()),
      url(QStringLiteral("http://%1:%2/rpc").arg(host_.trimmed()).arg(port_)),
      host(host_.trimmed()),
      port(port_),
      key(key_),
      timeout(timeout_),
      open_url(&post) {}

// A non-empty `wg_public` selects the tunnel: the connection then goes to a local port on this
// computer, and `host` and `port` are not read here. A missing key becomes an empty one and is not
// reported at this point.
std::unique_ptr<Connection> Connection::for_config(const Json& cfg) {
    QString text;
    const QString key = json_text(cfg, "key", text) ? text : QString();
    std::unique_ptr<Connection> conn;
    if (json_text(cfg, "wg_public", text)) {
        TunnelPort port;
        {
            // Copied under the lock and called after its release, so a slow port function does not
            // hold up set_tunnel_port and may even call it without a deadlock.
            std::lock_guard guard(tunnel_mu());
            port = tunnel_port();
        }
        const int local = port ? port(cfg) : tunnel::client_port(cfg);
        conn = std::make_unique<Connection>(QStringLiteral("127.0.0.1"), local, key);
        conn->wireguard = true;
        // Only the presence of the ticket matters here; the flag selects the wording of failures
        // in request.
        conn->relay = json_text(cfg, "relay_ticket", text);
    } else {
        conn = std::make_unique<Connection>(json_text(cfg, "host", text) ? text : QString(), config_port(cfg), key);
    }
    // The constructor ends the url with "/rpc", four characters; they give way to the invite path
    // and the grant. Changing that ending means changing this count.
    if (json_text(cfg, "grant", text)) conn->url = conn->url.chopped(4) + kInvitePath + text;
    return conn;
}

// The token has a mutex apart from mu_, so it can be read or replaced while a request is waiting
// for its answer.
QString Connection::token() const {
    std::lock_guard guard(token_mu_);
    return token_;
}

void Connection::set_token(const QString& token) {
    std::lock_guard guard(token_mu_);
    token_ = token;
}

// Returns the whole opened reply, its id included, or throws: NetError for transport and checking
// failures, and a type chosen by the hub's `error` for refusals.
Json Connection::request(const QString& op, const Json& fields, double limit) {
    const std::string id = crypto::random_bytes(12).toHex().toStdString();
    Json req = Json::object();
    req["op"] = op.toStdString();
    req["id"] = id;
    req["ts"] = clock().epoch_seconds();
    req["token"] = token().toStdString();
    // Copied last, so a field named like one of the four above replaces it. The reply is still
    // compared with the local id.
    for (const auto& [name, value] : fields.items()) req[name] = value;
    const QByteArray sealed = seal(key, req);

    const double seconds = limit > 0 ? limit : timeout;
    // Rounded up so that a tiny positive limit does not become zero: 0.0004 s gives 1 ms.
    const auto deadline = std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
    Exchange answer;
    try {
        // One exchange at a time per connection. Waiting for this lock is not counted in the
        // deadline, and the time stamp and token were already sealed before it.
        std::lock_guard guard(mu_);
        answer = open_url(url, sealed, deadline);
    } catch (const HttpFailure&) {
        // Checked before wireguard, because for_config sets relay only on connections that have
        // wireguard set too.
        if (relay)
            throw NetError(QStringLiteral("Нет связи с СТО через сервер Varkel. Проверьте интернет на обоих ПК и срок "
                                          "приглашения."));
        if (wireguard)
            throw NetError(QStringLiteral("Нет связи через WireGuard. Проверьте, открыт ли Varkel в СТО, действует ли "
                                          "приглашение и доступен ли UDP 47802 извне."));
        throw NetError(QStringLiteral("Нет связи с главным ПК (%1:%2). Из дома сначала подключите VPN вашей СТО. "
                                      "Проверьте, что Varkel на главном ПК открыта, сетевой режим включён и "
                                      "брандмауэр разрешает вход из вашей частной сети.")
                           .arg(host)
                           .arg(port));
    }
    switch (answer.status) {
    case 200:
        break;
    case 403:
        if (url.contains(kInvitePath))
            throw NetError(QStringLiteral("Приглашение недействительно. Попросите владельца выдать новое."));
        throw NetError(QStringLiteral("Главный ПК не принял ключ подключения. Проверьте ключ в «Настройки → Сеть» "
                                      "на главном ПК."));
    case 429:
        throw NetError(QStringLiteral("Слишком много неверных попыток: главный ПК временно не принимает этот "
                                      "компьютер. Подождите 10 минут."));
    // Has its own wording only through the tunnel; a direct connection falls through to the
    // general message with the number.
    case 502:
        if (wireguard && relay)
            throw NetError(QStringLiteral("Нет ответа от главного ПК через сервер связи. Проверьте интернет, срок "
                                          "приглашения и открыт ли Varkel в СТО."));
        if (wireguard)
            throw NetError(QStringLiteral("Нет ответа от СТО. Проверьте приглашение, главный ПК и пересылку UDP 47802 "
                                          "на роутере."));
        [[fallthrough]];
    default:
        throw NetError(QStringLiteral("Главный ПК ответил ошибкой %1.").arg(answer.status));
    }

    Json reply;
    try {
        reply = open_sealed(key, answer.body);
    } catch (const EnvelopeError&) {
        // Null is not an object, so an answer that cannot be opened and one that opens to
        // something else end in the same message below.
        reply = nullptr;
    }
    if (!reply.is_object())
        throw NetError(QStringLiteral("Ответ главного ПК не прошёл проверку: другой ключ подключения."));
    // The random id ties the reply to this request: an answer to an earlier one is refused even
    // though it was sealed with the same key.
    const auto reply_id = reply.find("id");
    if (reply_id == reply.end() || !reply_id->is_string() || reply_id->get<std::string>() != id)
        throw NetError(QStringLiteral("Ответ главного ПК не прошёл проверку."));

    // An `error` that is null, false or empty counts as success, like a missing one.
    const auto error = reply.find("error");
    if (error == reply.end() || !truthy(*error))
        return reply;
    const std::string kind = error->is_string() ? error->get<std::string>() : dumps(*error);
    const QString message = member_text(reply, "message");
    // Separate types let the caller tell a lost session, a bad value and a denied action apart; an
    // unknown kind becomes a NetError.
    if (kind == "session") throw SessionLost(message);
    if (kind == "value") throw ValueError(message);
    if (kind == "denied") throw PermissionError(message);
    throw NetError(reply.contains("message") ? message : QStringLiteral("Ошибка на главном ПК."));
}

}  // namespace app::net
