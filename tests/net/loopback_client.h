#pragma once
// A plain TCP client for the endpoint tests: loopback only, from a chosen
// loopback source address, every wait bounded by a receive time-out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace loopback {

// Waits (bounded: it only stops a hang) until `done` holds.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds within = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class Socket {
public:
    // Connects to 127.0.0.1:port from `source` (127.x.y.z), waiting at most timeout_ms for any reply:
    // by default only the end of a hang, as a sanitized server on a loaded machine answers late.
    explicit Socket(int port, const char* source = "127.0.0.1", int timeout_ms = 30000) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket");
        set_timeout(timeout_ms);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) throw std::runtime_error("bind");
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<unsigned short>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
            throw std::runtime_error("connect");
    }
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // False when the peer has closed.
    bool send(std::string_view data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // What one send takes of `data`, waiting at most the time-out; `closed`
    // is set when the peer has closed.
    std::size_t send_some(std::string_view data, bool* closed) {
        const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) *closed = true;
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // As much of `data` as the socket takes without waiting.
    std::size_t send_now(std::string_view data) {
        const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    void shutdown_send() { ::shutdown(fd_, SHUT_WR); }
    // The longest a send or a receive waits from now on.
    void set_timeout(int timeout_ms) {
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    // What one receive gives, at most `n` bytes; empty when closed or timed out.
    std::string read_some(std::size_t n) {
        std::string out(n, '\0');
        const ssize_t got = ::recv(fd_, out.data(), n, 0);
        out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return out;
    }

    // Everything until the server closes; `timed_out` when the time-out came first.
    std::string read_all(bool* timed_out = nullptr) {
        std::string out;
        char buf[16384];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 0) {
                out.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (timed_out) *timed_out = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            return out;
        }
    }

private:
    int fd_ = -1;
};

struct Reply {
    int status = 0;  // 0: closed without a reply
    std::string version;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

inline Reply parse(const std::string& raw) {
    Reply r;
    const auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return r;
    const std::string head = raw.substr(0, end);
    r.body = raw.substr(end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    r.version = status_line.substr(0, status_line.find(' '));
    r.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
    while (line_end != std::string::npos) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.headers[name] = value;
    }
    return r;
}

// A POST's request line and headers; the body follows separately.
inline std::string post_head(const std::string& path, const std::string& length_header) {
    std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!length_header.empty()) head += "Content-Length: " + length_header + "\r\n";
    return head + "\r\n";
}

// One whole exchange.
inline Reply post(int port, const std::string& path, const std::string& body, const char* source = "127.0.0.1") {
    Socket s(port, source);
    s.send(post_head(path, std::to_string(body.size())) + body);
    return parse(s.read_all());
}

// Sends `head` and `burst`, then a byte every 100 ms, until the server
// closes the connection or `done` is set.
inline void trickle(Socket& s, std::string_view head, std::string_view burst, const std::atomic<bool>& done) {
    bool open = s.send(head) && s.send(burst);
    while (open && !done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        open = s.send("x");
    }
}

// A peer that announces `length` bytes, sends `sent` of them at once and
// stalls; when the server closes it, or after `hold`, it starts again.
class Parker {
public:
    Parker(int port, std::string source, long long length, long long sent, std::chrono::milliseconds hold)
        : thread_([=, this] {
              const std::string head = post_head("/rpc", std::to_string(length));
              const std::string bytes(static_cast<std::size_t>(sent), 'p');
              while (!done_) {
                  try {
                      Socket s(port, source.c_str(), 5000);
                      if (s.send(head) && s.send(bytes)) {
                          ++parked_;
                          s.set_timeout(50);
                          const auto until = std::chrono::steady_clock::now() + hold;
                          bool open = true;
                          while (open && !done_ && std::chrono::steady_clock::now() < until) s.read_all(&open);
                      }
                  } catch (const std::exception&) {
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~Parker() {
        done_ = true;
        thread_.join();
    }
    Parker(const Parker&) = delete;
    Parker& operator=(const Parker&) = delete;
    int parked() const { return parked_; }

private:
    std::atomic<bool> done_{false};
    std::atomic<int> parked_{0};
    std::thread thread_;
};

// The shape of the bodies a peer sends and gives up: `length` announced,
// `burst` bytes at once, then `piece` every `every`, closed a byte short of
// the end; a body whose bytes the server has not taken for `patience` is
// given up there.
struct ShortBodyShape {
    long long length = 0;
    long long burst = 0;
    long long piece = 0;
    std::chrono::milliseconds every{100};
    std::chrono::milliseconds patience{30'000};
};

// Sends such bodies from `source` one after another, each opened at once
// when the last was given up or cut, until `done`. `closed_short` counts the
// bodies it sent to a byte of their end and closed.
inline void short_bodies(int port, const std::string& source, const ShortBodyShape& shape,
                         const std::atomic<bool>& done, std::atomic<int>& begun, std::atomic<int>& closed_short) {
    const std::string head = post_head("/rpc", std::to_string(shape.length));
    const std::string bytes(static_cast<std::size_t>(std::max(shape.burst, shape.piece)), 's');
    constexpr int kLook = 100;  // how long one send waits before `done` is looked at again
    // All of `n` bytes, unless the server closes, `done` is set or the patience runs out.
    auto send = [&](Socket& s, long long n) {
        s.set_timeout(kLook);
        auto waited = std::chrono::milliseconds(0);
        for (long long sent = 0; sent < n;) {
            bool closed = false;
            const std::size_t took = s.send_some(std::string_view(bytes).substr(0, std::size_t(n - sent)), &closed);
            if (closed || done) return false;
            sent += static_cast<long long>(took);
            waited = took > 0 ? std::chrono::milliseconds(0) : waited + std::chrono::milliseconds(kLook);
            if (waited >= shape.patience) return false;
        }
        return true;
    };
    while (!done) {
        try {
            Socket s(port, source.c_str(), 2000);
            const long long last = shape.length - 1;
            long long sent = std::min(shape.burst, last);
            bool open = s.send(head) && send(s, sent);
            if (open) ++begun;
            auto next = std::chrono::steady_clock::now();
            while (open && !done && sent < last) {
                next += shape.every;
                std::this_thread::sleep_until(next);
                const long long n = std::min(shape.piece, last - sent);
                open = send(s, n);
                sent += n;
            }
            if (open && sent == last) ++closed_short;
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // not taken: again shortly
        }
    }
}

// A peer without a key on a thread of its own, sending short bodies (see short_bodies).
class ShortBodies {
public:
    ShortBodies(int port, std::string source, ShortBodyShape shape)
        : thread_([=, this] { short_bodies(port, source, shape, done_, begun_, closed_short_); }) {}
    ~ShortBodies() {
        done_ = true;
        thread_.join();
    }
    ShortBodies(const ShortBodies&) = delete;
    ShortBodies& operator=(const ShortBodies&) = delete;
    int begun() const { return begun_; }
    int closed_short() const { return closed_short_; }

private:
    std::atomic<bool> done_{false};
    std::atomic<int> begun_{0};
    std::atomic<int> closed_short_{0};
    std::thread thread_;
};

}  // namespace loopback
