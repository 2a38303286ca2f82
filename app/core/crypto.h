#pragma once
// The few cryptographic operations the program uses, over OpenSSL's EVP
// interfaces: SHA-256, HMAC-SHA256, PBKDF2-HMAC-SHA256, AES-256-GCM, X25519
// key agreement, Ed25519 public keys, Base64 and the secure random source.
// Every OpenSSL context lives in an owning handle; key bytes held here are
// wiped when they are released.

#include <QByteArray>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace app::crypto {

inline constexpr int kKeyLen = 32;    // AES-256 key
inline constexpr int kNonceLen = 12;  // GCM nonce
inline constexpr int kTagLen = 16;    // GCM tag

// An authenticated decryption failed: wrong key, damaged or exchanged bytes.
// It carries no text meant for a person.
class AuthError : public std::runtime_error {
public:
    AuthError() : std::runtime_error("authentication failed") {}
};

// A failure of the cryptographic library itself (out of memory, no random source).
class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bytes that are wiped when they go: keys and derived secrets.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(qsizetype n) : bytes_(n, '\0') {}
    explicit SecretBytes(QByteArray bytes) : bytes_(std::move(bytes)) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes() { wipe(); }

    const QByteArray& bytes() const { return bytes_; }
    unsigned char* data() { return reinterpret_cast<unsigned char*>(bytes_.data()); }
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(bytes_.constData()); }
    qsizetype size() const { return bytes_.size(); }
    void wipe();

private:
    QByteArray bytes_;
};

// Wipes a buffer in a way the compiler does not drop.
void cleanse(void* data, std::size_t len);
inline void cleanse(QByteArray& bytes) {
    if (!bytes.isEmpty()) cleanse(bytes.data(), std::size_t(bytes.size()));
}

// n bytes of the secure random source.
QByteArray random_bytes(int n);

// PBKDF2 with HMAC-SHA256; `iterations` must be at least 1.
SecretBytes pbkdf2_sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length = kKeyLen);

// AES-256-GCM: ciphertext followed by the 16-byte tag. `out` receives exactly
// plain.size() + kTagLen bytes (its former contents are replaced).
void gcm_encrypt(const unsigned char* key, const unsigned char* nonce, const char* aad, std::size_t aad_len,
                 const char* plain, std::size_t plain_len, QByteArray& out);
QByteArray gcm_encrypt(const unsigned char* key, const QByteArray& nonce, const QByteArray& aad,
                       const QByteArray& plain);
// The same into a buffer of plain_len + kTagLen bytes that the caller holds.
void gcm_encrypt_to(const unsigned char* key, const unsigned char* nonce, const char* aad, std::size_t aad_len,
                    const char* plain, std::size_t plain_len, unsigned char* dst);

// The inverse: `sealed` is ciphertext followed by its tag. Throws AuthError
// when the tag does not match (also for input shorter than a tag); `out` is
// then left empty.
void gcm_decrypt(const unsigned char* key, const unsigned char* nonce, const char* aad, std::size_t aad_len,
                 const char* sealed, std::size_t sealed_len, QByteArray& out);
QByteArray gcm_decrypt(const unsigned char* key, const QByteArray& nonce, const QByteArray& aad,
                       const QByteArray& sealed);
// The same into a buffer of sealed_len - kTagLen bytes that the caller holds,
// which may be the ciphertext itself (decrypted in place); wiped when the tag
// does not match.
void gcm_decrypt_to(const unsigned char* key, const unsigned char* nonce, const char* aad, std::size_t aad_len,
                    const char* sealed, std::size_t sealed_len, unsigned char* dst);

// Equal lengths and bytes, in time that does not depend on where they differ.
bool equal_constant_time(const QByteArray& a, const QByteArray& b);

// The 32-byte SHA-256 digest.
QByteArray sha256(const QByteArray& data);

// The 32-byte HMAC-SHA256 of `data` under `key` (a key of any length).
QByteArray hmac_sha256(const QByteArray& key, const QByteArray& data);

// Curve25519 keys are 32 raw bytes. Each function throws CryptoError for an
// argument of another length. x25519_shared also throws CryptoError when the
// peer's key is one of the few points that give the all-zero secret: a peer
// that sends one learns nothing, but the secret would be known to anyone.
inline constexpr int kCurveKeyLen = 32;
QByteArray ed25519_public_from_seed(const QByteArray& seed32);
QByteArray x25519_public_from_private(const QByteArray& private32);
QByteArray x25519_shared(const QByteArray& private32, const QByteArray& peer_public32);

// Base64 of RFC 4648, padded with "=" to a multiple of four, no line breaks;
// url_safe takes "-" and "_" in place of "+" and "/".
QByteArray base64_encode(const QByteArray& data, bool url_safe = false);
// The bytes of a Base64 text, or none for a text that is not exactly what
// base64_encode writes: a character outside the alphabet (white space and
// non-ASCII included), a length that is not a multiple of four, missing,
// extra or misplaced "=", or unused bits that are not zero.
std::optional<QByteArray> base64_decode_strict(std::string_view text, bool url_safe = false);

}  // namespace app::crypto
