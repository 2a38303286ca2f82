/*
 * Keeps one 32-byte private key in a protected file and derives the PC's public identifiers from
 * it. device_key is the root: it makes the file if there is none, then reads it back, opens it
 * through _windows_protect and checks the length. device_code turns that key into an X25519 public
 * key, while station_seed hashes it into a signing seed whose public half station_id returns. No
 * key is cached in memory, so each call goes back to the file.
 */
#include "app/tunnel/device_key.h"

#include "app/core/errors.h"
#include "app/core/platform.h"
#include "app/store/storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace app::tunnel {

namespace {

const QString kRefused = QStringLiteral("Windows не смогла открыть защищённый ключ этого пользователя.");
const QString kDamaged = QStringLiteral("Повреждён ключ устройства Windows.");

constexpr qsizetype kKeyFileLimit = 8192;

// Mixed into the station seed, so that the seed is the station's own and not
// the device key itself. Changing it changes every station's code.
constexpr char kStationLabel[] = "Varkel tunnel station seed v1";
static_assert(sizeof kStationLabel - 1 == 29);

[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// The key file's bytes, one past the limit at most.
QByteArray read_key_file(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw_errno("open device key");
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closer{fd};
    // The extra byte lets device_key tell a file that is too long from one that just fits: 8192
    // bytes pass, while any longer file yields 8193 and is refused.
    QByteArray bytes(kKeyFileLimit + 1, '\0');
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_errno("read device key");
        if (n == 0) break;
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}

QString key_folder(const std::optional<QString>& directory) { return directory ? *directory : data_dir(); }

}  // namespace

// The two directions report refusal differently, unprotect_data by an empty optional and
// protect_data by an exception. Both become the same NetError, the second with its cause nested.
QByteArray _windows_protect(const QByteArray& raw, bool encrypt) {
    if (!encrypt) {
        std::optional<QByteArray> plain = platform::unprotect_data(raw);
        if (!plain) throw NetError(kRefused);
        return std::move(*plain);
    }
    try {
        return platform::protect_data(raw);
    } catch (const std::exception&) {
        std::throw_with_nested(NetError(kRefused));
    }
}

crypto::SecretBytes device_key(const std::optional<QString>& directory) {
    const QString folder = key_folder(directory);
    const QString path = QDir(folder).filePath(QString::fromLatin1(KEY_FILE));
    if (!QFileInfo(path).isFile()) {
        std::filesystem::create_directories(QFile::encodeName(folder).toStdString());
        const crypto::SecretBytes fresh(crypto::random_bytes(32));
        // Of two first calls the later one finds the file made and reads that key.
        platform::create_file_once(path, _windows_protect(fresh.bytes(), true));
    }
    // Read back even right after creation, so the key returned is the one on disk and not a fresh
    // one that lost the race.
    const QByteArray stored = read_key_file(path);
    if (stored.isEmpty() || stored.size() > kKeyFileLimit) throw NetError(kDamaged);
    crypto::SecretBytes key(_windows_protect(stored, false));
    if (key.size() != 32) throw DataError("the device key is not 32 bytes long");
    return key;
}

QString device_code() {
    const crypto::SecretBytes key = device_key();
    return DEVICE_PREFIX + QString::fromLatin1(crypto::x25519_public_from_private(key.bytes()).toHex());
}

crypto::SecretBytes station_seed(const std::optional<QString>& directory) {
    const crypto::SecretBytes key = device_key(directory);
    // The device key is the HMAC key and the label its message. QByteArray stops at the
    // terminating zero, so 29 bytes are hashed, not 30.
    return crypto::SecretBytes(crypto::hmac_sha256(key.bytes(), QByteArray(kStationLabel)));
}

QString station_id(const std::optional<QString>& directory) {
    const crypto::SecretBytes seed = station_seed(directory);
    return QString::fromLatin1(crypto::ed25519_public_from_seed(seed.bytes()).toHex());
}

}  // namespace app::tunnel
