// The hub's endpoint: the status table of a POST without sockets
// (serve_post), the HTTP server that feeds it and the LAN rule for /rpc.
#include "app/net/hub.h"

#include "app/core/errors.h"
#include "app/net/sealed.h"


namespace app::net {

namespace {

const QString kRpc = QStringLiteral("/rpc");
const QString kInvite = QStringLiteral("/invite/");
// Requests refused because the hub is stopping (not a status of the table: no
// hub serves then).
constexpr int kStopping = 503;

QString grant_of(const QString& path) { return path.startsWith(kInvite) ? path.mid(kInvite.size()) : QString(); }

// The failure list's key of a request on the tunnel listener: every tunnel
// peer comes from 127.0.0.1, so each invitation counts on its own.
QString tunnel_key(const QString& path) { return QStringLiteral("tunnel:") + grant_of(path); }

// The HTTP layer's handler: a weak link, so a server never keeps a hub alive;
// each request holds the hub for its own length. One serves the main
// listener, another the tunnel listener.
class Endpoint final : public HttpHandler {
public:
    Endpoint(std::weak_ptr<Hub> hub, bool tunnel) : hub_(std::move(hub)), tunnel_(tunnel) {}

    std::optional<int> refuse_before_body(const QString& path, std::optional<long long> content_length,
                                          const QString& peer) override {
        auto hub = hub_.lock();
        if (!hub) return kStopping;
        return hub->refuse_before_body(path, content_length, peer, tunnel_);
    }
    HttpReply serve(const QString& path, long long content_length, const QByteArray& body,
                    const QString& peer) override {
        auto hub = hub_.lock();
        if (!hub) return HttpReply{kStopping, {}};
        PostReply reply = hub->serve_post(path, content_length, body, peer, tunnel_);
        return HttpReply{reply.status, std::move(reply.body), reply.proved_key};
    }
    // On the tunnel listener the peer's address names no one (every tunnel
    // peer is 127.0.0.1) and the request line may not have come: nothing counts.
    void timed_out(const QString& peer) override {
        if (tunnel_) return;
        if (auto hub = hub_.lock()) hub->fail(peer);
    }
    std::optional<int> bad_length(const QString& peer) override {
        // A blocked peer is told so whatever it sent; anyone else is simply cut off.
        auto hub = hub_.lock();
        if (!tunnel_ && hub && hub->blocked(peer)) return 429;
        return std::nullopt;
    }

private:
    std::weak_ptr<Hub> hub_;
    bool tunnel_;
};

}  // namespace

void Hub::start() {
    {
        std::lock_guard guard(flight_mu_);
        if (stopping_) throw std::logic_error("a stopped hub is not started again");
    }
    if (server_) return;
    auto endpoint = std::make_shared<Endpoint>(weak_from_this(), false);
    auto server = std::make_unique<HttpServer>(options_.address, port, endpoint, options_.limits);
    // The tunnel listener: all its peers share the address 127.0.0.1, so the
    // caps of one address (its connections, its share of large bodies) would
    // let one remote peer shut out the others; the caps on all stay.
    HttpLimits tunnel_limits = options_.limits;
    tunnel_limits.max_per_address = tunnel_limits.max_connections;
    tunnel_limits.max_body_share_per_address = tunnel_limits.max_connections * tunnel_limits.max_body;
    auto tunnel_endpoint = std::make_shared<Endpoint>(weak_from_this(), true);
    auto tunnel_server =
        std::make_unique<HttpServer>(QStringLiteral("127.0.0.1"), 0, tunnel_endpoint, tunnel_limits, "Varkel-tunnel");
    endpoint_ = std::move(endpoint);
    server_ = std::move(server);
    tunnel_endpoint_ = std::move(tunnel_endpoint);
    tunnel_server_ = std::move(tunnel_server);
}

int Hub::listening_port() const { return server_ ? server_->port() : 0; }

int Hub::tunnel_port() const { return tunnel_server_ ? tunnel_server_->port() : 0; }

std::optional<int> Hub::refuse_before_body(const QString& path, std::optional<long long> content_length,
                                           const QString& peer, bool through_tunnel) {
    // "/rpc" belongs to the workshop's network: refused on the tunnel listener, not counted.
    if (through_tunnel && path == kRpc) return 403;
    const QString counted = through_tunnel ? tunnel_key(path) : peer;
    if (blocked(counted)) return 429;
    const QString grant = grant_of(path);
    const long long length = content_length.value_or(0);
    if ((path != kRpc && grant.isEmpty()) || length <= 0 || length > MAX_BODY) return 400;
    // The grants and the network list have small locks of their own: guesses
    // and strangers are turned away at once while a long call holds `mu`.
    try {
        if (grant.isEmpty()) return on_lan(peer) ? std::nullopt : std::optional<int>(403);
        switch (grant_refusal(grant, peer, through_tunnel)) {
            case GrantRefusal::none:
                return std::nullopt;
            case GrantRefusal::ended:
                // A guessed grant is a failed request like a forged envelope.
                fail(counted);
                return 403;
            case GrantRefusal::wrong_listener:
            case GrantRefusal::off_lan:
                return 403;  // refusals of permission: not counted
        }
    } catch (const ValueError&) {
        // No address (only the socket-free endpoint is handed such): judged when served.
    }
    return std::nullopt;
}

// Counts a request as in flight for `stop`, which waits for them before the store closes.
class InFlight {
public:
    explicit InFlight(Hub& hub) : hub_(hub) {
        std::lock_guard guard(hub_.flight_mu_);
        admitted_ = !hub_.stopping_;
        if (admitted_) ++hub_.in_flight_;
    }
    ~InFlight() {
        if (!admitted_) return;
        std::lock_guard guard(hub_.flight_mu_);
        if (--hub_.in_flight_ == 0) hub_.flight_done_.notify_all();
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    bool admitted() const { return admitted_; }

private:
    Hub& hub_;
    bool admitted_ = false;
};

PostReply Hub::serve_post(const QString& path, std::optional<long long> content_length, const QByteArray& body,
                          const QString& peer, bool through_tunnel) {
    const QString grant = grant_of(path);
    const QString counted = through_tunnel ? tunnel_key(path) : peer;
    if (auto refusal = refuse_before_body(path, content_length, peer, through_tunnel))
        return PostReply{*refusal, {}};
    InFlight flight(*this);
    if (!flight.admitted()) return PostReply{kStopping, {}};
    // Standing is earned on the workshop's listener alone: every tunnel peer
    // arrives from 127.0.0.1, the address of this PC's own programs.
    bool proved = false;
    try {
        QByteArray reply = grant.isEmpty() ? serve_rpc(body, peer, proved)
                                           : invited_request(grant, body, peer, through_tunnel, &proved);
        return PostReply{200, std::move(reply), proved && !through_tunnel};
    } catch (const PermissionError&) {
        return PostReply{403, {}};
    } catch (...) {
        // A body that does not open under the key, a damaged envelope, anything else.
        fail(counted);
        return PostReply{403, {}};
    }
}

QByteArray Hub::serve_rpc(const QByteArray& body, const QString& peer, bool& proved_key) {
    if (!on_lan(peer)) throw PermissionError(NOT_ON_LAN);
    const Json request = open_sealed(key, body);
    const Json reply = handle(request, peer);
    proved_key = taken_as_new(reply);
    return seal(key, reply);
}

}  // namespace app::net
