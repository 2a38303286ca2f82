/*
 * Checks the protection code from the bottom up: key derivation and AES-GCM, then the hashes and
 * recovery codes built for secrets, then encrypted database copies, and last the owner password
 * kept in a store's settings rows. A random data key encrypts the copies, and a password only
 * wraps that key in a header placed at the front of the copy. In the store the same key is also
 * kept sealed by the per-user key file, so copies can be written without asking for the password.
 * Several tests delete or overwrite that key file at its configured path, so tests sharing the
 * path would disturb each other if run at the same time.
 */
#include "app/users/security.h"

#include "app/core/crypto.h"
#include "app/core/errors.h"
#include "app/core/platform.h"
#include "tests/store_support.h"
#include "tests/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

namespace {

namespace sec = app::security;
namespace crypto = app::crypto;

// QByteArray::fromHex skips characters that are not hexadecimal, so a typing slip in a vector
// shows up as a wrong result further on, not as an error here.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// Returns a value, so it cannot use ASSERT, which needs a void function. After a failed open the
// test is marked failed and goes on with empty bytes.
QByteArray read_file(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// ASSERT leaves just this helper, so a caller goes on after a failed write. Truncate matters when
// a name is reused with shorter content, and the file is flushed when f is destroyed on return.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Hidden names are included so that a leftover temporary file starting with a dot would be seen.
// Sorting by name lets callers compare the result with a literal list.
QStringList folder_entries(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Bytes that look like a small database file.
QByteArray sample_database(int size) {
    // The text is 15 characters long and the zero byte is appended by itself, because building a
    // QByteArray from a C string stops at the first zero.
    QByteArray out("SQLite format 3");
    out.append('\0');
    // The filler depends only on the position, so two calls with the same size give equal bytes.
    // At i = 16 it is 16 * 131 + 7 = 2103, and the low eight bits of that are 55.
    for (int i = out.size(); i < size; ++i) out.append(char((i * 131 + 7) & 0xff));
    // Matters for sizes below 16, where the opening text is already too long: size 0 gives no
    // bytes and size 1 gives just "S".
    return out.left(size);
}

// -------------------------------------------------------------- known answers

TEST(Crypto, Pbkdf2HmacSha256KnownAnswers) {
    // The PBKDF2-HMAC-SHA256 test vectors published with scrypt (RFC 7914, section 11).
    struct Case {
        const char* password;
        const char* salt;
        int iterations;
        const char* key;
    };
    const std::vector<Case> cases{
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        // Asks for 64 bytes, which is two SHA-256 outputs, so the joining of derived blocks is
        // checked as well as the first block.
        const crypto::SecretBytes key = crypto::pbkdf2_sha256(c.password, c.salt, c.iterations, 64);
        EXPECT_EQ(key.bytes().toHex(), QByteArray(c.key));
    }
    // A count of zero must throw and not return some key, since a key made without any iterations
    // would look usable to the caller.
    EXPECT_THROW(crypto::pbkdf2_sha256("x", "salt", 0), crypto::CryptoError);
}

TEST(Crypto, AesGcmKnownAnswersAndTamper) {
    // AES-256 test cases 13, 14 and 16 of the GCM specification.
    struct Case {
        const char* key;
        const char* nonce;
        const char* aad;
        const char* plain;
        const char* sealed;  // ciphertext and tag
    };
    const char* zero_key = "0000000000000000000000000000000000000000000000000000000000000000";
    const std::vector<Case> cases{
        {zero_key, "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {zero_key, "000000000000000000000000", "", "00000000000000000000000000000000",
         "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "feedfacedeadbeeffeedfacedeadbeefabaddad2",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
         "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
         "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
         "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sealed);
        const QByteArray key = hex(c.key);
        // k borrows the buffer of key, so key must stay alive and unchanged while k is used. No
        // length is passed with the pointer, which leaves it to the caller to supply all 32 bytes.
        const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
        // The result is the ciphertext followed by a 16-byte tag. With empty plaintext it is the
        // tag alone, as in the first case.
        const QByteArray sealed = crypto::gcm_encrypt(k, hex(c.nonce), hex(c.aad), hex(c.plain));
        EXPECT_EQ(sealed.toHex(), QByteArray(c.sealed));
        EXPECT_EQ(crypto::gcm_decrypt(k, hex(c.nonce), hex(c.aad), sealed), hex(c.plain));
        // Any changed bit of the ciphertext, the tag or the associated data is refused.
        for (int i = 0; i < sealed.size(); i += 7) {
            // Each round starts from an untouched copy, so exactly one bit differs. Steps of 7
            // reach offsets 0, 7 and 14 of a 16-byte result, all in the tag, while in the 76-byte
            // result offsets 0 to 56 fall in the ciphertext and 63 and 70 in the tag.
            QByteArray bad = sealed;
            bad[i] = char(bad[i] ^ 0x01);
            EXPECT_THROW(crypto::gcm_decrypt(k, hex(c.nonce), hex(c.aad), bad), crypto::AuthError) << i;
        }
        EXPECT_THROW(crypto::gcm_decrypt(k, hex(c.nonce), hex(c.aad) + "x", sealed), crypto::AuthError);
        // Fifteen bytes cannot hold even the tag. Such input gives the same exception as a failed
        // check, so callers need no separate length test.
        EXPECT_THROW(crypto::gcm_decrypt(k, hex(c.nonce), hex(c.aad), sealed.left(15)), crypto::AuthError);
    }
}

// -------------------------------------------------------------- secret hashes

TEST(SecretHash, FormAndKnownAnswer) {
    // Passing the salt makes the result repeatable, which is what allows a comparison with a fixed
    // text.
    const QString fixed = sec::hash_secret(U("пароль"), hex("009e604a6e419cd6a010ed980eea3d8a"));
    EXPECT_EQ(fixed, "pbkdf2$600000$009e604a6e419cd6a010ed980eea3d8a$"
                     "e62a9945452bd65074706ded4c9cacb32d59ed2f85a196166b676b6a77a04dda");
    // 6 for the tag, 6 for the count, 32 for the salt, 64 for the key and 3 separators make 111.
    EXPECT_EQ(fixed.size(), 111);

    // Without a salt argument a random one is drawn, so two hashes of one secret cannot be
    // compared with each other. A check has to go through verify_secret, which takes the salt from
    // the stored text.
    const QString a = sec::hash_secret(U("пароль"));
    const QString b = sec::hash_secret(U("пароль"));
    EXPECT_NE(a, b);  // fresh salts
    for (const QString& h : {a, b}) {
        const QStringList f = h.split('$');
        // Must be fatal, because the next lines index all four fields.
        ASSERT_EQ(f.size(), 4);
        EXPECT_EQ(f[0], "pbkdf2");
        EXPECT_EQ(f[1], "600000");
        // The letter case is part of the format: the key field is compared as text, so an
        // upper-case key would not match later.
        EXPECT_EQ(f[2], f[2].toLower());
        EXPECT_EQ(f[2].size(), 32);
        EXPECT_EQ(f[3].size(), 64);
        EXPECT_EQ(h.size(), 111);
    }
    EXPECT_TRUE(sec::verify_secret(U("пароль"), a));
    EXPECT_TRUE(sec::verify_secret(U("пароль"), b));
    EXPECT_FALSE(sec::verify_secret(U("Пароль"), a));
}

// verify_secret derives the key again with the count and salt found in the stored text and
// compares it with the last field. Stored text it cannot read gives false and not an exception, so
// a damaged row simply refuses the login.
TEST(SecretHash, StoredTextIsReadStrictly) {
    // PBKDF2-HMAC-SHA256("пароль", 00..0f, 1000 iterations), written by another tool.
    const QString salt = "009e604a6e419cd6a010ed980eea3d8a";
    const QString key = "dc3cbb7b0809ab4b7c1931756f52a95b49d5744cae86294b174c56107ed5c2a0";
    const QString good = "pbkdf2$1000$" + salt + "$" + key;
    struct Case {
        const char* name;
        // nullopt stands for a row that does not exist and is a different case from an empty text.
        // Both are refused even when the typed secret is empty too.
        std::optional<QString> stored;
        QString typed;
        bool ok;
    };
    const std::vector<Case> cases{
        {"another count still verifies", good, U("пароль"), true},
        {"wrong secret", good, U("парол"), false},
        {"no stored text", std::nullopt, "", false},
        {"empty stored text", QString(""), "", false},
        {"three fields", "pbkdf2$1000$" + salt, U("пароль"), false},
        {"five fields", good + "$", U("пароль"), false},
        {"another tag is not examined", "sha1$1000$" + salt + "$" + key, U("пароль"), true},
        {"count zero", "pbkdf2$0$" + salt + "$" + key, U("пароль"), false},
        {"count negative", "pbkdf2$-1000$" + salt + "$" + key, U("пароль"), false},
        {"count with a sign", "pbkdf2$+1000$" + salt + "$" + key, U("пароль"), false},
        {"count not a number", "pbkdf2$many$" + salt + "$" + key, U("пароль"), false},
        {"count empty", "pbkdf2$$" + salt + "$" + key, U("пароль"), false},
        {"count absurdly large", "pbkdf2$99999999999999999999$" + salt + "$" + key, U("пароль"), false},
        {"salt not hexadecimal", "pbkdf2$1000$zz0102030405060708090a0b0c0d0e0f$" + key, U("пароль"), false},
        {"salt of odd length", "pbkdf2$1000$0" + salt + "$" + key, U("пароль"), false},
        {"salt in upper case is read", "pbkdf2$1000$" + salt.toUpper() + "$" + key, U("пароль"), true},
        {"key in upper case does not match", "pbkdf2$1000$" + salt + "$" + key.toUpper(), U("пароль"), false},
        {"key cut short", "pbkdf2$1000$" + salt + "$" + key.left(62), U("пароль"), false},
        {"key not ASCII", "pbkdf2$1000$" + salt + "$" + key.left(62) + U("ёж"), U("пароль"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The salt is decoded to bytes, so its letter case does not matter, while the key is
        // matched as text, so there it does. The key ending in two Cyrillic letters still has 64
        // characters, so its length alone would not give it away.
        EXPECT_EQ(sec::verify_secret(c.typed, c.stored), c.ok);
    }
}

// A code is twelve symbols in three groups of four joined by dashes. The second half covers what a
// person may type back, since the code is copied by hand.
TEST(RecoveryCode, ShapeAndCleaning) {
    std::set<QString> seen;
    for (int i = 0; i < 300; ++i) {
        const QString code = sec::new_recovery_code();
        // Fatal, because the loop below indexes 14 characters.
        ASSERT_EQ(code.size(), 14);
        for (int j = 0; j < 14; ++j) {
            if (j == 4 || j == 9)
                EXPECT_EQ(code[j], u'-');
            else
                EXPECT_NE(sec::_ALPHABET.find(char(code[j].unicode())), std::string_view::npos) << code.toStdString();
        }
        // These four are easily mistaken for one another on paper, so a new code must not contain
        // them.
        for (QChar bad : {u'I', u'O', u'0', u'1'}) EXPECT_FALSE(code.contains(bad));
        seen.insert(code);
    }
    // The set drops duplicates, so a single repeated code would bring the size below 300.
    EXPECT_EQ(seen.size(), 300u);

    struct Case {
        const char* typed;
        const char* clean;
    };
    const std::vector<Case> cases{
        {"ABCD-EFGH-JK23", "ABCDEFGHJK23"},
        {"abcd efgh jk23", "ABCDEFGHJK23"},
        {" abcdefghjk23 ", "ABCDEFGHJK23"},
        {"ab_cd.ef/gh—jk:23", "ABCDEFGHJK23"},
        {"abcd-efgh-jkо3", "ABCDEFGHJKО3"},  // a Cyrillic о stays Cyrillic
        {"ABCD-0OIL", "ABCD0OIL"},          // look-alikes are not mapped
        {"straße-٣", "STRASSE٣"},           // Unicode upper case; digits of other scripts kept
        {"", ""},
    };
    // Cleaning drops whatever is neither a letter nor a digit and turns the rest to upper case, so
    // "ab_cd.ef" becomes "ABCDEF". The result can hold more letters than were typed, because ß
    // turns into SS.
    for (const Case& c : cases) EXPECT_EQ(sec::_clean_code(U(c.typed)), U(c.clean)) << c.typed;
}

// -------------------------------------------------------------- encrypted copies

class EncryptedCopy : public ::testing::Test {
protected:
    // A new folder for each test. The checks that list the folder rely on it starting empty.
    QTemporaryDir dir;
    // Only builds the name and creates nothing, so it also serves for files that must not exist.
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    // A random key unrelated to fixed_key(), used as the wrong key when rewrapping.
    const QByteArray key = crypto::random_bytes(32);
    // One wrapping for the whole fixture: each costs a full key derivation.
    static const QByteArray& header() {
        // Built on first use and then shared, so it fits only fixed_key() and the password "старый
        // пароль". A test that restores a copy made with this header has to use that password.
        static const QByteArray h = sec::wrap_key(fixed_key(), U("старый пароль"));
        return h;
    }
    static const QByteArray& fixed_key() {
        // Static for the same reason as the header: a key drawn anew for each test would no longer
        // match the wrapping made once.
        static const QByteArray k = crypto::random_bytes(32);
        return k;
    }
};

TEST_F(EncryptedCopy, KeyHeaderWrapsAndUnwraps) {
    const QByteArray& h = header();
    ASSERT_EQ(h.size(), sec::HEADER_LEN);
    EXPECT_EQ(sec::unwrap_key(h, U("старый пароль")).bytes(), fixed_key());
    // The password differs only in the case of its first letter, and a wrong password is noticed
    // because the wrapped key fails its authentication.
    EXPECT_THROW(sec::unwrap_key(h, U("Старый пароль")), crypto::AuthError);
    // One byte short of the full 76, with the right password. A cut header must be refused in the
    // same way as a wrong password.
    EXPECT_THROW(sec::unwrap_key(h.left(75), U("старый пароль")), crypto::AuthError);
    // Empty password: a header of the same length, different for every wrapping.
    const QByteArray e1 = sec::wrap_key(fixed_key(), "");
    EXPECT_EQ(e1.size(), sec::HEADER_LEN);
    // Both headers wrap the same key under different passwords, so a difference near the end would
    // say little. Comparing the first 28 bytes shows that the opening part is drawn afresh.
    EXPECT_NE(e1.left(28), h.left(28));
    EXPECT_EQ(sec::unwrap_key(e1, "").bytes(), fixed_key());
}

// Pins the file format, which copies already on disk depend on: 16 bytes of magic, 76 of header,
// 12 of nonce, then the ciphertext and a 16-byte tag.
TEST_F(EncryptedCopy, FileLayoutByteByByte) {
    // An empty database is valid input and gives a file of 120 bytes, while 5000 bytes give 5120.
    for (int size : {0, 1, 5000}) {
        SCOPED_TRACE(size);
        const QByteArray plain = sample_database(size);
        write_file(path("data.db"), plain);
        // Takes the key and a header wrapped earlier, not a password, so making a copy involves no
        // slow key derivation.
        sec::encrypt_file(path("data.db"), path("copy.vrkl"), fixed_key(), header());
        const QByteArray file = read_file(path("copy.vrkl"));
        // 16 + 76 + 12 + 16 = 120 bytes come on top of the plaintext.
        ASSERT_EQ(file.size(), size + 120);
        EXPECT_EQ(file.left(16), QByteArray("VARKEL-BACKUP-1\n"));
        EXPECT_EQ(file.mid(16, 76), header());
        const auto* k = reinterpret_cast<const unsigned char*>(fixed_key().constData());
        // The nonce is at 92 to 103 and the sealed body starts at 104. The first 92 bytes, magic
        // and header, are passed as associated data, which ties the body to its header: replacing
        // the header alone makes the body fail.
        EXPECT_EQ(crypto::gcm_decrypt(k, file.mid(92, 12), file.left(92), file.mid(104)), plain);
        EXPECT_TRUE(sec::is_encrypted(path("copy.vrkl")));

        // A second copy of the same database differs in its nonce and body.
        sec::encrypt_file(path("data.db"), path("again.vrkl"), fixed_key(), header());
        const QByteArray again = read_file(path("again.vrkl"));
        EXPECT_EQ(again.left(92), file.left(92));
        EXPECT_NE(again.mid(92), file.mid(92));
    }
    // Three names after three rounds: copies are overwritten in place and no temporary file stays
    // in the folder.
    EXPECT_EQ(folder_entries(dir.path()), (QStringList{"again.vrkl", "copy.vrkl", "data.db"}));
}

TEST_F(EncryptedCopy, RestoreAndItsRefusals) {
    const QByteArray plain = sample_database(4096);
    write_file(path("data.db"), plain);
    sec::encrypt_file(path("data.db"), path("copy.vrkl"), fixed_key(), header());
    const QByteArray file = read_file(path("copy.vrkl"));

    sec::decrypt_file(path("copy.vrkl"), U("старый пароль"), path("restored.db"));
    EXPECT_EQ(read_file(path("restored.db")), plain);

    struct Case {
        const char* name;
        QByteArray bytes;
        const char* password;
        const char* message;
    };
    // Returns a changed copy and leaves file as it is, so the cases do not affect each other. One
    // bit is flipped at the given offset.
    auto flipped = [&](int at) {
        QByteArray b = file;
        b[at] = char(b[at] ^ 0x20);
        return b;
    };
    // A header that opens with a body that does not: the copy was damaged or altered.
    const char* const damaged = "Копия повреждена или изменена и не может быть восстановлена.";
    // The checks run in order of position: magic in bytes 0 to 15, header in 16 to 91, then nonce
    // and body. A damaged header cannot be told from a wrong password, so both give the same
    // message. Cutting at 60 leaves 44 of the 76 header bytes, and cutting at 100 leaves the whole
    // header but 8 of the 12 nonce bytes.
    const std::vector<Case> cases{
        {"wrong password", file, "новый пароль", "неверный пароль владельца"},
        {"plain database", plain, "старый пароль", "файл не зашифрован"},
        {"empty file", QByteArray(), "старый пароль", "файл не зашифрован"},
        {"damaged magic", flipped(3), "старый пароль", "файл не зашифрован"},
        {"damaged salt", flipped(16), "старый пароль", "неверный пароль владельца"},
        {"damaged wrapped key", flipped(50), "старый пароль", "неверный пароль владельца"},
        {"cut inside the header", file.left(60), "старый пароль", "неверный пароль владельца"},
        {"damaged body nonce", flipped(95), "старый пароль", damaged},
        {"damaged body", flipped(2000), "старый пароль", damaged},
        {"damaged tag", flipped(int(file.size()) - 1), "старый пароль", damaged},
        {"cut after the header", file.left(100), "старый пароль", damaged},
        {"cut inside the body", file.left(3000), "старый пароль", damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path("bad.vrkl"), c.bytes);
        // The target exists before each attempt, so the check after it can show that a refused
        // restore did not even truncate it.
        write_file(path("target.db"), "kept");
        try {
            // Refusals have to arrive as ValueError with a text fit for the user. An exception of
            // another kind would leave the loop and fail the test.
            sec::decrypt_file(path("bad.vrkl"), U(c.password), path("target.db"));
            ADD_FAILURE() << "restored";
        } catch (const app::ValueError& e) {
            EXPECT_EQ(e.message(), U(c.message));
        }
        EXPECT_EQ(read_file(path("target.db")), QByteArray("kept"));
    }
    // After twelve refused restores the folder still holds just the files the test named, so
    // failed attempts clean up after themselves.
    EXPECT_EQ(folder_entries(dir.path()), (QStringList{"bad.vrkl", "copy.vrkl", "data.db", "restored.db", "target.db"}));
}

TEST_F(EncryptedCopy, RewrapAfterPasswordChange) {
    const QByteArray plain = sample_database(3000);
    write_file(path("data.db"), plain);
    sec::encrypt_file(path("data.db"), path("copy.vrkl"), fixed_key(), header());
    const QByteArray before = read_file(path("copy.vrkl"));
    // Wraps the same data key under the new password. Because the key itself stays, existing
    // copies can be moved to the new password without the old one.
    const QByteArray current = sec::wrap_key(fixed_key(), U("новый пароль"));

    // The current header put into the old copy without a new body: the header
    // opens, the body does not.
    QByteArray swapped = before;
    // Both headers are 76 bytes long, so the body keeps its place and only the associated data no
    // longer agrees with the tag.
    swapped.replace(16, 76, current);
    write_file(path("swapped.vrkl"), swapped);
    try {
        sec::decrypt_file(path("swapped.vrkl"), U("новый пароль"), path("out.db"));
        ADD_FAILURE() << "the swapped copy was restored";
    } catch (const app::ValueError& e) {
        EXPECT_EQ(e.message(), sec::DAMAGED_COPY);
    }
    // The header opened here, yet no output may appear until the body has passed its check as
    // well.
    EXPECT_FALSE(QFile::exists(path("out.db")));

    // Needs the data key but no password. The tag covers the header, so the body has to be sealed
    // again; exchanging the 76 bytes alone would give the refused copy above.
    sec::rewrap_file(path("copy.vrkl"), fixed_key(), current);
    const QByteArray after = read_file(path("copy.vrkl"));
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(after.mid(16, 76), current);
    try {
        sec::decrypt_file(path("copy.vrkl"), U("старый пароль"), path("out.db"));
        ADD_FAILURE() << "the old password still opens the copy";
    } catch (const app::ValueError& e) {
        // The header wrapped under the old password is gone from this file. A duplicate made
        // before the rewrap would still open with the old password.
        EXPECT_EQ(e.message(), U("неверный пароль владельца"));
    }
    sec::decrypt_file(path("copy.vrkl"), U("новый пароль"), path("out.db"));
    EXPECT_EQ(read_file(path("out.db")), plain);

    // A plain database, or a wrong key, fails the body's check and stays as it was.
    EXPECT_THROW(sec::rewrap_file(path("data.db"), fixed_key(), current), crypto::AuthError);
    EXPECT_EQ(read_file(path("data.db")), plain);
    // key belongs to the fixture and did not make this copy. The old body must be verified before
    // anything is written, or a wrong key would ruin a good copy.
    EXPECT_THROW(sec::rewrap_file(path("copy.vrkl"), key, current), crypto::AuthError);
    EXPECT_EQ(read_file(path("copy.vrkl")), after);
}

// Looks at the first 16 bytes and nothing more. A true answer does not mean that the copy can be
// restored.
TEST_F(EncryptedCopy, IsEncrypted) {
    write_file(path("magic-only"), QByteArray("VARKEL-BACKUP-1\n"));
    write_file(path("magic-and-more"), QByteArray("VARKEL-BACKUP-1\nanything"));
    // Fifteen bytes: the closing line break belongs to the magic, so this is not a match.
    write_file(path("short"), QByteArray("VARKEL-BACKUP-1"));
    write_file(path("plain.db"), sample_database(100));
    QDir(dir.path()).mkdir("folder");
    EXPECT_TRUE(sec::is_encrypted(path("magic-only")));
    EXPECT_TRUE(sec::is_encrypted(path("magic-and-more")));
    EXPECT_FALSE(sec::is_encrypted(path("short")));
    EXPECT_FALSE(sec::is_encrypted(path("plain.db")));
    // A folder or a missing file gives false and not an exception, so callers may ask about a path
    // without checking it first.
    EXPECT_FALSE(sec::is_encrypted(path("folder")));
    EXPECT_FALSE(sec::is_encrypted(path("missing")));
}

TEST_F(EncryptedCopy, WritesNeverTouchOtherFilesOrLeaveHalfFiles) {
    const QByteArray plain = sample_database(2000);
    write_file(path("data.db"), plain);
    // A file of the user's whose name the target's name with ".tmp" would give.
    write_file(path("copy.tmp"), "user's own notes");
    write_file(path("copy"), "an older copy without extension");
    sec::encrypt_file(path("data.db"), path("copy.vrkl"), fixed_key(), header());
    // The target already exists and has no extension, so this covers both replacing an older file
    // and choosing a temporary name beside copy.tmp.
    sec::encrypt_file(path("data.db"), path("copy"), fixed_key(), header());
    EXPECT_EQ(read_file(path("copy.tmp")), QByteArray("user's own notes"));
    EXPECT_TRUE(sec::is_encrypted(path("copy")));
    EXPECT_EQ(folder_entries(dir.path()), (QStringList{"copy", "copy.tmp", "copy.vrkl", "data.db"}));

    // A restore that cannot be renamed into place (the target is a folder) or
    // cannot be written at all (no such folder) changes nothing and leaves no
    // temporary file behind.
    QDir(dir.path()).mkdir("restored.db");
    // Gives the folder some content, so the test can tell a folder left alone from one that was
    // removed and made again.
    write_file(path("restored.db/inside"), "x");
    // The kind of exception is left open here. What counts is that the restore fails aloud and the
    // folder stays as it was.
    EXPECT_ANY_THROW(sec::decrypt_file(path("copy.vrkl"), U("старый пароль"), path("restored.db")));
    EXPECT_TRUE(QFileInfo(path("restored.db")).isDir());
    EXPECT_EQ(read_file(path("restored.db/inside")), QByteArray("x"));
    EXPECT_ANY_THROW(sec::decrypt_file(path("copy.vrkl"), U("старый пароль"), path("missing/restored.db")));
    EXPECT_EQ(folder_entries(dir.path()), (QStringList{"copy", "copy.tmp", "copy.vrkl", "data.db", "restored.db"}));

    // A restore over an existing database replaces it whole.
    write_file(path("live.db"), "old database");
    sec::decrypt_file(path("copy.vrkl"), U("старый пароль"), path("live.db"));
    // The old file was far shorter than the 2000 restored bytes, and the full comparison rules out
    // a mix of both.
    EXPECT_EQ(read_file(path("live.db")), plain);
}

// -------------------------------------------------------------- per-user protection

TEST(UserProtection, SealsForThisUserOnly) {
    // This is the path the application itself uses, so the test works on the key file found there
    // and not on a file in a temporary folder.
    const QString key_file = app::platform::user_key_path();
    // Starting without a key makes the first protect_data call create one, and the permission
    // checks below look at that new file.
    QFile::remove(key_file);
    const QByteArray secret = crypto::random_bytes(32);
    const QByteArray sealed = app::platform::protect_data(secret);
    EXPECT_TRUE(sealed.startsWith("VPU1"));
    // Mark, nonce, data and tag: 4 + 12 + 32 + 16 = 64 bytes.
    EXPECT_EQ(sealed.size(), 4 + 12 + 32 + 16);
    EXPECT_EQ(app::platform::unprotect_data(sealed), secret);
    EXPECT_NE(app::platform::protect_data(secret), sealed);  // fresh nonce

    // The word struct is required, because the function stat hides the type of the same name.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(key_file).constData(), &st), 0);
    // The mask drops the file type bits. 0600 lets the owner read and write and gives others
    // nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(key_file).absolutePath()).constData(), &st), 0);
    // The folder needs 0700, since the owner must be able to enter it and others must not.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The key file is made once and never replaced.
    const QByteArray key = read_file(key_file);
    app::platform::protect_data("more");
    EXPECT_EQ(read_file(key_file), key);
    // Also shows that making the key leaves no temporary file next to it.
    EXPECT_EQ(folder_entries(QFileInfo(key_file).absolutePath()), QStringList{"user-protect.key"});

    QByteArray bad = sealed;
    // Offset 20 lies beyond the 16 bytes of mark and nonce, so the sealed data itself is altered
    // while the mark stays readable.
    bad[20] = char(bad[20] ^ 1);
    EXPECT_FALSE(app::platform::unprotect_data(bad));
    EXPECT_FALSE(app::platform::unprotect_data(sealed.left(20)));
    // Has the length of a sealed 32-byte secret but not the mark, so the length alone must not be
    // enough. In all these failures the answer is empty and nothing is thrown.
    EXPECT_FALSE(app::platform::unprotect_data(QByteArray(64, 'a')));

    // Another key (another user or computer) does not open it.
    write_file(key_file, crypto::random_bytes(32));
    EXPECT_FALSE(app::platform::unprotect_data(sealed));
    QFile::remove(key_file);
    EXPECT_FALSE(app::platform::unprotect_data(sealed));
    EXPECT_FALSE(QFile::exists(key_file));  // opening never makes a key
}

// -------------------------------------------------------------- owner password

class OwnerPassword : public PinnedStoreTest {
protected:
    // nullopt means that there is no such row, which the tests keep apart from a row holding an
    // empty text.
    std::optional<QString> row(const char* key) { return s._sec_get(QString::fromUtf8(key)); }
    std::vector<std::optional<QString>> service_rows() {
        // The tests index this list: 0 is the password hash, 1 the recovery code hash, 2 the
        // sealed data key and 3 the wrapped header in hexadecimal.
        return {row("_owner"), row("_owner_recovery"), row("_bk"), row("_bkhdr")};
    }
};

TEST_F(OwnerPassword, ServiceRows) {
    s._sec_set({});
    // A value of nullopt deletes the row, and deleting one that does not exist is no error. An
    // empty text is stored as it is.
    s._sec_set({{"_missing", std::nullopt}, {"_net_secret", QString("abc")}, {"_empty", QString("")}});
    EXPECT_EQ(row("_net_secret"), QString("abc"));
    EXPECT_EQ(row("_empty"), QString(""));
    EXPECT_EQ(row("_missing"), std::nullopt);
    s._sec_set({{"_net_secret", std::nullopt}});
    EXPECT_EQ(row("_net_secret"), std::nullopt);
    // Service rows live in the settings table, yet settings() must leave them out, so that hashes
    // and keys do not travel with ordinary settings.
    EXPECT_FALSE(s.settings().contains("_empty"));

    // One failing entry undoes the whole map.
    s.db.exec_script(
        "CREATE TRIGGER no_bad BEFORE INSERT ON settings WHEN NEW.key='_bad' BEGIN SELECT RAISE(ABORT, 'no'); END");
    // RAISE(ABORT) undoes just the failing statement, so it is up to _sec_set to take back the
    // other entries of the map.
    EXPECT_ANY_THROW(s._sec_set({{"_first", QString("1")}, {"_bad", QString("2")}}));
    EXPECT_EQ(row("_first"), std::nullopt);

    s._sec_set({{"_owner", QString("")}});
    EXPECT_FALSE(s.owner_password_set());
}

TEST_F(OwnerPassword, NoPasswordMeansNoOwnerCheckAndPlainCopies) {
    EXPECT_FALSE(s.owner_password_set());
    // Without a password nothing matches, not even an empty text. Callers have to ask
    // owner_password_set() first to tell "no password" from "wrong password".
    EXPECT_FALSE(s.check_owner(""));
    EXPECT_FALSE(s.check_owner(U("что угодно")));
    EXPECT_FALSE(s.backup_crypto());
}

TEST_F(OwnerPassword, SetCheckChangeAndRemove) {
    // The returned text is the one chance to see the recovery code, because the store keeps just
    // its hash.
    const QString code = s.set_owner_password(U("Секрет-1"));
    ASSERT_EQ(code.size(), 14);
    EXPECT_TRUE(s.owner_password_set());
    const auto rows = service_rows();
    ASSERT_TRUE(rows[0] && rows[1] && rows[2] && rows[3]);
    EXPECT_EQ(rows[0]->size(), 111);
    EXPECT_EQ(rows[1]->size(), 111);
    // The 32-byte key written in hexadecimal would be exactly 64 characters long.
    EXPECT_NE(rows[2]->size(), 64);  // never the key in the clear
    // A header of 76 bytes takes 152 hexadecimal digits.
    EXPECT_EQ(rows[3]->size(), 152);
    for (const auto& r : rows) EXPECT_FALSE(r->contains(code.left(4)));
    EXPECT_EQ(journal_rows(s), std::vector<std::string>{"password|задан или изменён"});

    EXPECT_TRUE(s.check_owner(U("Секрет-1")));
    EXPECT_FALSE(s.check_owner(U("секрет-1")));
    // check_owner accepts the recovery code in place of the password, and the code may be typed in
    // small letters and without its dashes.
    EXPECT_TRUE(s.check_owner(code.toLower().remove('-')));
    EXPECT_TRUE(s.check_owner(" " + code.toLower().replace('-', ' ') + " "));

    const std::optional<app::BackupCrypto> first = s.backup_crypto();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->key.size(), 32);
    EXPECT_EQ(first->header.size(), 76);
    // The header alone gives the key back to whoever knows the password, so a copy can be restored
    // where the per-user key file is not available.
    EXPECT_EQ(sec::unwrap_key(first->header, U("Секрет-1")).bytes(), first->key.bytes());

    // A change keeps the key and issues a new code; the first code stops working.
    const QString second_code = s.set_owner_password(U("Секрет-2"));
    EXPECT_FALSE(s.check_owner(code));
    EXPECT_TRUE(s.check_owner(second_code));
    EXPECT_FALSE(s.check_owner(U("Секрет-1")));
    const std::optional<app::BackupCrypto> second = s.backup_crypto();
    ASSERT_TRUE(second);
    // Keeping the key is what lets rewrap_file move older copies to the new password. A new key
    // here would fail their check.
    EXPECT_EQ(second->key.bytes(), first->key.bytes());
    EXPECT_NE(second->header, first->header);

    s.remove_owner_password();
    // A vector of four nullopts: all four rows must go together, since a leftover key or header
    // would no longer belong to a password.
    EXPECT_EQ(service_rows(), (std::vector<std::optional<QString>>(4)));
    EXPECT_FALSE(s.owner_password_set());
    EXPECT_FALSE(s.check_owner(second_code));
    EXPECT_FALSE(s.backup_crypto());
    EXPECT_EQ(journal_rows(s), (std::vector<std::string>{"password|задан или изменён", "password|задан или изменён",
                                                         "password|снят"}));

    s.set_owner_password(U("Секрет-3"));
    const std::optional<app::BackupCrypto> third = s.backup_crypto();
    ASSERT_TRUE(third);
    EXPECT_NE(third->key.bytes(), first->key.bytes());  // a new key after removal
}

TEST_F(OwnerPassword, NothingChangesWhenTheJournalRowFails) {
    const QString code = s.set_owner_password(U("первый"));
    const auto before = service_rows();
    s.db.exec_script("CREATE TRIGGER no_journal BEFORE INSERT ON audit BEGIN SELECT RAISE(ABORT, 'journal'); END");
    // The trigger stops the journal insert, so the new hashes, key and header must be in the same
    // transaction as the journal row.
    EXPECT_ANY_THROW(s.set_owner_password(U("второй")));
    EXPECT_EQ(service_rows(), before);
    EXPECT_TRUE(s.check_owner(code));  // the code in hand still opens
    EXPECT_ANY_THROW(s.remove_owner_password());
    EXPECT_EQ(service_rows(), before);
    EXPECT_TRUE(s.owner_password_set());
}

TEST_F(OwnerPassword, OldPlainKeyIsProtectedOnFirstRead) {
    const QByteArray key = crypto::random_bytes(32);
    const QByteArray header = sec::wrap_key(key, U("пароль"));
    // Writes the rows as an older store left them, with the data key in plain hexadecimal. There
    // is no recovery row, so reading the key must not depend on one.
    s._sec_set({{"_owner", sec::hash_secret(U("пароль"))},
                {"_bk", QString::fromLatin1(key.toHex())},
                {"_bkhdr", QString::fromLatin1(header.toHex())}});
    // This read both returns the key and rewrites _bk in sealed form.
    const std::optional<app::BackupCrypto> crypto_pair = s.backup_crypto();
    ASSERT_TRUE(crypto_pair);
    EXPECT_EQ(crypto_pair->key.bytes(), key);
    EXPECT_EQ(crypto_pair->header, header);
    const std::optional<QString> stored = row("_bk");
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->size(), 64);
    EXPECT_FALSE(stored->contains(QString::fromLatin1(key.toHex())));
    // The row now holds the output of protect_data in hexadecimal. Opening it must give the old
    // key, or earlier copies could no longer be rewrapped.
    EXPECT_EQ(app::platform::unprotect_data(QByteArray::fromHex(stored->toLatin1())), key);
    // And it goes on answering the same key.
    EXPECT_EQ(s.backup_crypto()->key.bytes(), key);
}

TEST_F(OwnerPassword, KeyOfAnotherComputerIsAnErrorUntilThePasswordIsSetHere) {
    s.set_owner_password(U("пароль"));
    const QByteArray first = s.backup_crypto()->key.bytes();
    QFile::remove(app::platform::user_key_path());  // as on another computer or user
    try {
        // Must throw and not return an empty answer, because empty means "no password" and would
        // lead to a plain copy.
        s.backup_crypto();
        ADD_FAILURE() << "a copy would be written without its key";
    } catch (const app::ValueError& e) {
        EXPECT_EQ(e.message(), U("Windows не смогла открыть защищённый ключ этого пользователя."));
    }
    // The old key cannot be opened any more, so setting the password, even the same one, makes a
    // new key and seals it with a new key file.
    s.set_owner_password(U("пароль"));
    const std::optional<app::BackupCrypto> fresh = s.backup_crypto();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->key.bytes(), first);
}

}  // namespace
