#pragma once
// Tunnel invitations: the main PC seals a workplace's connection settings for
// one employee PC, named by its device code; only that PC's device key opens
// them again.
//
// An invitation is one line: PREFIX (direct) or RELAY_PREFIX (through the
// relay service) and the URL-safe Base64 of the ephemeral X25519 public key
// (32 bytes) followed by a sealed envelope of the contents. The envelope's key
// text is the 64 lower-case hexadecimal digits of the X25519 secret agreed
// between the ephemeral key and the employee PC's device key.
//
// The sealed envelope belongs to the workplace network, which stands above the
// tunnel; its caller hands it in (`net::seal`, `net::open_sealed`).

#include "app/core/crypto.h"
#include "app/core/json.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <string_view>

namespace app::tunnel {

class Engine;

inline const QString PREFIX = QStringLiteral("Varkel-WG1 ");
inline const QString RELAY_PREFIX = QStringLiteral("Varkel-R1 ");

// The longest invitation text a reader takes, in characters.
inline constexpr int INVITE_LIMIT = 4096;

// Peer slots the component hands out to employee PCs.
inline constexpr int FIRST_SLOT = 2;
inline constexpr int LAST_SLOT = 254;

inline const QString ADDRESS_REFUSAL =
    QStringLiteral("Введите адрес роутера СТО или его DNS-имя без пробелов и порта.");
inline const QString DEVICE_REFUSAL =
    QStringLiteral("Скопируйте код ПК в окне подключения на компьютере сотрудника.");
inline const QString INVITE_DAMAGED =
    QStringLiteral("Приглашение повреждено или выдано другому ПК. Попросите владельца сверить код.");

using Sealer = QByteArray (*)(const QString& key, const Json& contents);
using Opener = Json (*)(const QString& key, std::string_view blob);

// The router's address as invitations keep it: white space at the ends
// removed; an IPv4 address (four decimal parts 0–255 without leading zeros)
// as given, an IPv6 address in its compressed lower-case form, and otherwise a
// DNS name of at most 253 characters whose dot-separated labels are 1–63 ASCII
// letters, digits and hyphens, with no hyphen at either end, kept as written.
// Throws ValueError ADDRESS_REFUSAL for anything else.
QString endpoint(const QString& host);

// The relay ticket of one relay invitation: 32 random bytes as 64 lower-case
// hexadecimal digits. Only the main PC's component is given it.
QString new_relay_ticket();

// What the employee PC's component presents to the relay service in place of
// the station's ticket: SHA-256 of GUEST_LABEL and the ticket, as 64
// lower-case hexadecimal digits.
QString guest_ticket(const QString& relay_ticket);

// What the main PC's component gives an invitation: where the employee's
// component finds it, its tunnel public key, the employee PC's slot and, for
// the relay, the station's relay ticket.
struct TunnelPeer {
    QString host;          // endpoint() of the router, or RELAY_HOST
    QString wg_public;     // 64 lower-case hexadecimal digits
    int slot = 0;          // FIRST_SLOT..LAST_SLOT
    QString relay_ticket;  // the station's own ticket; empty for a direct invitation
};

// The seal of one invitation: an ephemeral X25519 key pair agreed with the
// device key of the employee PC named by its device code. The ephemeral
// private key is dropped once agreed; the secret lives as long as this object.
class InviteSeal {
public:
    // `device_code` as copied from the employee's PC: white space at its ends
    // and DEVICE_PREFIX at its start are dropped, the rest must be 64
    // lower-case hexadecimal digits naming a usable public key. Throws
    // ValueError DEVICE_REFUSAL otherwise.
    explicit InviteSeal(const QString& device_code);

    // The device public key, 64 lower-case hexadecimal digits (the `public` of op `add`).
    const QString& device_public() const { return device_public_; }

    // The invitation text of the hub's invitation `contents` (grant, key,
    // port, user, lan) completed with the tunnel's members: relay_ticket
    // (the guest ticket, relay only), host, port = UDP_PORT, wg_public, slot
    // and mode "client".
    QString pack(Json contents, const TunnelPeer& peer, Sealer seal) const;

private:
    QString device_public_;
    QByteArray ephemeral_public_;
    crypto::SecretBytes key_text_;  // the agreed secret's hexadecimal digits
};

// The workplace settings in an invitation, opened with this PC's device key
// (kept in `directory`, the data folder by default): mode, host, port, slot,
// grant, key, wg_public and, through the relay, relay_ticket. The text is read
// exactly as given, without trimming. Every fault of the text (prefix, length,
// Base64, sealed for another PC, members) throws NetError INVITE_DAMAGED with
// the fault nested as its cause; the device key's own errors pass unchanged.
Json unpack_invite(const QString& text, Opener open, const std::optional<QString>& directory = std::nullopt);

// The main PC's side of the tunnel: a component registered with op `host`.
struct Station {
    std::unique_ptr<Engine> engine;
    QString public_key;  // the station's tunnel public key, 64 lower-case hexadecimal digits

    Station();
    Station(Station&&) noexcept;
    Station& operator=(Station&&) noexcept;
    ~Station();
};

// Starts a component and registers this PC as the station whose tunnel ends
// at TCP port `app_port` on 127.0.0.1. A direct station listens on UDP_PORT; a
// relay station (non-empty `relay_ticket`) meets its peers at RELAY_URL and is
// also given the station seed of the device key in `directory`. On any failure
// the component is closed and the error passes on: NetError of the component,
// and the device key's errors for a relay station (read before anything starts).
Station open_station(int app_port, const QString& relay_ticket = {},
                     const std::optional<QString>& directory = std::nullopt);

// Admits the employee PC with device key `device_public` (64 hexadecimal
// digits) under `grant`; returns its slot. Throws the component's NetError, or
// NetError COMPONENT_REFUSED for a reply without a slot in FIRST_SLOT..LAST_SLOT.
int add_peer(Engine& station, const QString& grant, const QString& device_public);

// Withdraws the employee PC admitted under `grant` (op `remove`).
void remove_peer(Engine& station, const QString& grant);

}  // namespace app::tunnel
