// Connection keys and the sealed envelope.

#include "app/net/sealed.h"

#include "app/core/errors.h"

#include <QChar>
#include <QList>
#include <QStringView>

#include <vector>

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

// Builds the JSON value of an opened envelope as the library's own builder
// does, but moves every text out of the parser instead of copying it: a
// request holding one large byte string then has its text once in memory, not
// twice, while it is read.
class MovingBuilder {
public:
    explicit MovingBuilder(Json& root) : root_(root) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
    bool string(Json::string_t& v) { return put(Json(std::move(v))); }
    bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
    bool start_object(std::size_t) {
        put(Json::object());
        open_.push_back(last_);
        return true;
    }
    bool key(Json::string_t& name) {
        // An earlier member of the same name keeps its place and takes the later value.
        member_ = &(*open_.back())[std::move(name)];
        return true;
    }
    bool start_array(std::size_t) {
        put(Json::array());
        open_.push_back(last_);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        throw e;
    }

private:
    bool put(Json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            last_ = &root_;
        } else if (open_.back()->is_array()) {
            auto& items = open_.back()->get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            last_ = &items.back();
        } else {
            *member_ = std::move(value);
            last_ = member_;
        }
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    std::vector<Json*> open_;  // the arrays and objects being filled, innermost last
    Json* member_ = nullptr;   // the object member whose value comes next
    Json* last_ = nullptr;
};

// The JSON text of an envelope; the words NaN and Infinity, which the
// library's parser does not know, are left to loads().
Json parse_plain(std::string_view text) {
    Json out;
    MovingBuilder builder(out);
    try {
        Json::sax_parse(text.begin(), text.end(), &builder);
        return out;
    } catch (const Json::exception&) {
        return loads(text);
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

namespace {

Json opened_json(std::string_view plain) {
    try {
        return parse_plain(plain);
    } catch (const JsonDecodeError& e) {
        throw EnvelopeError(std::string("envelope holds no JSON: ") + e.what());
    }
}

}  // namespace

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
    return opened_json(std::string_view(plain.constData(), std::size_t(plain.size())));
}

Json open_sealed(const QString& key, QByteArray&& blob) {
    QByteArray envelope = std::move(blob);
    if (std::size_t(envelope.size()) < kMinEnvelope) throw EnvelopeError("envelope shorter than nonce and tag");
    const crypto::SecretBytes aes = _aes(key);
    char* bytes = envelope.data();
    char* text = bytes + crypto::kNonceLen;
    const std::size_t text_len = std::size_t(envelope.size()) - kMinEnvelope;
    try {
        crypto::gcm_decrypt_to(aes.data(), reinterpret_cast<const unsigned char*>(bytes), kEnvelopeLabel,
                               sizeof kEnvelopeLabel - 1, text, text_len + crypto::kTagLen,
                               reinterpret_cast<unsigned char*>(text));
    } catch (const crypto::AuthError&) {
        throw EnvelopeError("envelope does not verify");
    }
    return opened_json(std::string_view(text, text_len));
}

}  // namespace app::net
