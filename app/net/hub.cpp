// The hub's construction, its secret and LAN devices, shutdown, the acting
// scope of store calls and the addresses of this PC.
#include "app/net/hub.h"

#include "app/core/clock.h"
#include "app/core/crypto.h"
#include "app/core/errors.h"
#include "app/core/platform.h"
#include "app/net/accounts_view.h"
#include "app/net/expiry_thread.h"
#include "app/net/sealed.h"
#include "app/store/order_locks.h"
#include "app/store/storage.h"
#include "app/tunnel/engine.h"

#include <QtGlobal>

#include <arpa/inet.h>
#include <cmath>
#include <limits>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace app::net {

namespace {

const QString kSecretRow = QStringLiteral("_net_secret");
const QString kLanDevicesRow = QStringLiteral("_net_lan_devices");
constexpr int kSecretLen = 32;
// Mixed into every LAN device key; never changes, since stored devices' keys are recomputed from it.
constexpr char kLanKeyLabel[] = "Varkel-LAN1";
static_assert(sizeof(kLanKeyLabel) - 1 == 11);

bool is_hex(const QString& text) {
    for (QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
    return true;
}

QString protected_hex(const QByteArray& plain) {
    return QString::fromLatin1(platform::protect_data(plain).toHex());
}

}  // namespace

// ---- sessions and the acting scope

Session::Session(QString pc_, QString ip_)
    : token(QString::fromLatin1(crypto::random_bytes(16).toHex())),
      pc(std::move(pc_)),
      ip(std::move(ip_)),
      seen(clock().epoch_seconds()) {}

ActingAs::ActingAs(StoreBase& store, const Session& session, bool payroll_owner)
    : store_(store),
      actor_(store.actor),
      actor_pc_(store.actor_pc),
      payroll_owner_(store._payroll_owner),
      lock_owner_(store.lock_owner) {
    store.actor = session.user;
    store.actor_pc = session.pc;
    store._payroll_owner = payroll_owner;
    store.lock_owner = session.token;
}

ActingAs::~ActingAs() {
    store_.actor = std::move(actor_);
    store_.actor_pc = std::move(actor_pc_);
    store_._payroll_owner = payroll_owner_;
    store_.lock_owner = std::move(lock_owner_);
}

// ---- construction

std::shared_ptr<Hub> Hub::open(const QString& db_path, const QString& key, HubOptions options) {
    return std::make_shared<Hub>(Private{}, db_path, key, std::move(options));
}

Hub::Hub(Private, const QString& db_path, const QString& key_, HubOptions options)
    : key(key_), port(options.port), options_(std::move(options)) {
    // An empty or short key derives a cipher key anyone can guess.
    if (!valid_key(key)) throw ValueError(KEY_REFUSAL);
    st = std::make_unique<Storage>(db_path);
    accounts = std::make_unique<AccountsView>(st->path);
    pc = platform::host_name();
    if (pc.isNull()) pc = QStringLiteral("");
    st->actor_pc = pc;
    read_secret();
    read_lan_devices();
    for (const auto& [grant, uid] : lan_devices)
        invites[grant] =
            Invite{uid, _lan_key(grant), true, true, std::numeric_limits<double>::infinity(), false, nullptr};
    // Last: the thread uses the hub as soon as it runs.
    expiry_ = std::make_unique<ExpiryThread>(
        [this] {
            try {
                run_due();
                return seconds_to_next_expiry();
            } catch (const std::exception& e) {
                qWarning("hub: withdrawing ended invitations failed: %s", e.what());
                return std::numeric_limits<double>::infinity();
            }
        },
        options_.expiry_period);
}

Hub::~Hub() {
    try {
        stop();
    } catch (const std::exception& e) {
        qWarning("hub: stopping failed: %s", e.what());
    }
}

void Hub::read_secret() {
    const std::optional<QString> row = st->_sec_get(kSecretRow);
    if (row && !row->isEmpty()) {
        if (row->size() == 2 * kSecretLen && is_hex(*row)) {
            // The plain form of an earlier version: kept, and stored protected from now on.
            secret = QByteArray::fromHex(row->toLatin1());
            st->_sec_set({{kSecretRow, protected_hex(secret)}});
            return;
        }
        if (is_hex(*row)) {
            std::optional<QByteArray> opened = platform::unprotect_data(QByteArray::fromHex(row->toLatin1()));
            if (opened && opened->size() == kSecretLen) {
                secret = *opened;
                return;
            }
        }
        // The file was moved to another computer or user: a new secret, but
        // not silently. LAN device keys derive from the old one and can never
        // match again, and every re-login ticket fails.
        secret = crypto::random_bytes(kSecretLen);
        Transaction tx(st->db, Transaction::Mode::Immediate);
        st->_sec_set({{kSecretRow, protected_hex(secret)}, {kLanDevicesRow, QStringLiteral("{}")}});
        st->log(QStringLiteral("network"),
                QStringLiteral("Секрет сети на этом компьютере создан заново: устройства в сети нужно пригласить "
                               "снова, рабочие места войдут по паролю."));
        tx.commit();
        qWarning("hub: the network secret does not open for this computer and user; a new one was made, "
                 "LAN devices must be invited again");
        return;
    }
    secret = crypto::random_bytes(kSecretLen);
    st->_sec_set({{kSecretRow, protected_hex(secret)}});
}

void Hub::read_lan_devices() {
    const std::optional<QString> row = st->_sec_get(kLanDevicesRow);
    const QString text = row && !row->isEmpty() ? *row : QStringLiteral("{}");
    const Json parsed = loads(text);
    if (!parsed.is_object()) throw DataError("_net_lan_devices is not a JSON object");
    for (const auto& [grant, uid] : parsed.items()) {
        const std::optional<long long> id = whole_number(uid);
        if (!id) throw DataError("_net_lan_devices: the user id of a device is not an integer");
        lan_devices.emplace_back(QString::fromStdString(grant), *id);
    }
}

void Hub::write_lan_devices(std::vector<std::pair<QString, long long>> devices) {
    Json row = Json::object();
    for (const auto& [grant, uid] : devices) row[grant.toStdString()] = uid;
    st->_sec_set({{kLanDevicesRow, QString::fromStdString(dumps(row))}});
    lan_devices = std::move(devices);
}

QString Hub::_lan_key(const QString& grant) const {
    const QByteArray message = QByteArray(kLanKeyLabel) + grant.toLatin1();
    return QString::fromLatin1(crypto::hmac_sha256(secret, message).toHex().toUpper());
}

// ---- shutdown

void Hub::stop() {
    {
        std::lock_guard guard(flight_mu_);
        stopping_ = true;
    }
    // Without `mu`: the expiry thread may be waiting for it.
    if (expiry_) expiry_->stop();
    // The listeners and the connections still waiting close at once; the
    // requests in flight have until `until`, and their replies are written
    // before the servers end, so a save in flight is answered; a reply still
    // being written then has the limits' stop_write_deadline more.
    const auto until = std::chrono::steady_clock::now() + options_.stop_wait;
    for (auto* server : {&server_, &tunnel_server_})
        if (*server) (*server)->begin_stop(until);
    for (auto* server : {&server_, &tunnel_server_})
        if (*server) {
            (*server)->stop();
            server->reset();
        }
    endpoint_.reset();
    tunnel_endpoint_.reset();
    {
        // Requests in flight finish their store work before the store closes;
        // one that outlasts the wait finds the store closed and fails.
        std::unique_lock lock(flight_mu_);
        flight_done_.wait_until(lock, until, [&] { return in_flight_ == 0; });
    }
    std::lock_guard guard(mu);
    _tunnel_stop();
    {
        std::lock_guard grants(grants_mu);
        invites.clear();
    }
    {
        std::lock_guard state(state_mu);
        for (const auto& s : sessions) LOCKS.release_all(s->token);
        sessions.clear();
    }
    if (st) st->db.close();
    std::lock_guard accounts_guard(accounts_mu);
    if (accounts) accounts->db.close();
}

int Hub::requests_in_flight() {
    std::lock_guard guard(flight_mu_);
    return in_flight_;
}

// ---- sessions shared by the request checks and the operations

std::shared_ptr<Session> Hub::find_session(const QString& token) const { return sessions.find(token); }

void Hub::drop_session(const QString& token) {
    LOCKS.release_all(token);
    sessions.remove(token);
}

// ---- addresses of this PC

namespace {

std::mutex probe_mu;
RouteProbe probe_override;
HostResolver resolver_override;

// The address the system would send from towards a private network: a
// datagram socket "connected" without sending anything.
std::optional<QString> system_route_probe() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(1);
    ::inet_pton(AF_INET, "10.255.255.255", &to.sin_addr);
    std::optional<QString> result;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        sockaddr_in own{};
        socklen_t len = sizeof own;
        char text[INET_ADDRSTRLEN] = {};
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &len) == 0 &&
            ::inet_ntop(AF_INET, &own.sin_addr, text, sizeof text))
            result = QString::fromLatin1(text);
    }
    ::close(fd);
    return result;
}

// The IPv4 addresses this computer's host name resolves to, in the order of the answer.
QStringList system_host_addresses() {
    QStringList result;
    const QByteArray host = platform::host_name().toUtf8();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host.isEmpty() || ::getaddrinfo(host.constData(), nullptr, &hints, &found) != 0) return result;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) result.append(QString::fromLatin1(text));
    }
    ::freeaddrinfo(found);
    return result;
}

}  // namespace

void set_route_probe(RouteProbe probe) {
    std::lock_guard guard(probe_mu);
    probe_override = std::move(probe);
}

void set_host_resolver(HostResolver resolver) {
    std::lock_guard guard(probe_mu);
    resolver_override = std::move(resolver);
}

QStringList local_addresses() {
    RouteProbe probe;
    HostResolver resolver;
    {
        std::lock_guard guard(probe_mu);
        probe = probe_override;
        resolver = resolver_override;
    }
    QStringList result;
    auto add = [&](const QString& address) {
        if (!address.isEmpty() && !address.startsWith(QStringLiteral("127.")) && !result.contains(address))
            result.append(address);
    };
    if (auto routed = probe ? probe() : system_route_probe()) add(*routed);
    for (const QString& address : resolver ? resolver() : system_host_addresses()) add(address);
    return result;
}

}  // namespace app::net
