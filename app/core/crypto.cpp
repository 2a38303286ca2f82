#include "app/core/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace app::crypto {

namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

CipherCtx new_cipher_ctx() {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw CryptoError("EVP_CIPHER_CTX_new failed");
    return ctx;
}

// EVP lengths are int: long inputs go through in pieces of at most 1 GiB.
constexpr std::size_t kChunk = std::size_t(1) << 30;

template <class Update>
void in_chunks(const char* in, std::size_t len, unsigned char* out, Update update) {
    std::size_t done = 0;
    while (done < len) {
        const int n = int(std::min(kChunk, len - done));
        int written = 0;
        update(out + done, &written, reinterpret_cast<const unsigned char*>(in + done), n);
        done += std::size_t(n);
    }
}

}  // namespace

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

void SecretBytes::wipe() {
    // Only a buffer of our own is wiped; a shared one belongs to someone else too.
    if (!bytes_.isEmpty() && !bytes_.isDetached()) bytes_ = QByteArray();
    cleanse(bytes_);
    bytes_.clear();
}

void cleanse(void* data, std::size_t len) { OPENSSL_cleanse(data, len); }

QByteArray random_bytes(int n) {
    QByteArray out(n, '\0');
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n) != 1)
        throw CryptoError("RAND_bytes failed");
    return out;
}

SecretBytes pbkdf2_sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length) {
    if (iterations < 1) throw CryptoError("PBKDF2 needs at least one iteration");
    SecretBytes out(length);
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), iterations,
                          EVP_sha256(), length, out.data()) != 1)
        throw CryptoError("PBKDF2 failed");
    return out;
}

void gcm_encrypt(const unsigned char* key, const unsigned char* nonce, const char* aad, std::size_t aad_len,
                 const char* plain, std::size_t plain_len, QByteArray& out) {
    out.resize(qsizetype(plain_len + kTagLen));
    gcm_encrypt_to(key, nonce, aad, aad_len, plain, plain_len, reinterpret_cast<unsigned char*>(out.data()));
}

void gcm_encrypt_to(const unsigned char* key, const unsigned char* nonce, const char* aad, std::size_t aad_len,
                    const char* plain, std::size_t plain_len, unsigned char* dst) {
    CipherCtx ctx = new_cipher_ctx();
    EVP_CIPHER_CTX* c = ctx.get();
    if (EVP_EncryptInit_ex2(c, EVP_aes_256_gcm(), key, nonce, nullptr) != 1)
        throw CryptoError("AES-GCM init failed");
    int n = 0;
    if (aad_len > 0)
        in_chunks(aad, aad_len, nullptr, [&](unsigned char*, int*, const unsigned char* in, int len) {
            if (EVP_EncryptUpdate(c, nullptr, &n, in, len) != 1) throw CryptoError("AES-GCM AAD failed");
        });
    in_chunks(plain, plain_len, dst, [&](unsigned char* o, int* w, const unsigned char* in, int len) {
        if (EVP_EncryptUpdate(c, o, w, in, len) != 1 || *w != len) throw CryptoError("AES-GCM encrypt failed");
    });
    if (EVP_EncryptFinal_ex(c, dst + plain_len, &n) != 1 || n != 0) throw CryptoError("AES-GCM final failed");
    if (EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, kTagLen, dst + plain_len) != 1)
        throw CryptoError("AES-GCM tag failed");
}

QByteArray gcm_encrypt(const unsigned char* key, const QByteArray& nonce, const QByteArray& aad,
                       const QByteArray& plain) {
    QByteArray out;
    gcm_encrypt(key, reinterpret_cast<const unsigned char*>(nonce.constData()), aad.constData(),
                std::size_t(aad.size()), plain.constData(), std::size_t(plain.size()), out);
    return out;
}

void gcm_decrypt(const unsigned char* key, const unsigned char* nonce, const char* aad, std::size_t aad_len,
                 const char* sealed, std::size_t sealed_len, QByteArray& out) {
    out.clear();
    if (sealed_len < std::size_t(kTagLen)) throw AuthError();
    const std::size_t body_len = sealed_len - kTagLen;
    CipherCtx ctx = new_cipher_ctx();
    EVP_CIPHER_CTX* c = ctx.get();
    if (EVP_DecryptInit_ex2(c, EVP_aes_256_gcm(), key, nonce, nullptr) != 1)
        throw CryptoError("AES-GCM init failed");
    int n = 0;
    if (aad_len > 0)
        in_chunks(aad, aad_len, nullptr, [&](unsigned char*, int*, const unsigned char* in, int len) {
            if (EVP_DecryptUpdate(c, nullptr, &n, in, len) != 1) throw CryptoError("AES-GCM AAD failed");
        });
    out.resize(qsizetype(body_len));
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    in_chunks(sealed, body_len, dst, [&](unsigned char* o, int* w, const unsigned char* in, int len) {
        if (EVP_DecryptUpdate(c, o, w, in, len) != 1 || *w != len) throw CryptoError("AES-GCM decrypt failed");
    });
    unsigned char tag[kTagLen];
    std::copy_n(reinterpret_cast<const unsigned char*>(sealed + body_len), kTagLen, tag);
    if (EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, kTagLen, tag) != 1) throw CryptoError("AES-GCM tag failed");
    unsigned char final_block[16];
    if (EVP_DecryptFinal_ex(c, final_block, &n) != 1) {
        // The plain bytes of a body that failed its check are never handed out.
        cleanse(out);
        out.clear();
        throw AuthError();
    }
}

QByteArray gcm_decrypt(const unsigned char* key, const QByteArray& nonce, const QByteArray& aad,
                       const QByteArray& sealed) {
    QByteArray out;
    gcm_decrypt(key, reinterpret_cast<const unsigned char*>(nonce.constData()), aad.constData(),
                std::size_t(aad.size()), sealed.constData(), std::size_t(sealed.size()), out);
    return out;
}

bool equal_constant_time(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    return a.isEmpty() || CRYPTO_memcmp(a.constData(), b.constData(), std::size_t(a.size())) == 0;
}

}  // namespace app::crypto
