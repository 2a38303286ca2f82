#pragma once
// The hub: the main PC's server. It opens a second store on the database file
// and serves it over HTTP to the station's workplaces, one sealed request per
// connection. All of its database work runs under its one recursive mutex
// `mu`. The order edit-lock table's mutex is the last lock taken: under `mu`
// by the store's writes, which consult the table, and alone by the edit-lock
// calls, which take no other lock meanwhile.
//
// The sessions (the list and each one's account, owner flag and last
// request), the seen request ids and the change mark are also guarded by
// `state_mu`, which is only ever taken after `mu` or alone: writers hold both,
// so the keep-alive, the change poll and the edit locks read them under
// `state_mu` alone and are answered while a long report holds `mu`. The edit
// locks read the caller's account on a connection of their own (`accounts`).
//
// A hub is shared: the serving threads hold it alive for the length of a
// request, so `stop` can close the store without freeing anything a late
// request still uses (such a request finds the store closed and fails).

#include "app/net/http_server.h"
#include "app/store/store_base.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace app {
class Storage;
}
namespace app::tunnel {
class Engine;
}

namespace app::net {

inline constexpr int DEFAULT_PORT = 47800;
// Largest accepted difference between a request's time stamp and this clock.
inline constexpr double SKEW = 600;
// A session idle longer than this is dropped.
inline constexpr double SESSION_TTL = 43200;
// Validity of a re-login ticket.
inline constexpr long long TICKET_TTL = 604800;
// Wrong passwords of one address within the failure window before password checks are refused.
inline constexpr int PASSWORD_TRIES = 10;
// Version of the conversation between workplace and hub.
inline constexpr int PROTOCOL = 7;
// Window of both failure lists, and the failed requests that block an address within it.
inline constexpr double FAILURE_WINDOW = 600;
inline constexpr int BLOCK_AFTER = 20;
// Seen request ids above which old ones are pruned.
inline constexpr std::size_t SEEN_IDS_LIMIT = 5000;
// Recorded changes kept for the change poll.
inline constexpr std::size_t HISTORY_SIZE = 500;
// Largest request body.
inline constexpr long long MAX_BODY = 20'000'000;
// Sessions of one address (of one invitation for the sessions opened through
// it) beyond which the oldest is dropped. A workplace keeps one session (its
// next hello replaces it), so this leaves room for several programs on one PC,
// the main PC's own loopback address among them, while a key holder's hellos
// under ever new computer names stay bounded.
inline constexpr std::size_t SESSIONS_PER_ADDRESS = 32;

// One workplace connection.
struct Session {
    Session(QString pc, QString ip);  // a fresh token, no user, seen now

    QString token;  // 32 lower-case hexadecimal digits
    QString pc;
    QString ip;
    std::optional<User> user;
    bool owner = false;
    double seen = 0;  // seconds since the epoch
    QString grant;    // the invitation the session came through; empty on /rpc
};

// The sessions in the order they were opened, found by token, and ordered by
// their last request beside, so the idle ones are found without a look at
// every session. Guarded by the hub's `state_mu`.
class SessionTable {
public:
    using List = std::vector<std::shared_ptr<Session>>;
    List::const_iterator begin() const { return list_.begin(); }
    List::const_iterator end() const { return list_.end(); }
    std::size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }
    const std::shared_ptr<Session>& front() const { return list_.front(); }

    std::shared_ptr<Session> find(const QString& token) const;
    void add(std::shared_ptr<Session> s);
    // A request named the session: the one way its `seen` changes once listed.
    void touch(Session& s, double now);
    void remove(const QString& token);
    // The tokens of the sessions silent for longer than `ttl`, the longest silent first.
    std::vector<QString> idle(double now, double ttl) const;
    void clear();

private:
    List list_;
    std::map<QString, std::shared_ptr<Session>> by_token_;
    std::set<std::pair<double, QString>> by_seen_;
};

// LAN invitations must be accepted within this many seconds; remote ones live this long, accepted or not.
inline constexpr double LAN_INVITE_TTL = 300;
inline constexpr double REMOTE_INVITE_TTL = 86400;

// One invitation entry, under its grant in `Hub::invites`: a PC admitted for
// one employee's account on the path "/invite/<grant>".
struct Invite {
    long long uid = 0;
    QString key;  // seals the invitation's requests and replies; replaced by `accept`
    bool lan = false;
    bool accepted = false;
    double expires = 0;      // monotonic seconds; infinity for an accepted LAN device
    bool wireguard = false;  // a tunnel invitation: its requests come through the tunnel component
    // A relay invitation's own component, closed when the entry is withdrawn.
    std::shared_ptr<tunnel::Engine> relay_engine;
};

// One network interface of this PC as the LAN rule reads it.
struct LanInterface {
    bool up = false;
    bool point_to_point = false;            // dial-up and tunnel links
    std::vector<std::pair<QString, int>> addresses;  // address text and prefix length
};
// The PC's interfaces in the system's order; tests put their own in place of the system's.
using InterfaceLister = std::function<std::vector<LanInterface>()>;
// The system's list, read through QNetworkInterface.
std::vector<LanInterface> system_interfaces();

struct HubOptions {
    int port = DEFAULT_PORT;
    QString address = QStringLiteral("0.0.0.0");
    HttpLimits limits;
    // How long `stop` waits for the requests in flight; the replies still
    // being written then have `limits.stop_write_deadline` more, so `stop`
    // returns within the two.
    std::chrono::milliseconds stop_wait{5000};
    // Where the LAN rule reads the PC's interfaces; empty: the system's.
    InterfaceLister interfaces;
    // The longest wait of the expiry thread between two looks for ended invitations.
    std::chrono::milliseconds expiry_period{1000};
};

// The reply of the socket-free endpoint.
struct PostReply {
    int status = 200;
    QByteArray body;
    // A sealed call from the peer's address opened on the workshop's listener
    // and was taken as new (neither replayed nor off the clock): the peer
    // holds a key, and its address earns standing with the HTTP layer.
    bool proved_key = false;
};

// The hub's store acts for one session while this object lives: person,
// computer, owner flag and lock owner, all put back on every exit.
class ActingAs {
public:
    ActingAs(StoreBase& store, const Session& session, bool payroll_owner);
    ~ActingAs();
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;

private:
    StoreBase& store_;
    std::optional<User> actor_;
    QString actor_pc_;
    bool payroll_owner_;
    QString lock_owner_;
};

// The refusal of a peer outside this PC's networks where only they are served.
extern const QString NOT_ON_LAN;

class ExpiryThread;
class AccountsView;

class Hub : public std::enable_shared_from_this<Hub> {
    struct Private {};

public:
    // Opens the hub's own store on the file and reads its secret and LAN
    // devices. Does not serve until `start`. Throws ValueError for a key that
    // cannot guard a connection, and whatever the store's opening throws.
    static std::shared_ptr<Hub> open(const QString& db_path, const QString& key, HubOptions options = {});
    Hub(Private, const QString& db_path, const QString& key, HubOptions options);
    ~Hub();
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // Binds and serves; throws std::system_error when the port cannot be bound.
    void start();
    // Ends the server, the invitations and the sessions' order holds, waits a
    // bounded time for requests in flight and closes the store; returns within
    // the stop wait and the short deadline of the replies still being written.
    // Idempotent.
    void stop();
    // The port the server listens on (the bound one when 0 was asked), or 0.
    int listening_port() const;
    // The port of the tunnel listener on 127.0.0.1 (chosen by the system), or 0.
    // Every tunnel component hands its connections here, so a request that
    // arrives on it is a tunnel peer, told apart from this PC's own processes.
    int tunnel_port() const;
    // Requests between their headers and their reply.
    int requests_in_flight();

    // ---- the endpoint without sockets
    // The whole request as the HTTP layer hands it over; the status table of
    // the endpoint, rule by rule. content_length is none when not sent.
    // `through_tunnel`: the request came on the tunnel listener, where only
    // tunnel invitations are served and the failure list keys on the grant.
    PostReply serve_post(const QString& path, std::optional<long long> content_length, const QByteArray& body,
                         const QString& peer, bool through_tunnel = false);
    // The refusals decided from the path, the headers and the peer alone (429,
    // 400, 403), without `mu`: an unknown or ended grant counts as a failure
    // of its sender, as the failures when served do.
    std::optional<int> refuse_before_body(const QString& path, std::optional<long long> content_length,
                                          const QString& peer, bool through_tunnel = false);

    // ---- requests, sessions, tickets
    // The reply object to an opened request; throws only for a request that
    // is not an object or whose time stamp is no number. `grant`: the
    // invitation the request came under (empty on /rpc); a session it opens
    // belongs to that invitation.
    Json handle(const Json& req, const QString& ip, const QString& grant = QString());
    std::shared_ptr<Session> _session(const Json& req);
    Json _dispatch(const Json& req, const QString& ip, const QString& grant = QString());
    QString _ticket(const Session& s);
    std::optional<User> _from_ticket(const QString& ticket, const QString& pc);
    // The times of `ip` in `store` younger than the failure window (the list is pruned in place).
    static std::vector<double>& _recent(std::map<QString, std::vector<double>>& store, const QString& ip, double now);
    void fail(const QString& ip);
    bool blocked(const QString& ip);
    void _password_guard(const QString& ip);
    void _password_failed(const QString& ip);

    // ---- changes and connected workplaces
    // Callers hold `state_mu`.
    void _bump(const QString& writer);
    bool _others_since(const Json& since, const QString& token);
    // Callers hold `mu` and not `state_mu`.
    void _note_local();
    Json workplaces_now();

    // ---- LAN and invitations (hub_lan.cpp)
    QString _lan_key(const QString& grant) const;
    // Whether the peer is on this PC's networks (loopback always is); ValueError for no address.
    bool on_lan(const QString& ip);
    // A new invitation for an employee: {grant, key, port, user, lan}. ValueError
    // (nothing changes) unless logins by accounts are on and the account is an
    // active employee with a password. Withdraws the account's earlier pending
    // LAN invitations (lan) or all its remote ones (not lan) first.
    Json invite(long long uid, bool lan = false);
    // Withdraws the invitations the arguments select (and the account's stored
    // LAN devices when `uid` is given, `lan` is not false and not pending_only),
    // plus every ended invitation of any account; the sessions opened through a
    // withdrawn invitation end with their order holds.
    void revoke_invite(std::optional<long long> uid, std::optional<bool> lan = std::nullopt,
                       bool pending_only = false);
    // The sealed reply to a request under an invitation; PermissionError when
    // refused. `proved_key`, when given, tells whether the request was handled
    // as new under the invitation's key.
    QByteArray invited_request(const QString& grant, const QByteArray& body, const QString& ip,
                               bool through_tunnel = false, bool* proved_key = nullptr);
    // Withdraws the invitations that have ended by the clock. The hub's scheduler
    // thread calls it at every deadline and at least once a second; tests call it
    // after moving the clock.
    void run_due();

    // ---- the tunnel component's part (hub_tunnel.cpp), all under `mu`
    // An invitation entry was withdrawn: its tunnel peer or relay component goes.
    void _tunnel_withdrawn(const QString& grant, Invite& entry);
    // After every withdrawal pass: the shared component goes when no direct tunnel invitation is left.
    void _tunnel_check_unused();
    // The hub stops: every relay component and the shared component are closed.
    void _tunnel_stop();
    // The key of a session's failure list and password guard: "tunnel:" and the
    // grant for a tunnel invitation's session (all of them come from
    // 127.0.0.1), else the peer's address. Under `mu`.
    QString failure_key(const Session& s, const QString& ip) const;
    // The shared component of the direct tunnel invitations and its tunnel public key; under `mu`.
    std::unique_ptr<tunnel::Engine> wg;
    QString wg_public;

    // ---- state
    const QString key;
    const int port;
    std::unique_ptr<Storage> st;
    std::recursive_mutex mu;
    std::mutex state_mu;
    // Guards `invites` for the look-ups made without `mu` (whether a grant is
    // known, ended, for the LAN or the tunnel, and its key); whoever changes
    // those holds `mu` and then this, so holders of `mu` read without it.
    std::mutex grants_mu;
    // The accounts as the file holds them, on a second, read-only connection
    // under `accounts_mu` (taken alone, or after `mu`): the edit locks check
    // the caller's account there, never waiting for a long call on `st`.
    std::unique_ptr<AccountsView> accounts;
    std::mutex accounts_mu;
    // What the store said when last asked under `mu`, for the change poll
    // answered under `state_mu` alone while the store is busy.
    bool accounts_on_seen = false;
    SessionTable sessions;
    std::map<QString, Invite> invites;
    std::map<QString, double> seen_ids;
    // The same ids in the order they came, so pruning stops at the first young one.
    std::deque<std::pair<double, QString>> seen_order;
    std::map<QString, std::vector<double>> failures;  // guarded by failures_mu_
    std::map<QString, std::vector<double>> pw_failures;  // guarded by mu
    QString pc;
    long long version = 0;
    std::deque<std::pair<long long, QString>> history;
    std::optional<long long> last_dv;
    QByteArray secret;
    std::vector<std::pair<QString, long long>> lan_devices;  // grant → user id, in the stored order
    std::vector<std::pair<quint32, quint32>> _lan_networks;  // (network, mask); under lan_mu_
    double _lan_checked = -std::numeric_limits<double>::infinity();

    // The session of a token, or null; under `state_mu`.
    std::shared_ptr<Session> find_session(const QString& token) const;
    // Removes the session and frees its order holds; under `state_mu`.
    void drop_session(const QString& token);

private:
    friend class InFlight;
    void read_secret();
    void read_lan_devices();
    void write_lan_devices(std::vector<std::pair<QString, long long>> devices);
    // Removes one invitation with its sessions and tunnel peer; under `mu`.
    void withdraw(const QString& grant);
    // Seconds of the clock until the earliest invitation ends (infinity for none).
    double seconds_to_next_expiry();
    QByteArray serve_rpc(const QByteArray& body, const QString& peer, bool& proved_key);
    // Why a request under `grant` is refused from the path, the listener and
    // the peer alone; under `grants_mu` (taken here) and the network list's
    // lock. `key_now`: the invitation's key in force, read under the same lock.
    enum class GrantRefusal { none, ended, wrong_listener, off_lan };
    GrantRefusal grant_refusal(const QString& grant, const QString& ip, bool through_tunnel,
                               QString* key_now = nullptr);
    // The same refusals as permission errors.
    void check_grant(const QString& grant, const QString& ip, bool through_tunnel, QString* key_now = nullptr);

    HubOptions options_;
    std::mutex failures_mu_;
    // The network list of the LAN rule, read without `mu`.
    std::mutex lan_mu_;
    // Beside each failure list, its keys in the order their times were added,
    // so that aged times are dropped from the front, each once, however many
    // addresses are listed (under the list's own lock).
    std::deque<std::pair<double, QString>> failure_ages_;
    std::deque<std::pair<double, QString>> pw_failure_ages_;
    // Requests being served, and the refusal of new ones once stopping.
    std::mutex flight_mu_;
    std::condition_variable flight_done_;
    int in_flight_ = 0;
    bool stopping_ = false;
    std::unique_ptr<HttpServer> server_;
    std::shared_ptr<HttpHandler> endpoint_;
    std::unique_ptr<HttpServer> tunnel_server_;
    std::shared_ptr<HttpHandler> tunnel_endpoint_;
    // The thread that withdraws ended invitations; joined by `stop`.
    std::unique_ptr<ExpiryThread> expiry_;
};

// A request field in its text form: a text as it is, anything else as written.
QString text_of_value(const Json& value);
// Whether `Hub::handle` took the request as new: its reply is no "clock" or "replay" refusal.
bool taken_as_new(const Json& reply);

// This PC's IPv4 addresses a workplace can be pointed at, without loopback ones.
// Both sources are replaceable: the routing probe (the address the system
// would send from) and the addresses of this computer's host name.
QStringList local_addresses();
using RouteProbe = std::function<std::optional<QString>()>;
using HostResolver = std::function<QStringList()>;
// Install sources for tests; an empty function restores the system's.
void set_route_probe(RouteProbe probe);
void set_host_resolver(HostResolver resolver);

}  // namespace app::net
