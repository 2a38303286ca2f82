// The sealed envelope: its byte layout, what opens it and what does not, and
// connection keys.

#include "app/core/crypto.h"
#include "app/net/sealed.h"

#include <gtest/gtest.h>

#include <map>

namespace net = app::net;
namespace crypto = app::crypto;
using app::Json;

namespace {

// The tests seal JSON with one key and open it again, or take the envelope apart and build it by
// hand with the cipher functions, so that layout and refusals are checked apart from seal()
// itself. An envelope is a nonce of 12 bytes, the ciphertext and a tag of 16, bound to a fixed
// label. The Keys tests cover what comes before the cipher: how a typed key is normalised, which
// keys count as valid and how new ones are made.
const QString kKey = QStringLiteral("ABCD-EFGH-JKLM-NPQR-STUV");

TEST(Sealed, ByteLayoutIsNonceCiphertextTag) {
    const Json obj{{"op", "ping"}, {"client", "Пётр"}, {"n", 2.0}};
    const std::string text = R"({"op": "ping", "client": "Пётр", "n": 2.0})";
    const QByteArray blob = net::seal(kKey, obj);
    // GCM adds no padding, so the blob is the text plus 12 bytes of nonce and 16 of tag: here 46 +
    // 28 = 74. Changing the spacing of the JSON writer would change this size.
    ASSERT_EQ(blob.size(), qsizetype(text.size() + 28));
    // Decrypted by hand: the cipher key is SHA-256 of the 13-byte label and
    // the normalised key, the associated data the 6-byte label.
    const QByteArray key = crypto::sha256("Varkel-key-v1ABCDEFGHJKLMNPQRSTUV");
    // The tag stays at the end of the ciphertext, the way gcm_decrypt takes it.
    const QByteArray plain = crypto::gcm_decrypt(reinterpret_cast<const unsigned char*>(key.constData()),
                                                 blob.left(12), "Varkel", blob.mid(12));
    EXPECT_EQ(plain.toStdString(), text);
    EXPECT_EQ(net::_aes(kKey).bytes(), key);
    // Cyrillic letters travel as their two UTF-8 bytes each.
    EXPECT_EQ(net::open_sealed(kKey, blob), obj);
}

TEST(Sealed, FreshNonceEveryTime) {
    const Json obj{{"a", 1}};
    const QByteArray one = net::seal(kKey, obj), two = net::seal(kKey, obj);
    // Two seals of the same object differ because the nonce does; repeating a nonce under one key
    // would break GCM's protection.
    EXPECT_NE(one, two);
    EXPECT_EQ(net::open_sealed(kKey, one), net::open_sealed(kKey, two));
}

TEST(Sealed, KeyTypedAnotherWayOpensTheSameEnvelope) {
    const QByteArray blob = net::seal(kKey, Json{{"x", true}});
    // Case, spaces, dashes, other punctuation and a line end all fall away in normalisation, so
    // each spelling derives the same cipher key.
    for (const char* typed : {"abcd-efgh-jklm-npqr-stuv", "ABCD EFGH JKLM NPQR STUV", "ABCDEFGHJKLMNPQRSTUV",
                              " abcd—efgh.jklm/npqr stuv\n"})
        EXPECT_EQ(net::open_sealed(QString::fromUtf8(typed), blob), (Json{{"x", true}})) << typed;
    // One different letter gives another cipher key, and the tag no longer matches.
    EXPECT_THROW(net::open_sealed("ABCD-EFGH-JKLM-NPQR-STUW", blob), net::EnvelopeError);
}

TEST(Sealed, EveryFlippedOrMissingByteIsRefused) {
    const QByteArray blob = net::seal(kKey, Json{{"op", "call"}});
    // The text is 14 bytes, so the flips run through the nonce (0 to 11), the ciphertext (12 to
    // 25) and the tag (26 to 41).
    for (qsizetype i = 0; i < blob.size(); ++i) {
        QByteArray bad = blob;
        bad[i] = char(bad[i] ^ 0x01);
        EXPECT_THROW(net::open_sealed(kKey, bad), net::EnvelopeError) << i;
    }
    // A byte lost or added at the end moves the tag, and one lost at the front moves the nonce.
    EXPECT_THROW(net::open_sealed(kKey, blob.chopped(1)), net::EnvelopeError);
    EXPECT_THROW(net::open_sealed(kKey, blob + 'x'), net::EnvelopeError);
    EXPECT_THROW(net::open_sealed(kKey, blob.mid(1)), net::EnvelopeError);
    // Nonce and tag alone take 28 bytes, so anything shorter must be refused by its length, before
    // it is cut into parts.
    for (int n = 0; n <= 27; ++n) EXPECT_THROW(net::open_sealed(kKey, QByteArray(n, '\0')), net::EnvelopeError) << n;
}

TEST(Sealed, PlaintextThatIsNoJsonDoesNotOpen) {
    const QByteArray key = net::_aes(kKey).bytes();
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const QByteArray nonce(12, '\x07');
    // These envelopes carry a valid tag, so the refusal comes from reading the text: empty, cut
    // off in the middle, and a byte that is no UTF-8. The caller still gets the same
    // EnvelopeError.
    for (const QByteArray& plain : {QByteArray(), QByteArray("{\"a\": "), QByteArray("[\"\xff\"]")}) {
        const QByteArray blob = nonce + crypto::gcm_encrypt(k, nonce, "Varkel", plain);
        EXPECT_THROW(net::open_sealed(kKey, blob), net::EnvelopeError) << plain.toStdString();
    }
    // The words for floats without a finite value are read, as they are written.
    const QByteArray words = nonce + crypto::gcm_encrypt(k, nonce, "Varkel", "{\"ts\": NaN}");
    // NaN is unequal even to itself, so it cannot be compared with an expected object.
    EXPECT_TRUE(std::isnan(net::open_sealed(kKey, words)["ts"].get<double>()));
}

TEST(Sealed, OpensToWhatTheJsonReaderReadsFromTheSameText) {
    const QByteArray key = net::_aes(kKey).bytes();
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const QByteArray nonce(12, '\x05');
    // The texts hold what two readers could treat differently: a repeated key, the largest
    // unsigned 64-bit number, a surrogate pair, bare values at the top level, negative zero and
    // the non-finite words.
    for (const char* text : {
             R"({"a": 1, "b": [true, false, null, -2, 18446744073709551615, 1.5e3, "x"], "a": {"c": []}})",
             R"([[], {}, [[["deep", {"k": {"k": "\u00e9\ud83d\ude00"}}]]], "", 0])",
             R"("just a text")", "17", "null",
             R"({"op": "call", "args": [{"$b": "AAEC"}], "kwargs": {"x": {"$d": "1.50"}}, "n": -0.0})",
             R"({"ts": Infinity, "v": [NaN, -Infinity, 1]})"}) {
        const QByteArray blob = nonce + crypto::gcm_encrypt(k, nonce, "Varkel", QByteArray(text));
        const Json opened = net::open_sealed(kKey, blob), read = app::loads(std::string_view(text));
        // Dumped, so that NaN compares and key order counts.
        EXPECT_EQ(app::dumps(opened), app::dumps(read)) << text;
    }
}

TEST(Keys, KeysWithoutLettersShareTheLabelOnlyCipher) {
    const QByteArray blob = net::seal("", Json{{"a", 1}});
    // Separators alone normalise to nothing, so this opens what the empty key sealed. The envelope
    // functions don't refuse such keys; valid_key does.
    EXPECT_EQ(net::open_sealed("- -", blob), (Json{{"a", 1}}));
    EXPECT_FALSE(net::valid_key(""));
    EXPECT_FALSE(net::valid_key("----"));
}

TEST(Keys, Normalisation) {
    // Normalising may lengthen a key, as ß becomes SS, and keeps digits and number signs of other
    // scripts as they are, without turning them into ASCII.
    const std::pair<const char*, const char*> cases[] = {
        {"abcd-efgh", "ABCDEFGH"}, {"straße", "STRASSE"}, {"ключ 1", "КЛЮЧ1"}, {"x²½Ⅻ", "X²½Ⅻ"},
        {"a\u0301b", "AB"},  // the combining accent is dropped
        {"٣a", "٣A"},        {"\t\r\n", ""},
    };
    for (const auto& [typed, norm] : cases) EXPECT_EQ(net::normalise_key(QString::fromUtf8(typed)), QString::fromUtf8(norm)) << typed;
}

TEST(Keys, NewKeysHaveTheShownFormAndEvenSymbols) {
    std::map<QChar, int> counts;
    constexpr int kKeys = 2000;
    for (int i = 0; i < kKeys; ++i) {
        const QString key = net::new_key();
        ASSERT_EQ(key.size(), 24);
        for (int pos = 0; pos < 24; ++pos) {
            // Five groups of four with dashes at 4, 9, 14 and 19: 20 symbols and 4 dashes make the
            // 24 characters.
            if (pos % 5 == 4) {
                ASSERT_EQ(key[pos], QLatin1Char('-')) << key.toStdString();
            } else {
                ASSERT_NE(net::KEY_ALPHABET.find(char(key[pos].unicode())), std::string_view::npos);
                ++counts[key[pos]];
            }
        }
        ASSERT_TRUE(net::valid_key(key));
    }
    // Together with the alphabet check above this shows that 32 different symbols really come up.
    EXPECT_EQ(counts.size(), 32u);
    // 40 000 symbols, 1250 expected each; a fair source stays well inside ±20 %.
    for (const auto& [symbol, n] : counts) EXPECT_NEAR(n, 1250, 250) << QString(symbol).toStdString();
}

TEST(Keys, ValidKeys) {
    for (const char* good : {"ABCD-EFGH-JKLM-NPQR-STUV", "abcd efgh jklm npqr stuv", "IOIO-IOIO-IOIO-IOIO-IOIO",
                             "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef"})
        EXPECT_TRUE(net::valid_key(good)) << good;
    // Besides the empty key: too few symbols, a digit 1 in the last place, 21 symbols, a Cyrillic
    // letter, and 64 characters whose last is no hex digit.
    for (const char* bad : {"", "ABCD-EFGH", "ABCD-EFGH-JKLM-NPQR-STU1", "ABCD-EFGH-JKLM-NPQR-STUV-W",
                            "ABCD-EFGH-JKLM-NPQR-STUЖ", "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdeg"})
        EXPECT_FALSE(net::valid_key(QString::fromUtf8(bad))) << bad;
}

}  // namespace
