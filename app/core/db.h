#pragma once
// The store's SQLite connection: one connection per store, waiting up to 10
// seconds for another connection's lock, rows read by column name into our
// values. Statements are prepared once per SQL text and kept while the
// connection is open.
//
// One user at a time: the connection may be used from any thread, but by one
// thread at a time. A thread holds it for the length of each call and for as
// long as it has a transaction open; a call from another thread meanwhile is
// refused with DbError (SQLITE_MISUSE) in every build, rather than joining the
// first thread's transaction. The statement cache, changes(),
// last_insert_rowid() and the error texts therefore need no lock of their own.

#include "app/core/json.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
namespace SQLite {
class Database;
}

namespace app {

class Decimal;
class StatementCache;
class Transaction;

// One bound parameter of a statement.
class SqlParam {
public:
    using Value = std::variant<std::nullptr_t, long long, double, std::string, QByteArray>;
    SqlParam(std::nullptr_t) : v_(nullptr) {}
    SqlParam(int v) : v_(static_cast<long long>(v)) {}
    SqlParam(long v) : v_(static_cast<long long>(v)) {}
    SqlParam(long long v) : v_(v) {}
    SqlParam(bool v) : v_(static_cast<long long>(v ? 1 : 0)) {}
    SqlParam(double v) : v_(v) {}
    SqlParam(const char* utf8) : v_(std::string(utf8)) {}
    SqlParam(std::string v) : v_(std::move(v)) {}
    SqlParam(std::string_view v) : v_(std::string(v)) {}
    // A null QString binds NULL, as a missing text does.
    SqlParam(const QString& v);
    SqlParam(const QByteArray& blob) : v_(blob) {}
    SqlParam(const Decimal& v);  // as decimal text
    template <class T>
    SqlParam(const std::optional<T>& v) : SqlParam(v ? SqlParam(*v) : SqlParam(nullptr)) {}
    const Value& value() const { return v_; }

private:
    Value v_;
};

using SqlParams = std::initializer_list<SqlParam>;

// A result row: cells by position and by column name. A cell read as a Json
// value is null, integer, float, string, or binary for a BLOB; the value is
// made on each read. The row keeps its cells packed in one buffer (a type byte,
// then 8 bytes of a number or the length and bytes of a text or BLOB), so a
// row of short texts costs one allocation, not one per cell.
class Row {
public:
    enum class Type : unsigned char { Null, Integer, Float, Text, Blob };

    Json operator[](std::string_view column) const { return at(index(column)); }
    Json at(size_t i) const;
    size_t size() const { return names_->size(); }
    const std::vector<std::string>& names() const { return *names_; }
    bool has(std::string_view column) const;
    Type type(std::string_view column) const;

    // A text cell as QString; NULL gives a null QString; a number its decimal text.
    QString text(std::string_view column) const;
    // An integer cell; NULL and non-numbers give `fallback`. A REAL cell counts
    // by its whole part; one beyond the integer range (or not finite) counts
    // as no number.
    long long integer(std::string_view column, long long fallback = 0) const;
    std::optional<long long> opt_integer(std::string_view column) const;
    QByteArray blob(std::string_view column) const;

private:
    friend class RowReader;
    struct Cell {
        Type type;
        std::string_view bytes;  // 8 bytes of a number, the bytes of a text or BLOB
    };
    Row(std::shared_ptr<const std::vector<std::string>> names, std::string packed)
        : names_(std::move(names)), packed_(std::move(packed)) {}
    size_t index(std::string_view column) const;  // throws DataError for an unknown column
    Cell cell(size_t i) const;

    std::shared_ptr<const std::vector<std::string>> names_;
    std::string packed_;
};

// The current row of a running statement, read in place by position: no cell
// is copied and no name looked up, for readers that go through many rows and
// know their columns. A text's bytes are valid only while the row is.
class RowView {
public:
    bool is_null(int column) const;
    // As Row::text and Row::integer.
    QString text(int column) const;
    long long integer(int column, long long fallback = 0) const;
    // The UTF-8 bytes of a text cell; empty for any other cell.
    std::string_view utf8(int column) const;

private:
    friend class Db;
    explicit RowView(sqlite3_stmt* st) : st_(st) {}
    sqlite3_stmt* st_;
};

// Rows kept from one read to the next. A new read overwrites the rows of the
// last one in place and so reuses their memory: a fresh vector of rows would
// free every row's buffer and fault the memory in again on the next read.
class RowList {
public:
    void clear() { size_ = 0; }
    void push_back(const Row& row) {
        if (size_ < rows_.size()) rows_[size_] = row;
        else rows_.push_back(row);
        ++size_;
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const Row& operator[](size_t i) const { return rows_[i]; }
    std::vector<Row>::const_iterator begin() const { return rows_.begin(); }
    std::vector<Row>::const_iterator end() const { return rows_.begin() + std::ptrdiff_t(size_); }

private:
    std::vector<Row> rows_;  // the first size_ are the current rows
    size_t size_ = 0;
};

class Db {
public:
    static constexpr int kBusyTimeoutMs = 10'000;

    // read_write opens the file and creates it when missing; read_only opens
    // an existing file only, and writes nothing to it.
    enum class Access { read_write, read_only };

    // Opens the database file. Throws DbError.
    explicit Db(const QString& path, Access access = Access::read_write);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    bool is_open() const { return bool(conn_); }
    void close();

    // Runs several statements separated by semicolons, without parameters.
    void exec_script(const std::string& sql);
    // Runs one statement; returns the number of rows it changed.
    int execute(std::string_view sql, SqlParams params = {});
    int execute(std::string_view sql, const std::vector<SqlParam>& params);
    std::vector<Row> query(std::string_view sql, SqlParams params = {});
    std::vector<Row> query(std::string_view sql, const std::vector<SqlParam>& params);
    // The rows of a query one by one, without keeping them: `visit` sees each
    // row while the statement runs (one row object serves them all, so a
    // reference to it is valid only during the call).
    void each(std::string_view sql, const std::vector<SqlParam>& params, const std::function<void(const Row&)>& visit);
    // The same, each row read in place (see RowView).
    void each_in_place(std::string_view sql, const std::vector<SqlParam>& params,
                       const std::function<void(const RowView&)>& visit);
    std::optional<Row> query_one(std::string_view sql, SqlParams params = {});
    // The first cell of the first row, or null when there is no row.
    Json scalar(std::string_view sql, SqlParams params = {});

    long long last_insert_rowid() const;
    // Column names of a table, in their order (empty when there is no such table).
    std::vector<std::string> table_columns(std::string_view table);
    // Changes whenever another connection commits to the file.
    long long data_version();
    // Rows written through this connection since it opened; moves with every write of its own.
    long long total_changes() const;
    // Whether SQLite has a transaction open on this connection.
    bool in_transaction() const;
    // How many transaction scopes are open (0: none; 1: the outermost only).
    int transaction_depth() const { return tx_depth_; }
    // Whether the open transaction holds the write lock of the file.
    bool holds_write_lock() const;
    // Adds a column to a table unless the table has it; `definition` is the
    // column's type and constraints as in ALTER TABLE ... ADD COLUMN.
    // Returns whether it was added.
    bool ensure_column(std::string_view table, std::string_view column, std::string_view definition);

    sqlite3* handle() const;
    SQLite::Database& connection();

private:
    friend class Transaction;
    class Use;

    // Holds the connection for the calling thread; throws when another thread holds it.
    void acquire();
    void release() noexcept;
    int begin_scope(bool immediate);
    void commit_scope(int depth);
    void rollback_scope(int depth) noexcept;
    // Throws when SQLite ended the transaction of an open scope on its own
    // (after a full disk, an I/O error): later writes would commit one by one.
    void check_transaction() const;

    std::unique_ptr<SQLite::Database> conn_;
    // Finalized before the connection closes: SQLite does not close a
    // connection that still has statements.
    std::unique_ptr<StatementCache> statements_;
    // The thread that holds the connection (an address unique to it), and how
    // many calls and transaction scopes of that thread hold it.
    std::atomic<const void*> user_{nullptr};
    int holds_ = 0;
    int tx_depth_ = 0;
};

// For its lifetime, a call on the connection gives up after `ms` when another
// connection holds the file, instead of after Db::kBusyTimeoutMs: for a
// thread that must not wait (the window's), which tries again later itself.
class BriefWait {
public:
    BriefWait(Db& db, int ms);
    ~BriefWait();
    BriefWait(const BriefWait&) = delete;
    BriefWait& operator=(const BriefWait&) = delete;

private:
    Db& db_;
};

// A transaction scope: rolls back unless commit() was called.
//
// The outermost scope begins the transaction in its mode and commits or rolls
// it back. A scope opened inside it is a savepoint: its commit keeps its writes
// for the outer scope to decide, and its rollback undoes only its own writes,
// so a caller that catches an inner failure and goes on keeps none of them.
// An Immediate scope inside a transaction that does not hold the write lock
// yet is a programming error (std::logic_error): the lock can no longer be
// taken before the reads it was meant to guard.
//
// A COMMIT that fails (the file busy past the time-out) leaves the scope open:
// commit() may be called again, or the scope rolls back when it ends. A
// ROLLBACK that fails closes the connection, so that no half-ended transaction
// can swallow later writes.
class Transaction {
public:
    enum class Mode { Deferred, Immediate };
    explicit Transaction(Db& db, Mode mode = Mode::Deferred);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();
    // Whether this is the outermost scope, the one that ends the transaction.
    bool owns() const { return depth_ == 1; }

private:
    Db& db_;
    int depth_ = 0;
    bool done_ = false;
};

}  // namespace app
