#pragma once
// The sealed envelope every request and reply travels in, and connection keys.
//
// An envelope is nonce (12 bytes) ‖ AES-256-GCM ciphertext of the JSON text ‖
// tag (16 bytes), under a cipher key derived from a key text that people
// dictate and type: SHA-256 of a fixed label and the key's normalised form.
// Normalising upper-cases the text and keeps only letters and numerals, so a
// key typed in lower case, with blanks or without dashes opens the same
// envelopes as the key shown.

#include "app/core/crypto.h"
#include "app/core/json.h"

#include <QByteArray>
#include <QString>
#include <stdexcept>
#include <string_view>

namespace app::net {

// An envelope that does not open: too short, another key, a changed, missing
// or added byte, or a plaintext that is not JSON. Callers treat every failure
// alike; the text is for the log only.
class EnvelopeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The 32 symbols of a connection key: A to Z without I and O, 2 to 9.
inline constexpr std::string_view KEY_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// A new connection key: 20 symbols drawn uniformly from the secure random
// source, in five groups of four joined by "-" (24 characters).
QString new_key();

// Upper-cased in full (ß becomes SS), keeping only letters (Lu, Ll, Lt, Lm, Lo)
// and numerals (Nd, Nl, No) of any script.
QString normalise_key(const QString& key);

// Whether a key text is fit to guard a connection: its normalised form is 20
// symbols of A–Z and 2–9 (I and O tolerated, as people read them in), or 64
// hexadecimal digits (the key of a device on the local network). An empty or
// short key derives a cipher key anyone can guess.
bool valid_key(const QString& key);
// The refusal for a key that valid_key() does not accept.
inline const QString KEY_REFUSAL = QStringLiteral(
    "Ключ подключения не подходит: нужен ключ из 20 букв и цифр, как его показывает главный ПК.");

// The AES-256 key of a key text, derived anew on every call.
crypto::SecretBytes _aes(const QString& key);

// The envelope of `obj` (already packed values or plain JSON) under `key`.
// The JSON text is one line, non-ASCII characters as themselves.
QByteArray seal(const QString& key, const Json& obj);
// The JSON value held in an envelope; EnvelopeError when it does not open.
// Nothing of the plaintext is read unless the tag verified.
Json open_sealed(const QString& key, std::string_view blob);
inline Json open_sealed(const QString& key, const QByteArray& blob) {
    return open_sealed(key, std::string_view(blob.constData(), std::size_t(blob.size())));
}
// The same for an envelope the caller hands over: it is decrypted where it
// lies, so a large request is not held twice (once sealed, once opened).
Json open_sealed(const QString& key, QByteArray&& blob);

}  // namespace app::net
