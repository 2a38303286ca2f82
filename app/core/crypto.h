#pragma once
// The few cryptographic operations the program uses, over OpenSSL's EVP
// interfaces: PBKDF2-HMAC-SHA256, AES-256-GCM and the secure random source.
// Every OpenSSL context lives in an owning handle; key bytes held here are
// wiped when they are released.

#include <QByteArray>
#include <cstddef>
#include <stdexcept>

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

// Equal lengths and bytes, in time that does not depend on where they differ.
bool equal_constant_time(const QByteArray& a, const QByteArray& b);

}  // namespace app::crypto
