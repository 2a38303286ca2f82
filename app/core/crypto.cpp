/*
 * Turns OpenSSL's C interface into functions that hand back byte arrays and throw: CryptoError
 * when a library call fails, AuthError when a GCM tag does not match. The QByteArray forms of GCM
 * size a buffer and pass raw pointers down to the _to functions, which do the cipher work. The
 * curve functions check key lengths, then work through owning handles, so a throw at any step
 * frees what was made. Base64 is written by OpenSSL but read by a strict decoder with tables built
 * at compile time. Calls share no changeable state of this code.
 */
#include "app/core/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

namespace app::crypto {

namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

const unsigned char* bytes_of(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }
unsigned char* bytes_of(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }

// Runs before OpenSSL sees the key, so that a wrong length is reported by the argument's name and
// not as a general library failure.
void require_curve_key(const QByteArray& key, const char* what) {
    if (key.size() != kCurveKeyLen) throw CryptoError(std::string(what) + " must be 32 bytes");
}

Pkey raw_private_key(int type, const QByteArray& private32) {
    Pkey key(EVP_PKEY_new_raw_private_key(type, nullptr, bytes_of(private32), std::size_t(private32.size())));
    if (!key) throw CryptoError("EVP_PKEY_new_raw_private_key failed");
    return key;
}

QByteArray raw_public_key(const Pkey& key) {
    QByteArray out(kCurveKeyLen, '\0');
    // Goes in as the room in the buffer and comes back as the number of bytes written, hence the
    // check after the call.
    std::size_t len = std::size_t(out.size());
    if (EVP_PKEY_get_raw_public_key(key.get(), bytes_of(out), &len) != 1 || len != std::size_t(kCurveKeyLen))
        throw CryptoError("EVP_PKEY_get_raw_public_key failed");
    return out;
}

CipherCtx new_cipher_ctx() {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw CryptoError("EVP_CIPHER_CTX_new failed");
    return ctx;
}

// EVP lengths are int: long inputs go through in pieces of at most 1 GiB.
constexpr std::size_t kChunk = std::size_t(1) << 30;

// Each piece is written at the offset it was read from, which is right only because GCM gives one
// byte out for each byte in. An input of 2.5 GiB goes through as 1, 1 and 0.5 GiB; an empty one
// makes no call at all.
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
    // Without this test a self-move would wipe the very bytes it is meant to keep.
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

void SecretBytes::wipe() {
    // Only a buffer of our own is wiped; a shared one belongs to someone else too.
    if (!bytes_.isEmpty() && !bytes_.isDetached()) bytes_ = QByteArray();
    // This asks for a writable pointer, which detaches a shared array; had the shared buffer not
    // been let go above, a fresh copy would be wiped here. After that replacement the array is
    // empty and nothing happens.
    cleanse(bytes_);
    bytes_.clear();
}

void cleanse(void* data, std::size_t len) { OPENSSL_cleanse(data, len); }

QByteArray random_bytes(int n) {
    QByteArray out(n, '\0');
    // Zero bytes are answered with an empty array, without asking the random source.
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n) != 1)
        throw CryptoError("RAND_bytes failed");
    return out;
}

SecretBytes pbkdf2_sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length) {
    if (iterations < 1) throw CryptoError("PBKDF2 needs at least one iteration");
    // Derived straight into a wiping buffer, so that no plain copy of the key stays behind, even
    // when the call fails.
    SecretBytes out(length);
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), iterations,
                          EVP_sha256(), length, out.data()) != 1)
        throw CryptoError("PBKDF2 failed");
    return out;
}

void gcm_encrypt(const unsigned char* key, const unsigned char* nonce, const char* aad, std::size_t aad_len,
                 const char* plain, std::size_t plain_len, QByteArray& out) {
    // The resize may move the buffer, so `plain` and `aad` must not point into `out`.
    out.resize(qsizetype(plain_len + kTagLen));
    gcm_encrypt_to(key, nonce, aad, aad_len, plain, plain_len, reinterpret_cast<unsigned char*>(out.data()));
}

// The order is fixed by GCM: key and nonce, additional data, text, final call, tag. The key must
// hold 32 bytes and the nonce 12, the default length, as no other is set. A nonce must not be used
// twice under one key, or GCM loses both its secrecy and its protection against forgery.
void gcm_encrypt_to(const unsigned char* key, const unsigned char* nonce, const char* aad, std::size_t aad_len,
                    const char* plain, std::size_t plain_len, unsigned char* dst) {
    CipherCtx ctx = new_cipher_ctx();
    EVP_CIPHER_CTX* c = ctx.get();
    if (EVP_EncryptInit_ex2(c, EVP_aes_256_gcm(), key, nonce, nullptr) != 1)
        throw CryptoError("AES-GCM init failed");
    int n = 0;
    // A null output tells OpenSSL that these bytes are authenticated but not encrypted.
    if (aad_len > 0)
        in_chunks(aad, aad_len, nullptr, [&](unsigned char*, int*, const unsigned char* in, int len) {
            if (EVP_EncryptUpdate(c, nullptr, &n, in, len) != 1) throw CryptoError("AES-GCM AAD failed");
        });
    in_chunks(plain, plain_len, dst, [&](unsigned char* o, int* w, const unsigned char* in, int len) {
        // Fewer bytes than went in would leave a gap before the next piece, so a short update
        // counts as a failure.
        if (EVP_EncryptUpdate(c, o, w, in, len) != 1 || *w != len) throw CryptoError("AES-GCM encrypt failed");
    });
    // The final call adds no bytes in GCM but completes the tag, so the tag can be fetched only
    // afterwards. For 10 bytes of text the ciphertext fills dst[0] to dst[9] and the tag dst[10]
    // to dst[25].
    if (EVP_EncryptFinal_ex(c, dst + plain_len, &n) != 1 || n != 0) throw CryptoError("AES-GCM final failed");
    if (EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, kTagLen, dst + plain_len) != 1)
        throw CryptoError("AES-GCM tag failed");
}

// Only the start of the nonce is passed on, not its size, so the caller must see to its 12 bytes.
QByteArray gcm_encrypt(const unsigned char* key, const QByteArray& nonce, const QByteArray& aad,
                       const QByteArray& plain) {
    QByteArray out;
    gcm_encrypt(key, reinterpret_cast<const unsigned char*>(nonce.constData()), aad.constData(),
                std::size_t(aad.size()), plain.constData(), std::size_t(plain.size()), out);
    return out;
}

void gcm_decrypt(const unsigned char* key, const unsigned char* nonce, const char* aad, std::size_t aad_len,
                 const char* sealed, std::size_t sealed_len, QByteArray& out) {
    // Emptied first, so that input too short for a tag also leaves nothing behind; `sealed` must
    // therefore not point into `out`.
    out.clear();
    // Must come before the subtraction below, which would wrap around for an unsigned length under
    // 16. Exactly 16 bytes are valid input: an empty text whose tag is still checked.
    if (sealed_len < std::size_t(kTagLen)) throw AuthError();
    out = QByteArray(qsizetype(sealed_len - kTagLen), Qt::Uninitialized);
    try {
        gcm_decrypt_to(key, nonce, aad, aad_len, sealed, sealed_len, reinterpret_cast<unsigned char*>(out.data()));
    } catch (...) {
        // Reached for a CryptoError as well as a bad tag, so a caller that catches either finds no
        // partial text.
        out.clear();
        throw;
    }
}

// Plain bytes reach `dst` before the tag has been checked, so nothing may use them until this
// function has returned normally.
void gcm_decrypt_to(const unsigned char* key, const unsigned char* nonce, const char* aad, std::size_t aad_len,
                    const char* sealed, std::size_t sealed_len, unsigned char* dst) {
    if (sealed_len < std::size_t(kTagLen)) throw AuthError();
    const std::size_t body_len = sealed_len - kTagLen;
    // Read before anything is written: dst may be the ciphertext itself.
    unsigned char tag[kTagLen];
    std::copy_n(reinterpret_cast<const unsigned char*>(sealed + body_len), kTagLen, tag);
    CipherCtx ctx = new_cipher_ctx();
    EVP_CIPHER_CTX* c = ctx.get();
    if (EVP_DecryptInit_ex2(c, EVP_aes_256_gcm(), key, nonce, nullptr) != 1)
        throw CryptoError("AES-GCM init failed");
    int n = 0;
    if (aad_len > 0)
        in_chunks(aad, aad_len, nullptr, [&](unsigned char*, int*, const unsigned char* in, int len) {
            if (EVP_DecryptUpdate(c, nullptr, &n, in, len) != 1) throw CryptoError("AES-GCM AAD failed");
        });
    in_chunks(sealed, body_len, dst, [&](unsigned char* o, int* w, const unsigned char* in, int len) {
        if (EVP_DecryptUpdate(c, o, w, in, len) != 1 || *w != len) throw CryptoError("AES-GCM decrypt failed");
    });
    // The expected tag has to be in place before the final call, which does the comparison.
    if (EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, kTagLen, tag) != 1) throw CryptoError("AES-GCM tag failed");
    // `dst` has no room beyond body_len, so the final call gets a buffer of its own.
    unsigned char final_block[16];
    if (EVP_DecryptFinal_ex(c, final_block, &n) != 1) {
        // The plain bytes of a body that failed its check are never handed out.
        cleanse(dst, body_len);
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
    // Returns at once, so the time taken can show that the lengths differ, though not where the
    // contents do.
    if (a.size() != b.size()) return false;
    return a.isEmpty() || CRYPTO_memcmp(a.constData(), b.constData(), std::size_t(a.size())) == 0;
}

QByteArray sha256(const QByteArray& data) {
    QByteArray out(32, '\0');
    unsigned int len = 0;
    if (EVP_Digest(data.constData(), std::size_t(data.size()), bytes_of(out), &len, EVP_sha256(), nullptr) != 1 ||
        len != 32)
        throw CryptoError("SHA-256 failed");
    return out;
}

QByteArray hmac_sha256(const QByteArray& key, const QByteArray& data) {
    QByteArray out(32, '\0');
    std::size_t len = 0;
    // Returns a pointer to the output, null on failure, so it is tested differently from the calls
    // that return 1.
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, bytes_of(key), std::size_t(key.size()),
                   bytes_of(data), std::size_t(data.size()), bytes_of(out), std::size_t(out.size()), &len) ||
        len != 32)
        throw CryptoError("HMAC-SHA256 failed");
    return out;
}

QByteArray ed25519_public_from_seed(const QByteArray& seed32) {
    require_curve_key(seed32, "an Ed25519 seed");
    // OpenSSL takes the seed itself as the raw private key and works out the public key from it.
    return raw_public_key(raw_private_key(EVP_PKEY_ED25519, seed32));
}

QByteArray x25519_public_from_private(const QByteArray& private32) {
    require_curve_key(private32, "an X25519 private key");
    return raw_public_key(raw_private_key(EVP_PKEY_X25519, private32));
}

// The secret comes back in an ordinary QByteArray, so wiping it is up to the caller.
QByteArray x25519_shared(const QByteArray& private32, const QByteArray& peer_public32) {
    require_curve_key(private32, "an X25519 private key");
    require_curve_key(peer_public32, "an X25519 public key");
    const Pkey own = raw_private_key(EVP_PKEY_X25519, private32);
    const Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes_of(peer_public32),
                                                std::size_t(peer_public32.size())));
    if (!peer) throw CryptoError("EVP_PKEY_new_raw_public_key failed");
    const PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
    if (!ctx) throw CryptoError("EVP_PKEY_CTX_new_from_pkey failed");
    // The derive call with a null buffer only asks for the length; the 32 it stores here then
    // tells the second call how much room it has.
    std::size_t len = 0;
    if (EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1 || len != std::size_t(kCurveKeyLen))
        throw CryptoError("X25519 key agreement failed");
    QByteArray out(kCurveKeyLen, '\0');
    // OpenSSL refuses a peer key that gives the all-zero secret.
    if (EVP_PKEY_derive(ctx.get(), bytes_of(out), &len) != 1 || len != std::size_t(kCurveKeyLen)) {
        cleanse(out);
        throw CryptoError("X25519 key agreement failed");
    }
    return out;
}

// ---------------------------------------------------------------- Base64

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Symbol value by byte, 0xFF for a byte outside the alphabet.
using DecodeTable = std::array<unsigned char, 256>;
// Valid symbols map to 0 through 63, so bit 0x80 is set only in the 0xFF marker. The decoder can
// therefore OR several lookups together and find a bad symbol with one test.
constexpr DecodeTable decode_table(const char* alphabet) {
    DecodeTable table{};
    for (auto& v : table) v = 0xFF;
    for (unsigned char i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}
constexpr DecodeTable kStandardTable = decode_table(kStandard);
constexpr DecodeTable kUrlSafeTable = decode_table(kUrlSafe);

}  // namespace

QByteArray base64_encode(const QByteArray& data, bool url_safe) {
    const std::size_t n = std::size_t(data.size());
    // One to three bytes give 4 characters, four give 8. EVP_EncodeBlock also writes a zero byte
    // after its text, which falls on the terminator that QByteArray keeps past its end.
    QByteArray out(qsizetype((n + 2) / 3 * 4), '\0');
    // EVP_EncodeBlock takes an int length: long inputs go in whole groups of three.
    constexpr std::size_t kGroupChunk = std::size_t(3) << 28;
    std::size_t in = 0, written = 0;
    while (in < n) {
        const std::size_t len = std::min(kGroupChunk, n - in);
        // The count returned leaves out the closing zero byte, so the next piece overwrites it.
        // Whole groups of three keep "=" out of the middle of the text.
        written += std::size_t(EVP_EncodeBlock(bytes_of(out) + written, bytes_of(data) + in, int(len)));
        in += len;
    }
    if (url_safe)
        for (char& c : out) {
            if (c == '+') c = '-';
            else if (c == '/') c = '_';
        }
    return out;
}

std::optional<QByteArray> base64_decode_strict(std::string_view text, bool url_safe) {
    const DecodeTable& table = url_safe ? kUrlSafeTable : kStandardTable;
    const std::size_t n = text.size();
    // An empty text passes this test and decodes to an empty array, not to none.
    if (n % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    // A text that is not empty has at least four characters here, so looking two back from the end
    // stays inside it.
    if (n > 0 && text[n - 1] == '=') pad = text[n - 2] == '=' ? 2 : 1;
    QByteArray out(qsizetype(n / 4 * 3 - pad), '\0');
    unsigned char* dst = bytes_of(out);
    const auto* src = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t body = n - pad;  // symbols that carry bits; "=" only at the end
    std::size_t i = 0;
    for (; i + 4 <= body; i += 4) {
        const unsigned a = table[src[i]], b = table[src[i + 1]], c = table[src[i + 2]], d = table[src[i + 3]];
        // "=" is not in the alphabet either, so one that stands too early, as in "TQ==TWFu", is
        // refused here.
        if ((a | b | c | d) & 0x80) return std::nullopt;
        // "TWFu" has the values 19, 22, 5 and 46, which join to 0x4D616E, the bytes of "Man".
        const unsigned group = a << 18 | b << 12 | c << 6 | d;
        *dst++ = static_cast<unsigned char>(group >> 16);
        *dst++ = static_cast<unsigned char>(group >> 8);
        *dst++ = static_cast<unsigned char>(group);
    }
    if (pad > 0) {
        // The last group: two symbols and "==" give one byte, three and "=" two;
        // the bits below them must be zero, so every byte string has one text.
        const unsigned a = table[src[i]], b = table[src[i + 1]];
        // With two "=" the third symbol is padding; looking it up would give 0xFF and refuse a
        // valid text.
        const unsigned c = pad == 1 ? table[src[i + 2]] : 0;
        if ((a | b | c) & 0x80) return std::nullopt;
        const unsigned group = a << 18 | b << 12 | c << 6;
        // "TQ==" joins to 0x4D0000 and gives "M"; "TR==" joins to 0x4D1000, has a bit set below
        // the first byte and is refused.
        if (group & (pad == 2 ? 0xFFFFu : 0xFFu)) return std::nullopt;
        *dst++ = static_cast<unsigned char>(group >> 16);
        if (pad == 1) *dst++ = static_cast<unsigned char>(group >> 8);
    }
    return out;
}

}  // namespace app::crypto
