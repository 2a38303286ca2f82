// The one tunnel client of the program.

#include "app/tunnel/client.h"

#include "app/core/errors.h"
#include "app/tunnel/constants.h"
#include "app/tunnel/device_key.h"
#include "app/tunnel/engine.h"

#include <array>
#include <memory>
#include <mutex>

namespace app::tunnel {

namespace {

constexpr std::array<const char*, 6> kIdentity = {"host", "port", "grant", "slot", "wg_public", "relay_ticket"};
constexpr std::array<const char*, 5> kRequired = {"host", "port", "wg_public", "slot", "grant"};

using Identity = std::array<Json, kIdentity.size()>;

// Copies the values in kIdentity order. A missing member stays a null Json, so settings without
// relay_ticket and settings with a null one compare equal and keep the same client.
Identity identity_of(const Json& cfg) {
    Identity out;
    for (size_t i = 0; i < kIdentity.size(); ++i) {
        const auto it = cfg.find(kIdentity[i]);
        if (it != cfg.end()) out[i] = *it;
    }
    return out;
}

// The running client. Its engine goes with the program, which ends the
// component (the static's destructor closes it).
struct ClientState {
    std::mutex mu;
    std::unique_ptr<Engine> client;
    Identity identity;
    int port = 0;

    // The caller holds mu. identity and port keep their old values, which client_port ignores
    // while client is null.
    void close() {
        // Dropped first, so that no later call finds a half-closed client.
        std::unique_ptr<Engine> old = std::move(client);
        if (old) old->close();
    }
};

ClientState& state() {
    static ClientState instance;
    return instance;
}
}  // namespace

int client_port(const Json& cfg) {
    if (!cfg.is_object()) throw DataError("the tunnel settings are not an object");
    for (const char* name : kRequired)
        if (!cfg.contains(name)) throw DataError(std::string("the tunnel settings lack ") + name);
    Identity identity = identity_of(cfg);

    ClientState& s = state();
    // Held until the new component has answered, so a second caller with the same settings waits
    // and, if that start succeeds, gets its port instead of starting another.
    std::lock_guard lock(s.mu);
    if (s.client && s.client->running() && s.identity == identity) return s.port;
    s.close();

    Fields order;
    {
        const crypto::SecretBytes key = device_key();
        const Json ticket = cfg.contains("relay_ticket") && !cfg["relay_ticket"].is_null() ? cfg["relay_ticket"] : Json("");
        const bool relay = !(ticket.is_string() && ticket.get<std::string>().empty());
        order = {{"host", cfg["host"]},     {"port", cfg["port"]},
                 {"public", cfg["wg_public"]}, {"slot", cfg["slot"]},
                 {"grant", cfg["grant"]},   {"private", key.bytes().toHex().toStdString()},
                 {"relay", relay ? RELAY_URL.toStdString() : std::string()},
                 {"ticket", ticket}};
    }
    // Declared after order, so it is destroyed first and wipes the strings while they still exist,
    // also when an exception leaves the function.
    const WipeFields wipe{order};
    auto engine = std::make_unique<Engine>();
    const Json reply = engine->command("client", order);
    const auto port = reply.find("port");
    // The range is checked as long long, before narrowing to int: 4294967297 fails here instead of
    // being cut down to 1. A throw destroys the local engine, which ends its component, and
    // s.client stays null.
    if (port == reply.end() || !port->is_number_integer() || port->get<long long>() < 1 ||
        port->get<long long>() > 65535)
        throw NetError(COMPONENT_REFUSED);
    s.client = std::move(engine);
    s.identity = std::move(identity);
    s.port = port->get<int>();
    return s.port;
}

// Waits for mu, so a start in progress succeeds or fails before its client is closed.
void close_client() {
    ClientState& s = state();
    std::lock_guard lock(s.mu);
    s.close();
}

}  // namespace app::tunnel
