// A stand-in for the outside tunnel component, for the tests: it answers the
// program's orders on its standard input and output like the real component
// and carries the tunnel's TCP connections on the loopback address only.
//
// host    registers this station (its public key, the hub's `app` port and a
//         relay ticket) in the folder FAKE_WG_DIR shared by the stand-ins of
//         one test, and replies {"public": <64 hex>}.
// add     records a peer's grant and public key, replies {"slot": 2, 3, ...}.
// remove  forgets the grant, replies {}.
// client  checks the station, grant, slot, key and relay ticket recorded by
//         the station's stand-in, listens on 127.0.0.1 at a port the system
//         chooses, replies {"port": p} and forwards every connection accepted
//         there to the station's `app` port on 127.0.0.1 while the grant lasts.
//
// Scripted failures, read from the environment at start:
//   FAKE_WG_FAIL_OP      the failures below apply only to this op (all when unset)
//   FAKE_WG_REPLY        this line instead of the reply
//   FAKE_WG_LONG         a valid JSON reply line of this many bytes, newline included
//   FAKE_WG_ERROR        a refusal of the component: {"error": "..."}
//   FAKE_WG_RELAY        a relay failure with this reason (set but empty: no reason)
//   FAKE_WG_HANG         never answer (the end of input still ends it)
//   FAKE_WG_DELAY_MS     answer after this many milliseconds
//   FAKE_WG_EXIT_AFTER   end after answering this many orders
//   FAKE_WG_IGNORE_EOF   keep running after the input ends
//   FAKE_WG_LOG          append every request line received to this file
//   FAKE_WG_GUEST_LABEL  the label an employee's relay ticket is hashed with

#include "app/core/crypto.h"
#include "app/core/json.h"
#include "tests/fake_wg/loopback.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using app::Json;

namespace {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

long long env_number(const char* name, long long fallback) {
    const auto text = env(name);
    if (!text || text->empty()) return fallback;
    return std::atoll(text->c_str());
}

struct Script {
    std::string fail_op = env("FAKE_WG_FAIL_OP").value_or("");
    std::optional<std::string> reply = env("FAKE_WG_REPLY");
    long long long_line = env_number("FAKE_WG_LONG", 0);
    bool error = env("FAKE_WG_ERROR").has_value();
    std::optional<std::string> relay = env("FAKE_WG_RELAY");
    bool hang = env("FAKE_WG_HANG").has_value();
    long long delay_ms = env_number("FAKE_WG_DELAY_MS", 0);
    long long exit_after = env_number("FAKE_WG_EXIT_AFTER", -1);
    bool ignore_eof = env("FAKE_WG_IGNORE_EOF").has_value();
    std::string log = env("FAKE_WG_LOG").value_or("");
    std::string dir = env("FAKE_WG_DIR").value_or("");
    std::string guest_label = env("FAKE_WG_GUEST_LABEL").value_or("");

    bool applies_to(const std::string& op) const { return fail_op.empty() || fail_op == op; }
};

void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::_Exit(1);  // the program is gone
        done += size_t(n);
    }
}

void answer(const Json& reply) { write_all(STDOUT_FILENO, app::dumps(reply) + '\n'); }

Json refusal() { return Json{{"error", "refused by the stand-in"}}; }

Json relay_refusal(const std::optional<std::string>& reason) {
    Json reply{{"error", true}, {"relay", true}};
    if (reason && !reason->empty()) reply["reason"] = *reason;
    return reply;
}

std::string hex(const QByteArray& bytes) { return bytes.toHex().toStdString(); }

std::string text_of(const Json& request, const char* name) {
    const auto it = request.find(name);
    return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<long long> number_of(const Json& request, const char* name) {
    const auto it = request.find(name);
    if (it == request.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<long long>();
}

bool is_hex(const std::string& text, size_t length) {
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// ------------------------------------------------------------ rendezvous files

fs::path station_file(const Script& s, const std::string& pub) { return fs::path(s.dir) / ("station-" + pub + ".json"); }
fs::path grant_file(const Script& s, const std::string& grant) { return fs::path(s.dir) / ("grant-" + grant + ".json"); }

void store(const fs::path& path, const Json& value) {
    const fs::path tmp = path.string() + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << app::dumps(value);
    }
    fs::rename(tmp, path);
}

std::optional<Json> fetch(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    try {
        return app::loads(text.str());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ------------------------------------------------------------ forwarding

// Carries bytes both ways between two sockets until both sides have ended.
void pump(int a, int b) {
    bool open[2] = {true, true};  // a→b, b→a
    char buffer[16384];
    while (open[0] || open[1]) {
        pollfd fds[2] = {{a, short(open[0] ? POLLIN : 0), 0}, {b, short(open[1] ? POLLIN : 0), 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int from = i == 0 ? a : b;
            const int to = i == 0 ? b : a;
            const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            if (n <= 0) {
                open[i] = false;
                ::shutdown(to, SHUT_WR);
                continue;
            }
            ssize_t done = 0;
            while (done < n) {
                const ssize_t w = ::send(to, buffer + done, size_t(n - done), MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    open[0] = open[1] = false;
                    break;
                }
                done += w;
            }
        }
    }
    ::close(a);
    ::close(b);
}

// Accepts the employee side's connections and carries each to the station's
// hub port, as long as the station still admits the grant.
void forward(const Script& s, int listener, std::string station, std::string grant) {
    for (;;) {
        const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        const auto admitted = fetch(grant_file(s, grant));
        const auto registered = fetch(station_file(s, station));
        const int hub = admitted && registered ? connect_loopback(int(number_of(*registered, "app").value_or(0))) : -1;
        if (hub < 0) {
            ::close(peer);
            continue;
        }
        std::thread(pump, peer, hub).detach();
    }
}

// ------------------------------------------------------------ orders

struct Station {
    std::string pub;  // empty until `host`
    int next_slot = 2;
};

Json host(const Script& s, Station& station, const Json& request) {
    const auto app_port = number_of(request, "app");
    if (!app_port || s.dir.empty()) return refusal();
    if (station.pub.empty()) station.pub = hex(app::crypto::random_bytes(32));
    store(station_file(s, station.pub), Json{{"app", *app_port}, {"ticket", text_of(request, "ticket")}});
    return Json{{"public", station.pub}};
}

Json add(const Script& s, Station& station, const Json& request) {
    const std::string grant = text_of(request, "grant");
    const std::string peer = text_of(request, "public");
    if (station.pub.empty() || !is_hex(grant, 32) || !is_hex(peer, 64) || station.next_slot > 254) return refusal();
    const int slot = station.next_slot++;
    store(grant_file(s, grant), Json{{"station", station.pub}, {"peer", peer}, {"slot", slot}});
    return Json{{"slot", slot}};
}

Json remove(const Script& s, const Json& request) {
    const std::string grant = text_of(request, "grant");
    if (is_hex(grant, 32)) fs::remove(grant_file(s, grant));
    return Json::object();
}

Json client(const Script& s, const Json& request) {
    const std::string station = text_of(request, "public");
    const std::string grant = text_of(request, "grant");
    const bool relay = !text_of(request, "relay").empty();
    const auto refuse = [&] { return relay ? relay_refusal(std::string("http_409")) : refusal(); };
    if (s.dir.empty() || !is_hex(station, 64) || !is_hex(grant, 32)) return refuse();
    const auto registered = fetch(station_file(s, station));
    const auto admitted = fetch(grant_file(s, grant));
    if (!registered || !admitted || text_of(*admitted, "station") != station ||
        number_of(*admitted, "slot") != number_of(request, "slot"))
        return refuse();
    // Only the PC whose device key was added for the grant gets through.
    const std::string key = text_of(request, "private");
    if (!is_hex(key, 64) ||
        hex(app::crypto::x25519_public_from_private(QByteArray::fromHex(QByteArray::fromStdString(key)))) !=
            text_of(*admitted, "peer"))
        return refuse();
    // Through the relay, the employee's ticket is the hash of the station's.
    const std::string station_ticket = text_of(*registered, "ticket");
    if (relay == station_ticket.empty()) return refuse();
    if (relay) {
        const QByteArray joined = QByteArray::fromStdString(s.guest_label + station_ticket);
        if (s.guest_label.empty() || hex(app::crypto::sha256(joined)) != text_of(request, "ticket")) return refuse();
    }
    int port = 0;
    const int listener = listen_loopback(port);
    if (listener < 0) return refusal();
    std::thread(forward, std::cref(s), listener, station, grant).detach();
    return Json{{"port", port}};
}

Json normal_reply(const Script& s, Station& station, const std::string& op, const Json& request) {
    if (op == "host") return host(s, station, request);
    if (op == "add") return add(s, station, request);
    if (op == "remove") return remove(s, request);
    if (op == "client") return client(s, request);
    return refusal();
}

// A valid reply line of exactly `bytes` bytes, newline included (at least 15).
std::string long_line(long long bytes) {
    const std::string head = "{\"public\": \"";
    const std::string tail = "\"}\n";
    const long long pad = bytes - static_cast<long long>(head.size() + tail.size());
    return head + std::string(size_t(pad > 0 ? pad : 0), 'a') + tail;
}

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    const Script s;
    Station station;
    long long answered = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!s.log.empty()) {
            std::ofstream log(s.log, std::ios::binary | std::ios::app);
            log << line << '\n';
        }
        Json request;
        try {
            request = app::loads(line);
        } catch (const std::exception&) {
            answer(refusal());
            continue;
        }
        const std::string op = request.is_object() ? text_of(request, "op") : std::string();
        const bool scripted = s.applies_to(op);
        if (scripted && s.hang) continue;
        if (scripted && s.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s.delay_ms));
        if (scripted && s.reply) write_all(STDOUT_FILENO, *s.reply + '\n');
        else if (scripted && s.long_line > 0) write_all(STDOUT_FILENO, long_line(s.long_line));
        else if (scripted && s.error) answer(refusal());
        else if (scripted && s.relay) answer(relay_refusal(s.relay));
        else answer(normal_reply(s, station, op, request));
        if (++answered == s.exit_after) std::_Exit(0);
    }
    if (s.ignore_eof)
        for (;;) ::pause();
    std::_Exit(0);
}
