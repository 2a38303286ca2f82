#pragma once
// Linux stand-ins for the services the program expects of its operating system.

#include <QByteArray>
#include <QString>
#include <optional>

namespace app::platform {

// The value of an environment variable, or the empty text when unset or empty.
QString env(const char* name);

// The folder of the running executable, without links; computed once per process.
QString install_root();

// The per-user data location (where APPDATA/LOCALAPPDATA would point on Windows).
QString user_data_root();

// This computer's host name, or the empty text when it cannot be read.
QString host_name();

// True in an installed build (resources beside the executable), false in a
// development build (resources in the source tree).
bool is_frozen();

// The source tree's root in a development build.
QString source_root();

// Per-user data protection: bytes sealed so that only the same user on the
// same computer opens them again. The key is 32 random bytes in a file of the
// user's own (mode 0600, folder 0700) in the per-user config folder, made on
// first use and never replaced; the sealed form is "VPU1", a 12-byte nonce and
// the AES-256-GCM ciphertext with its tag, bound to the user id.
QString user_key_path();
// Throws crypto::CryptoError (or a std::system_error) when the key cannot be made.
QByteArray protect_data(const QByteArray& plain);
// nullopt when the bytes do not open here: no key, another user's or
// computer's key, damaged bytes.
std::optional<QByteArray> unprotect_data(const QByteArray& sealed);

}  // namespace app::platform
