#pragma once
// The device key of this PC for the remote-access tunnel, and what is derived
// from it: the device code an owner addresses an invitation to, and the main
// PC's station seed and station code for the relay service.
//
// The key is an X25519 private key made once and kept in `wg-device.dpapi`,
// protected for the current user; nothing derived from it is stored.

#include "app/core/crypto.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace app::tunnel {

// Start of a device code ("Varkel-ПК " and 64 lower-case hexadecimal digits).
inline const QString DEVICE_PREFIX = QStringLiteral("Varkel-ПК ");

inline constexpr char KEY_FILE[] = "wg-device.dpapi";

// Protects `raw` for the current user (`encrypt` true) or opens bytes so
// protected (false). Throws NetError "Windows не смогла открыть защищённый
// ключ этого пользователя." when the protection refuses: another user's or
// computer's bytes, damaged bytes, or a protection key that cannot be made.
QByteArray _windows_protect(const QByteArray& raw, bool encrypt);

// The 32 raw bytes of this PC's device key kept in `directory` (by default
// the program's data folder, beside network.json), made on the first call.
// A key file is never replaced: of two first calls at the same time, one
// writes the file and both return its key. Every call reads the file again.
// Throws NetError "Повреждён ключ устройства Windows." for a file of 0 or
// more than 8192 bytes, NetError of _windows_protect, DataError when the
// opened key is not 32 bytes, std::system_error for folder and file failures.
crypto::SecretBytes device_key(const std::optional<QString>& directory = std::nullopt);

// DEVICE_PREFIX followed by the device public key of the default folder.
QString device_code();

// HMAC-SHA256 of a fixed label keyed with the device key: the 32-byte private
// seed of the station's Ed25519 signing key.
crypto::SecretBytes station_seed(const std::optional<QString>& directory = std::nullopt);

// The station code: the public half of that signing key, 64 lower-case hexadecimal digits.
QString station_id(const std::optional<QString>& directory = std::nullopt);

}  // namespace app::tunnel
