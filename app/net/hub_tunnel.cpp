// The hub's calls into the tunnel component. Direct tunnel invitations share
// one component (`Hub::wg`), relay invitations have one each (the entry's
// `relay_engine`); the hub drives them while it holds `mu`, and each component
// has its own exchange lock. Every component hands its connections to the
// hub's tunnel listener.
#include "app/net/hub_tunnel.h"

#include "app/core/errors.h"
#include "app/net/hub.h"
#include "app/net/net_config.h"
#include "app/net/sealed.h"
#include "app/store/storage.h"
#include "app/tunnel/constants.h"
#include "app/tunnel/engine.h"
#include "app/tunnel/invite.h"

#include <QtGlobal>

namespace app::net {

const QString TUNNEL_ACCOUNT_REFUSAL =
    QStringLiteral("Выберите активного сотрудника с паролем и включите вход по учётным записям.");

namespace {

// Closes a component; a component that fails to end is only logged, since
// whatever ends with it (an invitation, the hub) ends anyway.
void close_quietly(tunnel::Engine& engine) {
    try {
        engine.close();
    } catch (const std::exception& e) {
        qWarning("hub: closing a tunnel component failed: %s", e.what());
    }
}

}  // namespace

// Withdrawing one invitation: a relay invitation's own component is closed; a
// direct one's peer is removed from the shared component, which is closed and
// dropped when it fails.
void Hub::_tunnel_withdrawn(const QString& grant, Invite& entry) {
    if (entry.relay_engine) {
        close_quietly(*entry.relay_engine);
        entry.relay_engine.reset();
        return;
    }
    if (!entry.wireguard || !wg) return;
    try {
        tunnel::remove_peer(*wg, grant);
    } catch (const std::exception& e) {
        qWarning("hub: the tunnel component did not remove a peer: %s", e.what());
        close_quietly(*wg);
        wg.reset();
        wg_public.clear();
    }
}

// The shared component is closed when no direct tunnel invitation is left, or when it has ended.
void Hub::_tunnel_check_unused() {
    if (!wg) return;
    bool used = false;
    for (const auto& [grant, entry] : invites)
        if (entry.wireguard && !entry.relay_engine) used = true;
    if (used && wg->running()) return;
    close_quietly(*wg);
    wg.reset();
    wg_public.clear();
}

// Stopping: every relay component and the shared one are closed.
void Hub::_tunnel_stop() {
    for (auto& [grant, entry] : invites)
        if (entry.relay_engine) {
            close_quietly(*entry.relay_engine);
            entry.relay_engine.reset();
        }
    if (wg) close_quietly(*wg);
    wg.reset();
    wg_public.clear();
}

QString Hub::failure_key(const Session& s, const QString& ip) const {
    if (s.grant.isEmpty()) return ip;
    const auto it = invites.find(s.grant);
    return it != invites.end() && it->second.wireguard ? QStringLiteral("tunnel:") + s.grant : ip;
}

QString invite(Hub& hub, long long uid, const QString& device, const std::optional<QString>& host) {
    const bool relay = !host;
    const QString router = relay ? tunnel::RELAY_HOST : tunnel::endpoint(*host);
    const tunnel::InviteSeal sealer(device);

    std::lock_guard guard(hub.mu);
    const std::optional<User> account = hub.st->user(uid);
    if (!account || account->is_owner() || !account->active || !account->has_password || !hub.st->accounts_on())
        throw ValueError(TUNNEL_ACCOUNT_REFUSAL);
    const int app_port = hub.tunnel_port();
    if (app_port <= 0) throw NetError(QStringLiteral("Сервер главного ПК не запущен."));

    // The station seed is the device key's of the program's data folder, wherever the database lies.
    tunnel::Station station;
    QString relay_ticket;
    if (relay) {
        relay_ticket = tunnel::new_relay_ticket();
        station = tunnel::open_station(app_port, relay_ticket);
    }
    // A failure here leaves nothing behind: the station closes with `station`.
    Json contents = hub.invite(uid, false);
    const QString grant = QString::fromStdString(contents["grant"].get<std::string>());
    Invite& entry = hub.invites.at(grant);
    {
        std::lock_guard grants(hub.grants_mu);
        entry.wireguard = true;
    }
    try {
        tunnel::Engine* engine = nullptr;
        QString wg_public;
        if (relay) {
            entry.relay_engine = std::move(station.engine);
            engine = entry.relay_engine.get();
            wg_public = station.public_key;
        } else {
            if (!hub.wg) {
                tunnel::Station shared = tunnel::open_station(app_port);
                hub.wg = std::move(shared.engine);
                hub.wg_public = shared.public_key;
            }
            engine = hub.wg.get();
            wg_public = hub.wg_public;
        }
        const int slot = tunnel::add_peer(*engine, grant, sealer.device_public());
        const tunnel::TunnelPeer peer{router, wg_public, slot, relay_ticket};
        return sealer.pack(std::move(contents), peer, &seal);
    } catch (...) {
        hub.revoke_invite(uid, false);
        throw;
    }
}

Json save_tunnel_invitation(const QString& text, const std::optional<QString>& directory) {
    Json cfg = tunnel::unpack_invite(text, &open_sealed, directory);
    save_config(cfg);
    return cfg;
}

}  // namespace app::net
