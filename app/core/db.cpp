#include "app/core/db.h"

#include "app/core/decimal.h"
#include "app/core/errors.h"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <QtGlobal>

#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <tuple>

namespace app {

SqlParam::SqlParam(const QString& v) {
    if (v.isNull()) v_ = nullptr;
    else v_ = v.toStdString();
}

SqlParam::SqlParam(const Decimal& v) : v_(v.to_string()) {}

// ------------------------------------------------------------------ Row

namespace {

long long read_integer(std::string_view bytes) {
    long long v = 0;
    std::memcpy(&v, bytes.data(), sizeof v);
    return v;
}

double read_float(std::string_view bytes) {
    double v = 0;
    std::memcpy(&v, bytes.data(), sizeof v);
    return v;
}

}  // namespace

size_t Row::index(std::string_view column) const {
    for (size_t i = 0; i < names_->size(); ++i)
        if ((*names_)[i] == column) return i;
    throw DataError("no column " + std::string(column) + " in the result row");
}

// Walks the packed cells up to cell i: rows are short, and a cell's place
// costs less to find than to keep.
Row::Cell Row::cell(size_t i) const {
    if (i >= size()) throw std::out_of_range("no cell " + std::to_string(i) + " in the result row");
    const char* p = packed_.data();
    for (;;) {
        const auto type = static_cast<Type>(*p++);
        size_t length = 0;
        if (type == Type::Integer || type == Type::Float) {
            length = 8;
        } else if (type == Type::Text || type == Type::Blob) {
            for (int shift = 0;; shift += 7) {  // the length, 7 bits a byte, low bits first
                const auto byte = static_cast<unsigned char>(*p++);
                length |= size_t(byte & 0x7f) << shift;
                if (!(byte & 0x80)) break;
            }
        }
        if (i-- == 0) return {type, std::string_view(p, length)};
        p += length;
    }
}

Json Row::at(size_t i) const {
    const Cell c = cell(i);
    switch (c.type) {
    case Type::Integer: return Json(read_integer(c.bytes));
    case Type::Float: return Json(read_float(c.bytes));
    case Type::Text: return Json(std::string(c.bytes));
    case Type::Blob: return Json::binary(std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end()));
    case Type::Null: break;
    }
    return Json(nullptr);
}

bool Row::has(std::string_view column) const {
    for (const auto& n : *names_)
        if (n == column) return true;
    return false;
}

Row::Type Row::type(std::string_view column) const { return cell(index(column)).type; }

namespace {

// One cell's value, from a packed row or in place from a statement.
struct CellValue {
    Row::Type type = Row::Type::Null;
    long long integer = 0;
    double real = 0;
    std::string_view bytes;  // of a text or BLOB
};

QString text_of(const CellValue& c) {
    switch (c.type) {
    case Row::Type::Integer: return QString::number(c.integer);
    case Row::Type::Float: return QString::fromStdString(float_repr(c.real));
    case Row::Type::Text:
    case Row::Type::Blob: return QString::fromUtf8(c.bytes.data(), qsizetype(c.bytes.size()));
    case Row::Type::Null: break;
    }
    return QString();
}

std::optional<long long> integer_of(const CellValue& c) {
    if (c.type == Row::Type::Integer) return c.integer;
    if (c.type == Row::Type::Float) return whole_number(c.real);
    return std::nullopt;
}

// A packed cell's value.
CellValue unpack(Row::Type type, std::string_view bytes) {
    if (type == Row::Type::Integer) return {type, read_integer(bytes), 0, {}};
    if (type == Row::Type::Float) return {type, 0, read_float(bytes), {}};
    return {type, 0, 0, bytes};
}

// A cell of the statement's current row, taken as one value (one lock of the
// connection) and read from it. Inlined: packing a row calls it for every cell.
[[gnu::always_inline]] inline CellValue in_place(sqlite3_stmt* st, int column) {
    sqlite3_value* v = sqlite3_column_value(st, column);
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: return {Row::Type::Integer, static_cast<long long>(sqlite3_value_int64(v)), 0, {}};
    case SQLITE_FLOAT: return {Row::Type::Float, 0, sqlite3_value_double(v), {}};
    case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        // A text cell without text means SQLite ran out of memory converting it.
        if (!p) throw DbError(SQLITE_NOMEM, "out of memory reading a text cell");
        return {Row::Type::Text, 0, 0, std::string_view(p, size_t(sqlite3_value_bytes(v)))};
    }
    case SQLITE_BLOB: {
        // An empty BLOB has no bytes at all; it reads as an empty text, not a null one.
        const auto* p = static_cast<const char*>(sqlite3_value_blob(v));
        return {Row::Type::Blob, 0, 0, std::string_view(p ? p : "", size_t(sqlite3_value_bytes(v)))};
    }
    default: return {};
    }
}

}  // namespace

QString Row::text(std::string_view column) const {
    const Cell c = cell(index(column));
    return text_of(unpack(c.type, c.bytes));
}

long long Row::integer(std::string_view column, long long fallback) const {
    return opt_integer(column).value_or(fallback);
}

std::optional<long long> Row::opt_integer(std::string_view column) const {
    const Cell c = cell(index(column));
    return integer_of(unpack(c.type, c.bytes));
}

QByteArray Row::blob(std::string_view column) const {
    const Cell c = cell(index(column));
    if (c.type == Type::Text || c.type == Type::Blob) return QByteArray(c.bytes.data(), qsizetype(c.bytes.size()));
    return QByteArray();
}

// Reads the rows of a statement into packed rows. One buffer serves every row
// and each row gets an exact copy of it, so a row holds no spare capacity.
class RowReader {
public:
    explicit RowReader(sqlite3_stmt* st) : st_(st) {
        const int n = sqlite3_column_count(st);
        auto names = std::make_shared<std::vector<std::string>>();
        names->reserve(size_t(n));
        for (int i = 0; i < n; ++i) names->emplace_back(sqlite3_column_name(st, i));
        names_ = std::move(names);
    }

    // The statement's current row.
    Row read() {
        pack();
        return Row(names_, std::string(buffer_));
    }
    // The statement's current row into `row`, reusing its buffer.
    void read_into(Row& row) {
        pack();
        row.names_ = names_;
        row.packed_.assign(buffer_);
    }

private:
    // Each cell is taken as one value, so the connection's lock is taken once
    // per cell instead of once per question about it; the connection serves one
    // thread at a time (Db::acquire), so reading the value needs no lock.
    void pack() {
        buffer_.clear();
        const int n = int(names_->size());
        for (int i = 0; i < n; ++i) {
            const CellValue c = in_place(st_, i);
            switch (c.type) {
            case Row::Type::Integer: number(c.type, c.integer); break;
            case Row::Type::Float: number(c.type, c.real); break;
            case Row::Type::Text:
            case Row::Type::Blob: bytes(c.type, c.bytes.data(), c.bytes.size()); break;
            case Row::Type::Null: buffer_.push_back(char(c.type));
            }
        }
    }

    template <class T>
    void number(Row::Type type, T value) {
        static_assert(sizeof(T) == 8);
        buffer_.push_back(char(type));
        char raw[8];
        std::memcpy(raw, &value, 8);
        buffer_.append(raw, 8);
    }

    void bytes(Row::Type type, const char* p, size_t length) {
        buffer_.push_back(char(type));
        for (size_t rest = length;; rest >>= 7) {
            const auto low = static_cast<unsigned char>(rest & 0x7f);
            if (rest < 0x80) {
                buffer_.push_back(char(low));
                break;
            }
            buffer_.push_back(char(low | 0x80));
        }
        if (length) buffer_.append(p, length);
    }

    sqlite3_stmt* st_;
    std::shared_ptr<const std::vector<std::string>> names_;
    std::string buffer_;
};

// ------------------------------------------------------------------ RowView

bool RowView::is_null(int column) const { return sqlite3_column_type(st_, column) == SQLITE_NULL; }

QString RowView::text(int column) const { return text_of(in_place(st_, column)); }

long long RowView::integer(int column, long long fallback) const {
    return integer_of(in_place(st_, column)).value_or(fallback);
}

std::string_view RowView::utf8(int column) const {
    const CellValue c = in_place(st_, column);
    return c.type == Row::Type::Text ? c.bytes : std::string_view();
}

// ------------------------------------------------------------------ statements

// Prepared statements by their SQL text, least recently used ones dropped
// beyond kCapacity. Preparing costs as much as running a short statement, and
// the store runs the same few texts again and again. The connection serves one
// thread at a time (Db::acquire), so the cache needs no lock; a statement is
// still marked busy while a call runs it, so that a text run again from inside
// that call gets a statement of its own.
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
        auto it = entries_.find(sql);
        if (it != entries_.end() && !it->second.busy) {
            it->second.busy = true;
            return {it->second.stmt, true};
        }
        sqlite3_stmt* stmt = nullptr;
        const int rc = sqlite3_prepare_v3(db, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt);
            throw DbError(rc, sqlite3_errmsg(db));
        }
        if (!stmt) return {nullptr, false};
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

// Steps the statement of `sql` through its rows, calling `at_row` with the
// statement at each one.
template <class Params, class AtRow>
void step_rows(sqlite3* db, StatementCache& cache, std::string_view sql, const Params& params, AtRow&& at_row) {
    Lease lease(cache, db, sql);
    sqlite3_stmt* st = lease.get();
    if (!st) return;
    bind_all(db, st, params);
    for (;;) {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) throw_db(db, rc);
        at_row(st);
    }
}

// Hands each row of the result to `visit` as it is stepped to; the one Row
// passed is reused, so a visitor that keeps a row copies it.
template <class Params>
void run_each(sqlite3* db, StatementCache& cache, std::string_view sql, const Params& params,
              const std::function<void(const Row&)>& visit) {
    std::optional<RowReader> reader;
    std::optional<Row> row;
    step_rows(db, cache, sql, params, [&](sqlite3_stmt* st) {
        if (!reader) {
            reader.emplace(st);
            row.emplace(reader->read());
        } else {
            reader->read_into(*row);
        }
        visit(*row);
    });
}

template <class Params>
std::vector<Row> run_query(sqlite3* db, StatementCache& cache, std::string_view sql, const Params& params) {
    std::vector<Row> rows;
    run_each(db, cache, sql, params, [&](const Row& row) { rows.push_back(row); });
    // A long result gives back the spare room of its growth.
    if (rows.capacity() - rows.size() > rows.size() / 4 + 16) rows.shrink_to_fit();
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

namespace {

// An address that stands for the calling thread while it runs.
const void* this_thread_mark() {
    static thread_local char mark;
    return &mark;
}

std::string savepoint_name(int depth) { return "scope_" + std::to_string(depth); }

}  // namespace

// Holds the connection for one call.
class Db::Use {
public:
    explicit Use(Db& db) : db_(db) { db_.acquire(); }
    ~Use() { db_.release(); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

private:
    Db& db_;
};

Db::Db(const QString& path, Access access) : statements_(std::make_unique<StatementCache>()) {
    const int mode = access == Access::read_only ? SQLite::OPEN_READONLY : SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE;
    try {
        conn_ = std::make_unique<SQLite::Database>(path.toStdString(), mode | SQLite::OPEN_FULLMUTEX, kBusyTimeoutMs);
    } catch (const SQLite::Exception& e) {
        rethrow_db(e);
    }
    // Years of orders make the list's index larger than SQLite's default 2 MB
    // page cache; a larger cache keeps a refreshed list in memory. A file that
    // cannot be read yet (not a database, locked) keeps the default here and
    // reports its own failure at the first real statement, as before.
    try {
        conn_->exec("PRAGMA cache_size=-32768");
    } catch (const SQLite::Exception&) {
    }
}

Db::~Db() { close(); }

void Db::close() {
    statements_->clear();
    conn_.reset();
}

void Db::acquire() {
    const void* me = this_thread_mark();
    const void* holder = nullptr;
    if (user_.compare_exchange_strong(holder, me, std::memory_order_acquire)) {
        holds_ = 1;
        return;
    }
    if (holder == me) {
        ++holds_;
        return;
    }
    throw DbError(SQLITE_MISUSE, "the database connection is in use by another thread");
}

void Db::release() noexcept {
    if (--holds_ == 0) user_.store(nullptr, std::memory_order_release);
}

SQLite::Database& Db::connection() {
    if (!conn_) throw DbError(SQLITE_MISUSE, "the database connection is closed");
    return *conn_;
}

sqlite3* Db::handle() const { return conn_ ? conn_->getHandle() : nullptr; }

void Db::check_transaction() const {
    if (tx_depth_ > 0 && conn_ && sqlite3_get_autocommit(conn_->getHandle()))
        throw DbError(SQLITE_ABORT, "the transaction was rolled back by the database after an earlier failure");
}

void Db::exec_script(const std::string& sql) {
    Use use(*this);
    check_transaction();
    try {
        connection().exec(sql);
    } catch (const SQLite::Exception& e) {
        rethrow_db(e);
    }
}

int Db::execute(std::string_view sql, SqlParams params) {
    Use use(*this);
    check_transaction();
    return run_execute(connection().getHandle(), *statements_, sql, params);
}
int Db::execute(std::string_view sql, const std::vector<SqlParam>& params) {
    Use use(*this);
    check_transaction();
    return run_execute(connection().getHandle(), *statements_, sql, params);
}
std::vector<Row> Db::query(std::string_view sql, SqlParams params) {
    Use use(*this);
    check_transaction();
    return run_query(connection().getHandle(), *statements_, sql, params);
}
std::vector<Row> Db::query(std::string_view sql, const std::vector<SqlParam>& params) {
    Use use(*this);
    check_transaction();
    return run_query(connection().getHandle(), *statements_, sql, params);
}

void Db::each(std::string_view sql, const std::vector<SqlParam>& params,
              const std::function<void(const Row&)>& visit) {
    Use use(*this);
    check_transaction();
    run_each(connection().getHandle(), *statements_, sql, params, visit);
}

void Db::each_in_place(std::string_view sql, const std::vector<SqlParam>& params,
                       const std::function<void(const RowView&)>& visit) {
    Use use(*this);
    check_transaction();
    step_rows(connection().getHandle(), *statements_, sql, params, [&](sqlite3_stmt* st) { visit(RowView(st)); });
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

bool Db::ensure_column(std::string_view table, std::string_view column, std::string_view definition) {
    for (const std::string& name : table_columns(table))
        if (name == column) return false;
    // Names are the program's own constants, never outside input; quoted all the same.
    auto quoted = [](std::string_view name) {
        std::string out = "\"";
        for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
        return out + "\"";
    };
    exec_script("ALTER TABLE " + quoted(table) + " ADD COLUMN " + quoted(column) + " " + std::string(definition));
    return true;
}

long long Db::data_version() { return scalar("PRAGMA data_version").get<long long>(); }

long long Db::total_changes() const { return handle() ? sqlite3_total_changes64(handle()) : 0; }

bool Db::in_transaction() const { return handle() && sqlite3_get_autocommit(handle()) == 0; }

bool Db::holds_write_lock() const { return handle() && sqlite3_txn_state(handle(), nullptr) == SQLITE_TXN_WRITE; }

int Db::begin_scope(bool immediate) {
    acquire();  // held until the scope ends
    try {
        sqlite3* h = connection().getHandle();
        if (tx_depth_ == 0) {
            if (!sqlite3_get_autocommit(h)) {
                // Begun outside any scope (a bare BEGIN): nobody would ever
                // commit it, and every later write would vanish with it.
                qWarning("A transaction was open without a scope; it was rolled back");
                if (sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
                    const DbError error(sqlite3_extended_errcode(h), sqlite3_errmsg(h));
                    close();
                    throw error;
                }
            }
            run_execute(h, *statements_, immediate ? "BEGIN IMMEDIATE" : "BEGIN", SqlParams{});
        } else {
            check_transaction();
            if (immediate && !holds_write_lock())
                throw std::logic_error(
                    "an immediate transaction scope inside a transaction that does not hold the write lock");
            run_execute(h, *statements_, "SAVEPOINT " + savepoint_name(tx_depth_ + 1), SqlParams{});
        }
    } catch (...) {
        release();
        throw;
    }
    return ++tx_depth_;
}

void Db::commit_scope(int depth) {
    if (depth != tx_depth_) throw std::logic_error("transaction scopes ended out of order");
    Use use(*this);
    sqlite3* h = connection().getHandle();
    if (depth == 1) {
        // On failure (the file busy) the transaction stays open for another try or the rollback.
        run_execute(h, *statements_, "COMMIT", SqlParams{});
    } else {
        check_transaction();
        run_execute(h, *statements_, "RELEASE " + savepoint_name(depth), SqlParams{});
    }
    --tx_depth_;
    release();
}

void Db::rollback_scope(int depth) noexcept {
    if (depth != tx_depth_) qWarning("Transaction scopes ended out of order");
    sqlite3* h = handle();
    // Nothing to undo when the connection is closed or SQLite already rolled
    // the whole transaction back on its own.
    if (h && !sqlite3_get_autocommit(h)) {
        const std::string sql =
            depth == 1 ? std::string("ROLLBACK")
                       : "ROLLBACK TO " + savepoint_name(depth) + "; RELEASE " + savepoint_name(depth);
        if (sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            // A transaction that cannot be ended must not take in later
            // writes: closing the connection rolls it back.
            qWarning("Rolling back a transaction failed (%s); the connection is closed", sqlite3_errmsg(h));
            close();
        }
    }
    tx_depth_ = depth - 1;
    release();
}

// ------------------------------------------------------------------ BriefWait

BriefWait::BriefWait(Db& db, int ms) : db_(db) {
    if (sqlite3* h = db_.handle()) sqlite3_busy_timeout(h, ms);
}

BriefWait::~BriefWait() {
    if (sqlite3* h = db_.handle()) sqlite3_busy_timeout(h, Db::kBusyTimeoutMs);
}

// ------------------------------------------------------------------ Transaction

Transaction::Transaction(Db& db, Mode mode) : db_(db) { depth_ = db_.begin_scope(mode == Mode::Immediate); }

Transaction::~Transaction() {
    if (!done_) db_.rollback_scope(depth_);
}

void Transaction::commit() {
    if (done_) return;
    db_.commit_scope(depth_);
    done_ = true;
}

}  // namespace app
