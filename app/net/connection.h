#pragma once
// A workplace's client of the main PC: one request is one sealed JSON object
// posted to the hub, the answer one sealed JSON object. Every failure of the
// exchange, every refusal of the hub and every error answer becomes an
// exception whose text is a whole Russian sentence for the person at the
// workplace (NetError, SessionLost, PermissionError, ValueError).

#include "app/core/json.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace app::net {

// Default time limit of one exchange, in seconds.
inline constexpr double TIMEOUT = 10;
// Time limit of the change poll, in seconds.
inline constexpr double POLL_TIMEOUT = 4;

// What one exchange gives back: the HTTP status and, for 200, the body.
struct Exchange {
    int status = 0;
    QByteArray body;
};
// Performs one HTTP exchange (url, sealed body, time limit); throws
// HttpFailure (app/net/http_client.h) when no answer was read.
using OpenUrl = std::function<Exchange(const QString& url, const QByteArray& body, std::chrono::milliseconds limit)>;

// The local port of the tunnel client for connection settings that name a
// tunnel (a non-empty `wg_public`): `tunnel::client_port`, which starts or
// reuses the program's one tunnel client. Tests put another in its place; an
// empty function restores it.
using TunnelPort = std::function<int(const Json& cfg)>;
void set_tunnel_port(TunnelPort port);

class Connection {
public:
    // A direct connection to host:port (host trimmed), url ".../rpc".
    Connection(const QString& host, int port, const QString& key, double timeout = TIMEOUT);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The connection the settings describe: a tunnel through the tunnel
    // client's local port when they carry `wg_public`, else direct to `host`
    // and `port` (47800 when absent); an invitation's `grant` turns the path
    // into "/invite/<grant>". Contacts nobody. The tunnel's failures reach the
    // caller unchanged.
    static std::unique_ptr<Connection> for_config(const Json& cfg);

    // One exchange: `fields` (already packed values) go into the request after
    // op, id, ts and token, replacing those of the same name. `timeout` in
    // seconds, 0 for the connection's own. Returns the opened reply object.
    Json request(const QString& op, const Json& fields = Json::object(), double timeout = 0);

    QString token() const;
    void set_token(const QString& token);

    // This computer's name as the main PC knows the workplace (the hub keeps one
    // session per computer and address). Set before the first request only.
    QString pc;
    QString url;
    const QString host;
    const int port;
    const QString key;
    const double timeout;
    bool wireguard = false;
    bool relay = false;
    OpenUrl open_url;

private:
    std::mutex mu_;                // one exchange at a time
    mutable std::mutex token_mu_;  // the token is read by requests while a resume replaces it
    QString token_;
};

}  // namespace app::net
