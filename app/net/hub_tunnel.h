#pragma once
// Tunnel invitations on the main PC and their settings on the employee's PC:
// the glue between the hub, the workplace's settings and the tunnel.
#include "app/core/json.h"

#include <QString>

#include <memory>
#include <optional>

namespace app::net {

class Hub;

// The text "Выберите активного сотрудника …" of an account a tunnel invitation cannot be made for.
extern const QString TUNNEL_ACCOUNT_REFUSAL;

// A tunnel invitation for the employee account `uid` and the employee PC
// named by its device code: direct to the router at `host` (UDP_PORT), or
// through the relay service when `host` is none. Returns the invitation text.
// Holds the hub's `mu` from the account test to the finished text. The
// router's address, the device code and the account are checked before any
// component starts (ValueError); a failure of a component started for it
// closes that component, and any failure after the hub's invitation exists
// withdraws the employee's remote invitations. The invitation ends after
// REMOTE_INVITE_TTL on the hub's expiry thread.
QString invite(Hub& hub, long long uid, const QString& device, const std::optional<QString>& host = std::nullopt);

// Opens a tunnel invitation with this PC's device key (in `directory`, the
// data folder by default) and saves the settings it gives as this PC's
// connection settings; returns them. Nothing is saved when it does not open.
Json save_tunnel_invitation(const QString& text, const std::optional<QString>& directory = std::nullopt);

}  // namespace app::net
