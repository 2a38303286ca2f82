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

// Writes `content` as a new file at `path` (mode 0600, the folder must exist)
// unless a file already stands there: the bytes go to a private temporary file
// in the same folder, which is then linked under the name, so a file another
// thread or process made first is never replaced. True when this call made
// the file, false when one was there. Throws std::system_error.
bool create_file_once(const QString& path, const QByteArray& content);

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
