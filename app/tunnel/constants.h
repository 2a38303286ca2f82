#pragma once
// Fixed values of the remote-access tunnel, the same on every computer.

#include <QString>

namespace app::tunnel {

// UDP port of the tunnel on the main PC.
inline constexpr int UDP_PORT = 47802;

// The relay service's host. A reserved name: the relay service itself lies
// outside the program, which only names it to the tunnel component and in
// the texts of the component's relay failures.
inline const QString RELAY_HOST = QStringLiteral("relay.varkel.invalid");
inline const QString RELAY_URL = QStringLiteral("wss://") + RELAY_HOST + QStringLiteral("/relay/v1");

// Hashed with a relay invitation's ticket into the ticket the employee's PC
// presents to the relay service; the same on every computer (16 bytes).
inline constexpr char GUEST_LABEL[] = "Varkel-guest-v01";
static_assert(sizeof GUEST_LABEL - 1 == 16);

}  // namespace app::tunnel
