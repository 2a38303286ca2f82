#include "app/core/db.h"

#include "app/core/decimal.h"
#include "app/core/errors.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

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

// ------------------------------------------------------------------ Db

namespace {

[[noreturn]] void rethrow_db(const SQLite::Exception& e) {
    throw DbError(e.getErrorCode(), e.what());
}

template <class Params>
void bind_all(SQLite::Statement& st, const Params& params) {
    int i = 1;
    for (const SqlParam& p : params) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::nullptr_t>) st.bind(i);
                else if constexpr (std::is_same_v<T, long long>) st.bind(i, static_cast<int64_t>(v));
                else if constexpr (std::is_same_v<T, double>) st.bind(i, v);
                else if constexpr (std::is_same_v<T, std::string>) st.bind(i, v);
                else st.bind(i, static_cast<const void*>(v.constData()), int(v.size()));
            },
            p.value());
        ++i;
    }
}

Json cell(const SQLite::Column& c) {
    switch (c.getType()) {
    case SQLITE_INTEGER: return Json(static_cast<long long>(c.getInt64()));
    case SQLITE_FLOAT: return Json(c.getDouble());
    case SQLITE_TEXT: return Json(std::string(c.getText(), size_t(c.getBytes())));
    case SQLITE_BLOB: {
        const auto* p = static_cast<const std::uint8_t*>(c.getBlob());
        return Json::binary(std::vector<std::uint8_t>(p, p + c.getBytes()));
    }
    default: return Json(nullptr);
    }
}

template <class Params>
std::vector<Row> run_query(SQLite::Database& db, std::string_view sql, const Params& params) {
    try {
        SQLite::Statement st(db, std::string(sql));
        bind_all(st, params);
        std::vector<Row> rows;
        std::shared_ptr<std::vector<std::string>> names;
        while (st.executeStep()) {
            const int n = st.getColumnCount();
            if (!names) {
                names = std::make_shared<std::vector<std::string>>();
                for (int i = 0; i < n; ++i) names->push_back(st.getColumnName(i));
            }
            std::vector<Json> cells;
            cells.reserve(size_t(n));
            for (int i = 0; i < n; ++i) cells.push_back(cell(st.getColumn(i)));
            rows.emplace_back(names, std::move(cells));
        }
        return rows;
    } catch (const SQLite::Exception& e) {
        rethrow_db(e);
    }
}

template <class Params>
int run_execute(SQLite::Database& db, std::string_view sql, const Params& params) {
    try {
        SQLite::Statement st(db, std::string(sql));
        bind_all(st, params);
        return st.exec();
    } catch (const SQLite::Exception& e) {
        rethrow_db(e);
    }
}

}  // namespace

Db::Db(const QString& path) {
    try {
        conn_ = std::make_unique<SQLite::Database>(
            path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX,
            kBusyTimeoutMs);
    } catch (const SQLite::Exception& e) {
        rethrow_db(e);
    }
}

Db::~Db() = default;

void Db::close() { conn_.reset(); }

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

int Db::execute(std::string_view sql, SqlParams params) { return run_execute(connection(), sql, params); }
int Db::execute(std::string_view sql, const std::vector<SqlParam>& params) {
    return run_execute(connection(), sql, params);
}
std::vector<Row> Db::query(std::string_view sql, SqlParams params) { return run_query(connection(), sql, params); }
std::vector<Row> Db::query(std::string_view sql, const std::vector<SqlParam>& params) {
    return run_query(connection(), sql, params);
}

std::optional<Row> Db::query_one(std::string_view sql, SqlParams params) {
    auto rows = run_query(connection(), sql, params);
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
    db_.exec_script(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
    owns_ = true;
}

Transaction::~Transaction() {
    if (!owns_ || done_ || !db_.is_open()) return;
    if (db_.in_transaction()) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    if (!owns_ || done_) return;
    db_.exec_script("COMMIT");
    done_ = true;
}

}  // namespace app
