// The device key of the tunnel and the codes derived from it.
#include "app/tunnel/device_key.h"

#include "app/core/errors.h"
#include "app/store/storage.h"
#include "tests/tunnel/fake_wg_env.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace app;
using namespace app::tunnel;

namespace {

// The two texts separate two failures: kRefused when the stored bytes cannot be unprotected,
// kDamaged when the file size alone rules the file out before that is tried.
const QString kRefused = U("Windows не смогла открыть защищённый ключ этого пользователя.");
const QString kDamaged = U("Повреждён ключ устройства Windows.");

// The pattern also matches an empty string, so the length comparison is what rejects one.
// Upper-case A-F fails the pattern.
bool is_lower_hex(const QString& text, qsizetype length) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]*$"));
    return text.size() == length && hex.match(text).hasMatch();
}

class DeviceKeyTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString folder(const char* name = "keys") const { return dir_.filePath(QString::fromUtf8(name)); }
    // Tests plant or remove files at this path, so the name has to stay equal to the one
    // device_key() uses.
    QString key_file(const char* name = "keys") const { return folder(name) + QStringLiteral("/wg-device.dpapi"); }

    QTemporaryDir dir_;
    ScopedEnv env_;
};

TEST_F(DeviceKeyTest, FirstCallMakesTheFolderAndTheProtectedFile) {
    // Neither "a" nor "a/b" exists yet, so the call has to create both levels.
    const QString nested = dir_.filePath(QStringLiteral("a/b"));
    const crypto::SecretBytes first = device_key(nested);
    ASSERT_EQ(first.size(), 32);
    QFile file(nested + QStringLiteral("/wg-device.dpapi"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    // Searching for the key inside the blob, not comparing the two, also catches a plain key
    // wrapped in extra bytes.
    EXPECT_FALSE(stored.contains(first.bytes())) << "the key is kept protected";
    EXPECT_EQ(_windows_protect(stored, false), first.bytes());
    EXPECT_EQ(device_key(nested).bytes(), first.bytes());
}

TEST_F(DeviceKeyTest, ConcurrentFirstCallsLeaveOneFileAndOneKey) {
    for (int round = 0; round < 10; ++round) {
        const QString where = dir_.filePath(QStringLiteral("round%1").arg(round));
        constexpr int kThreads = 6;
        // A start gate: each thread counts itself in and spins until all six have, so the first
        // calls on the empty folder overlap.
        std::atomic<int> ready{0};
        std::vector<QByteArray> keys(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                ++ready;
                while (ready < kThreads) std::this_thread::yield();
                // The vector has its full size beforehand and each thread writes its own element,
                // so no lock is needed.
                keys[size_t(t)] = device_key(where).bytes();
            });
        for (auto& t : threads) t.join();
        for (const QByteArray& key : keys) EXPECT_EQ(key, keys[0]) << "round " << round;
        // This later call finds the file already written, which ties the key the threads got to
        // the one kept on disk.
        EXPECT_EQ(crypto::x25519_public_from_private(keys.back()),
                  crypto::x25519_public_from_private(device_key(where).bytes()));
        // Hidden and system entries are listed too, so a leftover temporary or lock file would
        // fail the comparison.
        EXPECT_EQ(QDir(where).entryList(QDir::Files | QDir::Hidden | QDir::System),
                  QStringList{QStringLiteral("wg-device.dpapi")})
            << "round " << round;
    }
}

TEST_F(DeviceKeyTest, DeviceCodeIsThePrefixAndThePublicKeyOfTheDataFolder) {
    const QString code = device_code();
    // 10 characters of prefix, counting its final space, plus 64 hex digits for the 32-byte public
    // key.
    EXPECT_EQ(code.size(), 74);
    EXPECT_TRUE(code.startsWith(U("Varkel-ПК ")));
    EXPECT_TRUE(is_lower_hex(code.mid(10), 64)) << code.toStdString();
    EXPECT_EQ(code.mid(10).toLatin1(), crypto::x25519_public_from_private(device_key().bytes()).toHex());
    EXPECT_TRUE(QFile::exists(data_dir() + QStringLiteral("/wg-device.dpapi")));
    EXPECT_EQ(device_code(), code);
}

TEST_F(DeviceKeyTest, AnotherUsersKeyFileIsRefused) {
    device_key(folder());
    // Another user: the same key file opened with another protection key.
    env_.set("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("other-user")).toUtf8().constData());
    EXPECT_EQ(refusal<NetError>([&] { device_key(folder()); }), kRefused);
    // Had the refused call above replaced the file with a fresh key, this one would succeed. The
    // refusal shows the file was left as it was.
    EXPECT_EQ(refusal<NetError>([&] { station_id(folder()); }), kRefused);
}

TEST_F(DeviceKeyTest, RefusedProtectionWritesNoKeyFile) {
    // A plain file used as the configuration folder: nothing can be created below it, so the
    // protection key cannot be stored.
    QFile blocker(dir_.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    env_.set("XDG_CONFIG_HOME", blocker.fileName().toUtf8().constData());
    EXPECT_EQ(refusal<NetError>([&] { device_key(folder()); }), kRefused);
    EXPECT_FALSE(QFile::exists(key_file()));
}

TEST_F(DeviceKeyTest, KeyFileSizeIsChecked) {
    struct Case {
        qsizetype size;
        QString expected;
    };
    // Sizes 1 to 8192 pass the size check and fail later, when the filler is unprotected; 0 and
    // 8193 stop at the check itself.
    for (const Case& c : {Case{0, kDamaged}, Case{8193, kDamaged}, Case{8192, kRefused}, Case{1, kRefused}}) {
        ASSERT_TRUE(QDir().mkpath(folder()));
        QFile file(key_file());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(c.size, 'x'));
        file.close();
        EXPECT_EQ(refusal<NetError>([&] { device_key(folder()); }), c.expected) << c.size;
    }
}

TEST_F(DeviceKeyTest, ProtectedValueOfAnotherLengthIsNoKey) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    QFile file(key_file());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The blob is validly protected, so unprotecting succeeds and only the length of the result,
    // 31 instead of 32, can be the reason for the error.
    file.write(_windows_protect(QByteArray(31, 'k'), true));
    file.close();
    EXPECT_THROW(device_key(folder()), DataError);
}

TEST_F(DeviceKeyTest, StationSeedAndCodeFollowTheKeyFile) {
    const crypto::SecretBytes seed = station_seed(folder());
    EXPECT_EQ(seed.size(), 32);
    EXPECT_NE(seed.bytes(), device_key(folder()).bytes());
    EXPECT_EQ(station_seed(folder()).bytes(), seed.bytes());
    const QString id = station_id(folder());
    EXPECT_TRUE(is_lower_hex(id, 64)) << id.toStdString();
    EXPECT_EQ(id.toLatin1(), crypto::ed25519_public_from_seed(seed.bytes()).toHex());
    EXPECT_EQ(station_id(folder()), id);

    // Without its file the next call makes a new random key, and the station id changes with it.
    ASSERT_TRUE(QFile::remove(key_file()));
    EXPECT_NE(station_id(folder()), id) << "a new key file is a new station";
}

TEST_F(DeviceKeyTest, ProtectionRoundTripsAnyBytes) {
    // The Cyrillic word is 4 letters of 2 bytes each in UTF-8, hence 8. The 9000-byte value shows
    // that the 8192 limit belongs to the key file and not to the protection.
    for (const QByteArray& raw : {QByteArray(), QByteArray(32, '\0'), QByteArray("ключ", 8), QByteArray(9000, 'z')}) {
        const QByteArray sealed = _windows_protect(raw, true);
        EXPECT_NE(sealed, raw);
        EXPECT_EQ(_windows_protect(sealed, false), raw);
    }
    EXPECT_EQ(refusal<NetError>([] { _windows_protect(QByteArray("not protected"), false); }), kRefused);
}

}  // namespace
