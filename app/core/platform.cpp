/*
 * Answers questions about the running program's surroundings and seals bytes for the current user.
 * protect_data() gets its key from make_key(), which reads the user's key file or creates it
 * through create_file_once(); unprotect_data() only reads that file. Both sides build the same
 * associated data from the tag and the user id, so a change to either, or to the key path, leaves
 * earlier sealed bytes unopenable.
 */
#include "app/core/platform.h"

#include "app/core/crypto.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace app::platform {

QString env(const char* name) { return qEnvironmentVariable(name); }

QString install_root() {
    static QString root;
    static std::once_flag once;
    // The first call fixes the answer for the whole process, and threads arriving meanwhile wait
    // for it.
    std::call_once(once, [] {
        // applicationFilePath() needs an application object, so before one exists the path comes
        // from the kernel's link to the running executable.
        QString exe = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                   : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
        QFileInfo info(exe);
        // Empty when the path does not resolve to an existing file; the unresolved path is used
        // then.
        QString canonical = info.canonicalFilePath();
        root = QFileInfo(canonical.isEmpty() ? exe : canonical).absolutePath();
    });
    return root;
}

QString user_data_root() {
    QString loc = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return loc.isEmpty() ? QDir::homePath() : loc;
}

QString host_name() { return QSysInfo::machineHostName(); }

bool is_frozen() {
#ifdef VARKEL_FROZEN
    return true;
#else
    return false;
#endif
}

QString source_root() { return QStringLiteral(VARKEL_SOURCE_DIR); }

}  // namespace app::platform

// ------------------------------------------------------------ per-user data protection

namespace app::platform {

namespace {

// QByteArray(kProtectTag) stops at the NUL and so adds four bytes, the number kProtectTagLen must
// keep matching.
constexpr char kProtectTag[] = "VPU1";
constexpr int kProtectTagLen = 4;

// Owns a descriptor and closes it on every way out, exceptions included. Copying is disabled
// because two owners would close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Call it straight after the failing system call, since another call may overwrite errno.
[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// The key file's bytes, or nullopt when there is none. A file that is not a
// plain file of this user with exactly a key's length is no key.
std::optional<crypto::SecretBytes> read_key(const QByteArray& path) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    Fd f(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (f.fd < 0) return std::nullopt;
    struct stat st {};
    // Checked on the open descriptor, not on the path, so the answers concern the very file that
    // is read below.
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
        st.st_size != crypto::kKeyLen)
        return std::nullopt;
    crypto::SecretBytes key(crypto::kKeyLen);
    qsizetype got = 0;
    while (got < crypto::kKeyLen) {
        const ssize_t n = ::read(f.fd, key.data() + got, size_t(crypto::kKeyLen - got));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended early, so a key cut short after the size check is refused as
        // well.
        if (n <= 0) return std::nullopt;
        got += n;
    }
    return key;
}

void write_all(int fd, const char* data, size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw_errno("write");
        // write() may take fewer bytes than asked, so the loop goes on from where it stopped.
        data += n;
        len -= size_t(n);
    }
}

// Makes the key file when there is none; a key another process wrote first wins.
crypto::SecretBytes make_key(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) throw_errno("mkdir");
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const QByteArray target = QFile::encodeName(path);
    // The usual way out once a key exists; nothing is generated then.
    if (auto key = read_key(target)) return std::move(*key);

    crypto::SecretBytes key(crypto::random_bytes(crypto::kKeyLen));
    if (create_file_once(path, key.bytes())) return key;
    // Another process linked its key first, so that one is used and the new one dropped. If the
    // existing file does not qualify as a key, the call fails and leaves it in place.
    if (auto winner = read_key(target)) return std::move(*winner);
    throw std::system_error(EEXIST, std::generic_category(), "user key file is unusable");
}

// For user id 1000 this is "VPU11000". It is authenticated but not stored, so opening has to
// compute it again.
QByteArray associated_data() { return QByteArray(kProtectTag) + QByteArray::number(qulonglong(::getuid())); }

}  // namespace

bool create_file_once(const QString& path, const QByteArray& content) {
    const QString folder = QFileInfo(path).absolutePath();
    // Same folder as the target because a hard link cannot cross file systems. mkstemp() replaces
    // the X's in place, so tmpl then holds the real name.
    QByteArray tmpl = QFile::encodeName(folder + QStringLiteral("/.new-XXXXXX"));
    Fd f(::mkstemp(tmpl.data()));  // mode 0600
    if (f.fd < 0) throw_errno("mkstemp");
    // Removes the temporary name on success and failure alike; after a successful link the content
    // lives on under path.
    struct Unlink {
        const QByteArray& name;
        ~Unlink() { ::unlink(name.constData()); }
    } unlink_tmp{tmpl};
    write_all(f.fd, content.constData(), size_t(content.size()));
    // Flushed before the link, so the final name does not appear ahead of its content.
    if (::fsync(f.fd) != 0) throw_errno("fsync");
    // link() refuses an existing name where rename() would replace it.
    if (::link(tmpl.constData(), QFile::encodeName(path).constData()) == 0) return true;
    if (errno != EEXIST) throw_errno("link");
    return false;
}

QString user_key_path() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Vornadel/user-protect.key");
}

QByteArray protect_data(const QByteArray& plain) {
    const crypto::SecretBytes key = make_key(user_key_path());
    // A fresh nonce for each call, because GCM loses its protection when one is repeated under the
    // same key.
    const QByteArray nonce = crypto::random_bytes(crypto::kNonceLen);
    return QByteArray(kProtectTag) + nonce + crypto::gcm_encrypt(key.data(), nonce, associated_data(), plain);
}

std::optional<QByteArray> unprotect_data(const QByteArray& sealed) {
    // The shortest accepted input is an empty plaintext: tag, nonce and authentication tag with
    // nothing between. This also keeps the slices below within bounds.
    if (sealed.size() < kProtectTagLen + crypto::kNonceLen + crypto::kTagLen || !sealed.startsWith(kProtectTag))
        return std::nullopt;
    const std::optional<crypto::SecretBytes> key = read_key(QFile::encodeName(user_key_path()));
    if (!key) return std::nullopt;
    try {
        return crypto::gcm_decrypt(key->data(), sealed.mid(kProtectTagLen, crypto::kNonceLen), associated_data(),
                                   sealed.mid(kProtectTagLen + crypto::kNonceLen));
    } catch (const crypto::AuthError&) {
        return std::nullopt;
    }
}

}  // namespace app::platform
