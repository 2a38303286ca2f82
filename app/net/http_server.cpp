// The hub's HTTP endpoint on Boost.Beast. One thread runs every socket
// asynchronously (accepting, reading, writing, deadlines), so the table of
// connections needs no lock; a request whose body has arrived is served on a
// thread of its own, which hands the reply back to the socket thread. The
// serving threads are kept for later requests (see RequestThreads).
#include "app/net/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <QtGlobal>

#include <array>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <malloc.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <system_error>
#include <thread>
#include <utility>

namespace app::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kHeaderLimit = 8192;
// After a refusal the peer may still be sending its body; a little of it is
// read and dropped before the close, so that the peer reads the refusal
// instead of a reset.
constexpr std::size_t kDrainBytes = 64 * 1024;
constexpr std::chrono::milliseconds kDrainTime{200};
// The most a body read asks of the socket at once.
constexpr std::size_t kReadPiece = 64 * 1024;
constexpr std::size_t kPage = 4096;
// The most connections taken from the listener's queue in one turn.
constexpr int kAcceptBatch = 64;
// How often a body waiting for room among the large bodies looks again.
constexpr std::chrono::milliseconds kRoomRetry{20};
// Bodies from this size on live in a mapping of their own (see Body).
constexpr std::size_t kMappedFrom = 256 * 1024;
// After a request with a body from this size on, the allocator's free pages go back to the system.
constexpr std::size_t kTrimFrom = 1024 * 1024;
// A length beyond any body: what an absurdly long number of digits is read as.
constexpr long long kLongest = 1LL << 62;
// How long an address the full table pushed out is denied the way in (see
// Core::evictable): it would push out another in its turn, and that one the
// next, as fast as they connect again.
constexpr std::chrono::seconds kPushedOutFor{10};

void close_on_exec(int fd) { ::ioctl(fd, FIOCLEX); }

// The handler's copies of a large body (opened, parsed) were freed on this
// thread's heap, which the allocator keeps for itself; after a flood of large
// bodies the process would stay hundreds of megabytes larger.
void give_back_free_memory() {
// Under a sanitizer its own allocator holds the program's memory: glibc's
// trim would give nothing back and walks arenas that libc's own calls on
// other threads may be setting up.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    ::malloc_trim(0);
#endif
}

// A Content-Length as a whole number: an empty one counts as 0, a sign is
// read, digits beyond any body are read as kLongest. None: not a number.
std::optional<long long> length_number(std::string_view text) {
    if (text.empty()) return 0;
    const bool negative = text.front() == '-';
    if (negative || text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value > kLongest / 10 ? kLongest : std::min(value * 10 + (c - '0'), kLongest);
    }
    return negative ? -value : value;
}

// The memory of the large bodies (those in mappings of their own), all
// connections together and by address: the bytes that have arrived, and the
// announced lengths that bound one address's share. Charged on the socket
// thread, given back on whichever thread frees a body.
class LargeBodies {
public:
    // Takes `length` of the address's share; false when that would go beyond it.
    bool admit(const QString& peer, long long length, long long share) {
        std::lock_guard guard(mu_);
        Held& held = of_[peer];
        if (held.announced + length > share) {
            if (held.announced == 0) of_.erase(peer);
            return false;
        }
        held.announced += length;
        return true;
    }
    void arrived(const QString& peer, long long bytes) {
        std::lock_guard guard(mu_);
        total_ += bytes;
        of_[peer].arrived += bytes;
    }
    void release(const QString& peer, long long announced, long long arrived, bool served) {
        std::lock_guard guard(mu_);
        total_ -= arrived;
        if (served) --serving_;
        Held& held = of_[peer];
        held.announced -= announced;
        held.arrived -= arrived;
        if (held.announced == 0 && held.arrived == 0) of_.erase(peer);
    }
    long long total() const {
        std::lock_guard guard(mu_);
        return total_;
    }
    // A complete body went to the handler; its memory comes back when it is freed.
    void serving() {
        std::lock_guard guard(mu_);
        ++serving_;
    }
    // Large bodies with the handler: their memory is still counted, and comes back by itself.
    int being_served() const {
        std::lock_guard guard(mu_);
        return serving_;
    }
    long long arrived_of(const QString& peer) const {
        std::lock_guard guard(mu_);
        const auto it = of_.find(peer);
        return it == of_.end() ? 0 : it->second.arrived;
    }

private:
    struct Held {
        long long announced = 0;
        long long arrived = 0;
    };
    mutable std::mutex mu_;
    long long total_ = 0;
    int serving_ = 0;
    std::map<QString, Held> of_;
};

// The addresses that proved a key lately, and until when. Earned on the
// serving threads, read on the socket thread. Only key holders get an entry,
// so it stays as small as the workshop.
class Standing {
public:
    void earned(const QString& peer, Clock::duration lasts) {
        const Clock::time_point now = Clock::now();
        std::lock_guard guard(mu_);
        std::erase_if(until_, [&](const auto& entry) { return entry.second <= now; });
        until_[peer] = now + lasts;
    }
    bool holds(const QString& peer, Clock::time_point now) const {
        std::lock_guard guard(mu_);
        const auto it = until_.find(peer);
        return it != until_.end() && now < it->second;
    }

private:
    mutable std::mutex mu_;
    std::map<QString, Clock::time_point> until_;
};

// A request body. A large one lives in a private mapping of its announced
// length (address space only: its pages are taken as bytes arrive, and all
// of them go back to the system when the body is freed, which the
// allocator's heaps would not do); its arrived bytes count in LargeBodies
// while it lives. A small one lives on the heap.
class Body {
public:
    explicit Body(std::size_t capacity) : capacity_(capacity) {
        heap_ = std::make_unique_for_overwrite<char[]>(capacity_);
        data_ = heap_.get();
    }
    // Null when the address's share has no room for it; throws std::bad_alloc without a mapping.
    static std::unique_ptr<Body> large(std::size_t capacity, std::shared_ptr<LargeBodies> book, const QString& peer,
                                       long long share) {
        void* mapped =
            ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        if (!book->admit(peer, static_cast<long long>(capacity), share)) {
            ::munmap(mapped, capacity);
            return nullptr;
        }
        return std::unique_ptr<Body>(new Body(capacity, static_cast<char*>(mapped), std::move(book), peer));
    }
    ~Body() {
        if (!book_) return;
        ::munmap(data_, capacity_);
        book_->release(peer_, static_cast<long long>(capacity_), static_cast<long long>(size_), served_);
    }
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;

    char* tail() { return data_ + size_; }
    std::size_t room() const { return capacity_ - size_; }
    // The pages of the next `n` bytes of a large body, taken at once: page by
    // page as the socket writes them costs the reading thread a fault each.
    void prepare(std::size_t n) {
        if (!book_) return;
        const std::size_t until = std::min(capacity_, size_ + n);
        if (until <= prepared_) return;
        const std::size_t from = std::max(prepared_, size_) / kPage * kPage;
        ::madvise(data_ + from, until - from, MADV_POPULATE_WRITE);  // only a hint: faults do the same
        prepared_ = until;
    }
    void grew(std::size_t n) {
        size_ += n;
        if (book_) book_->arrived(peer_, static_cast<long long>(n));
    }
    std::size_t size() const { return size_; }
    bool is_large() const { return book_ != nullptr; }
    // Handed to the handler whole.
    void served() {
        if (!book_ || served_) return;
        served_ = true;
        book_->serving();
    }
    // The bytes as the handler sees them: no copy, valid while this lives.
    QByteArray bytes() const { return QByteArray::fromRawData(data_, static_cast<qsizetype>(size_)); }

private:
    Body(std::size_t capacity, char* mapped, std::shared_ptr<LargeBodies> book, QString peer)
        : capacity_(capacity), book_(std::move(book)), peer_(std::move(peer)), data_(mapped) {}

    std::size_t capacity_;
    std::size_t size_ = 0;
    std::shared_ptr<LargeBodies> book_;  // large bodies only
    QString peer_;
    std::unique_ptr<char[]> heap_;  // small bodies only
    char* data_ = nullptr;
    std::size_t prepared_ = 0;  // large bodies: bytes whose pages are taken
    bool served_ = false;
};

class Connection;

// A reply on its way out: the response and Beast's serializer of it, which
// remembers how much has been sent.
struct Outgoing {
    explicit Outgoing(HttpReply reply) {
        response.version(10);
        response.result(static_cast<unsigned>(reply.status));
        response.set(http::field::connection, "close");
        if (reply.status == 200) {
            response.set(http::field::content_type, "application/octet-stream");
            response.body().assign(reply.body.constData(), static_cast<std::size_t>(reply.body.size()));
        }
        response.prepare_payload();
    }
    Outgoing(const Outgoing&) = delete;
    Outgoing& operator=(const Outgoing&) = delete;

    http::response<http::string_body> response;
    http::response_serializer<http::string_body> serializer{response};
};

// The threads that serve requests. Every request still gets a thread of its
// own at once (a request may block for long, and none waits for another), but
// a thread that has served one stays for the next: starting a thread maps and
// clears a fresh stack, which costs several times a small request's whole work.
// At most kKeptIdle threads wait, each for kIdleLife at most.
class RequestThreads : public std::enable_shared_from_this<RequestThreads> {
public:
    using Task = std::function<void()>;

    // Hands the task to a waiting thread, or starts one for it; throws
    // std::system_error when no thread can be started.
    void run(Task task) {
        std::unique_lock lock(mu_);
        if (idle_ > tasks_.size()) {
            tasks_.push_back(std::move(task));
            lock.unlock();  // the woken thread finds the lock free
            wake_.notify_one();
            return;
        }
        lock.unlock();
        std::thread([self = shared_from_this(), first = std::move(task)]() mutable { self->work(std::move(first)); })
            .detach();
    }

    // Lets the waiting threads end; tasks already handed over still run.
    void stop() {
        std::lock_guard guard(mu_);
        stopped_ = true;
        wake_.notify_all();
    }

private:
    static constexpr std::size_t kKeptIdle = 8;
    static constexpr std::chrono::seconds kIdleLife{60};

    void work(Task task) {
        for (;;) {
            task();
            task = nullptr;  // whatever the task held goes before the wait
            std::unique_lock lock(mu_);
            if (tasks_.empty() && (stopped_ || idle_ >= kKeptIdle)) return;
            ++idle_;
            wake_.wait_for(lock, kIdleLife, [&] { return !tasks_.empty() || stopped_; });
            --idle_;
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
    }

    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    std::size_t idle_ = 0;
    bool stopped_ = false;
};

}  // namespace

struct HttpServer::Core : std::enable_shared_from_this<Core> {
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer accept_pause{io};
    // At stop: the end of the wait for the requests being served.
    asio::steady_timer serve_end{io};
    std::weak_ptr<HttpHandler> handler;
    HttpLimits limits;
    std::thread thread;
    std::thread::id thread_id;
    std::shared_ptr<RequestThreads> request_threads = std::make_shared<RequestThreads>();
    std::shared_ptr<LargeBodies> large_bodies = std::make_shared<LargeBodies>();
    Standing standing;

    // Replies are handed to the socket thread under this lock; once the wait
    // at stop is over they no longer are, and the socket thread may close the
    // connections still being served.
    std::mutex post_mu;
    bool stop_begun = false;
    bool replies_closed = false;

    // Socket thread only.
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, std::weak_ptr<Connection>> connections;
    bool stopping = false;
    // The large bodies let on beyond the budget while it is passed (see make_room).
    std::set<std::uint64_t> runners;
    // Addresses whose waiting connection the full table pushed out, and when.
    std::map<QString, Clock::time_point> pushed_out;

    tcp::endpoint accepted_from;  // the peer of the connection being accepted

    bool stands(const QString& peer, Clock::time_point now) const { return standing.holds(peer, now); }

    void accept();
    void admit(tcp::socket socket, const tcp::endpoint& remote);
    std::vector<std::shared_ptr<Connection>> open_connections() const;
    // Who asks for a place in the full table.
    struct Newcomer {
        const QString& peer;
        bool stands = false;
        bool holds_none = false;  // no connection of its address is open
    };
    std::shared_ptr<Connection> evictable(const std::vector<std::shared_ptr<Connection>>& open,
                                          std::map<QString, int>& waiting_of, const Newcomer& newcomer,
                                          Clock::time_point now);
    void note_pushed_out(const QString& peer, Clock::time_point now);
    // Large bodies beyond the budget: see make_room in the definitions.
    bool make_room(Connection& asker);
    std::shared_ptr<Connection> stopped_body(Clock::time_point now, bool of_standing, const Connection* spared) const;
    std::shared_ptr<Connection> keyless_body(Clock::time_point now) const;
    std::shared_ptr<Connection> behind_body(const Connection& asker, bool asker_stands, Clock::time_point now) const;
    bool fits(const Connection& asker) const;
    // Closes one large body of `peer` that its peer gave up (closed before
    // sending it whole), else the one the hub has held back longest while
    // its peer sends nothing; false when it has none. A body whose bytes
    // still arrive is never closed for another of its address.
    bool give_way(const QString& peer);
    // A large body of `peer` whose peer has closed before sending it whole.
    std::shared_ptr<Connection> given_up_body(const std::vector<std::shared_ptr<Connection>>& open,
                                              const QString& peer) const;
    void forget(std::uint64_t id) {
        connections.erase(id);
        runners.erase(id);
        if (stopping && connections.empty()) serve_end.cancel();
    }
    // The steps of stop, on the socket thread.
    void close_waiting(Clock::time_point serve_until);
    void close_unreplied();
    void close_all();
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::shared_ptr<HttpServer::Core> core, tcp::socket socket, QString peer, std::uint64_t id)
        : core_(std::move(core)), stream_(std::move(socket)), peer_(std::move(peer)), id_(id) {}

    const QString& peer() const { return peer_; }
    // Still waiting for its headers or body.
    bool waiting() const { return stage_ == Stage::headers || stage_ == Stage::body; }
    // Its request is with the handler, its reply not yet written.
    bool serving() const { return stage_ == Stage::serving; }
    // Answered: only what the peer still sends is read and dropped.
    bool draining() const { return stage_ == Stage::draining; }
    // Writing a refusal (nothing was served).
    bool refusing() const { return stage_ == Stage::replying && refused_; }
    // The serving thread has passed the reply on; under post_mu.
    bool handed_over() const { return handed_over_; }
    // Body bytes a second over the connection's life: how the table tells
    // peers that move from those that do not.
    double progress(Clock::time_point now) const {
        const double seconds = std::max(1e-3, std::chrono::duration<double>(now - accepted_).count());
        return body_ ? static_cast<double>(body_->size()) / seconds : 0;
    }
    // Reading a body that lives in a mapping: its bytes count against the
    // budget, and it may be cut to make room.
    bool reading_large() const { return stage_ == Stage::body && body_ && body_->is_large(); }
    std::size_t left_to_arrive() const { return body_ ? body_->room() : 0; }
    std::size_t arrived() const { return body_ ? body_->size() : 0; }
    std::uint64_t id() const { return id_; }
    // Waiting for room among the large bodies: the hub holds it back.
    bool paused() const { return paused_; }
    Clock::time_point paused_since() const { return paused_since_; }

    // How a large body has been arriving lately, its pauses for room left out.
    struct Pace {
        double rate = 0;       // bytes a second over the last window; since the headers while younger
        bool stopped = false;  // older than the window, which brought less than the least rate
    };
    Pace pace(Clock::time_point now) {
        const auto window = core_->limits.body_pace_window;
        const double size = static_cast<double>(arrived());
        if (now - body_started_ < window) {
            const double seconds = std::max(1e-3, std::chrono::duration<double>(now - body_started_).count());
            return {size / seconds, false};
        }
        forget_paces_before(now - window);
        const double brought = size - static_cast<double>(paces_.front().second);
        const double seconds = std::chrono::duration<double>(window).count();
        const double least = std::max(1.0, static_cast<double>(core_->limits.body_min_rate) * seconds);
        return {brought / seconds, brought < least};
    }
    // Arriving as an upload over the workshop's network does: never cut to make room.
    bool at_lan_speed(const Pace& p) const {
        return !p.stopped && p.rate >= static_cast<double>(core_->limits.body_lan_rate);
    }
    // The peer's bytes not read yet.
    std::size_t waiting_in_socket() {
        int bytes = 0;
        if (::ioctl(stream_.socket().native_handle(), FIONREAD, &bytes) != 0) return 0;
        return static_cast<std::size_t>(std::max(bytes, 0));
    }
    // The peer has closed (or reset) before what it sent makes the body whole.
    bool gone_early() {
        pollfd watched{stream_.socket().native_handle(), POLLRDHUP, 0};
        if (::poll(&watched, 1, 0) <= 0 || !(watched.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;
        return waiting_in_socket() < left_to_arrive();
    }
    // Cut for having stopped while others wait for room: counted like a body
    // that ran out of time, unless its address has standing (an honest
    // upload's short stall on a busy network).
    void cut_for_stopping() {
        if (!core_->stands(peer_, Clock::now())) count_failure();
        drop();
    }
    // Its peer gave the large body up before sending it whole: never served,
    // its share back at once. Counted against an address without standing, as
    // a short body is; a workplace's own abandoned upload never is.
    void ended_short() {
        if (!core_->stands(peer_, Clock::now())) count_failure();
        drop();
    }
    // Receiving its body at least at the least average rate.
    bool steady(Clock::time_point now) const {
        if (stage_ != Stage::body || !body_ || body_->size() == 0) return false;
        const double seconds = std::chrono::duration<double>(now - body_started_).count();
        return static_cast<double>(body_->size()) >= static_cast<double>(core_->limits.body_min_rate) * seconds;
    }
    // How far the full table keeps it when it is its address's only waiting
    // connection: 2 while a request the hub has not begun, or holds back for
    // room, waits unread in its socket; 1 while its body arrives steadily or
    // bytes wait unread; else 0.
    int shelter(Clock::time_point now) {
        const bool unread = waiting_in_socket() > 0;
        if (unread && (stage_ == Stage::headers || paused_)) return 2;
        return unread || steady(now) ? 1 : 0;
    }

    void start() {
        accepted_ = Clock::now();
        stream_.expires_after(core_->limits.header_deadline);
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        // The length is judged by the handler and the body read by hand. (Boost
        // 1.74 compares a length with an empty limit as if it were exceeded,
        // so "no limit" is the largest one.)
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    // Ends the connection at once, without a reply. A body being read goes
    // at once: closing the socket ended its read, whose handler no longer
    // looks at it.
    void drop() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
        room_wait_.cancel();
        done();
        body_.reset();
    }

    // Runs on the socket thread: a refusal, or the rest of a reply that did not
    // go out at once from its serving thread.
    void write(std::shared_ptr<Outgoing> out) {
        if (closed_) return;
        stage_ = Stage::replying;
        stream_.expires_after(core_->limits.write_deadline);
        http::async_write(stream_, out->serializer, [self = shared_from_this(), out](beast::error_code ec, std::size_t) {
            if (ec) return self->drop();
            self->drain();
        });
    }

    // Runs on the serving thread while the socket thread leaves this
    // connection alone (it touches a connection being served only to close
    // it at stop, under post_mu once replies are closed): sends as much of
    // the reply as the socket takes at once, and ends the sending side when
    // that was all, so the peer has its reply without waiting for the socket
    // thread. True when the whole reply went out.
    bool send_now(Outgoing& out) {
        const int fd = stream_.socket().native_handle();
        beast::error_code ec;
        while (!out.serializer.is_done()) {
            std::array<iovec, 16> parts{};
            std::size_t count = 0, bytes = 0;
            out.serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
                for (const auto b : beast::buffers_range_ref(buffers)) {
                    if (count == parts.size()) break;
                    parts[count++] = iovec{const_cast<void*>(b.data()), b.size()};
                    bytes += b.size();
                }
            });
            if (ec || count == 0) return false;
            msghdr message{};
            message.msg_iov = parts.data();
            message.msg_iovlen = count;
            const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent <= 0) return false;  // full, or failing: the socket thread goes on or finds out
            out.serializer.consume(static_cast<std::size_t>(sent));
            if (static_cast<std::size_t>(sent) < bytes) return false;
        }
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return true;
    }

private:
    enum class Stage { headers, body, serving, replying, draining };

    std::shared_ptr<HttpHandler> handler() const { return core_->handler.lock(); }

    void on_header(beast::error_code ec) {
        std::optional<long long> length;
        if (ec == http::error::bad_content_length) {
            const std::optional<long long> sent = length_as_sent();
            if (!sent) return bad_length();
            length = *sent;
        } else if (ec) {
            return failed(ec);
        } else if (auto announced = parser_->content_length()) {
            // Anything beyond the largest body is refused by the handler anyway.
            length = static_cast<long long>(std::min<std::uint64_t>(*announced, kLongest));
        }
        const auto& request = parser_->get();
        if (request.method() != http::verb::post) return refuse(501);
        const std::string_view target(request.target().data(), request.target().size());
        path_ = QString::fromUtf8(target.data(), static_cast<qsizetype>(target.size()));
        auto h = handler();
        if (!h) return drop();
        const std::optional<int> refusal = guarded([&] { return h->refuse_before_body(path_, length, peer_); });
        if (refusal) return refuse(*refusal);
        if (!length || *length <= 0 || *length > core_->limits.max_body) return refuse(400);
        const auto capacity = static_cast<std::size_t>(*length);
        try {
            if (capacity < kMappedFrom) {
                body_ = std::make_shared<Body>(capacity);
            } else {
                // Beyond its own address's share a newcomer is told at once
                // to come again, before it sends its body; no one else is.
                const long long share =
                    core_->stands(peer_, Clock::now()) ? kLongest : core_->limits.max_body_share_per_address;
                auto large = [&] { return Body::large(capacity, core_->large_bodies, peer_, share); };
                // The address's bodies the hub holds back make way for it: a
                // workplace that gave up waiting sends its next one at once.
                body_ = large();
                while (!body_ && core_->give_way(peer_)) body_ = large();
                if (!body_) return refuse(503);
            }
        } catch (const std::bad_alloc&) {
            return refuse(503);
        }
        length_ = *length;
        stage_ = Stage::body;
        body_started_ = last_byte_ = Clock::now();
        paces_.assign(1, {body_started_, 0});
        // Bytes that came with the headers; the rest is read as it arrives.
        const auto ready = std::min(buffer_.size(), body_->room());
        std::memcpy(body_->tail(), buffer_.data().data(), ready);
        if (ready > 0) grew(ready);
        buffer_.consume(buffer_.size());
        read_body();
    }

    // Beast reads a Content-Length of plain digits only and leaves the field
    // it refused at the front of the buffer, the rest of the headers behind
    // it. Those are parsed again with that field under another name, so its
    // value is read as sent (empty, signed, or more digits than Beast takes);
    // only the body's first bytes stay in the buffer. None: not a number, or
    // a second length beside it.
    std::optional<long long> length_as_sent() {
        const auto& first = parser_->get();
        if (first.count(http::field::content_length) || first.count(http::field::transfer_encoding)) return std::nullopt;
        static constexpr std::string_view kRenamed = "POST / HTTP/1.1\r\nVarkel-Sent-";
        std::string head(kRenamed);
        const auto rest = buffer_.data();
        head.append(static_cast<const char*>(rest.data()), rest.size());
        http::request_parser<http::empty_body> again;
        again.header_limit(static_cast<std::uint32_t>(kHeaderLimit + kRenamed.size()));
        beast::error_code ec;
        const std::size_t used = again.put(asio::buffer(head), ec);
        if (ec || !again.is_header_done() || again.content_length() || again.chunked()) return std::nullopt;
        const auto field = again.get().find("Varkel-Sent-Content-Length");
        if (field == again.get().end()) return std::nullopt;
        buffer_.consume(used - kRenamed.size());
        return length_number(std::string_view(field->value().data(), field->value().size()));
    }

    // When a body gives up: after a pause of body_idle, or once it falls
    // behind the least average rate (after one pause's allowance).
    Clock::time_point body_deadline() const {
        const HttpLimits& l = core_->limits;
        Clock::time_point until = last_byte_ + l.body_idle;
        if (l.body_min_rate > 0) {
            const auto allowance =
                std::chrono::microseconds(static_cast<long long>(body_->size()) * 1'000'000 / l.body_min_rate);
            until = std::min(until, body_started_ + l.body_idle + allowance);
        }
        return until;
    }

    void read_body() {
        if (body_->room() == 0) return serve();
        stream_.expires_at(body_deadline());
        body_->prepare(kReadPiece);
        stream_.async_read_some(asio::buffer(body_->tail(), std::min(body_->room(), kReadPiece)),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    // Cut meanwhile: the body is gone.
                                    if (self->closed_ || self->stage_ != Stage::body) return;
                                    if (n > 0) self->grew(n);
                                    if (ec == asio::error::eof) {
                                        // A large body its peer gave up on is no request (an upload
                                        // abandoned): never served. A small one is served as it arrived.
                                        if (self->body_->is_large() && self->body_->room() > 0)
                                            return self->ended_short();
                                        return self->serve();
                                    }
                                    if (ec) return self->failed(ec);
                                    self->read_more();
                                });
    }

    void grew(std::size_t n) {
        body_->grew(n);
        const Clock::time_point now = Clock::now();
        last_byte_ = now;
        if (!body_->is_large()) return;
        // One mark an eighth of the window apart: the pace is judged to that much.
        if (paces_.empty() || now - paces_.back().first >= core_->limits.body_pace_window / 8)
            paces_.emplace_back(now, body_->size());
        else
            paces_.back().second = body_->size();
        forget_paces_before(now - core_->limits.body_pace_window);
    }
    // Keeps the last mark at or before `since` and those after it.
    void forget_paces_before(Clock::time_point since) {
        while (paces_.size() > 1 && paces_[1].first <= since) paces_.pop_front();
    }

    // The next piece, once the large bodies have room for it (a whole body
    // needs none: it goes to the handler).
    void read_more() {
        const bool go = !body_->is_large() || body_->room() == 0 || core_->make_room(*this);
        if (closed_) return;  // this one was cut to make room
        if (!go) return wait_for_room();
        paused_ = false;
        read_body();
    }

    // No room yet: the peer's bytes wait in the socket. While some do, the
    // pause counts neither against its pace nor as a pause of its own; a
    // peer that sends nothing meanwhile has stopped on its own.
    void wait_for_room() {
        const Clock::time_point paused = Clock::now();
        if (!paused_) paused_since_ = paused;
        paused_ = true;
        room_wait_.expires_after(kRoomRetry);
        room_wait_.async_wait([self = shared_from_this(), paused](beast::error_code ec) {
            if (ec || self->closed_ || self->stage_ != Stage::body) return;
            // Gone before sending it whole: its share comes back at once, nothing is served.
            if (self->gone_early()) return self->ended_short();
            if (self->waiting_in_socket() > 0) self->held_back(Clock::now() - paused);
            self->read_more();
        });
    }
    void held_back(Clock::duration waited) {
        body_started_ += waited;
        last_byte_ += waited;
        for (auto& mark : paces_) mark.first += waited;
    }

    void serve() {
        stage_ = Stage::serving;
        stream_.expires_never();
        auto h = handler();
        if (!h) return drop();
        try {
            start_serving(std::move(h), std::move(body_));
        } catch (const std::system_error&) {
            drop();  // no thread to be had
        }
    }

    void start_serving(std::shared_ptr<HttpHandler> h, std::shared_ptr<Body> body) {
        body->served();
        core_->request_threads->run([self = shared_from_this(), h = std::move(h), body = std::move(body)]() mutable {
            const bool large = body->size() >= kTrimFrom;
            HttpReply reply{500, {}};
            try {
                reply = h->serve(self->path_, self->length_, body->bytes(), self->peer_);
            } catch (...) {
                reply = HttpReply{500, {}};
            }
            if (reply.proved_key) self->core_->standing.earned(self->peer_, self->core_->limits.standing);
            h.reset();
            body.reset();  // its memory and budget go back before the reply is written
            self->hand_over(std::make_shared<Outgoing>(std::move(reply)));
            if (large) give_back_free_memory();
        });
    }

    // On the serving thread: the reply goes out, unless the server stopped
    // waiting for it.
    void hand_over(std::shared_ptr<Outgoing> out) {
        auto core = core_;
        std::lock_guard guard(core->post_mu);
        if (core->replies_closed) return;
        handed_over_ = true;
        if (send_now(*out))
            asio::post(core->io, [self = shared_from_this()] { self->drain_sent(); });
        else
            asio::post(core->io, [self = shared_from_this(), out = std::move(out)]() mutable { self->write(std::move(out)); });
    }

    void refuse(int status) {
        refused_ = true;
        write(std::make_shared<Outgoing>(HttpReply{status, {}}));
    }

    void bad_length() {
        std::optional<int> status;
        if (auto h = handler()) status = guarded([&] { return h->bad_length(peer_); });
        if (status) return refuse(*status);
        drop();
    }

    void failed(beast::error_code ec) {
        if (ec == beast::error::timeout && waiting() && !closed_) count_failure();
        else if (reading_large() && !closed_) return ended_short();  // reset by its peer
        drop();
    }
    // The peer ran out of time or stopped moving: a failure of its address.
    void count_failure() {
        if (auto h = handler()) guarded([&] { h->timed_out(peer_); return std::optional<int>(); });
    }

    // Half-closes after a reply and reads a little of what the peer still
    // sends, then closes.
    void drain() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        drain_sent();
    }
    // The same once the sending side is already shut.
    void drain_sent() {
        if (closed_) return;
        stage_ = Stage::draining;
        stream_.expires_after(kDrainTime);
        drain_more();
    }
    void drain_more() {
        stream_.async_read_some(asio::buffer(drained_piece_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->drained_ += n;
                                    if (ec || self->drained_ >= kDrainBytes) return self->drop();
                                    self->drain_more();
                                });
    }

    void done() {
        if (closed_) return;
        closed_ = true;
        stage_ = Stage::replying;
        core_->forget(id_);
    }

    template <class F>
    std::optional<int> guarded(F&& f) {
        try {
            return f();
        } catch (...) {
            return 500;
        }
    }

    std::shared_ptr<HttpServer::Core> core_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_{kHeaderLimit + 1024};
    std::optional<http::request_parser<http::empty_body>> parser_;
    QString peer_;
    std::uint64_t id_;
    QString path_;
    long long length_ = 0;
    std::shared_ptr<Body> body_;  // shared only to travel in a copyable task
    Stage stage_ = Stage::headers;
    Clock::time_point accepted_;
    Clock::time_point body_started_;
    Clock::time_point last_byte_;
    // Marks of (time, bytes arrived) over the last pace window and one before it.
    std::deque<std::pair<Clock::time_point, std::size_t>> paces_;
    bool paused_ = false;
    Clock::time_point paused_since_;
    asio::steady_timer room_wait_{stream_.get_executor()};
    std::array<char, 4096> drained_piece_{};
    std::size_t drained_ = 0;
    bool closed_ = false;
    bool refused_ = false;
    bool handed_over_ = false;  // under the core's post_mu
};

}  // namespace

void HttpServer::Core::accept() {
    acceptor.async_accept(accepted_from, [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
        if (!self->acceptor.is_open()) return;
        if (!ec) {
            self->admit(std::move(socket), self->accepted_from);
            // The rest of the queue at once: one connection a turn would let
            // a flood of connections fill the queue while bodies keep this
            // thread busy, and an honest one would wait behind all of them.
            for (int taken = 1; taken < kAcceptBatch && self->acceptor.is_open(); ++taken) {
                tcp::socket next = self->acceptor.accept(self->accepted_from, ec);
                if (ec) break;
                self->admit(std::move(next), self->accepted_from);
            }
            return self->accept();
        }
        // Out of descriptors or the like: try again a little later instead of spinning.
        self->accept_pause.expires_after(std::chrono::milliseconds(50));
        self->accept_pause.async_wait([self](beast::error_code wait) {
            if (!wait) self->accept();
        });
    });
}

std::vector<std::shared_ptr<Connection>> HttpServer::Core::open_connections() const {
    std::vector<std::shared_ptr<Connection>> open;
    open.reserve(connections.size());
    for (const auto& [id, weak] : connections)  // ids grow with time: the oldest first
        if (auto c = weak.lock()) open.push_back(std::move(c));
    return open;
}

// The connection that goes when the table is full. One already answered goes
// first (only its peer's leftovers were still read), then one writing a
// refusal (many are refused in one turn when a flood is taken from the
// listener's queue at once); else a waiting one. A newcomer without standing
// never pushes out a connection of an address with standing; one with
// standing pushes out those without first, however sheltered. Within a
// class: of the address that holds the most waiting connections, the one
// moving least (the oldest of equals), but never the only one of an address
// whose body arrives steadily or whose bytes wait unread in its socket (its
// turn has not come yet, or the hub holds its body back). The way in: a
// newcomer without standing whose address holds no connection may push out
// the only one of another address without standing while its body merely
// arrives steadily, so that a new workplace is answered while every address
// of a peer without a key keeps one body trickling; an address pushed out
// lately has no way in, or the pushed out would push out the next in turn.
// None: the newcomer goes.
std::shared_ptr<Connection> HttpServer::Core::evictable(const std::vector<std::shared_ptr<Connection>>& open,
                                                        std::map<QString, int>& waiting_of, const Newcomer& newcomer,
                                                        Clock::time_point now) {
    for (const auto& c : open)
        if (c->draining()) return c;
    for (const auto& c : open)
        if (c->refusing()) return c;
    if (const auto it = pushed_out.find(newcomer.peer); it != pushed_out.end() && now - it->second >= kPushedOutFor)
        pushed_out.erase(it);
    const bool way_in = newcomer.holds_none && !pushed_out.contains(newcomer.peer);
    struct Rank {
        bool stands;
        int shelter;
        int count;
        double progress;
        // The keyless first, the least sheltered, the address holding most, the one moving least.
        bool before(const Rank& o) const {
            if (stands != o.stands) return !stands;
            if (shelter != o.shelter) return shelter < o.shelter;
            if (count != o.count) return count > o.count;
            return progress < o.progress;
        }
    };
    std::shared_ptr<Connection> victim;
    Rank victim_rank{};
    for (const auto& c : open) {
        if (!c->waiting()) continue;
        const bool stands_too = stands(c->peer(), now);
        if (stands_too && !newcomer.stands) continue;
        const int count = waiting_of[c->peer()];
        const int most_shelter = stands_too ? 0 : newcomer.stands ? 2 : way_in ? 1 : 0;
        Rank rank{stands_too, 0, count, c->progress(now)};
        // Cannot come first even unsheltered: its socket is not asked.
        if (victim && !rank.before(victim_rank)) continue;
        rank.shelter = count > 1 ? 0 : c->shelter(now);
        if (rank.shelter > most_shelter) continue;
        if (!victim || rank.before(victim_rank)) {
            victim = c;
            victim_rank = rank;
        }
    }
    return victim;
}

void HttpServer::Core::note_pushed_out(const QString& peer, Clock::time_point now) {
    // Only what is still denied is kept: no more addresses than were pushed out lately.
    if (pushed_out.size() >= static_cast<std::size_t>(limits.max_connections))
        std::erase_if(pushed_out, [&](const auto& entry) { return now - entry.second >= kPushedOutFor; });
    pushed_out[peer] = now;
}

// A large body that has stopped moving (a paused one judged on its pace
// before the pause), of an address with standing or of one without: of the
// address whose large bodies hold the most, the oldest. One with nothing
// arrived frees nothing and is left to its deadlines.
std::shared_ptr<Connection> HttpServer::Core::stopped_body(Clock::time_point now, bool of_standing,
                                                           const Connection* spared) const {
    std::shared_ptr<Connection> victim;
    long long victim_held = 0;
    for (const auto& c : open_connections()) {
        if (!c->reading_large() || c.get() == spared || c->arrived() == 0) continue;
        if (stands(c->peer(), now) != of_standing || !c->pace(now).stopped) continue;
        const long long held = large_bodies->arrived_of(c->peer());
        if (!victim || held > victim_held) {
            victim = c;
            victim_held = held;
        }
    }
    return victim;
}

// A large body of an address without standing, whatever its pace: the one
// that frees the most.
std::shared_ptr<Connection> HttpServer::Core::keyless_body(Clock::time_point now) const {
    std::shared_ptr<Connection> victim;
    for (const auto& c : open_connections()) {
        if (!c->reading_large() || c->arrived() == 0 || stands(c->peer(), now)) continue;
        if (!victim || c->arrived() > victim->arrived()) victim = c;
    }
    return victim;
}

// A large body read behind LAN speed, of an address of the asker's class
// whose large bodies hold more than the asker's: of the address holding the
// most, the slowest. Never one the hub holds back, nor the asker's own
// address's.
std::shared_ptr<Connection> HttpServer::Core::behind_body(const Connection& asker, bool asker_stands,
                                                          Clock::time_point now) const {
    const long long asker_held = large_bodies->arrived_of(asker.peer());
    std::shared_ptr<Connection> victim;
    long long victim_held = 0;
    double victim_rate = 0;
    for (const auto& c : open_connections()) {
        if (!c->reading_large() || c->paused() || c.get() == &asker) continue;
        if (stands(c->peer(), now) != asker_stands) continue;
        const long long held = large_bodies->arrived_of(c->peer());
        if (held <= asker_held) continue;
        const Connection::Pace pace = c->pace(now);
        if (c->at_lan_speed(pace)) continue;
        if (!victim || held > victim_held || (held == victim_held && pace.rate < victim_rate)) {
            victim = c;
            victim_held = held;
            victim_rate = pace.rate;
        }
    }
    return victim;
}

// Whether the asker can be let on beyond the budget: with what has arrived
// and what the bodies let on still lack, its own rest stays within one
// largest body past the budget. When nothing is let on and no large body is
// with the handler, nothing would ever make room: then it goes on whatever
// it lacks, as the only body beyond the budget.
bool HttpServer::Core::fits(const Connection& asker) const {
    long long promised = 0;
    bool any_running = false;
    for (const auto& c : open_connections()) {
        if (!c->reading_large() || !runners.contains(c->id())) continue;
        promised += static_cast<long long>(c->left_to_arrive());
        any_running = true;
    }
    if (!any_running && large_bodies->being_served() == 0) return true;
    return large_bodies->total() + promised + static_cast<long long>(asker.left_to_arrive()) <=
           limits.max_bodies_in_flight + limits.max_body;
}

// After a large body grew, while the large bodies hold more than the budget:
// first the bodies without standing that stopped moving go, each counted
// against its address (a peer that parks bodies is blocked, not the one
// waiting). Then the asker goes on beyond the budget if it fits (see fits)
// and stays let on until it is whole or the budget holds again. For an asker
// with standing that does not fit, the bodies without standing go first,
// uncounted, the largest first, for they only ever have what the workplaces
// leave; then those with standing that stopped, uncounted, never the asker
// itself, which moves again. Within its class, when the asker does not fit,
// the bodies behind LAN speed of addresses holding more than the asker's go
// (not counted); else it pauses (false) and asks again shortly. So the
// budget is passed by one largest body at most, ties and all; a body with
// standing waits only for others with standing, and one without only while
// the others move, or one pace window for those that stopped.
bool HttpServer::Core::make_room(Connection& asker) {
    auto over = [&] { return large_bodies->total() > limits.max_bodies_in_flight; };
    if (!over()) {
        runners.clear();
        return true;
    }
    const auto now = Clock::now();
    while (over()) {
        std::shared_ptr<Connection> victim = stopped_body(now, false, nullptr);
        if (!victim) break;
        victim->cut_for_stopping();
        if (victim.get() == &asker) return false;
    }
    if (!over()) {
        runners.clear();
        return true;
    }
    if (runners.contains(asker.id())) return true;
    const bool asker_stands = stands(asker.peer(), now);
    if (asker_stands) {
        while (!fits(asker)) {
            std::shared_ptr<Connection> victim = keyless_body(now);
            if (!victim) break;
            victim->drop();
        }
        while (!fits(asker)) {
            std::shared_ptr<Connection> victim = stopped_body(now, true, &asker);
            if (!victim) break;
            victim->cut_for_stopping();
        }
    }
    while (!fits(asker)) {
        std::shared_ptr<Connection> victim = behind_body(asker, asker_stands, now);
        if (!victim) return false;
        victim->drop();
    }
    runners.insert(asker.id());
    return true;
}

std::shared_ptr<Connection> HttpServer::Core::given_up_body(const std::vector<std::shared_ptr<Connection>>& open,
                                                            const QString& peer) const {
    for (const auto& c : open)
        if (c->reading_large() && c->peer() == peer && c->gone_early()) return c;
    return nullptr;
}

bool HttpServer::Core::give_way(const QString& peer) {
    const std::vector<std::shared_ptr<Connection>> open = open_connections();
    if (auto given_up = given_up_body(open, peer)) {
        given_up->ended_short();
        return true;
    }
    const auto now = Clock::now();
    std::shared_ptr<Connection> held_back;
    for (const auto& c : open) {
        if (!c->reading_large() || c->peer() != peer || !c->paused() || !c->pace(now).stopped) continue;
        if (!held_back || c->paused_since() < held_back->paused_since()) held_back = c;
    }
    if (!held_back) return false;
    held_back->cut_for_stopping();
    return true;
}

void HttpServer::Core::admit(tcp::socket socket, const tcp::endpoint& remote) {
    beast::error_code ec;
    close_on_exec(socket.native_handle());
    const QString peer = QString::fromStdString(remote.address().to_string());

    std::erase_if(connections, [](const auto& entry) { return entry.second.expired(); });
    const std::vector<std::shared_ptr<Connection>> open = open_connections();
    int of_peer = 0;
    std::map<QString, int> waiting_of;
    for (const auto& c : open) {
        if (c->peer() == peer) ++of_peer;
        if (c->waiting()) ++waiting_of[c->peer()];
    }
    if (of_peer >= limits.max_per_address) {
        socket.close(ec);
        return;
    }
    if (static_cast<int>(open.size()) >= limits.max_connections) {
        // A peer that gives a body up and connects again at once may come
        // before the end of its last body is read: that one has ended.
        if (auto given_up = given_up_body(open, peer)) {
            given_up->ended_short();
        } else {
            const auto now = Clock::now();
            std::shared_ptr<Connection> victim =
                evictable(open, waiting_of, Newcomer{peer, stands(peer, now), of_peer == 0}, now);
            if (!victim) {
                socket.close(ec);
                return;
            }
            if (victim->waiting()) note_pushed_out(victim->peer(), now);
            victim->drop();
        }
    }
    const std::uint64_t id = next_id++;
    auto connection = std::make_shared<Connection>(shared_from_this(), std::move(socket), peer, id);
    connections.emplace(id, connection);
    connection->start();
}

void HttpServer::Core::close_waiting(Clock::time_point serve_until) {
    stopping = true;
    std::erase_if(connections, [](const auto& entry) { return entry.second.expired(); });
    beast::error_code ec;
    acceptor.close(ec);
    accept_pause.cancel();
    for (const auto& c : open_connections())
        if (c->waiting()) c->drop();
    if (connections.empty()) return;  // nothing left: the loop runs out of work
    serve_end.expires_at(serve_until);
    serve_end.async_wait([self = shared_from_this()](beast::error_code wait) {
        if (!wait) self->close_unreplied();
    });
}

void HttpServer::Core::close_unreplied() {
    std::vector<std::shared_ptr<Connection>> late;
    {
        std::lock_guard guard(post_mu);
        replies_closed = true;
        for (const auto& c : open_connections())
            if (c->serving() && !c->handed_over()) late.push_back(c);
    }
    // No serving thread touches these any more: their replies are dropped.
    for (const auto& c : late) c->drop();
    if (connections.empty()) return;
    // The replies still being written (to a peer that may never read them)
    // have a short deadline of their own, not the write deadline.
    serve_end.expires_after(limits.stop_write_deadline);
    serve_end.async_wait([self = shared_from_this()](beast::error_code wait) {
        if (!wait) self->close_all();
    });
}

void HttpServer::Core::close_all() {
    for (const auto& c : open_connections()) c->drop();
}

HttpServer::HttpServer(const QString& address, int port, std::weak_ptr<HttpHandler> handler, HttpLimits limits,
                       const char* thread_name)
    : core_(std::make_shared<Core>()) {
    core_->handler = std::move(handler);
    core_->limits = limits;
    beast::error_code ec;
    const auto ip = asio::ip::make_address(address.toStdString(), ec);
    if (ec) throw std::system_error(std::make_error_code(std::errc::invalid_argument), "bind address");
    const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
    auto fail = [&](const char* what) {
        throw std::system_error(std::error_code(ec.value(), std::system_category()), what);
    };
    core_->acceptor.open(endpoint.protocol(), ec);
    if (ec) fail("socket");
    close_on_exec(core_->acceptor.native_handle());
    // Address reuse lets a new hub bind at once after a stop (the closed
    // connections linger in TIME_WAIT); port sharing is never set, so a
    // second listener on a held port fails with "address in use".
    core_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (ec) fail("setsockopt");
    core_->acceptor.bind(endpoint, ec);
    if (ec) fail("bind");
    core_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) fail("listen");
    core_->acceptor.non_blocking(true, ec);  // the queue is emptied without waiting (see accept)
    if (ec) fail("listen");

    core_->accept();
    std::string name = thread_name;
    core_->thread = std::thread([core = core_, name] {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        for (;;) {
            try {
                core->io.run();
                return;
            } catch (const std::exception& e) {
                qWarning("HTTP server: %s", e.what());
            }
        }
    });
    core_->thread_id = core_->thread.get_id();
}

HttpServer::~HttpServer() { stop(); }

int HttpServer::port() const {
    beast::error_code ec;
    const auto endpoint = core_->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

void HttpServer::begin_stop(std::chrono::steady_clock::time_point serve_until) {
    {
        std::lock_guard guard(core_->post_mu);
        if (core_->stop_begun) return;
        core_->stop_begun = true;
    }
    core_->request_threads->stop();
    asio::post(core_->io, [core = core_, serve_until] { core->close_waiting(serve_until); });
}

void HttpServer::stop() {
    begin_stop(Clock::now());
    if (!core_->thread.joinable()) return;
    // Once every connection has closed the loop runs out of work and returns.
    if (std::this_thread::get_id() == core_->thread_id)
        core_->thread.detach();
    else
        core_->thread.join();
}

}  // namespace app::net
