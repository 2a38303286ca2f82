#include "app/users/security.h"

#include "app/core/errors.h"
#include "app/core/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace app::security {

namespace {

const QByteArray& magic() {
    static const QByteArray m(MAGIC.data(), qsizetype(MAGIC.size()));
    return m;
}

constexpr int kSaltLen = 16;

// Lower-case hexadecimal digits only, an even number of them.
std::optional<QByteArray> from_hex(const QString& text, bool any_case) {
    if (text.size() % 2 != 0) return std::nullopt;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool digit = u >= '0' && u <= '9';
        const bool lower = u >= 'a' && u <= 'f';
        const bool upper = any_case && u >= 'A' && u <= 'F';
        if (!digit && !lower && !upper) return std::nullopt;
    }
    return QByteArray::fromHex(text.toLatin1());
}

// A whole number of ASCII digits above zero and at most `max`.
std::optional<int> read_count(const QString& text) {
    if (text.isEmpty() || text.size() > 9) return std::nullopt;
    long long value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value <= 0 || value > MAX_STORED_ITERATIONS) return std::nullopt;
    return int(value);
}

QByteArray read_whole(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::system_error(EIO, std::generic_category(),
                                ("cannot read " + path + ": " + f.errorString()).toStdString());
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw std::system_error(EIO, std::generic_category(),
                                ("cannot read " + path + ": " + f.errorString()).toStdString());
    return bytes;
}

// MAGIC, the header, a fresh nonce and the body sealed under `key`, assembled
// in one buffer: the plain bytes and the copy are all that is held at once.
QByteArray seal_copy(const QByteArray& plain, const QByteArray& key, const QByteArray& header) {
    if (key.size() != crypto::kKeyLen) throw ValueError(QStringLiteral("ключ копии должен быть 32 байта"));
    const QByteArray nonce = crypto::random_bytes(crypto::kNonceLen);
    QByteArray out;
    out.reserve(magic().size() + header.size() + nonce.size() + plain.size() + crypto::kTagLen);
    out.append(magic()).append(header).append(nonce);
    const qsizetype body_at = out.size();
    const qsizetype aad_len = magic().size() + header.size();
    out.resize(body_at + plain.size() + crypto::kTagLen);
    char* base = out.data();
    crypto::gcm_encrypt_to(reinterpret_cast<const unsigned char*>(key.constData()),
                           reinterpret_cast<const unsigned char*>(nonce.constData()), base, std::size_t(aad_len),
                           plain.constData(), std::size_t(plain.size()),
                           reinterpret_cast<unsigned char*>(base) + body_at);
    return out;
}

[[noreturn]] void throw_errno(const QString& what) {
    const int e = errno;
    throw std::system_error(e, std::generic_category(), what.toStdString());
}

}  // namespace

QString hash_secret(const QString& text, const QByteArray& salt) {
    const QByteArray s = salt.isEmpty() ? crypto::random_bytes(kSaltLen) : salt;
    QByteArray password = text.toUtf8();
    const crypto::SecretBytes dk = crypto::pbkdf2_sha256(password, s, ITERATIONS);
    crypto::cleanse(password);
    return QStringLiteral("pbkdf2$%1$%2$%3")
        .arg(ITERATIONS)
        .arg(QString::fromLatin1(s.toHex()), QString::fromLatin1(dk.bytes().toHex()));
}

bool verify_secret(const QString& text, const std::optional<QString>& stored) {
    if (!stored) return false;
    const QStringList fields = stored->split(u'$');
    if (fields.size() != 4) return false;  // the tag (field 0) is not examined
    const std::optional<int> count = read_count(fields[1]);
    const std::optional<QByteArray> salt = from_hex(fields[2], true);
    if (!count || !salt) return false;
    QByteArray password = text.toUtf8();
    const crypto::SecretBytes dk = crypto::pbkdf2_sha256(password, *salt, *count);
    crypto::cleanse(password);
    return crypto::equal_constant_time(dk.bytes().toHex(), fields[3].toLatin1());
}

QString new_recovery_code() {
    // 256 is a multiple of 32, so the low five bits of a random byte pick
    // every character equally often.
    QByteArray random = crypto::random_bytes(12);
    QString code;
    for (int i = 0; i < 12; ++i) {
        if (i == 4 || i == 8) code += u'-';
        code += QChar(_ALPHABET[std::size_t(static_cast<unsigned char>(random[i]) & 31)]);
    }
    crypto::cleanse(random);
    return code;
}

QString _clean_code(const QString& text) {
    QString out;
    for (char32_t c : text.toUpper().toUcs4())
        if (QChar::isLetterOrNumber(c)) out += QString::fromUcs4(&c, 1);
    return out;
}

// ------------------------------------------------------------------ encrypted copies

crypto::SecretBytes _kek(const QString& password, const QByteArray& salt) {
    QByteArray utf8 = password.toUtf8();
    crypto::SecretBytes kek = crypto::pbkdf2_sha256(utf8, salt, ITERATIONS);
    crypto::cleanse(utf8);
    return kek;
}

QByteArray wrap_key(const QByteArray& key, const QString& password) {
    const QByteArray salt = crypto::random_bytes(kSaltLen);
    const QByteArray nonce = crypto::random_bytes(crypto::kNonceLen);
    const crypto::SecretBytes kek = _kek(password, salt);
    return salt + nonce + crypto::gcm_encrypt(kek.data(), nonce, magic(), key);
}

crypto::SecretBytes _unwrap_with_kek(const QByteArray& header, const crypto::SecretBytes& kek) {
    // A header of another length was not written by wrap_key: it opens like a wrong password.
    if (header.size() != HEADER_LEN) throw crypto::AuthError();
    return crypto::SecretBytes(crypto::gcm_decrypt(kek.data(), header.mid(kSaltLen, crypto::kNonceLen), magic(),
                                                   header.mid(kSaltLen + crypto::kNonceLen)));
}

crypto::SecretBytes unwrap_key(const QByteArray& header, const QString& password) {
    if (header.size() != HEADER_LEN) throw crypto::AuthError();
    return _unwrap_with_kek(header, _kek(password, header.left(kSaltLen)));
}

CopyParts _split_copy(const QByteArray& file) {
    const qsizetype h = magic().size();
    const qsizetype body_at = h + HEADER_LEN + crypto::kNonceLen;
    return CopyParts{file.mid(h, HEADER_LEN), file.mid(h + HEADER_LEN, crypto::kNonceLen),
                     file.size() > body_at ? QByteArrayView(file).sliced(body_at) : QByteArrayView()};
}

CopyParts _read_copy(const QByteArray& file) {
    if (!file.startsWith(magic())) throw ValueError(QStringLiteral("файл не зашифрован"));
    return _split_copy(file);
}

QByteArray _open_body(const CopyParts& parts, const QByteArray& key) {
    if (parts.nonce.size() != crypto::kNonceLen || parts.header.size() != HEADER_LEN ||
        key.size() != crypto::kKeyLen)
        throw crypto::AuthError();
    const QByteArray aad = magic() + parts.header;
    QByteArray plain;
    crypto::gcm_decrypt(reinterpret_cast<const unsigned char*>(key.constData()),
                        reinterpret_cast<const unsigned char*>(parts.nonce.constData()), aad.constData(),
                        std::size_t(aad.size()), parts.sealed.data(), std::size_t(parts.sealed.size()), plain);
    return plain;
}

void _write_replacing(const QString& target, const QByteArray& bytes) {
    const QFileInfo info(target);
    QByteArray tmpl = QFile::encodeName(info.absolutePath() + u'/' + info.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) throw_errno(QStringLiteral("cannot create a temporary file beside ") + target);
    bool done = false;
    struct Cleanup {
        int fd;
        const QByteArray& name;
        bool& done;
        ~Cleanup() {
            if (fd >= 0) ::close(fd);
            if (!done) ::unlink(name.constData());
        }
    } cleanup{fd, tmpl, done};
    const char* p = bytes.constData();
    std::size_t left = std::size_t(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw_errno(QStringLiteral("cannot write ") + target);
        p += n;
        left -= std::size_t(n);
    }
    // The bytes reach the disk before the name moves, so a crash leaves the old
    // file or the whole new one, never a part.
    if (::fsync(fd) != 0) throw_errno(QStringLiteral("cannot write ") + target);
    if (::rename(tmpl.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0)
        throw_errno(QStringLiteral("cannot replace ") + target);
    done = true;
    const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void encrypt_file(const QString& plain, const QString& target, const QByteArray& key, const QByteArray& header) {
    QByteArray bytes = read_whole(plain);
    const QByteArray sealed = seal_copy(bytes, key, header);
    crypto::cleanse(bytes);
    _write_replacing(target, sealed);
}

bool is_encrypted(const QString& path) {
    QFile f(path);
    if (QFileInfo(path).isDir() || !f.open(QIODevice::ReadOnly)) return false;
    return f.read(qint64(MAGIC.size())) == magic();
}

void decrypt_file(const QString& path, const QString& password, const QString& target) {
    const QByteArray file = read_whole(path);
    const CopyParts parts = _read_copy(file);  // views into `file`
    std::optional<crypto::SecretBytes> key;
    try {
        key = unwrap_key(parts.header, password);
    } catch (const std::exception&) {
        throw ValueError(QStringLiteral("неверный пароль владельца"));
    }
    // The header opened, so the password is right: a body that fails its
    // check was damaged or altered after it was written.
    QByteArray plain;
    try {
        plain = _open_body(parts, key->bytes());
    } catch (const crypto::AuthError&) {
        throw ValueError(DAMAGED_COPY);
    }
    _write_replacing(target, plain);
    crypto::cleanse(plain);
}

void rewrap_file(const QString& path, const QByteArray& key, const QByteArray& header) {
    const QByteArray file = read_whole(path);
    // The magic is not examined: a file without it fails in the body's check.
    const CopyParts parts = _split_copy(file);
    QByteArray plain = _open_body(parts, key);
    const QByteArray sealed = seal_copy(plain, key, header);
    crypto::cleanse(plain);
    _write_replacing(path, sealed);
}

}  // namespace app::security

// ------------------------------------------------------------------ owner protection

namespace app {

const QString KEY_NOT_OPENED = QStringLiteral("Windows не смогла открыть защищённый ключ этого пользователя.");

namespace {

const QString OWNER = QStringLiteral("_owner");
const QString RECOVERY = QStringLiteral("_owner_recovery");
const QString BACKUP_KEY = QStringLiteral("_bk");
const QString BACKUP_HEADER = QStringLiteral("_bkhdr");

bool is_hex(const QString& text) {
    for (QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
    return true;
}

// The stored backup key: 64 hexadecimal digits in older files (the key in the
// clear, `legacy`), otherwise the hexadecimal of its per-user protected form.
struct OpenedKey {
    crypto::SecretBytes key;
    bool legacy = false;
};

std::optional<OpenedKey> open_backup_key(const QString& stored) {
    if (stored.isEmpty() || !is_hex(stored) || stored.size() % 2 != 0) return std::nullopt;
    if (stored.size() == 2 * crypto::kKeyLen)
        return OpenedKey{crypto::SecretBytes(QByteArray::fromHex(stored.toLatin1())), true};
    std::optional<QByteArray> key = platform::unprotect_data(QByteArray::fromHex(stored.toLatin1()));
    if (!key || key->size() != crypto::kKeyLen) {
        if (key) crypto::cleanse(*key);
        return std::nullopt;
    }
    return OpenedKey{crypto::SecretBytes(std::move(*key)), false};
}

QString protected_hex(const crypto::SecretBytes& key) {
    return QString::fromLatin1(platform::protect_data(key.bytes()).toHex());
}

}  // namespace

std::optional<QString> OwnerMixin::_sec_get(const QString& key) {
    const std::optional<Row> row = db.query_one("SELECT value FROM settings WHERE key=?", {key});
    if (!row) return std::nullopt;
    const QString value = row->text("value");
    return value.isNull() ? QStringLiteral("") : value;
}

void OwnerMixin::_sec_write(const std::vector<std::pair<QString, std::optional<QString>>>& values) {
    for (const auto& [key, value] : values) {
        if (value)
            db.execute("INSERT OR REPLACE INTO settings(key, value) VALUES (?, ?)", {key, *value});
        else
            db.execute("DELETE FROM settings WHERE key=?", {key});
    }
}

void OwnerMixin::_sec_set(const std::vector<std::pair<QString, std::optional<QString>>>& values) {
    if (values.empty()) return;
    Transaction tx(db);
    _sec_write(values);
    tx.commit();
}

bool OwnerMixin::owner_password_set() {
    const std::optional<QString> hash = _sec_get(OWNER);
    return hash && !hash->isEmpty();
}

bool OwnerMixin::check_owner(const QString& text) {
    if (security::verify_secret(text, _sec_get(OWNER))) return true;
    return security::verify_secret(security::_clean_code(text), _sec_get(RECOVERY));
}

QString OwnerMixin::set_owner_password(const QString& password) {
    // The slow work (two hashes, the key wrapping) is done before the write
    // transaction begins, so it never holds the database's write lock.
    const QString code = security::new_recovery_code();
    std::optional<OpenedKey> opened;
    if (const std::optional<QString> stored = _sec_get(BACKUP_KEY)) opened = open_backup_key(*stored);
    const crypto::SecretBytes key =
        opened ? std::move(opened->key) : crypto::SecretBytes(crypto::random_bytes(crypto::kKeyLen));
    const QString header = QString::fromLatin1(security::wrap_key(key.bytes(), password).toHex());
    const QString owner_hash = security::hash_secret(password);
    const QString recovery_hash = security::hash_secret(security::_clean_code(code));
    const QString key_text = protected_hex(key);

    // The new password, its recovery code and the journal row are stored
    // together: the code is handed out only when all of it is in force.
    Transaction tx(db, Transaction::Mode::Immediate);
    _sec_write({{OWNER, owner_hash}, {RECOVERY, recovery_hash}, {BACKUP_KEY, key_text}, {BACKUP_HEADER, header}});
    log(QStringLiteral("password"), QStringLiteral("задан или изменён"));
    tx.commit();
    return code;
}

void OwnerMixin::remove_owner_password() {
    Transaction tx(db, Transaction::Mode::Immediate);
    _sec_write({{OWNER, std::nullopt}, {RECOVERY, std::nullopt}, {BACKUP_KEY, std::nullopt},
                {BACKUP_HEADER, std::nullopt}});
    log(QStringLiteral("password"), QStringLiteral("снят"));
    tx.commit();
}

std::optional<BackupCrypto> OwnerMixin::backup_crypto() {
    const std::optional<QString> stored = _sec_get(BACKUP_KEY);
    const std::optional<QString> header = _sec_get(BACKUP_HEADER);
    if (!stored || stored->isEmpty() || !header || header->isEmpty()) return std::nullopt;
    std::optional<OpenedKey> opened = open_backup_key(*stored);
    // No copy is written in the clear while a password is set: a key that does
    // not open here is an error, not "no encryption".
    if (!opened) throw ValueError(KEY_NOT_OPENED);
    // A key still kept in the clear is put under protection the first time it
    // is read, so neither the database nor its copies keep it readable.
    if (opened->legacy) _sec_set({{BACKUP_KEY, protected_hex(opened->key)}});
    std::optional<QByteArray> header_bytes;
    if (is_hex(*header) && header->size() % 2 == 0) header_bytes = QByteArray::fromHex(header->toLatin1());
    if (!header_bytes || header_bytes->size() != security::HEADER_LEN) throw ValueError(KEY_NOT_OPENED);
    return BackupCrypto{std::move(opened->key), *header_bytes};
}

}  // namespace app
