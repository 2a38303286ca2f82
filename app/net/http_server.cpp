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
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/ioctl.h>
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

namespace {

constexpr std::uint32_t kHeaderLimit = 8192;
// After a refusal the peer may still be sending its body; a little of it is
// read and dropped before the close, so that the peer reads the refusal
// instead of a reset.
constexpr std::size_t kDrainBytes = 64 * 1024;
constexpr std::chrono::milliseconds kDrainTime{200};

void close_on_exec(int fd) { ::ioctl(fd, FIOCLEX); }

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
    std::weak_ptr<HttpHandler> handler;
    HttpLimits limits;
    std::thread thread;
    std::thread::id thread_id;
    std::shared_ptr<RequestThreads> request_threads = std::make_shared<RequestThreads>();

    // Replies are handed to the socket thread under this lock, and never after stop.
    std::mutex post_mu;
    bool stopped = false;

    // Socket thread only.
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, std::weak_ptr<Connection>> connections;

    tcp::endpoint accepted_from;  // the peer of the connection being accepted

    void accept();
    void admit(tcp::socket socket, const tcp::endpoint& remote);
    void forget(std::uint64_t id) { connections.erase(id); }
    void close_all();
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::shared_ptr<HttpServer::Core> core, tcp::socket socket, QString peer, std::uint64_t id)
        : core_(std::move(core)), stream_(std::move(socket)), peer_(std::move(peer)), id_(id) {}

    const QString& peer() const { return peer_; }
    // Still waiting for its headers or body.
    bool waiting() const { return waiting_; }

    void start() {
        stream_.expires_after(core_->limits.deadline);
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        // The length is judged by the handler and the body read by hand. (Boost
        // 1.74 compares a length with an empty limit as if it were exceeded,
        // so "no limit" is the largest one.)
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    // Ends the connection at once, without a reply.
    void drop() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
        done();
    }

    // Runs on the socket thread: a refusal, or the rest of a reply that did not
    // go out at once from its serving thread.
    void write(std::shared_ptr<Outgoing> out) {
        if (closed_) return;
        stream_.expires_after(core_->limits.write_deadline);
        http::async_write(stream_, out->serializer, [self = shared_from_this(), out](beast::error_code ec, std::size_t) {
            if (ec) return self->drop();
            self->drain();
        });
    }

    // Runs on the serving thread while the socket thread leaves this
    // connection alone (it touches a connection being served only to close
    // it at stop, which waits for post_mu): sends as much of the reply as the
    // socket takes at once, and ends the sending side when that was all, so
    // the peer has its reply without waiting for the socket thread. True when
    // the whole reply went out.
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
    std::shared_ptr<HttpHandler> handler() const { return core_->handler.lock(); }

    void on_header(beast::error_code ec) {
        if (ec == http::error::bad_content_length) {
            std::optional<int> status;
            if (auto h = handler()) status = guarded([&] { return h->bad_length(peer_); });
            if (status) return refuse(*status);
            return drop();
        }
        if (ec) return failed(ec);
        const auto& request = parser_->get();
        if (request.method() != http::verb::post) return refuse(501);
        const std::string_view target(request.target().data(), request.target().size());
        path_ = QString::fromUtf8(target.data(), static_cast<qsizetype>(target.size()));
        std::optional<long long> length;
        if (auto announced = parser_->content_length()) {
            // Anything beyond the largest body is refused by the handler anyway.
            length = static_cast<long long>(std::min<std::uint64_t>(*announced, 1ULL << 62));
        }
        auto h = handler();
        if (!h) return drop();
        const std::optional<int> refusal = guarded([&] { return h->refuse_before_body(path_, length, peer_); });
        if (refusal) return refuse(*refusal);
        if (!length || *length <= 0 || *length > core_->limits.max_body) return refuse(400);
        length_ = *length;
        // Bytes that came with the headers; the rest is read as it arrives.
        const auto ready = std::min<std::size_t>(buffer_.size(), static_cast<std::size_t>(length_));
        const auto* first = static_cast<const char*>(buffer_.data().data());
        body_.append(first, static_cast<qsizetype>(ready));
        buffer_.consume(buffer_.size());
        read_body();
    }

    void read_body() {
        if (body_.size() >= length_) return serve();
        const auto want = std::min<std::size_t>(chunk_.size(), static_cast<std::size_t>(length_ - body_.size()));
        stream_.async_read_some(asio::buffer(chunk_.data(), want),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->body_.append(self->chunk_.data(), static_cast<qsizetype>(n));
                                    if (ec == asio::error::eof) return self->serve();  // served as it arrived
                                    if (ec) return self->failed(ec);
                                    self->read_body();
                                });
    }

    void serve() {
        waiting_ = false;
        stream_.expires_never();
        auto h = handler();
        if (!h) return drop();
        QByteArray body = std::exchange(body_, QByteArray());
        try {
            start_serving(std::move(h), std::move(body));
        } catch (const std::system_error&) {
            drop();  // no thread to be had
        }
    }

    void start_serving(std::shared_ptr<HttpHandler> h, QByteArray body) {
        core_->request_threads->run([self = shared_from_this(), h = std::move(h), body = std::move(body)]() mutable {
            HttpReply reply{500, {}};
            try {
                reply = h->serve(self->path_, self->length_, body, self->peer_);
            } catch (...) {
                reply = HttpReply{500, {}};
            }
            h.reset();
            body.clear();
            auto out = std::make_shared<Outgoing>(std::move(reply));
            auto core = self->core_;
            std::lock_guard guard(core->post_mu);
            if (core->stopped) return;
            if (self->send_now(*out))
                asio::post(core->io, [self] { self->drain_sent(); });
            else
                asio::post(core->io, [self, out = std::move(out)]() mutable { self->write(std::move(out)); });
        });
    }

    void refuse(int status) {
        waiting_ = false;
        write(std::make_shared<Outgoing>(HttpReply{status, {}}));
    }

    void failed(beast::error_code ec) {
        if (ec == beast::error::timeout && waiting_ && !closed_) {
            if (auto h = handler()) guarded([&] { h->timed_out(peer_); return std::optional<int>(); });
        }
        drop();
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
        stream_.expires_after(kDrainTime);
        drain_more();
    }
    void drain_more() {
        stream_.async_read_some(asio::buffer(chunk_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->drained_ += n;
                                    if (ec || self->drained_ >= kDrainBytes) return self->drop();
                                    self->drain_more();
                                });
    }

    void done() {
        if (closed_) return;
        closed_ = true;
        waiting_ = false;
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
    std::array<char, 64 * 1024> chunk_{};
    QString peer_;
    std::uint64_t id_;
    QString path_;
    long long length_ = 0;
    QByteArray body_;
    std::size_t drained_ = 0;
    bool waiting_ = true;
    bool closed_ = false;
};

}  // namespace

void HttpServer::Core::accept() {
    acceptor.async_accept(accepted_from, [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
        if (!self->acceptor.is_open()) return;
        if (!ec) {
            self->admit(std::move(socket), self->accepted_from);
            return self->accept();
        }
        // Out of descriptors or the like: try again a little later instead of spinning.
        self->accept_pause.expires_after(std::chrono::milliseconds(50));
        self->accept_pause.async_wait([self](beast::error_code wait) {
            if (!wait) self->accept();
        });
    });
}

void HttpServer::Core::admit(tcp::socket socket, const tcp::endpoint& remote) {
    beast::error_code ec;
    close_on_exec(socket.native_handle());
    const QString peer = QString::fromStdString(remote.address().to_string());

    std::erase_if(connections, [](const auto& entry) { return entry.second.expired(); });
    int waiting_here = 0;
    std::shared_ptr<Connection> oldest_waiting;
    for (const auto& [id, weak] : connections) {
        auto c = weak.lock();
        if (!c || !c->waiting()) continue;
        if (!oldest_waiting) oldest_waiting = c;  // ids grow with time: the first is the oldest
        if (c->peer() == peer) ++waiting_here;
    }
    if (waiting_here >= limits.max_waiting_per_address) {
        socket.close(ec);
        return;
    }
    if (static_cast<int>(connections.size()) >= limits.max_connections) {
        if (!oldest_waiting) {
            socket.close(ec);
            return;
        }
        oldest_waiting->drop();
    }
    const std::uint64_t id = next_id++;
    auto connection = std::make_shared<Connection>(shared_from_this(), std::move(socket), peer, id);
    connections.emplace(id, connection);
    connection->start();
}

void HttpServer::Core::close_all() {
    beast::error_code ec;
    acceptor.close(ec);
    accept_pause.cancel();
    std::vector<std::shared_ptr<Connection>> open;
    for (const auto& [id, weak] : connections)
        if (auto c = weak.lock()) open.push_back(std::move(c));
    for (auto& c : open) c->drop();
    connections.clear();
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

void HttpServer::stop() {
    {
        std::lock_guard guard(core_->post_mu);
        if (core_->stopped) return;
        core_->stopped = true;
    }
    core_->request_threads->stop();
    asio::post(core_->io, [core = core_] { core->close_all(); });
    if (!core_->thread.joinable()) return;
    // With every socket closed the loop runs out of work and returns.
    if (std::this_thread::get_id() == core_->thread_id)
        core_->thread.detach();
    else
        core_->thread.join();
}

}  // namespace app::net
