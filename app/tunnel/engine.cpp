#include "app/tunnel/engine.h"

#include "app/core/crypto.h"
#include "app/core/errors.h"
#include "app/core/platform.h"
#include "app/model/paths.h"
#include "app/tunnel/constants.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace app::tunnel {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const QString kNotStarted = QStringLiteral("Компонент WireGuard не запустился. Проверьте установку Varkel.");
const QString kEnded = QStringLiteral("Сетевой компонент Varkel завершил работу.");

// No reply within the exchange's bound.
struct ReplyTimeout {};

// Raises a NetError with `text` that carries `cause` nested inside it.
[[noreturn]] void raise_from(const QString& text, const std::exception_ptr& cause) {
    try {
        std::rethrow_exception(cause);
    } catch (...) {
        std::throw_with_nested(NetError(text));
    }
}

[[noreturn]] void raise_os(const QString& text, int error, const char* what) {
    raise_from(text, std::make_exception_ptr(std::system_error(error, std::generic_category(), what)));
}

// A write into the pipe of a component that has ended would otherwise end
// the whole program. A handler somebody else installed is left alone.
void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction old {};
        if (::sigaction(SIGPIPE, nullptr, &old) != 0) return;
        if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGPIPE, &ignore, nullptr);
        }
    });
}

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// A pipe whose ends lie above the standard descriptors (so that placing one
// end on the child's 0 or 1 never overwrites the other) and close on exec.
void make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno("pipe2");
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    for (UniqueFd* end : {&read_end, &write_end}) {
        if (end->get() > STDERR_FILENO) continue;
        const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved < 0) throw_errno("fcntl");
        end->reset(moved);
    }
}

void set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) throw_errno("fcntl");
}

// Starts `path` without arguments, in the program's folder and environment,
// with `child_in` and `child_out` as its standard input and output, standard
// error on the null device and no other descriptor of ours: a listening socket
// of the hub left open in the component would hold its port after the hub stops.
pid_t spawn(const QByteArray& path, int child_in, int child_out) {
    struct Actions {
        posix_spawn_file_actions_t a;
        Actions() { posix_spawn_file_actions_init(&a); }
        ~Actions() { posix_spawn_file_actions_destroy(&a); }
    } actions;
    struct Attributes {
        posix_spawnattr_t a;
        Attributes() { posix_spawnattr_init(&a); }
        ~Attributes() { posix_spawnattr_destroy(&a); }
    } attributes;

    int rc = posix_spawn_file_actions_adddup2(&actions.a, child_in, STDIN_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.a, child_out, STDOUT_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions.a, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions.a, STDERR_FILENO + 1);
    // The component starts with default signal handling and no signal blocked,
    // whatever this program ignores or the starting thread blocks.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes.a, &defaults);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes.a, &none);
    if (rc == 0) rc = posix_spawnattr_setflags(&attributes.a, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "posix_spawn setup");

    QByteArray arg0 = path;
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = -1;
    rc = ::posix_spawn(&pid, path.constData(), &actions.a, &attributes.a, argv, environ);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "posix_spawn");
    return pid;
}

// Milliseconds left until `deadline`, rounded up, for poll().
int millis_left(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 60'000 ? 60'000 : int(left);
}

// What the program says about a refusal of the relay service, by the
// component's reason code. Two refusals read differently for the main PC
// registering its channel (`host`) and for an employee's PC joining one.
QString relay_failure(const QString& reason, bool host) {
    if (reason == u"http_409")
        return host ? QStringLiteral("Канал СТО занят. Закройте лишний сеанс и повторите подключение.")
                    : QStringLiteral("Сервер доступен. Канал приглашения закрыт или уже занят. "
                                     "После перезапуска главного ПК требуется новое приглашение.");
    if (reason == u"http_403")
        return host ? QStringLiteral(
                          "Сервер связи не разрешил этому главному ПК создать канал. Включите автоматическую "
                          "настройку времени Windows. Если отказ повторится, нажмите «Код регистрации СТО для "
                          "поддержки» и передайте код поддержке для сверки регистрации именно этого ПК.")
                    : QStringLiteral("Сервер отказал этому рабочему месту в доступе.");
    if (reason == u"timeout") return QStringLiteral("Истекло время ожидания связи с сервером после повторной попытки.");
    if (reason == u"connection") return QStringLiteral("Не удалось установить соединение с сервером связи по HTTPS.");
    if (reason == u"dns") return QStringLiteral("Windows не смогла определить адрес ") + RELAY_HOST + u'.';
    if (reason == u"certificate")
        return QStringLiteral("Не удалось проверить сертификат ") + RELAY_HOST +
               QStringLiteral(". Соединение остановлено.");
    if (reason == u"greeting")
        return QStringLiteral("Защищённое соединение открыто, но служба не подтвердила готовность.");
    return QStringLiteral("Не удалось открыть канал удалённого доступа.");
}

const Json* member(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool member_true(const Json& object, const char* name) {
    const Json* value = member(object, name);
    return value && truthy(*value);
}

}  // namespace

QString component_path() {
    const QString chosen = platform::env(COMPONENT_ENV);
    if (!chosen.isEmpty()) return chosen;
    return resource(is_frozen() ? QStringLiteral("vpn/Varkel-wg.exe")
                                : QStringLiteral("build/wgtoolchain/Varkel-wg.exe"));
}

WipeFields::~WipeFields() {
    for (auto& field : fields)
        if (field.second.is_string()) {
            std::string& text = field.second.get_ref<std::string&>();
            crypto::cleanse(text.data(), text.size());
        }
}

Engine::Engine() : Engine(component_path()) {}

Engine::Engine(const QString& executable, const EngineLimits& limits) : limits_(limits) {
    ignore_sigpipe();
    try {
        UniqueFd child_in, in, out, child_out;
        make_pipe(child_in, in);
        make_pipe(out, child_out);
        set_nonblocking(in.get());
        set_nonblocking(out.get());
        pid_ = spawn(QFile::encodeName(executable), child_in.get(), child_out.get());
        in_fd_ = in.release();
        out_fd_ = out.release();
    } catch (const std::exception&) {
        raise_from(kNotStarted, std::current_exception());
    }
}

Engine::~Engine() {
    try {
        close();
    } catch (...) {
        // Ending a child cannot fail in a way left to handle here.
    }
}

Json Engine::command(const std::string& op, const Fields& fields) {
    Json request = Json::object();
    request["op"] = op;
    bool relay = false;
    for (const auto& [name, value] : fields) {
        request[name] = value;
        if (name == "relay") relay = truthy(value);
    }
    const std::string line = dumps(request, DumpOptions{.sort_keys = false, .ensure_ascii = true}) + '\n';
    const bool slow = relay && (op == "host" || op == "client");

    std::lock_guard exchange(lock_);
    const Clock::time_point deadline = Clock::now() + (slow ? limits_.relay_reply : limits_.reply);
    Json reply;
    try {
        write_request(line, deadline);
        const std::string text = read_reply(deadline);
        try {
            reply = loads(text);
        } catch (const JsonDecodeError&) {
            raise_from(kEnded, std::current_exception());
        }
    } catch (const ReplyTimeout&) {
        // The component no longer follows its orders; nothing it says later
        // could be matched to a request, so it is ended here.
        end_process();
        close_output();
        throw NetError(kEnded);
    }
    if (!reply.is_object()) throw NetError(kEnded);

    if (!member_true(reply, "error")) return reply;
    if (member_true(reply, "relay")) {
        const Json* given = member(reply, "reason");
        const QString reason = !given                ? QStringLiteral("component")
                               : given->is_string() ? qstr(*given)
                                                     : QString::fromStdString(dumps(*given));
        throw NetError(relay_failure(reason, op == "host") + QStringLiteral(" (Код: ") + reason + u')');
    }
    throw NetError(COMPONENT_REFUSED);
}

void Engine::write_request(const std::string& line, Clock::time_point deadline) {
    size_t done = 0;
    while (done < line.size()) {
        std::lock_guard input(in_mu_);
        if (in_fd_ < 0) raise_os(kEnded, EPIPE, "component input closed");
        const ssize_t n = ::write(in_fd_, line.data() + done, line.size() - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // A full pipe: wait in short slices, so close() is not held off.
            const int left = millis_left(deadline);
            if (left == 0) throw ReplyTimeout{};
            pollfd p{in_fd_, POLLOUT, 0};
            ::poll(&p, 1, left < 50 ? left : 50);
            continue;
        }
        raise_os(kEnded, n < 0 ? errno : EPIPE, "write to component");
    }
}

std::string Engine::read_reply(Clock::time_point deadline) {
    for (;;) {
        const size_t newline = pending_.find('\n');
        if (newline != std::string::npos && newline < size_t(REPLY_LIMIT)) {
            std::string line = pending_.substr(0, newline + 1);
            pending_.erase(0, newline + 1);
            return line;
        }
        if (pending_.size() >= size_t(REPLY_LIMIT)) {
            // A line cut at the limit; what follows it stays for the next read.
            pending_.erase(0, size_t(REPLY_LIMIT));
            throw NetError(kEnded);
        }
        if (out_fd_ < 0) raise_os(kEnded, EPIPE, "component output closed");
        const int left = millis_left(deadline);
        if (left == 0) throw ReplyTimeout{};
        pollfd p{out_fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, left);
        if (ready < 0 && errno != EINTR) raise_os(kEnded, errno, "poll component output");
        if (ready <= 0) continue;
        char buffer[REPLY_LIMIT];
        const ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
        if (n > 0) {
            pending_.append(buffer, size_t(n));
        } else if (n == 0) {
            // The component closed its output: it has ended, also when it
            // left part of a line behind.
            pending_.clear();
            throw NetError(kEnded);
        } else if (errno != EINTR && errno != EAGAIN) {
            raise_os(kEnded, errno, "read component output");
        }
    }
}

void Engine::close() {
    end_process();
    std::lock_guard exchange(lock_);
    close_output();
}

void Engine::close_output() {
    if (out_fd_ >= 0) ::close(out_fd_);
    out_fd_ = -1;
    pending_.clear();
}

void Engine::end_process() {
    {
        std::lock_guard input(in_mu_);
        if (in_fd_ >= 0) ::close(in_fd_);
        in_fd_ = -1;
    }
    std::lock_guard process(proc_mu_);
    if (pid_ < 0) return;
    const Clock::time_point deadline = Clock::now() + limits_.close_grace;
    milliseconds pause(1);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno != EINTR)) {
            pid_ = -1;
            return;
        }
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(pause);
        if (pause < milliseconds(20)) pause *= 2;
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

bool Engine::running() {
    std::lock_guard process(proc_mu_);
    if (pid_ < 0) return false;
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return true;
    pid_ = -1;  // reaped here, or by somebody else
    return false;
}

pid_t Engine::process_id() {
    std::lock_guard process(proc_mu_);
    return pid_;
}

}  // namespace app::tunnel
