#include "app/core/db.h"

#include "app/core/decimal.h"
#include "app/core/errors.h"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <map>
#include <mutex>
#include <tuple>

namespace app {

SqlParam::SqlParam(const QString& v) {
    if (v.isNull()) v_ = nullptr;
    else v_ = v.toStdString();
}

SqlParam::SqlParam(const Decimal& v) : v_(v.to_string()) {}

// ------------------------------------------------------------------ Row

const Json& Row::operator[](std::string_view column) const {
    for (size_t i = 0; i < names_->size(); ++i)
        if ((*names_)[i] == column) return cells_[i];
    throw DataError("no column " + std::string(column) + " in the result row");
}

bool Row::has(std::string_view column) const {
    for (const auto& n : *names_)
        if (n == column) return true;
    return false;
}

QString Row::text(std::string_view column) const {
    const Json& v = (*this)[column];
    if (v.is_null()) return QString();
    if (v.is_string()) return qstr(v);
    if (v.is_number_integer()) return QString::number(v.get<long long>());
    if (v.is_number_float()) return QString::fromStdString(float_repr(v.get<double>()));
    if (v.is_binary()) {
        const auto& b = v.get_binary();
        return QString::fromUtf8(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
    }
    return QString::fromStdString(dumps(v));
}

long long Row::integer(std::string_view column, long long fallback) const {
    return opt_integer(column).value_or(fallback);
}

std::optional<long long> Row::opt_integer(std::string_view column) const {
    const Json& v = (*this)[column];
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) return static_cast<long long>(v.get<double>());
    return std::nullopt;
}

QByteArray Row::blob(std::string_view column) const {
    const Json& v = (*this)[column];
    if (v.is_binary()) {
        const auto& b = v.get_binary();
        return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
    }
    if (v.is_string()) return QByteArray::fromStdString(v.get<std::string>());
    return QByteArray();
}

// ------------------------------------------------------------------ statements

// Prepared statements by their SQL text, least recently used ones dropped
// beyond kCapacity. Preparing costs as much as running a short statement, and
// the store runs the same few texts again and again. A statement is marked busy
// while a call runs it, so a call that overlaps another one with the same text
// prepares a statement of its own.
class StatementCache {
public:
    static constexpr size_t kCapacity = 128;

    StatementCache() = default;
    ~StatementCache() { clear(); }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // A reset statement for `sql` (null for a text without a statement) and
    // whether it belongs to the cache. Throws DbError when it does not compile.
    std::pair<sqlite3_stmt*, bool> take(sqlite3* db, std::string_view sql) {
        {
            std::lock_guard lock(mutex_);
            auto it = entries_.find(sql);
            if (it != entries_.end() && !it->second.busy) {
                it->second.busy = true;
                return {it->second.stmt, true};
            }
        }
        sqlite3_stmt* stmt = nullptr;
        const int rc = sqlite3_prepare_v3(db, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt);
            throw DbError(rc, sqlite3_errmsg(db));
        }
        if (!stmt) return {nullptr, false};
        std::lock_guard lock(mutex_);
        if (entries_.find(sql) != entries_.end()) return {stmt, false};
        if (entries_.size() >= kCapacity) evict_one();
        entries_.emplace(std::string(sql), Entry{stmt, true, ++tick_});
        return {stmt, true};
    }

    // Takes back a statement from take(); it is reset and holds no values any more.
    void give_back(std::string_view sql, sqlite3_stmt* stmt, bool cached) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (cached) {
            std::lock_guard lock(mutex_);
            auto it = entries_.find(sql);
            if (it != entries_.end() && it->second.stmt == stmt) {
                it->second.busy = false;
                it->second.used = ++tick_;
                return;
            }
        }
        sqlite3_finalize(stmt);  // not kept, or dropped from the cache while it ran
    }

    void clear() {
        std::lock_guard lock(mutex_);
        for (auto& [sql, entry] : entries_) sqlite3_finalize(entry.stmt);
        entries_.clear();
    }

private:
    struct Entry {
        sqlite3_stmt* stmt;
        bool busy;
        unsigned long long used;
    };

    void evict_one() {
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (!it->second.busy && (oldest == entries_.end() || it->second.used < oldest->second.used)) oldest = it;
        if (oldest == entries_.end()) return;
        sqlite3_finalize(oldest->second.stmt);
        entries_.erase(oldest);
    }

    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
    unsigned long long tick_ = 0;
};

namespace {

[[noreturn]] void rethrow_db(const SQLite::Exception& e) {
    throw DbError(e.getErrorCode(), e.what());
}

[[noreturn]] void throw_db(sqlite3* db, int rc) { throw DbError(rc, sqlite3_errmsg(db)); }

// A statement from the cache for the length of one call.
class Lease {
public:
    Lease(StatementCache& cache, sqlite3* db, std::string_view sql) : cache_(cache), sql_(sql) {
        std::tie(stmt_, cached_) = cache_.take(db, sql);
    }
    ~Lease() {
        if (stmt_) cache_.give_back(sql_, stmt_, cached_);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    sqlite3_stmt* get() const { return stmt_; }

private:
    StatementCache& cache_;
    std::string_view sql_;
    sqlite3_stmt* stmt_ = nullptr;
    bool cached_ = false;
};

// The values stay with the caller until the statement is reset, so SQLite
// need not copy them.
template <class Params>
void bind_all(sqlite3* db, sqlite3_stmt* st, const Params& params) {
    int i = 1;
    for (const SqlParam& p : params) {
        const int rc = std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::nullptr_t>) return sqlite3_bind_null(st, i);
                else if constexpr (std::is_same_v<T, long long>) return sqlite3_bind_int64(st, i, v);
                else if constexpr (std::is_same_v<T, double>) return sqlite3_bind_double(st, i, v);
                else if constexpr (std::is_same_v<T, std::string>)
                    return sqlite3_bind_text(st, i, v.data(), int(v.size()), SQLITE_STATIC);
                else return sqlite3_bind_blob(st, i, v.constData(), int(v.size()), SQLITE_STATIC);
            },
            p.value());
        if (rc != SQLITE_OK) throw_db(db, rc);
        ++i;
    }
}

Json cell(sqlite3_stmt* st, int i) {
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return Json(static_cast<long long>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT: return Json(sqlite3_column_double(st, i));
    case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        if (!p) throw_db(sqlite3_db_handle(st), SQLITE_NOMEM);  // the only way a text cell has no text
        return Json(std::string(p, size_t(sqlite3_column_bytes(st, i))));
    }
    case SQLITE_BLOB: {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
        return Json::binary(std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(st, i)));
    }
    default: return Json(nullptr);
    }
}

template <class Params>
std::vector<Row> run_query(sqlite3* db, StatementCache& cache, std::string_view sql, const Params& params) {
    Lease lease(cache, db, sql);
    sqlite3_stmt* st = lease.get();
    std::vector<Row> rows;
    if (!st) return rows;
    bind_all(db, st, params);
    std::shared_ptr<std::vector<std::string>> names;
    for (;;) {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) throw_db(db, rc);
        const int n = sqlite3_column_count(st);
        if (!names) {
            names = std::make_shared<std::vector<std::string>>();
            names->reserve(size_t(n));
            for (int i = 0; i < n; ++i) names->emplace_back(sqlite3_column_name(st, i));
        }
        std::vector<Json> cells;
        cells.reserve(size_t(n));
        for (int i = 0; i < n; ++i) cells.push_back(cell(st, i));
        rows.emplace_back(names, std::move(cells));
    }
    return rows;
}

template <class Params>
int run_execute(sqlite3* db, StatementCache& cache, std::string_view sql, const Params& params) {
    Lease lease(cache, db, sql);
    sqlite3_stmt* st = lease.get();
    if (!st) return 0;
    bind_all(db, st, params);
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW)
        throw DbError(SQLITE_MISUSE, "a statement run for its changes returned rows: " + std::string(sql));
    if (rc != SQLITE_DONE) throw_db(db, rc);
    return sqlite3_changes(db);
}

}  // namespace

// ------------------------------------------------------------------ Db

Db::Db(const QString& path) : statements_(std::make_unique<StatementCache>()) {
    try {
        conn_ = std::make_unique<SQLite::Database>(
            path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX,
            kBusyTimeoutMs);
    } catch (const SQLite::Exception& e) {
        rethrow_db(e);
    }
}

Db::~Db() { close(); }

void Db::close() {
    statements_->clear();
    conn_.reset();
}

SQLite::Database& Db::connection() {
    if (!conn_) throw DbError(SQLITE_MISUSE, "the database connection is closed");
    return *conn_;
}

sqlite3* Db::handle() const { return conn_ ? conn_->getHandle() : nullptr; }

void Db::exec_script(const std::string& sql) {
    try {
        connection().exec(sql);
    } catch (const SQLite::Exception& e) {
        rethrow_db(e);
    }
}

int Db::execute(std::string_view sql, SqlParams params) {
    return run_execute(connection().getHandle(), *statements_, sql, params);
}
int Db::execute(std::string_view sql, const std::vector<SqlParam>& params) {
    return run_execute(connection().getHandle(), *statements_, sql, params);
}
std::vector<Row> Db::query(std::string_view sql, SqlParams params) {
    return run_query(connection().getHandle(), *statements_, sql, params);
}
std::vector<Row> Db::query(std::string_view sql, const std::vector<SqlParam>& params) {
    return run_query(connection().getHandle(), *statements_, sql, params);
}

std::optional<Row> Db::query_one(std::string_view sql, SqlParams params) {
    auto rows = query(sql, params);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

Json Db::scalar(std::string_view sql, SqlParams params) {
    auto row = query_one(sql, params);
    return row && row->size() > 0 ? row->at(0) : Json(nullptr);
}

long long Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(handle()); }

std::vector<std::string> Db::table_columns(std::string_view table) {
    std::vector<std::string> out;
    for (const Row& r : query("SELECT name FROM pragma_table_info(?)", {std::string(table)}))
        out.push_back(r.at(0).get<std::string>());
    return out;
}

long long Db::data_version() { return scalar("PRAGMA data_version").get<long long>(); }

bool Db::in_transaction() const { return handle() && sqlite3_get_autocommit(handle()) == 0; }

// ------------------------------------------------------------------ Transaction

Transaction::Transaction(Db& db, Mode mode) : db_(db) {
    if (db_.in_transaction()) return;  // joins the caller's transaction
    db_.execute(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
    owns_ = true;
}

Transaction::~Transaction() {
    if (!owns_ || done_ || !db_.is_open()) return;
    if (db_.in_transaction()) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    if (!owns_ || done_) return;
    db_.execute("COMMIT");
    done_ = true;
}

}  // namespace app
