#pragma once
// The hub's HTTP endpoint: POST requests, one per connection, closed after the
// reply. The parser and the sockets live in http_server.cpp alone; the rest of
// the program sees this small interface.
//
// A connection is read in two steps: the request line and headers, which the
// handler may refuse (429, 400, 403) before any byte of the body is read; then
// the body, whose memory grows as bytes arrive. The headers have one deadline;
// the body must keep moving (a longest pause and a least average rate). The
// server holds a bounded number of connections and of connections per peer
// address, so idle, trickling or flooding peers cannot starve the honest ones;
// large bodies hold memory by what has arrived, each address within a share.
// An address that proved a key lately has standing: peers without one compete
// only among themselves, for what those with standing leave.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace app::net {

struct HttpReply {
    int status = 200;
    QByteArray body;  // sent with status 200 only
    // The request proved that its sender holds a key (a sealed call opened
    // and was taken as new): its address has standing (HttpLimits::standing).
    bool proved_key = false;
};

// What the server asks of its owner. Called from the server's threads.
class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    // After the headers: a status to answer at once without reading the body,
    // or none to go on. content_length is none when the header is missing.
    virtual std::optional<int> refuse_before_body(const QString& path, std::optional<long long> content_length,
                                                  const QString& peer) = 0;
    // The whole request; a small body may be shorter than announced when the
    // peer closed early (a large one is then never served, see HttpLimits).
    // Runs on a thread of its own and may block. The body's
    // bytes belong to the server and are freed when this returns: copy them
    // (not the QByteArray) to keep them longer.
    virtual HttpReply serve(const QString& path, long long content_length, const QByteArray& body,
                            const QString& peer) = 0;
    // The connection of `peer` ran out of time before its request was
    // complete, or its large body was cut for having stopped moving, or the
    // peer gave its large body up short of its end (the last two only for an
    // address without standing).
    virtual void timed_out(const QString& peer) = 0;
    // Asked when the headers announce a length that is not a whole number
    // (an empty one counts as 0, a sign is read); a status is answered, none
    // closes the connection without a reply.
    virtual std::optional<int> bad_length(const QString& peer) = 0;
};

struct HttpLimits {
    long long max_body = 20'000'000;
    // From the connection to the end of its request line and headers.
    std::chrono::milliseconds header_deadline{30'000};
    // The longest pause of a body between two pieces, and before its first.
    std::chrono::milliseconds body_idle{30'000};
    // The least average rate of a body in bytes a second, counted from the
    // end of the headers after one pause's allowance (body_idle): a 1 Mbit/s
    // uplink (125 000 bytes a second) sends the largest body with room to spare.
    long long body_min_rate = 25'000;
    std::chrono::milliseconds write_deadline{30'000};
    // At stop: how long the replies still being written when the wait for
    // the requests ends may take before their connections close.
    std::chrono::milliseconds stop_write_deadline{3'000};
    int max_connections = 64;
    // Connections of one address, waiting for their request or being served.
    int max_per_address = 8;
    // Bodies from 256 KiB on live in mappings of their own; smaller ones are
    // bounded by the table of connections alone and count nowhere.
    // The bytes that have arrived of the large bodies being read or served,
    // all connections together. Beyond it, the large bodies that stopped
    // moving go first (each counts a failure of its address); a body asking
    // for more goes on while the bodies let on beyond the budget can still
    // finish within one largest body (max_body) past it, else it pauses.
    long long max_bodies_in_flight = 60'000'000;
    // The announced lengths of one address's large bodies being read or
    // served, for an address without standing; a newcomer beyond its own
    // address's share takes the place of that address's bodies given up, or
    // held back for room while its peer sends nothing, else it is refused
    // with 503. An address with standing is bounded by its connections alone
    // (several workplaces may share one address). A large body cut, or given
    // up by its peer, is never served and frees its share at once.
    long long max_body_share_per_address = 20'000'000;
    // A body whose last body_pace_window brought at least this much a second
    // (8 Mbit/s) is an upload over the workshop's network, never cut to make room.
    long long body_lan_rate = 1'000'000;
    // How far back a large body's pace is judged: one that brought less than
    // body_min_rate over it (its pauses for room left out) has stopped moving.
    // Also the longest an honest body waits for room while such ones hold it.
    std::chrono::milliseconds body_pace_window{1'000};
    // How long an address keeps its standing after a request that proved a
    // key (HttpReply::proved_key). The table and the large-body budget serve
    // the two classes apart: the connections and bodies of addresses without
    // standing give way to those of addresses with it, never the reverse,
    // and the rules above hold within each class.
    std::chrono::milliseconds standing{3'600'000};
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
    // Closes the listener and the connections still waiting for their
    // request at once; the requests being served have until `serve_until`,
    // then those still with the handler close, and the replies still being
    // written have stop_write_deadline more. Returns at once; a second call
    // does nothing.
    void begin_stop(std::chrono::steady_clock::time_point serve_until);
    // Stops (without waiting for requests being served when begin_stop was
    // not called) and returns once every connection has closed and the
    // serving thread has ended. A second call does nothing.
    void stop();

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace app::net
