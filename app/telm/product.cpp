#include "app/telm/product.h"

#include "app/core/db.h"
#include "app/core/errors.h"
#include "app/core/platform.h"
#include "app/core/pystr.h"
#include "app/telm/phone.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryFile>
#include <QUrl>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace app::telm {

namespace {

namespace fs = std::filesystem;

// The edition marker as stored: a JSON string, quotes included.
constexpr char MARKER[] = "\"Varkel-TELM-v1\"";
constexpr char MARKER_KEY[] = "_telm_product";
// Preferences live in the settings table under this prefix, apart from the settings keys.
constexpr char PREFERENCE_PREFIX[] = "_telm_";

fs::path to_fs(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }
QString from_fs(const fs::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.native())); }

// The path made absolute with links and relative parts resolved; the file
// itself (and folders above it) need not exist.
QString resolved(const QString& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(to_fs(path)), ec);
    if (ec) p = fs::absolute(to_fs(path)).lexically_normal();
    return from_fs(p);
}

[[noreturn]] void refuse_edition() {
    throw ValueError(QStringLiteral("Это база другой редакции. Для TELM выберите отдельную папку."));
}

[[noreturn]] void rethrow(const SQLite::Exception& e) { throw DbError(e.getErrorCode(), e.what()); }

enum class Marker { Ours, Absent, Unreadable };

// Reads the edition marker through a read-only connection that is closed
// again before the caller goes on. A database without the settings table or
// without the marker row is another edition's. A file that is not a database,
// is damaged or cannot be read says nothing about the edition: its own failure
// goes to the caller, so the person is told to restore a copy rather than to
// choose another folder. An interrupted write (a hot journal, say after a
// power cut) cannot be rolled back read-only: that case is told apart, so the
// caller can let SQLite recover the file instead of calling it foreign.
Marker read_marker(const QString& file) {
    const std::string uri = QUrl::fromLocalFile(file).toEncoded().toStdString() + "?mode=ro";
    std::unique_ptr<SQLite::Database> conn;
    try {
        conn = std::make_unique<SQLite::Database>(uri, SQLite::OPEN_READONLY | SQLite::OPEN_URI, Db::kBusyTimeoutMs);
    } catch (const SQLite::Exception& e) {
        rethrow(e);  // a file that cannot be opened at all is not a question of the edition
    }
    try {
        SQLite::Statement query(*conn, "SELECT value FROM settings WHERE key='_telm_product'");
        if (!query.executeStep()) return Marker::Absent;
        const SQLite::Column value = query.getColumn(0);
        if (value.getType() == SQLITE_TEXT && value.getString() == MARKER) return Marker::Ours;
        return Marker::Absent;
    } catch (const SQLite::Exception& e) {
        const int code = e.getExtendedErrorCode();
        if (code == SQLITE_READONLY_ROLLBACK) return Marker::Unreadable;
        // "no such table" or "no such column": a database laid out by another program.
        if ((code & 0xff) == SQLITE_ERROR) return Marker::Absent;
        rethrow(e);
    }
}

// Lets SQLite finish an interrupted write the way every connection does on
// its first read: the journal is played back into the file.
void recover(const QString& file) {
    try {
        SQLite::Database conn(file.toStdString(), SQLite::OPEN_READWRITE, Db::kBusyTimeoutMs);
        conn.exec("SELECT count(*) FROM sqlite_master");
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
}

void check_edition(const QString& file) {
    Marker marker = read_marker(file);
    if (marker == Marker::Unreadable) {
        recover(file);
        marker = read_marker(file);
    }
    if (marker != Marker::Ours) refuse_edition();
}

// Whether the file at `path` must pass the edition check: something exists
// there and it is not an empty file (an empty file becomes a new database).
bool needs_check(const QString& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(to_fs(path), ec);
    if (ec || !fs::exists(st)) return false;
    if (!fs::is_regular_file(st)) return true;
    const auto size = fs::file_size(to_fs(path), ec);
    return ec || size > 0;
}

// A settings value as a line of text; a missing or empty value gives the empty text.
QString text_of(const Json& settings, const char* key) {
    const auto it = settings.find(key);
    if (it == settings.end() || !truthy(*it)) return QStringLiteral("");
    if (it->is_string()) return qstr(*it);
    return dumps_q(*it);
}

// A temporary file beside a copy's destination that is removed again unless
// it was renamed into place.
class PendingCopy {
public:
    explicit PendingCopy(const QString& destination) {
        const QFileInfo info(destination);
        QTemporaryFile file(info.dir().filePath(QStringLiteral(".") + info.fileName() + QStringLiteral(".XXXXXX.tmp")));
        file.setAutoRemove(false);
        if (!file.open())
            throw DbError(SQLITE_CANTOPEN, "unable to open database file " + destination.toStdString() + ": " +
                                               file.errorString().toStdString());
        path_ = file.fileName();
    }
    ~PendingCopy() {
        if (path_.isEmpty()) return;
        QFile::remove(path_);
        QFile::remove(path_ + QStringLiteral("-journal"));
    }
    PendingCopy(const PendingCopy&) = delete;
    PendingCopy& operator=(const PendingCopy&) = delete;

    const QString& path() const { return path_; }
    // Moves the finished copy to `destination`, replacing a file of that name.
    void place(const QString& destination) {
        std::error_code ec;
        fs::rename(to_fs(path_), to_fs(destination), ec);
        if (ec)
            throw DbError(SQLITE_CANTOPEN, "unable to replace " + destination.toStdString() + ": " + ec.message());
        path_.clear();
    }

private:
    QString path_;
};

// An existing destination must be a database this program may write, as it
// would be if the copy were written into it directly. Opening it also plays
// back an interrupted write, so no stale journal is left beside the new copy.
void check_destination(const QString& destination) {
    if (!QFileInfo::exists(destination)) return;
    try {
        SQLite::Database conn(destination.toStdString(), SQLite::OPEN_READWRITE, Db::kBusyTimeoutMs);
        conn.exec("BEGIN IMMEDIATE");
        conn.exec("ROLLBACK");
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
}

}  // namespace

QString home() {
    QString base = platform::env("LOCALAPPDATA");
    if (base.isEmpty()) base = platform::user_data_root();
    return QDir(QDir(base).filePath(QStringLiteral("Hesk"))).filePath(QStringLiteral("Varkel-Telm"));
}

// ------------------------------------------------------------------ opening

QString TelmStorage::_checked_path(const QString& db_path) {
    const QString path = resolved(db_path);
    // Nothing is written, and no folder made, before the file has passed.
    if (needs_check(path)) check_edition(path);
    std::error_code ec;
    fs::create_directories(to_fs(path).parent_path(), ec);
    if (ec)
        throw DbError(SQLITE_CANTOPEN, "cannot create the folder of " + path.toStdString() + ": " + ec.message());
    return path;
}

// StoreBase is a virtual base: this class, as the most derived one, opens the
// connection, and only after the edition check has passed.
TelmStorage::TelmStorage(const QString& db_path) : StoreBase(_checked_path(db_path)), Storage(db_path) {
    try {
        Transaction tx(db);
        db.execute("INSERT OR IGNORE INTO settings VALUES (?, ?)", {MARKER_KEY, MARKER});
        tx.commit();
    } catch (...) {
        db.close();
        throw;
    }
}

// ------------------------------------------------------------------ settings view

Json TelmStorage::settings() {
    Json s = Storage::settings();
    for (const char* key : {"phone1", "phone2", "address"})
        if (py_equals(s[key], DEFAULT_SETTINGS()[key])) s[key] = "";
    // Only texts are phone numbers; a value of another kind is shown as stored.
    for (const char* key : {"phone1", "phone2"})
        if (s[key].is_string()) s[key] = format_phone(qstr(s[key])).toStdString();
    return s;
}

// ------------------------------------------------------------------ preferences

Json TelmStorage::preference(const QString& name, const Json& default_) {
    const auto row =
        db.query_one("SELECT value FROM settings WHERE key=?", {QString::fromLatin1(PREFERENCE_PREFIX) + name});
    if (!row) return default_;
    try {
        return loads(row->text("value"));
    } catch (const JsonDecodeError&) {
        // A damaged row reads as the default, as settings do; the next write replaces it.
        qWarning("Preference %s holds text that is not JSON; its default is used", qUtf8Printable(name));
        return default_;
    }
}

void TelmStorage::set_preference(const QString& name, const Json& value) {
    Transaction tx(db);
    db.execute("INSERT OR REPLACE INTO settings VALUES (?,?)",
               {QString::fromLatin1(PREFERENCE_PREFIX) + name, dumps(value)});
    tx.commit();
}

std::optional<long long> TelmStorage::order_number(long long db_id) {
    const Json number = db.scalar("SELECT number FROM orders WHERE id=?", {db_id});
    if (!number.is_number_integer()) return std::nullopt;
    return number.get<long long>();
}

// ------------------------------------------------------------------ copies

namespace {

// The copy's place: the destination with links resolved, never the store's own
// file, and, when a file is there already, one this program may replace.
QString copy_target(const QString& destination, const QString& store_path) {
    const QString target = resolved(destination);
    if (target.compare(resolved(store_path), Qt::CaseInsensitive) == 0)
        throw ValueError(QStringLiteral("Резервная копия должна быть отдельным файлом."));
    check_destination(target);
    return target;
}

// Copies the database of connection `source` page by page into a temporary
// file beside `target`, then renames it into place.
void copy_into(sqlite3* source, const QString& target) {
    PendingCopy copy(target);
    try {
        SQLite::Database dest(copy.path().toStdString(), SQLite::OPEN_READWRITE, Db::kBusyTimeoutMs);
        sqlite3_backup* raw = sqlite3_backup_init(dest.getHandle(), "main", source, "main");
        if (!raw) throw DbError(dest.getExtendedErrorCode(), dest.getErrorMsg());
        const int step = sqlite3_backup_step(raw, -1);
        const int finish = sqlite3_backup_finish(raw);
        if (step != SQLITE_DONE || finish != SQLITE_OK)
            throw DbError(step != SQLITE_DONE ? step : finish, dest.getErrorMsg());
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
    copy.place(target);
}

// A read transaction of a connection of its own: while it lasts, no writer
// can change the database file (in rollback-journal mode a commit needs the
// file to itself).
class ReadTransaction {
public:
    explicit ReadTransaction(sqlite3* db) : db_(db) {
        run("BEGIN");
        // The first read takes the shared lock, which the transaction then keeps.
        if (const int rc = sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr)) {
            const DbError error(rc, sqlite3_errmsg(db_));
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw error;
        }
    }
    ~ReadTransaction() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    void run(const char* sql) {
        if (const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)) throw DbError(rc, sqlite3_errmsg(db_));
    }
    sqlite3* db_;
};

// Writes all of `data` to `fd`; a full disk or a file size limit is SQLITE_FULL.
void write_copy(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            throw DbError(error == ENOSPC || error == EFBIG || error == EDQUOT ? SQLITE_FULL : SQLITE_IOERR_WRITE,
                          std::string("unable to write the copy: ") + std::strerror(error));
        }
        data += n;
        size -= size_t(n);
    }
}

// Copies the database file of `source` byte for byte into the open file `fd`,
// under a read transaction of `source`, so the copy is the file as its last
// commit left it. The bytes are read through SQLite's own file handle: opening
// and closing the file a second time in this process would drop the locks
// SQLite holds on it. False, with nothing written, for a file whose committed
// state is not all in the file (WAL mode) or an empty one: those are copied
// page by page.
bool write_file_bytes(sqlite3* source, int fd) {
    const ReadTransaction reading(source);
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(source, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods)
        return false;
    sqlite3_int64 size = 0;
    if (const int rc = file->pMethods->xFileSize(file, &size)) throw DbError(rc, "unable to read the database size");
    constexpr sqlite3_int64 kChunk = 1 << 20;
    std::vector<char> buffer(size_t(std::min(size, kChunk)));
    auto read = [&](sqlite3_int64 offset, int n) {
        if (const int rc = file->pMethods->xRead(file, buffer.data(), n, offset))
            throw DbError(rc, "unable to read the database file");
    };
    constexpr int kHeader = 100;
    if (size < kHeader) return false;
    read(0, kHeader);
    // Bytes 18 and 19 of the header: 1 for a rollback journal, 2 for WAL.
    if (buffer[18] != 1 || buffer[19] != 1) return false;
    for (sqlite3_int64 offset = 0; offset < size; offset += kChunk) {
        const int n = int(std::min(kChunk, size - offset));
        read(offset, n);
        write_copy(fd, buffer.data(), size_t(n));
#ifdef SYNC_FILE_RANGE_WRITE
        // The disk starts writing each chunk while the next is copied, so the
        // closing fsync waits for the last few instead of the whole file.
        // Only a hint: the fsync is what makes the copy durable.
        ::sync_file_range(fd, offset, n, SYNC_FILE_RANGE_WRITE);
#endif
    }
    return true;
}

// The bytes of `source`'s database file (see write_file_bytes) in the file
// `path`, forced to the disk. The read lock is let go before the disk is
// waited for: the bytes are fixed by then, and the store's writers, which
// cannot commit while it is held, go on meanwhile.
bool copy_file_bytes(sqlite3* source, const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw DbError(SQLITE_CANTOPEN, "unable to open the copy " + path.toStdString());
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closing{fd};
    if (!write_file_bytes(source, fd)) return false;
    if (::fsync(fd) != 0) throw DbError(SQLITE_IOERR_FSYNC, std::string("unable to write the copy: ") + std::strerror(errno));
    return true;
}

}  // namespace

void TelmStorage::backup(const QString& destination) { copy_into(db.handle(), copy_target(destination, path)); }

void TelmStorage::backup_separately(const QString& destination) const {
    const QString target = copy_target(destination, path);
    std::unique_ptr<SQLite::Database> source;
    try {
        source = std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READONLY, Db::kBusyTimeoutMs);
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
    // The file's bytes under a read lock: a quarter of the time of the copy
    // page by page, which writes each page through a pager of its own.
    {
        PendingCopy copy(target);
        if (copy_file_bytes(source->getHandle(), copy.path())) {
            copy.place(target);
            return;
        }
    }
    copy_into(source->getHandle(), target);
}

SeparateCopy::SeparateCopy(const TelmStorage& storage, QString destination, std::function<void()> ended)
    : destination_(std::move(destination)) {
    worker_ = std::thread([this, &storage, ended = std::move(ended)] {
        try {
            storage.backup_separately(destination_);
        } catch (...) {
            failure_ = std::current_exception();
        }
        if (ended) ended();
    });
}

SeparateCopy::~SeparateCopy() { wait(); }

std::exception_ptr SeparateCopy::wait() {
    if (worker_.joinable()) worker_.join();
    return failure_;
}

// ------------------------------------------------------------------ print settings

Json print_settings(StoreBase& storage) {
    Json s = storage.settings();
    const QString inn = text_of(s, "inn");
    QStringList lines;
    for (const QString& line : {text_of(s, "org_name"), text_of(s, "org_subtitle"), text_of(s, "legal_name"),
                                inn.isEmpty() ? QString() : QStringLiteral("ИНН ") + inn}) {
        const QString kept = py_strip(line);
        if (!kept.isEmpty()) lines << kept;
    }
    s["slogan"] = lines.join(u'\n').toStdString();
    return s;
}

}  // namespace app::telm
