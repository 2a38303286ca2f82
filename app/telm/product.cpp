#include "app/telm/product.h"

#include "app/core/db.h"
#include "app/core/errors.h"
#include "app/core/platform.h"
#include "app/core/pystr.h"
#include "app/telm/phone.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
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
#include <sys/file.h>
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

// The copy could not be written at `target`: the failure, as the error `error`
// (errno) of the step `what`, in a sentence that names the copy, not the
// store's file.
DbError destination_error(int error, const QString& target, const std::string& what) {
    const QString head = QStringLiteral("Резервная копия %1 не записана: ").arg(QDir::toNativeSeparators(target));
    const std::string technical = what + " " + target.toStdString() + ": " + std::strerror(error);
    switch (error) {
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return DbError(SQLITE_FULL, technical, head + QStringLiteral("на её диске не хватает места."));
    case EROFS:
    case EACCES:
    case EPERM:
        return DbError(SQLITE_READONLY, technical,
                       head + QStringLiteral("её диск или папка открыты только для чтения."));
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return DbError(SQLITE_CANTOPEN, technical,
                       head + QStringLiteral("её папки нет — диск отключён или папка удалена."));
    case ENOTDIR:
        return DbError(SQLITE_CANTOPEN, technical, head + QStringLiteral("в её пути вместо папки стоит файл."));
    case EISDIR:
        return DbError(SQLITE_CANTOPEN, technical, head + QStringLiteral("под этим именем уже есть папка."));
    default:
        return DbError(SQLITE_IOERR_WRITE, technical, head + QStringLiteral("её диск не принял запись. Проверьте диск."));
    }
}

// The same for a failure SQLite reported about the destination (its result code).
DbError destination_error(const SQLite::Exception& e, const QString& target) {
    const QFileInfo info(target);
    switch (e.getErrorCode() & 0xff) {
    case SQLITE_FULL: return destination_error(ENOSPC, target, e.what());
    case SQLITE_READONLY: return destination_error(EROFS, target, e.what());
    case SQLITE_CANTOPEN:
        if (info.isDir()) return destination_error(EISDIR, target, e.what());
        return destination_error(info.dir().exists() ? EACCES : ENOENT, target, e.what());
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return DbError(e.getErrorCode(), e.what(),
                       QStringLiteral("Резервная копия %1 не записана: под этим именем уже есть файл, и это не база "
                                      "TELM.")
                           .arg(QDir::toNativeSeparators(target)));
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return DbError(e.getErrorCode(), e.what(),
                       QStringLiteral("Резервная копия %1 не записана: файл под этим именем занят другой программой.")
                           .arg(QDir::toNativeSeparators(target)));
    default: return destination_error(EIO, target, e.what());
    }
}

// A copy's temporary file: hidden beside the destination as
// ".<name>.XXXXXX.tmp". Its creator holds a lock on it (flock, which is the
// open file's, not the process's like SQLite's), so a copy that died is told
// from one still being written.
const QRegularExpression& pending_name() {
    static const QRegularExpression pattern(QStringLiteral("^\\..+\\.[A-Za-z0-9]{6}\\.tmp(-journal)?$"));
    return pattern;
}

// A temporary file beside a copy's destination that is removed again unless
// it was renamed into place.
class PendingCopy {
public:
    explicit PendingCopy(const QString& destination) : destination_(destination) {
        const QFileInfo info(destination);
        QByteArray name =
            QFile::encodeName(info.dir().filePath(QStringLiteral(".") + info.fileName() + QStringLiteral(".XXXXXX.tmp")));
        fd_ = ::mkostemps(name.data(), 4, O_CLOEXEC);
        if (fd_ < 0) throw destination_error(errno, destination, "unable to create the copy beside");
        path_ = QFile::decodeName(name);
        ::flock(fd_, LOCK_EX | LOCK_NB);
    }
    ~PendingCopy() {
        if (!path_.isEmpty()) {
            QFile::remove(path_);
            QFile::remove(path_ + QStringLiteral("-journal"));
        }
        ::close(fd_);
    }
    PendingCopy(const PendingCopy&) = delete;
    PendingCopy& operator=(const PendingCopy&) = delete;

    const QString& path() const { return path_; }
    const QString& destination() const { return destination_; }
    int fd() const { return fd_; }
    // Moves the finished copy to the destination, replacing a file of that name.
    void place() {
        if (::rename(QFile::encodeName(path_).constData(), QFile::encodeName(destination_).constData()) != 0)
            throw destination_error(errno, destination_, "unable to rename the copy to");
        path_.clear();
    }

private:
    QString destination_;
    QString path_;
    int fd_ = -1;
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
        throw destination_error(e, destination);
    }
}

std::function<void(CopyStep)>& copy_pace_hook() {
    static std::function<void(CopyStep)> hook;
    return hook;
}

void pace(CopyStep step) {
    if (const auto& hook = copy_pace_hook()) hook(step);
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

void set_copy_pace(std::function<void(CopyStep)> hook) { copy_pace_hook() = std::move(hook); }

void remove_dead_copies(const QString& folder) {
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral(".*.tmp"), QStringLiteral(".*.tmp-journal")},
                                            QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!pending_name().match(name).hasMatch()) continue;
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        if (name.endsWith(u"-journal")) {
            // The journal of a copy page by page; it goes with its copy, or alone once that is gone.
            if (!QFileInfo::exists(dir.filePath(name.chopped(int(std::strlen("-journal")))))) ::unlink(path.constData());
            continue;
        }
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        // A copy still being written holds its lock. Only what is ours goes: a
        // copy starts with the database's header, or is empty when it died
        // before its first write; another program's hidden file stays.
        char head[16] = {};
        const ssize_t got = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? ::read(fd, head, sizeof head) : -1;
        if (got == 0 || (got == ssize_t(sizeof head) && std::memcmp(head, "SQLite format 3", sizeof head) == 0)) {
            ::unlink(path.constData());
            ::unlink((path + "-journal").constData());
        }
        ::close(fd);
    }
}

namespace {

// The copy's place: the destination with links resolved, never the store's own
// file, and, when a file is there already, one this program may replace.
// Copies that died there before are cleared away first.
QString copy_target(const QString& destination, const QString& store_path) {
    const QString target = resolved(destination);
    if (target.compare(resolved(store_path), Qt::CaseInsensitive) == 0)
        throw ValueError(QStringLiteral("Резервная копия должна быть отдельным файлом."));
    check_destination(target);
    remove_dead_copies(QFileInfo(target).absolutePath());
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
        if (step != SQLITE_DONE || finish != SQLITE_OK) {
            const int code = step != SQLITE_DONE ? step : finish;
            // The store is only read: a full, read-only or missing place is the copy's.
            const int primary = code & 0xff;
            if (primary == SQLITE_FULL || primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN)
                throw destination_error(SQLite::Exception(dest.getErrorMsg(), code), target);
            throw DbError(code, dest.getErrorMsg());
        }
    } catch (const SQLite::Exception& e) {
        throw destination_error(e, target);
    }
    copy.place();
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

// Tells `holding` that the copy holds the store's file for as long as it lives.
class Holding {
public:
    explicit Holding(const std::function<void(bool)>& holding) : holding_(holding) {
        if (holding_) holding_(true);
    }
    ~Holding() {
        if (holding_) holding_(false);
    }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

private:
    const std::function<void(bool)>& holding_;
};

// Writes all of `data` to the copy.
void write_copy(const PendingCopy& copy, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(copy.fd(), data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw destination_error(n < 0 ? errno : ENOSPC, copy.destination(), "unable to write the copy");
        data += n;
        size -= size_t(n);
    }
}

// One chunk of the copy on its way to the disk: the disk starts writing it
// while the next is copied, so the closing fsync waits for the last few
// instead of the whole file. Only a hint: the fsync makes the copy durable.
void write_chunk(const PendingCopy& copy, const char* data, sqlite3_int64 offset, size_t size) {
    pace(CopyStep::write);
    write_copy(copy, data, size);
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(copy.fd(), offset, sqlite3_int64(size), SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
#endif
}

constexpr sqlite3_int64 kChunk = 1 << 20;

// The database file of `source` byte for byte into `copy`, forced to the disk.
// The bytes are taken under a read transaction of `source`, so the copy is the
// file as its last commit left it, and read through SQLite's own file handle:
// opening and closing the file a second time in this process would drop the
// locks SQLite holds on it. They are taken into memory and written out after
// the read lock is let go: the store's writers, which cannot commit while it is
// held, wait only for the reading of the file, never for a slow destination
// (a memory stick) nor its flush. Where memory runs short they are written as
// they are read, under the lock. False, with nothing written, for a file whose
// committed state is not all in the file (WAL mode) or an empty one: those are
// copied page by page.
bool copy_file_bytes(sqlite3* source, const PendingCopy& copy, const std::function<void(bool)>& holding) {
    std::vector<std::unique_ptr<char[]>> taken;
    sqlite3_int64 size = 0;
    {
        const Holding held(holding);
        const ReadTransaction reading(source);
        sqlite3_file* file = nullptr;
        if (sqlite3_file_control(source, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
            !file->pMethods)
            return false;
        if (const int rc = file->pMethods->xFileSize(file, &size)) throw DbError(rc, "unable to read the database size");
        auto read = [&](char* into, sqlite3_int64 offset, int n) {
            if (const int rc = file->pMethods->xRead(file, into, n, offset))
                throw DbError(rc, "unable to read the database file");
        };
        constexpr int kHeader = 100;
        if (size < kHeader) return false;
        char header[kHeader];
        read(header, 0, kHeader);
        // Bytes 18 and 19 of the header: 1 for a rollback journal, 2 for WAL.
        if (header[18] != 1 || header[19] != 1) return false;
        // Written as it is read, under the lock, what is in memory first: where
        // nobody waits for the file (the day's copy, before the window shows)
        // the disk then writes while the rest is read; and where memory runs short.
        const auto write_as_read = [&] {
            std::vector<char> buffer(static_cast<size_t>(kChunk));
            sqlite3_int64 at = 0;
            for (auto& chunk : std::exchange(taken, {})) {
                write_chunk(copy, chunk.get(), at, size_t(kChunk));
                chunk.reset();
                at += kChunk;
            }
            for (; at < size; at += kChunk) {
                pace(CopyStep::read);
                const int n = int(std::min(kChunk, size - at));
                read(buffer.data(), at, n);
                write_chunk(copy, buffer.data(), at, size_t(n));
            }
        };
        if (!holding) {
            write_as_read();
        } else {
            try {
                taken.reserve(size_t((size + kChunk - 1) / kChunk));
                for (sqlite3_int64 offset = 0; offset < size; offset += kChunk) {
                    pace(CopyStep::read);
                    const int n = int(std::min(kChunk, size - offset));
                    taken.push_back(std::make_unique_for_overwrite<char[]>(size_t(n)));
                    read(taken.back().get(), offset, n);
                }
            } catch (const std::bad_alloc&) {
                write_as_read();
            }
        }
    }
    sqlite3_int64 offset = 0;
    for (auto& chunk : taken) {
        const auto n = size_t(std::min(kChunk, size - offset));
        write_chunk(copy, chunk.get(), offset, n);
        chunk.reset();  // the memory goes as the copy is written
        offset += kChunk;
    }
    pace(CopyStep::flush);
    if (::fsync(copy.fd()) != 0) throw destination_error(errno, copy.destination(), "unable to flush the copy");
    return true;
}

}  // namespace

void TelmStorage::backup(const QString& destination) { copy_into(db.handle(), copy_target(destination, path)); }

void TelmStorage::backup_separately(const QString& destination, const std::function<void(bool)>& holding) const {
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
        if (copy_file_bytes(source->getHandle(), copy, holding)) {
            copy.place();
            return;
        }
    }
    copy_into(source->getHandle(), target);
}

SeparateCopy::SeparateCopy(const TelmStorage& storage, QString destination, std::function<void()> ended,
                           std::function<void()> let_go)
    : destination_(std::move(destination)) {
    worker_ = std::thread([this, &storage, ended = std::move(ended), let_go = std::move(let_go)] {
        try {
            // Only a copy whose caller waits for the file lets go of it before
            // writing: holding the bytes in memory costs the start time.
            if (!let_go)
                storage.backup_separately(destination_);
            else
                storage.backup_separately(destination_, [this, &let_go](bool holding) {
                    holding_ = holding;
                    if (!holding) let_go();
                });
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
