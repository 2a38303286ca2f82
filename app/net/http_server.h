#pragma once
// The hub's HTTP endpoint: POST requests, one per connection, closed after the
// reply. The parser and the sockets live in http_server.cpp alone; the rest of
// the program sees this small interface.
//
// A connection is read in two steps: the request line and headers, which the
// handler may refuse (429, 400) before any byte of the body is read; then the
// body, whose memory grows as bytes arrive. Every connection has one deadline
// for its headers and body; the server holds a bounded number of connections
// and of waiting connections per peer address, so idle or trickling peers
// cannot starve the honest ones.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace app::net {

struct HttpReply {
    int status = 200;
    QByteArray body;  // sent with status 200 only
};

// What the server asks of its owner. Called from the server's threads.
class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    // After the headers: a status to answer at once without reading the body,
    // or none to go on. content_length is none when the header is missing.
    virtual std::optional<int> refuse_before_body(const QString& path, std::optional<long long> content_length,
                                                  const QString& peer) = 0;
    // The whole request; the body may be shorter than announced when the peer
    // closed early. Runs on a thread of its own and may block.
    virtual HttpReply serve(const QString& path, long long content_length, const QByteArray& body,
                            const QString& peer) = 0;
    // The connection of `peer` ran out of time before its request was complete.
    virtual void timed_out(const QString& peer) = 0;
    // Asked when the headers announce a length that is not a whole number; a
    // status is answered, none closes the connection without a reply.
    virtual std::optional<int> bad_length(const QString& peer) = 0;
};

struct HttpLimits {
    long long max_body = 20'000'000;
    std::chrono::milliseconds deadline{30'000};  // headers and body together
    std::chrono::milliseconds write_deadline{30'000};
    int max_connections = 64;
    int max_waiting_per_address = 8;
};

class HttpServer {
public:
    // Binds and listens at once (address reuse on, port sharing never), then
    // serves on a thread named `thread_name`. Throws std::system_error when
    // the address cannot be bound. The handler is held weakly: once it is gone
    // the server closes new connections.
    HttpServer(const QString& address, int port, std::weak_ptr<HttpHandler> handler, HttpLimits limits = {},
               const char* thread_name = "Varkel-hub");
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The port actually bound (useful with port 0).
    int port() const;
    // Stops accepting, closes every connection and ends the serving thread.
    // Requests already being served finish on their own threads; their replies
    // are dropped. A second call does nothing.
    void stop();

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace app::net
