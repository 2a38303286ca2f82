#pragma once
// What the store benchmarks share: a typical work order, database files with
// many stored orders, and a thin layer over the SQLite C API for the bare
// baselines that run the store's statements without the store.

#include "app/model/models.h"

#include <QString>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace app::bench {

// The list columns of the orders table, in the order the list reads them.
inline constexpr const char* kListSql =
    "SELECT id, number, date, client, phone, car, plate, total, status, closed, paid, stage FROM orders "
    "ORDER BY id DESC";
// The same for the orders of one status (bound as its one parameter), oldest first.
inline constexpr const char* kOpenListSql =
    "SELECT id, number, date, client, phone, car, plate, total, status, closed, paid, stage FROM orders "
    "WHERE status=? ORDER BY id";

// A typical order: 5 works, 5 parts, 2 payments, dated in the current year.
Order sample_order();

// Database files with stored orders, built once per process in a temporary
// folder. A benchmark that writes works on its own copy.
class Files {
public:
    static Files& get();
    // A store file holding `orders` orders (opened by the store once, so its schema is complete).
    const QString& master(int orders);
    // A fresh copy of master(orders), removed when the returned object goes.
    class Copy {
    public:
        explicit Copy(QString path) : path_(std::move(path)) {}
        ~Copy();
        Copy(const Copy&) = delete;
        Copy& operator=(const Copy&) = delete;
        const QString& path() const { return path_; }

    private:
        QString path_;
    };
    std::unique_ptr<Copy> copy(int orders);
    // The folder of every file here.
    QString folder() const { return dir_.path(); }

    // main() owns the one instance, so that the folder goes before the application does.
    static void install(Files* files) { instance_ = files; }

private:
    QTemporaryDir dir_;
    std::map<int, QString> masters_;
    int copies_ = 0;
    static Files* instance_;
};

// A copy of Files::master(orders) that the edition's store accepts as its own.
std::unique_ptr<Files::Copy> edition_file(int orders);

// The next order number the store expects in a file made by Files.
long long next_number_of(const QString& file);

// ---------------------------------------------------------------- bare SQLite

class Stmt;

// A connection opened the way the store opens its own.
class BareDb {
public:
    explicit BareDb(const QString& file);
    ~BareDb();
    BareDb(const BareDb&) = delete;
    BareDb& operator=(const BareDb&) = delete;
    sqlite3* handle() const { return db_; }
    void exec(const char* sql);
    long long last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

private:
    sqlite3* db_ = nullptr;
};

// One prepared statement, kept for the whole benchmark; reset after every use.
class Stmt {
public:
    Stmt(BareDb& db, const char* sql);
    ~Stmt() { sqlite3_finalize(st_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, long long v);
    Stmt& bind(int i, std::string_view text);
    Stmt& bind_null(int i);
    bool step();  // true while there is a row
    void run();   // steps a statement that returns no rows, then resets it
    void reset();
    long long integer(int col) const { return sqlite3_column_int64(st_, col); }
    std::string_view text(int col) const;
    int type(int col) const { return sqlite3_column_type(st_, col); }

private:
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
};

}  // namespace app::bench
