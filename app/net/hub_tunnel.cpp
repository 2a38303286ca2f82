// The hub's calls into the tunnel component. Direct tunnel invitations share
// one component, relay invitations have one each; the hub drives them while it
// holds `mu`. Until tunnel invitations are made there is no component to drive,
// so each step has nothing to do yet.
#include "app/net/hub.h"

namespace app::net {

// Withdrawing one invitation: a relay invitation's own component is closed; a
// direct one's peer is removed from the shared component, which is closed and
// dropped when it fails.
void Hub::_tunnel_withdrawn(const QString&, Invite&) {}

// The shared component is closed when no direct tunnel invitation is left.
void Hub::_tunnel_check_unused() {}

// Stopping: every relay component and the shared one are closed.
void Hub::_tunnel_stop() {}

}  // namespace app::net
