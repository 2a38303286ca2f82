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

}  // namespace app::tunnel
