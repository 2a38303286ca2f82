#pragma once
// Secrets of the workshop: slow salted hashes of passwords and recovery codes,
// the encrypted backup copy format, and the owner protection of the store (the
// owner password, the recovery code and the key of the encrypted copies, kept
// as service rows of the settings table; no table of its own).

#include "app/core/crypto.h"
#include "app/store/store_base.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace app::security {

// ---- secret hashes and recovery codes

// PBKDF2 iterations of every new secret hash and of the password key of the copies.
inline constexpr int ITERATIONS = 600000;
// Characters of recovery codes: no I, O, 0 or 1, which are easily confused.
inline constexpr std::string_view _ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
// Stored hashes naming more iterations than this are not worked through: such
// a text was not written by the program and would hold the caller for minutes.
inline constexpr long long MAX_STORED_ITERATIONS = 10'000'000;

// "pbkdf2$<count>$<salt hex>$<key hex>": PBKDF2-HMAC-SHA256 over the UTF-8
// bytes of the secret. A fresh 16-byte salt unless one is given (tests only).
QString hash_secret(const QString& text, const QByteArray& salt = QByteArray());
// Whether the typed secret matches the stored hash text; false for none, empty
// or malformed text. The key is compared in constant time.
bool verify_secret(const QString& text, const std::optional<QString>& stored);
// A new recovery code as shown to the owner: XXXX-XXXX-XXXX.
QString new_recovery_code();
// The typed code upper-cased, with only its letters and digits kept.
QString _clean_code(const QString& text);

// ---- encrypted backup copies
//
// File: MAGIC (16) | key header (76) | body nonce (12) | AES-256-GCM body | tag (16).
// Key header: salt (16) | nonce (12) | backup key under the password key (32) | tag (16),
// associated data MAGIC. The body's associated data is the file's first 92 bytes.

inline constexpr std::string_view MAGIC{"VARKEL-BACKUP-1\n", 16};
inline constexpr int HEADER_LEN = 76;
inline const QString ENC_SUFFIX = QStringLiteral(".vrkl");
// Why a copy whose header opened still cannot be restored: its body, nonce or
// tag no longer passes the check.
inline const QString DAMAGED_COPY = QStringLiteral("Копия повреждена или изменена и не может быть восстановлена.");

// The password key of a header's salt.
crypto::SecretBytes _kek(const QString& password, const QByteArray& salt);
// The backup key wrapped under a password: a new header at every call.
QByteArray wrap_key(const QByteArray& key, const QString& password);
// The backup key of a header; crypto::AuthError for a wrong password or a damaged header.
crypto::SecretBytes unwrap_key(const QByteArray& header, const QString& password);
// The same with the password key already derived.
crypto::SecretBytes _unwrap_with_kek(const QByteArray& header, const crypto::SecretBytes& kek);

// The parts of an encrypted copy's bytes.
struct CopyParts {
    QByteArray header;      // up to 76 bytes (fewer in a file cut short)
    QByteArray nonce;       // up to 12 bytes
    QByteArrayView sealed;  // the body followed by its tag, inside the file's bytes
};
// Splits the bytes of a copy; ValueError "файл не зашифрован" unless they begin with MAGIC.
CopyParts _read_copy(const QByteArray& file);
CopyParts _read_copy(QByteArray&&) = delete;  // the parts would outlive the bytes
// The same without looking at the magic.
CopyParts _split_copy(const QByteArray& file);
CopyParts _split_copy(QByteArray&&) = delete;
// The plain database of a copy's body; crypto::AuthError when it does not open with `key`.
QByteArray _open_body(const CopyParts& parts, const QByteArray& key);

// Writes the encrypted copy of the finished database file `plain` to `target`.
void encrypt_file(const QString& plain, const QString& target, const QByteArray& key, const QByteArray& header);
// Whether the file begins with MAGIC; false for anything unreadable.
bool is_encrypted(const QString& path);
// Restores the plain database of a copy into `target` with the owner password
// alone. ValueError "файл не зашифрован" without MAGIC, "неверный пароль
// владельца" when the header does not open, DAMAGED_COPY when the body does not.
void decrypt_file(const QString& path, const QString& password, const QString& target);
// Gives a copy a new header (the current password's), re-encrypting its body.
void rewrap_file(const QString& path, const QByteArray& key, const QByteArray& header);

// Replaces `target` with `bytes` through a temporary file of a unique name in
// the same folder, synced before it is renamed over the target. No other file
// is touched; the temporary file is removed when anything fails.
void _write_replacing(const QString& target, const QByteArray& bytes);

}  // namespace app::security

namespace app {

// The backup key and the current key header for encrypting a copy.
struct BackupCrypto {
    crypto::SecretBytes key;
    QByteArray header;
};

class OwnerMixin : public virtual StoreBase {
public:
    // Service rows of the settings table (plain text values).
    std::optional<QString> _sec_get(const QString& key);
    // One transaction over every entry in order: a value replaces the row, none deletes it.
    void _sec_set(const std::vector<std::pair<QString, std::optional<QString>>>& values);

    bool owner_password_set() override;
    // The owner password exactly as set, or the recovery code in any case, with or without dashes.
    bool check_owner(const QString& text) override;
    // Sets or changes the owner password and returns the new recovery code. The
    // password, the code, the backup key, its header and the journal row are
    // stored together or not at all. The old password is the caller's to check.
    QString set_owner_password(const QString& password);
    // Removes the password, the recovery code and the backup key, with the journal row.
    void remove_owner_password();
    // The key and header for encrypting a copy; none while no password is set.
    // ValueError when the stored key does not open for this user on this computer.
    std::optional<BackupCrypto> backup_crypto();

protected:
    OwnerMixin() {}  // the store itself opens the one connection
    // Writes service rows inside the caller's transaction.
    void _sec_write(const std::vector<std::pair<QString, std::optional<QString>>>& values);
};

// The failure of a backup key that does not open here.
extern const QString KEY_NOT_OPENED;

}  // namespace app
