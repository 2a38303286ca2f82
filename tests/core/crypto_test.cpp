// Known answers of the published test vectors for the hashes, the curve
// operations and Base64, and the texts the strict Base64 reader refuses.

#include "app/core/crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace crypto = app::crypto;

namespace {

// fromHex skips characters that are not hex digits instead of failing, so a mistyped vector shows
// up as a wrong length or a wrong answer.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }
// toHex writes lower case, so the expected texts must be lower case too.
std::string hex_of(const QByteArray& bytes) { return bytes.toHex().toStdString(); }

TEST(Sha256, KnownAnswers) {
    EXPECT_EQ(hex_of(crypto::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex_of(crypto::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// RFC 4231, test cases 1 to 4, 6 and 7 (case 5 checks a truncated output).
TEST(HmacSha256, Rfc4231) {
    struct Case {
        QByteArray key, data;
        const char* mac;
    };
    // 131 bytes is longer than the 64-byte block of SHA-256, so HMAC must first replace this key
    // by its hash. The last two cases use it, one with short data and one with data longer than a
    // block.
    const QByteArray big_key(131, '\xaa');
    const Case cases[] = {
        {QByteArray(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {QByteArray(20, '\xaa'), QByteArray(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), QByteArray(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {big_key, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {big_key,
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
         "be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    // The data is printed on a mismatch, because all the cases fail on this same line.
    for (const Case& c : cases) EXPECT_EQ(hex_of(crypto::hmac_sha256(c.key, c.data)), c.mac) << c.data.toStdString();
    // An empty key and empty data are valid HMAC input.
    EXPECT_EQ(crypto::hmac_sha256("", "").size(), 32);
}

// RFC 7748, section 5.2 (one scalar multiplication) and section 6.1 (Alice and Bob).
TEST(X25519, Rfc7748) {
    // The private scalar comes first and the other side's public value second; the two are not
    // interchangeable.
    EXPECT_EQ(hex_of(crypto::x25519_shared(hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                                           hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"))),
              "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");

    const QByteArray alice = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const QByteArray bob = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    // The derived public keys, not the published ones, go into the exchange below. Both directions
    // must then reach the same secret.
    const QByteArray alice_public = crypto::x25519_public_from_private(alice);
    const QByteArray bob_public = crypto::x25519_public_from_private(bob);
    EXPECT_EQ(hex_of(alice_public), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hex_of(bob_public), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    EXPECT_EQ(hex_of(crypto::x25519_shared(alice, bob_public)), shared);
    EXPECT_EQ(hex_of(crypto::x25519_shared(bob, alice_public)), shared);
}

TEST(X25519, RefusesKeysOfOtherLengthsAndTheZeroSecret) {
    // A key of the right length, so that in the two x25519_shared checks the refusal can only come
    // from the other argument.
    const QByteArray key(32, '\x11');
    EXPECT_THROW(crypto::x25519_public_from_private(QByteArray(31, '\x11')), crypto::CryptoError);
    EXPECT_THROW(crypto::x25519_shared(key, QByteArray(33, '\x11')), crypto::CryptoError);
    // The point of order one (u = 0) gives the all-zero secret.
    EXPECT_THROW(crypto::x25519_shared(key, QByteArray(32, '\0')), crypto::CryptoError);
}

// RFC 8032, section 7.1, tests 1 to 3: the public key of each secret seed.
TEST(Ed25519, PublicKeysOfRfc8032) {
    const std::pair<const char*, const char*> cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"},
    };
    for (const auto& [seed, pub] : cases) EXPECT_EQ(hex_of(crypto::ed25519_public_from_seed(hex(seed))), pub);
    // 64 bytes is the size of the common seed-plus-public-key form of an Ed25519 private key. Only
    // the 32-byte seed is accepted, so the longer form must be refused and not cut short.
    EXPECT_THROW(crypto::ed25519_public_from_seed(QByteArray(64, '\x01')), crypto::CryptoError);
}

// RFC 4648, section 10, both ways.
TEST(Base64, Rfc4648Vectors) {
    // The lengths run through every padding case: "f" needs two "=", "fo" one and "foo" none. None
    // of the texts contains a symbol in which the alphabets differ, so both must give the same
    // result, and the URL-safe form keeps its padding.
    const std::pair<const char*, const char*> cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, text] : cases) {
        EXPECT_EQ(crypto::base64_encode(plain), QByteArray(text));
        EXPECT_EQ(crypto::base64_encode(plain, true), QByteArray(text));
        // Comparing with a filled optional makes a refusal fail the check as well as wrong bytes
        // would.
        EXPECT_EQ(crypto::base64_decode_strict(text), std::optional<QByteArray>(plain)) << text;
        EXPECT_EQ(crypto::base64_decode_strict(text, true), std::optional<QByteArray>(plain)) << text;
    }
}

TEST(Base64, UrlSafeAlphabet) {
    // Chosen to hit both differing symbols: the 24 bits split into 62, 63, 60 and 62, which are
    // "+", "/", "8", "+" in the standard alphabet and "-", "_", "8", "-" in the URL-safe one.
    const QByteArray bytes = hex("fbff3e");
    EXPECT_EQ(crypto::base64_encode(bytes), "+/8+");
    EXPECT_EQ(crypto::base64_encode(bytes, true), "-_8-");
    EXPECT_EQ(crypto::base64_decode_strict("-_8-", true), std::optional<QByteArray>(bytes));
    EXPECT_EQ(crypto::base64_decode_strict("+/8+"), std::optional<QByteArray>(bytes));
    // Each alphabet refuses the other's two symbols.
    EXPECT_EQ(crypto::base64_decode_strict("+/8+", true), std::nullopt);
    EXPECT_EQ(crypto::base64_decode_strict("-_8-"), std::nullopt);
}

TEST(Base64, RefusesAnythingButTheCanonicalText) {
    // "Zh==" would decode to the same byte as "Zg==" if its four unused low bits were ignored: "g"
    // is 100000 and "h" is 100001. "Zm9=" likewise has a leftover bit set where "Zm8=" has none.
    // The last entry gives its length explicitly, because a plain literal would end before the
    // zero byte.
    const std::string refused[] = {
        "Zg",        "Zg=",        "Zm9",        "Zm9vY",  // lengths that are not a multiple of four
        "Zg==Zg==",  "Z===",       "====",       "=Zg=",   "Zm=v",  // "=" in the wrong place or too many
        "Zm9v====",  "Zm 9v",      "Zm9v\n",     " Zm9v",  "Zm9v\r\n",  // white space anywhere
        "Zm9*",      "Zm9.",       "Zh==",       "Zm9=",   // outside the alphabet; unused bits set
        "Zm9\xd0\xb6", std::string("Zm9\0", 4),
    };
    // None of these texts uses a symbol that only one alphabet has, so both readers must refuse
    // each of them for its shape.
    for (const std::string& text : refused) {
        EXPECT_EQ(crypto::base64_decode_strict(text), std::nullopt) << text;
        EXPECT_EQ(crypto::base64_decode_strict(text, true), std::nullopt) << text;
    }
}

TEST(Base64, EveryByteValueRoundTrips) {
    QByteArray all;
    for (int i = 0; i < 256; ++i) all.append(char(i));
    // Lengths 256, 255, 254 and 253 leave 1, 0, 2 and 1 bytes over after groups of three, so the
    // texts end in two, no, one and two "=". The uncut round is the one that holds all 256 values.
    for (int cut = 0; cut < 4; ++cut) {
        const QByteArray bytes = all.left(all.size() - cut);
        for (bool url_safe : {false, true})
            EXPECT_EQ(crypto::base64_decode_strict(crypto::base64_encode(bytes, url_safe).toStdString(), url_safe),
                      std::optional<QByteArray>(bytes));
    }
}

}  // namespace
