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

// The HTTP layer's handler: a weak link, so a server never keeps a hub alive;
// each request holds the hub for its own length.
class Endpoint final : public HttpHandler {
public:
    explicit Endpoint(std::weak_ptr<Hub> hub) : hub_(std::move(hub)) {}

    std::optional<int> refuse_before_body(const QString& path, std::optional<long long> content_length,
                                          const QString& peer) override {
        auto hub = hub_.lock();
        if (!hub) return kStopping;
        return hub->refuse_before_body(path, content_length, peer);
    }
    HttpReply serve(const QString& path, long long content_length, const QByteArray& body,
                    const QString& peer) override {
        auto hub = hub_.lock();
        if (!hub) return HttpReply{kStopping, {}};
        PostReply reply = hub->serve_post(path, content_length, body, peer);
        return HttpReply{reply.status, std::move(reply.body)};
    }
    void timed_out(const QString& peer) override {
        if (auto hub = hub_.lock()) hub->fail(peer);
    }
    std::optional<int> bad_length(const QString& peer) override {
        // A blocked peer is told so whatever it sent; anyone else is simply cut off.
        auto hub = hub_.lock();
        if (hub && hub->blocked(peer)) return 429;
        return std::nullopt;
    }

private:
    std::weak_ptr<Hub> hub_;
};

}  // namespace

void Hub::start() {
    {
        std::lock_guard guard(flight_mu_);
        if (stopping_) throw std::logic_error("a stopped hub is not started again");
    }
    if (server_) return;
    auto endpoint = std::make_shared<Endpoint>(weak_from_this());
    auto server = std::make_unique<HttpServer>(options_.address, port, endpoint, options_.limits);
    endpoint_ = std::move(endpoint);
    server_ = std::move(server);
}

int Hub::listening_port() const { return server_ ? server_->port() : 0; }

std::optional<int> Hub::refuse_before_body(const QString& path, std::optional<long long> content_length,
                                           const QString& peer) {
    if (blocked(peer)) return 429;
    const long long length = content_length.value_or(0);
    if ((path != kRpc && grant_of(path).isEmpty()) || length <= 0 || length > MAX_BODY) return 400;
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
                          const QString& peer) {
    if (auto refusal = refuse_before_body(path, content_length, peer)) return PostReply{*refusal, {}};
    InFlight flight(*this);
    if (!flight.admitted()) return PostReply{kStopping, {}};
    try {
        const QString grant = grant_of(path);
        if (!grant.isEmpty()) return PostReply{200, invited_request(grant, body, peer)};
        return PostReply{200, serve_rpc(body, peer)};
    } catch (const PermissionError&) {
        return PostReply{403, {}};
    } catch (...) {
        // A body that does not open under the key, a damaged envelope, anything else.
        fail(peer);
        return PostReply{403, {}};
    }
}

QByteArray Hub::serve_rpc(const QByteArray& body, const QString& peer) {
    if (!on_lan(peer)) throw PermissionError(NOT_ON_LAN);
    const Json request = open_sealed(key, body);
    return seal(key, handle(request, peer));
}

}  // namespace app::net
