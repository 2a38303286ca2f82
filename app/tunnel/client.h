#pragma once
// The tunnel client of an employee's PC: one outside component that listens
// on a loopback port and carries each connection made there through the
// tunnel to the main PC's hub. The program runs at most one at a time.

#include "app/core/json.h"

namespace app::tunnel {

// The loopback TCP port of the tunnel client for the workplace settings `cfg`
// (members host, port, wg_public, slot and grant; relay_ticket for the relay).
// While the running client was started for the same six values (host, port,
// grant, slot, wg_public, relay_ticket) and its component still runs, its port
// is returned at once; otherwise the running client is closed and a new one
// started with this PC's device key. Throws DataError for settings that lack a
// required member (before anything starts), the device key's errors, and the
// component's NetError (the new component closed, no client left).
int client_port(const Json& cfg);

// Stops the running tunnel client, if any. The program's end stops it too.
void close_client();

}  // namespace app::tunnel
