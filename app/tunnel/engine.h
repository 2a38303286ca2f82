#pragma once
// The outside tunnel component, run as a child process and ordered about over
// its standard input and output: one JSON request line, one JSON reply line.
//
// The component carries all tunnel traffic; the program only starts it, gives
// it orders and reads the answers. Request and reply threads of the hub and
// its expiry timer use one Engine, so it is a plain process with pipes and
// locks of its own, never a QProcess (which belongs to one thread).

#include "app/core/json.h"

#include <QString>

#include <chrono>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace app::tunnel {

// The longest reply line the component may send, its newline included.
inline constexpr int REPLY_LIMIT = 1024;

// The component refused an order, or answered it without what the order gives.
inline const QString COMPONENT_REFUSED =
    QStringLiteral("WireGuard не принял настройки. Проверьте адрес, доступность порта и код ПК.");

// Environment variable naming another component executable (the tests' stand-in).
inline constexpr char COMPONENT_ENV[] = "VARKEL_WG_COMPONENT";

// The component's executable: the file named by COMPONENT_ENV when set, else
// "vpn/Varkel-wg.exe" among the installed program's resources, or
// "build/wgtoolchain/Varkel-wg.exe" in a development tree.
QString component_path();

// How long the program waits on the component. The hub talks to it under its
// one lock, so no wait may be endless: a reply that does not come within the
// bound ends the component. Registering with the relay service or joining it
// (ops `host` and `client` with a relay) takes longer than a local order.
struct EngineLimits {
    std::chrono::milliseconds reply{15000};
    std::chrono::milliseconds relay_reply{60000};
    // Time a component has to end by itself after its input is closed.
    std::chrono::milliseconds close_grace{2000};
};

// An order's fields: names and values in the order they are sent.
using Fields = std::vector<std::pair<std::string, Json>>;

// Wipes the text fields of an order that carries a key or a seed when it goes.
struct WipeFields {
    Fields& fields;
    explicit WipeFields(Fields& order) : fields(order) {}
    WipeFields(const WipeFields&) = delete;
    WipeFields& operator=(const WipeFields&) = delete;
    ~WipeFields();
};

class Engine {
public:
    // Starts the component of component_path(). Throws NetError
    // "Компонент WireGuard не запустился. Проверьте установку Varkel." when it
    // cannot be started (the system's error nested as its cause).
    Engine();
    explicit Engine(const QString& executable, const EngineLimits& limits = {});
    // Ends the component (close()).
    ~Engine();

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Sends order `op` with its fields and returns the reply object of a
    // successful order (every member, "error" too when it counts as false).
    // Throws NetError: "Сетевой компонент Varkel завершил работу." when the
    // pipe fails, the component has ended or is closed, the reply is not a
    // JSON object or is longer than REPLY_LIMIT, or no reply comes within the
    // bound (the component is then ended); the text of the relay's reason for
    // a relay failure; "WireGuard не принял настройки. Проверьте адрес,
    // доступность порта и код ПК." when the component refused the order.
    // One exchange at a time: a second caller waits for the first's reply.
    Json command(const std::string& op, const Fields& fields = {});

    // Closes the component's input, gives it close_grace to end, then kills
    // it; returns once it has ended. Safe to call again, from any thread and
    // while another thread waits for a reply (that thread gets the ended text).
    void close();

    // True while the component process has not ended.
    bool running();

    // The component's process id, or -1 once it has been reaped.
    pid_t process_id();

private:
    void end_process();
    void close_output();
    void write_request(const std::string& line, std::chrono::steady_clock::time_point deadline);
    std::string read_reply(std::chrono::steady_clock::time_point deadline);

    EngineLimits limits_;
    std::mutex lock_;     // one exchange of request and reply; guards out_fd_ and pending_
    std::mutex in_mu_;    // the input's descriptor, closed by close() without lock_
    std::mutex proc_mu_;  // the process id and its reaping
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    std::string pending_;  // bytes read past the last reply line
};

}  // namespace app::tunnel
