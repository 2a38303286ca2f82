#pragma once
// The store's SQLite connection: one connection per store, usable from any
// thread (calls must not overlap), waiting up to 10 seconds for another
// connection's lock, rows read by column name into our values. Statements are
// prepared once per SQL text and kept while the connection is open.

#include "app/core/json.h"

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
namespace SQLite {
class Database;
}

namespace app {

class Decimal;
class StatementCache;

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
    // An integer cell; NULL and non-numbers give `fallback`.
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

class Db {
public:
    static constexpr int kBusyTimeoutMs = 10'000;

    // Opens (and creates) the database file. Throws DbError.
    explicit Db(const QString& path);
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
    std::optional<Row> query_one(std::string_view sql, SqlParams params = {});
    // The first cell of the first row, or null when there is no row.
    Json scalar(std::string_view sql, SqlParams params = {});

    long long last_insert_rowid() const;
    // Column names of a table, in their order (empty when there is no such table).
    std::vector<std::string> table_columns(std::string_view table);
    // Changes whenever another connection commits to the file.
    long long data_version();
    bool in_transaction() const;

    sqlite3* handle() const;
    SQLite::Database& connection();

private:
    std::unique_ptr<SQLite::Database> conn_;
    // Finalized before the connection closes: SQLite does not close a
    // connection that still has statements.
    std::unique_ptr<StatementCache> statements_;
};

// A transaction scope: rolls back unless commit() was called. Inside an open
// transaction it joins it, so an operation may run inside its caller's.
class Transaction {
public:
    enum class Mode { Deferred, Immediate };
    explicit Transaction(Db& db, Mode mode = Mode::Deferred);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();
    bool owns() const { return owns_; }

private:
    Db& db_;
    bool owns_ = false;
    bool done_ = false;
};

}  // namespace app
