// Connection keys and the sealed envelope.

#include "app/net/sealed.h"

#include "app/core/errors.h"

#include <QChar>
#include <QList>
#include <QStringView>

namespace app::net {

namespace {

// Placed in front of the normalised key text before hashing (13 bytes), and the
// associated data of every envelope (6 bytes). Every computer that is to talk
// to the others uses the same two.
constexpr char kKeyLabel[] = "Varkel-key-v1";
constexpr char kEnvelopeLabel[] = "Varkel";
static_assert(sizeof kKeyLabel - 1 == 13 && sizeof kEnvelopeLabel - 1 == 6);

constexpr int kKeySymbols = 20;
constexpr std::size_t kMinEnvelope = crypto::kNonceLen + crypto::kTagLen;

bool kept_in_key(char32_t cp) {
    switch (QChar::category(cp)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other: return true;
    default: return false;
    }
}

}  // namespace

QString new_key() {
    static_assert(KEY_ALPHABET.size() == 32);  // 256 is a multiple of 32: no symbol is favoured
    QByteArray bytes = crypto::random_bytes(kKeySymbols);
    QString out;
    for (int i = 0; i < kKeySymbols; ++i) {
        if (i > 0 && i % 4 == 0) out += QLatin1Char('-');
        out += QLatin1Char(KEY_ALPHABET[static_cast<unsigned char>(bytes[i]) & 31]);
    }
    crypto::cleanse(bytes);
    return out;
}

QString normalise_key(const QString& key) {
    QString out;
    const QString upper = key.toUpper();
    for (char32_t cp : upper.toUcs4())
        if (kept_in_key(cp)) out += QString::fromUcs4(&cp, 1);
    return out;
}

bool valid_key(const QString& key) {
    const QString norm = normalise_key(key);
    const auto all_of = [&](auto fits) {
        for (QChar c : norm)
            if (!fits(c.unicode())) return false;
        return true;
    };
    if (norm.size() == kKeySymbols)
        return all_of([](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'2' && c <= u'9'); });
    if (norm.size() == 64)
        return all_of([](char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); });
    return false;
}

crypto::SecretBytes _aes(const QString& key) {
    QByteArray material = QByteArray(kKeyLabel) + normalise_key(key).toUtf8();
    crypto::SecretBytes out(crypto::sha256(material));
    crypto::cleanse(material);
    return out;
}

QByteArray seal(const QString& key, const Json& obj) {
    const std::string text = dumps(obj);
    const QByteArray nonce = crypto::random_bytes(crypto::kNonceLen);
    const crypto::SecretBytes aes = _aes(key);
    QByteArray out(qsizetype(crypto::kNonceLen + text.size() + crypto::kTagLen), Qt::Uninitialized);
    std::copy(nonce.begin(), nonce.end(), out.begin());
    crypto::gcm_encrypt_to(aes.data(), reinterpret_cast<const unsigned char*>(nonce.constData()), kEnvelopeLabel,
                           sizeof kEnvelopeLabel - 1, text.data(), text.size(),
                           reinterpret_cast<unsigned char*>(out.data()) + crypto::kNonceLen);
    return out;
}

Json open_sealed(const QString& key, std::string_view blob) {
    if (blob.size() < kMinEnvelope) throw EnvelopeError("envelope shorter than nonce and tag");
    const crypto::SecretBytes aes = _aes(key);
    QByteArray plain;
    try {
        crypto::gcm_decrypt(aes.data(), reinterpret_cast<const unsigned char*>(blob.data()), kEnvelopeLabel,
                            sizeof kEnvelopeLabel - 1, blob.data() + crypto::kNonceLen,
                            blob.size() - crypto::kNonceLen, plain);
    } catch (const crypto::AuthError&) {
        throw EnvelopeError("envelope does not verify");
    }
    try {
        return loads(std::string_view(plain.constData(), std::size_t(plain.size())));
    } catch (const JsonDecodeError& e) {
        throw EnvelopeError(std::string("envelope holds no JSON: ") + e.what());
    }
}

}  // namespace app::net
