/*
 * Runs the SQLite wrapper against real database files in a temporary folder, from the storage of
 * single cells to transactions, locks, error codes and the reuse of prepared statements. Tests
 * that need two parties open two connections to the same path or put a second thread on one
 * connection. Values go in through execute or exec_script and come back through the query calls,
 * so most checks cover the write and the read together. Transaction objects live in nested blocks,
 * and leaving a block is what rolls back unfinished work, so the braces are part of those tests.
 */
#include "app/core/db.h"
#include "app/core/decimal.h"
#include "app/core/errors.h"
#include "tests/test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>
#include <thread>

namespace {

using app::Json;

// The test framework builds a new object of this class for each test, so the folder starts empty.
// The folder is removed with the object, after the test body has destroyed its local connections.
class DbTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Gives the same path on each call within a test, which is how two Db objects come to share
    // one database.
    QString file() const { return dir.filePath("t.db"); }
};

TEST_F(DbTest, RowsByNameWithTheirStoredKinds) {
    app::Db db(file());
    db.exec_script("CREATE TABLE t (a INTEGER, b TEXT, c REAL, d BLOB, e TEXT)");
    // The explicit length 2 keeps the blob's bytes after its leading zero, which would otherwise
    // read as the end of a string. The default QString is null, not merely empty, and has to come
    // back null.
    db.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)",
               {42, U("Привет"), 1.5, QByteArray("\x00\x01", 2), QString()});
    auto row = db.query_one("SELECT * FROM t");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->integer("a"), 42);
    EXPECT_EQ(row->text("b"), U("Привет"));
    EXPECT_DOUBLE_EQ((*row)["c"].get<double>(), 1.5);
    EXPECT_EQ(row->blob("d"), QByteArray("\x00\x01", 2));
    EXPECT_TRUE(row->text("e").isNull());
    // Reading an integer cell as text converts it, while a column name the row does not have is an
    // error and not a null.
    EXPECT_EQ(row->text("a"), "42");
    EXPECT_THROW((*row)["nope"], app::DataError);
    EXPECT_EQ(db.table_columns("t"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_TRUE(db.table_columns("missing").empty());
    // A Decimal has to arrive as its text: a floating value in this column would read back as
    // 1500.0 and lose a zero. Column a is left out and so is NULL, which is how the next query
    // finds this row.
    db.execute("INSERT INTO t(b) VALUES (?)", {app::Decimal::from_text("1500.00")});
    EXPECT_EQ(db.scalar("SELECT b FROM t WHERE a IS NULL").get<std::string>(), "1500.00");
}

// Rows keep their cells packed; every kind and length of cell reads back as stored.
TEST_F(DbTest, PackedRowsReadBackEveryCell) {
    app::Db db(file());
    // Column v has no declared type, so SQLite keeps the kind of value that was bound. A TEXT
    // column, for example, would turn the integers into text and spoil the type checks.
    db.exec_script("CREATE TABLE t (k TEXT, v)");
    const std::string long_text(20000, 'x');  // a length that takes three bytes to write
    const QByteArray blob("\x00\xff\x80", 3);
    struct Case {
        const char* label;
        app::SqlParam value;
        app::Row::Type type;
        Json as_json;
    };
    // With seven bits of a length in each byte, 127 is the last length that fits in one byte, 128
    // the first that takes two, and 20000 is past the two-byte limit of 16383. The order counts
    // too: case i becomes column ci, and later checks name c1 to c10 directly.
    const std::vector<Case> cases = {
        {"null", nullptr, app::Row::Type::Null, Json(nullptr)},
        {"zero", 0, app::Row::Type::Integer, Json(0)},
        {"negative", -9'000'000'000'000'000'000LL, app::Row::Type::Integer, Json(-9'000'000'000'000'000'000LL)},
        {"float", -0.25, app::Row::Type::Float, Json(-0.25)},
        {"empty text", "", app::Row::Type::Text, Json("")},
        {"text of 127 bytes", std::string(127, 'a'), app::Row::Type::Text, Json(std::string(127, 'a'))},
        {"text of 128 bytes", std::string(128, 'b'), app::Row::Type::Text, Json(std::string(128, 'b'))},
        {"text with a zero byte", std::string("a\0b", 3), app::Row::Type::Text, Json(std::string("a\0b", 3))},
        {"long text", long_text, app::Row::Type::Text, Json(long_text)},
        {"empty blob", QByteArray(""), app::Row::Type::Blob, Json::binary({})},
        {"blob", blob, app::Row::Type::Blob, Json::binary({0x00, 0xff, 0x80})},
    };
    // The table is new, so rowids run 1, 2, 3 in insertion order. The query built below relies on
    // case i having rowid i + 1.
    for (const auto& c : cases) db.execute("INSERT INTO t VALUES (?, ?)", {c.label, c.value});
    // All cells of the table in one row, so that every cell stands between others.
    std::string sql = "SELECT ";
    // Adds one scalar subquery per case: i = 0 reads rowid 1 as c0, and i = 1 adds a comma and
    // reads rowid 2 as c1.
    for (size_t i = 0; i < cases.size(); ++i)
        sql += (i ? ", " : "") + std::string("(SELECT v FROM t WHERE rowid=") + std::to_string(i + 1) + ") AS c" +
               std::to_string(i);
    const auto rows = db.query(sql);
    ASSERT_EQ(rows.size(), 1u);
    const app::Row row = rows.front();  // a copy reads the same
    ASSERT_EQ(row.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        const std::string name = "c" + std::to_string(i);
        EXPECT_EQ(row.type(name), cases[i].type);
        EXPECT_EQ(row[name], cases[i].as_json);
        EXPECT_EQ(row.at(i), cases[i].as_json);
    }
    EXPECT_EQ(row.text("c1"), "0");
    EXPECT_EQ(row.integer("c2"), -9'000'000'000'000'000'000LL);
    // A float read as an integer loses its fraction, so -0.25 becomes 0 and not -1.
    EXPECT_EQ(row.opt_integer("c3"), 0);
    EXPECT_EQ(row.text("c3"), "-0.25");
    EXPECT_EQ(row.text("c8").size(), 20000);
    EXPECT_EQ(row.blob("c10"), blob);
    // This cell was stored as text; its bytes come back as a blob with the zero byte in the middle
    // intact.
    EXPECT_EQ(row.blob("c7"), QByteArray("a\0b", 3));
    // c4 is the empty text, which holds no number, so the fallback 7 is returned.
    EXPECT_EQ(row.integer("c4", 7), 7);
    EXPECT_THROW(row.at(cases.size()), std::out_of_range);

    // The same row read in place gives what the packed one gives.
    int visits = 0;
    // The view is addressed by column number where the packed row takes names. The visit counter
    // matters because the checks inside the callback would pass silently if it were not called.
    db.each_in_place(sql, {}, [&](const app::RowView& in_place) {
        ++visits;
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].label);
            const std::string name = "c" + std::to_string(i);
            const int column = int(i);
            EXPECT_EQ(in_place.text(column), row.text(name));
            // QString treats null and empty as equal, so the comparison above cannot tell NULL
            // from empty text and isNull has to be compared as well.
            EXPECT_EQ(in_place.text(column).isNull(), row.text(name).isNull());
            EXPECT_EQ(in_place.integer(column, 7), row.integer(name, 7));
            EXPECT_EQ(in_place.is_null(column), cases[i].type == app::Row::Type::Null);
            const bool text = cases[i].type == app::Row::Type::Text;
            // Unlike text(), utf8() does not convert: a number or a blob gives an empty string.
            EXPECT_EQ(in_place.utf8(column), text ? cases[i].as_json.get<std::string>() : std::string());
        }
    });
    EXPECT_EQ(visits, 1);
}

// Three endings are covered: a scope left without commit, a nested scope whose outer scope
// commits, and a scope left by an exception. The count goes 0, 1, 1, because just the value 2 is
// kept.
TEST_F(DbTest, TransactionRollsBackUnlessCommittedAndJoinsAnOpenOne) {
    app::Db db(file());
    db.exec_script("CREATE TABLE t (a INTEGER)");
    {
        app::Transaction tx(db);
        db.execute("INSERT INTO t VALUES (1)");
    }
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t").get<int>(), 0);
    {
        app::Transaction outer(db, app::Transaction::Mode::Immediate);
        {
            app::Transaction inner(db);
            // The inner scope joins the open transaction and owns none. Its commit therefore
            // leaves the transaction open, as the check after the block confirms.
            EXPECT_FALSE(inner.owns());
            db.execute("INSERT INTO t VALUES (2)");
            inner.commit();  // the outer scope decides
        }
        EXPECT_TRUE(db.in_transaction());
        outer.commit();
    }
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t").get<int>(), 1);
    try {
        app::Transaction tx(db);
        db.execute("INSERT INTO t VALUES (3)");
        // The missing table makes this call throw, so commit is skipped and the destructor of tx
        // undoes the insert of 3.
        db.execute("INSERT INTO nowhere VALUES (3)");
        tx.commit();
    } catch (const app::DbError&) {
    }
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t").get<int>(), 1);
}

// Expects a table named t to exist. Inside an open transaction this read also takes the shared
// lock that some tests depend on.
int count_rows(app::Db& db) { return db.scalar("SELECT COUNT(*) FROM t").get<int>(); }

// The outer scope writes 1, the inner ones write 2 and 3 and fail, then the outer writes 4.
// Catching the error inside the outer scope must leave it usable, with 1 and 4 as the result.
TEST_F(DbTest, NestedScopeThatFailsKeepsNoneOfItsWrites) {
    app::Db db(file());
    db.exec_script("CREATE TABLE t (a INTEGER)");
    {
        app::Transaction outer(db, app::Transaction::Mode::Immediate);
        db.execute("INSERT INTO t VALUES (1)");
        try {
            app::Transaction inner(db);
            EXPECT_EQ(db.transaction_depth(), 2);
            db.execute("INSERT INTO t VALUES (2)");
            {
                app::Transaction innermost(db, app::Transaction::Mode::Immediate);  // the lock is held already
                db.execute("INSERT INTO t VALUES (3)");
                // This commit hands the 3 to the enclosing scope. That scope fails afterwards, so
                // the 3 is undone even though its own scope succeeded.
                innermost.commit();
            }
            db.execute("INSERT INTO nowhere VALUES (2)");
            inner.commit();
        } catch (const app::DbError&) {
            // the caller goes on without the inner writes
        }
        // Unwinding has destroyed the inner scope, so the depth must be back to 1 before the outer
        // scope goes on.
        EXPECT_EQ(db.transaction_depth(), 1);
        db.execute("INSERT INTO t VALUES (4)");
        outer.commit();
    }
    EXPECT_EQ(db.transaction_depth(), 0);
    EXPECT_FALSE(db.in_transaction());
    std::vector<int> values;
    for (const auto& r : db.query("SELECT a FROM t ORDER BY a")) values.push_back(int(r.integer("a")));
    EXPECT_EQ(values, (std::vector<int>{1, 4}));
}

// A raw BEGIN opens a transaction that no scope counts. Joining it would leave the new scope's
// writes waiting for a commit nobody makes, so the stray transaction is rolled back and the scope
// starts its own.
TEST_F(DbTest, TransactionLeftOpenWithoutScopeIsRolledBackNotJoined) {
    {
        app::Db db(file());
        db.exec_script("CREATE TABLE t (a INTEGER)");
        db.execute("BEGIN");
        db.execute("INSERT INTO t VALUES (1)");  // nobody will commit this
        app::Transaction tx(db, app::Transaction::Mode::Immediate);
        EXPECT_TRUE(tx.owns());
        db.execute("INSERT INTO t VALUES (2)");
        tx.commit();
        EXPECT_FALSE(db.in_transaction());
    }
    // The first connection is closed by now, so a new one shows what reached the file. Had the
    // stray insert been kept, the result would also contain 1.
    app::Db again(file());
    EXPECT_EQ(again.scalar("SELECT group_concat(a) FROM t").get<std::string>(), "2");
}

// An immediate scope promises the write lock from its start, which an outer transaction that has
// just read cannot give. The refusal is a logic_error and must leave the depth as it was; once the
// outer scope has written, the same request is accepted.
TEST_F(DbTest, ImmediateScopeInsideAReadingTransactionIsRefused) {
    app::Db db(file());
    db.exec_script("CREATE TABLE t (a INTEGER)");
    app::Transaction outer(db);
    EXPECT_EQ(count_rows(db), 0);  // holds a read lock only
    EXPECT_FALSE(db.holds_write_lock());
    EXPECT_THROW(app::Transaction inner(db, app::Transaction::Mode::Immediate), std::logic_error);
    EXPECT_EQ(db.transaction_depth(), 1);
    // The outer scope still works after the refusal, and this first write is what gains it the
    // write lock.
    db.execute("INSERT INTO t VALUES (1)");
    EXPECT_TRUE(db.holds_write_lock());
    {
        app::Transaction inner(db, app::Transaction::Mode::Immediate);
        db.execute("INSERT INTO t VALUES (2)");
        inner.commit();
    }
    outer.commit();
    EXPECT_EQ(count_rows(db), 2);
}

TEST_F(DbTest, SecondThreadIsRefusedWhileTheFirstHoldsTheConnection) {
    app::Db db(file());
    db.exec_script("CREATE TABLE t (a INTEGER)");
    auto from_other_thread = [&](int value) {
        std::string failure;
        // The catch has to sit inside the thread function, because an exception leaving it would
        // end the program. The caller joins while it may still hold its own scope, so the second
        // thread has to be refused with an error: waiting for the connection would hang the test.
        std::thread([&] {
            try {
                app::Transaction tx(db);
                db.execute("INSERT INTO t VALUES (?)", {value});
                tx.commit();
            } catch (const app::DbError& e) {
                failure = std::to_string(e.code());
            }
        }).join();
        return failure;
    };
    {
        app::Transaction tx(db);
        db.execute("INSERT INTO t VALUES (1)");
        EXPECT_EQ(from_other_thread(2), std::to_string(SQLITE_MISUSE));
        // the first thread's transaction is its own: rolled back, nothing stays
    }
    EXPECT_EQ(count_rows(db), 0);
    // Once the first thread lets go, another thread may use the connection.
    EXPECT_EQ(from_other_thread(3), "");
    EXPECT_EQ(count_rows(db), 1);
}

// The loop runs two endings of one busy commit. In the first, the reader counts 0 before, the
// commit is tried again and the count becomes 1. In the second, it counts 1, the scope is
// abandoned and the count stays 1.
TEST_F(DbTest, CommitAnsweringBusyLeavesTheScopeOpenForAnotherTry) {
    app::Db writer(file());
    app::Db reader(file());
    // With a timeout of 0 the busy answer comes at once. Waiting would gain nothing, since this
    // same thread has to end the reader.
    writer.exec_script("CREATE TABLE t (a INTEGER); PRAGMA busy_timeout = 0");
    for (bool retry : {true, false}) {
        SCOPED_TRACE(retry ? "commit again" : "give up");
        // Held by pointer so that the reader's transaction can be ended at a chosen moment, in the
        // middle of the writer's scope.
        auto read = std::make_unique<app::Transaction>(reader);
        const int before = count_rows(reader);  // a shared lock until the reader ends
        {
            app::Transaction tx(writer, app::Transaction::Mode::Immediate);
            writer.execute("INSERT INTO t VALUES (1)");
            try {
                tx.commit();
                FAIL() << "the reader's lock should keep the commit out";
            } catch (const app::DbError& e) {
                // The low byte holds the primary code, so extended forms of busy match too.
                EXPECT_EQ(e.code() & 0xff, SQLITE_BUSY);
            }
            EXPECT_TRUE(writer.in_transaction());
            EXPECT_EQ(writer.transaction_depth(), 1);
            // Ending the reader's scope frees its shared lock; without this the second commit
            // would be answered busy again.
            read.reset();
            if (retry) tx.commit();
        }
        EXPECT_FALSE(writer.in_transaction());
        EXPECT_EQ(writer.transaction_depth(), 0);
        EXPECT_EQ(count_rows(reader), retry ? before + 1 : before);
    }
}

TEST_F(DbTest, DataVersionMovesWithAnotherConnectionsCommit) {
    app::Db a(file());
    app::Db b(file());
    a.exec_script("CREATE TABLE t (a INTEGER)");
    // Serves as a mark to compare with later values. The checks ask whether it differs, not
    // whether it grew, so nothing relies on its direction.
    const long long mark = b.data_version();
    b.execute("INSERT INTO t VALUES (1)");
    EXPECT_EQ(b.data_version(), mark);  // own writes do not count
    a.execute("INSERT INTO t VALUES (2)");
    EXPECT_NE(b.data_version(), mark);
}

TEST_F(DbTest, FileThatIsNotADatabaseFailsWithItsCode) {
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    // SQLite does not read the file's header until a statement needs it, so opening succeeds and
    // the constructor can stand outside the try.
    app::Db db(file());
    try {
        db.exec_script("CREATE TABLE IF NOT EXISTS t (a)");
        FAIL() << "expected a failure";
    } catch (const app::DbError& e) {
        EXPECT_EQ(e.code(), 26);  // SQLITE_NOTADB
    }
    db.close();
    EXPECT_FALSE(db.is_open());
    EXPECT_THROW(db.query("SELECT 1"), app::DbError);
}

TEST(DbErrorSentence, EachKindOfFailureReadsAsARussianSentence) {
    struct Case {
        int code;
        const char* words;
    };
    // Some codes are extended ones, such as SQLITE_BUSY_SNAPSHOT, and must get the same words as
    // their primary code. A broken constraint has no words of its own and points the user to the
    // error log, as an unexpected logic_error does below.
    const Case cases[] = {
        {SQLITE_BUSY, "занята"},           {SQLITE_BUSY_SNAPSHOT, "занята"},
        {SQLITE_LOCKED, "занята"},         {SQLITE_READONLY, "только для чтения"},
        {SQLITE_READONLY_DBMOVED, "только для чтения"}, {SQLITE_FULL, "не хватает места"},
        {SQLITE_IOERR_WRITE, "прочитать или записать"}, {SQLITE_CORRUPT, "повреждён"},
        {SQLITE_NOTADB, "повреждён"},      {SQLITE_CANTOPEN, "открыть"},
        {SQLITE_CONSTRAINT, "журнал ошибок"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const QString text = app::DbError(c.code, "english").sentence();
        EXPECT_TRUE(text.contains(U(c.words))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(u'.'));
    }
    EXPECT_EQ(app::error_sentence(app::ValueError(U("Укажите дату."))), U("Укажите дату."));
    // The message "disk full" does not reach the user: the sentence equals the one made from the
    // code alone. A ValueError, in contrast, passes its own text through unchanged.
    EXPECT_EQ(app::error_sentence(app::DbError(SQLITE_FULL, "disk full")), app::db_error_sentence(SQLITE_FULL));
    EXPECT_TRUE(app::error_sentence(std::logic_error("bug")).contains(U("журнал ошибок")));
}

// Here SQLite itself raises the failures, which shows that the codes tried above by hand are the
// ones that arrive in practice.
TEST_F(DbTest, RealFailuresCarryTheCodesOfTheirSentences) {
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    try {
        app::Db db(file());
        db.query("SELECT * FROM sqlite_master");
        FAIL();
    } catch (const app::DbError& e) {
        EXPECT_TRUE(e.sentence().contains(U("повреждён")));
    }
    try {
        // SQLite creates a missing file but not missing folders, so the constructor itself throws.
        app::Db db(dir.filePath("missing/folder/t.db"));
        FAIL();
    } catch (const app::DbError& e) {
        EXPECT_TRUE(e.sentence().contains(U("Не удаётся открыть"))) << e.what();
    }
}

// ------------------------------------------------------------------ kept statements

int prepared_count(const app::Db& db) {
    // Walks SQLite's own list of statements that are prepared on this connection and not yet
    // finalized, so kept statements can be counted from outside the wrapper.
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s; s = sqlite3_next_stmt(db.handle(), s)) ++n;
    return n;
}

using DbCache = DbTest;

// Statements are kept by their SQL text. Fifty inserts with bound values share one, and fifty
// selects share another, so the count grows by exactly one. The 300 selects with the number
// written into the text are all different and must push older ones out.
TEST_F(DbCache, ReusesStatementsAndKeepsThemBounded) {
    app::Db db(file());
    db.exec_script("CREATE TABLE t (a INTEGER, b TEXT)");
    for (int i = 0; i < 50; ++i) db.execute("INSERT INTO t VALUES (?, ?)", {i, std::string("v") + std::to_string(i)});
    const int after_one_text = prepared_count(db);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(db.scalar("SELECT b FROM t WHERE a=?", {i}).get<std::string>(), "v" + std::to_string(i));
    EXPECT_EQ(prepared_count(db), after_one_text + 1);
    for (int i = 0; i < 300; ++i) db.scalar("SELECT " + std::to_string(i));
    EXPECT_LE(prepared_count(db), 128);
    // After 300 newer texts this statement may have to be prepared again, which must not change
    // its result.
    EXPECT_EQ(db.scalar("SELECT b FROM t WHERE a=?", {7}).get<std::string>(), "v7");
}

// The same SELECT * text is used before and after the table changes, so a kept statement must
// report the new columns and not those of its first run.
TEST_F(DbCache, FollowsSchemaChanges) {
    app::Db db(file());
    db.exec_script("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1)");
    EXPECT_EQ(db.query_one("SELECT * FROM t")->size(), 1u);
    db.exec_script("ALTER TABLE t ADD COLUMN b TEXT DEFAULT 'x'");
    auto row = db.query_one("SELECT * FROM t");
    ASSERT_EQ(row->size(), 2u);
    EXPECT_EQ(row->text("b"), "x");
    db.exec_script("DROP TABLE t");
    EXPECT_THROW(db.query("SELECT * FROM t"), app::DbError);
    db.exec_script("CREATE TABLE t (c INTEGER); INSERT INTO t VALUES (5)");
    EXPECT_EQ(db.query_one("SELECT * FROM t")->integer("c"), 5);
}

TEST_F(DbCache, FailedCallLeavesTheStatementUsable) {
    app::Db db(file());
    db.exec_script("CREATE TABLE t (a INTEGER UNIQUE)");
    try {
        // Two values for one placeholder fail while binding, before the statement runs. The next
        // call has the same text, so values left from this one must not get in its way.
        db.execute("INSERT INTO t VALUES (?)", {1, 2});
        FAIL();
    } catch (const app::DbError& e) {
        EXPECT_EQ(e.code(), SQLITE_RANGE);
    }
    db.execute("INSERT INTO t VALUES (?)", {1});
    try {
        // This failure comes while the statement runs, on the UNIQUE rule. The insert of 2 then
        // shows that the statement was made ready again.
        db.execute("INSERT INTO t VALUES (?)", {1});
        FAIL();
    } catch (const app::DbError& e) {
        EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
    }
    db.execute("INSERT INTO t VALUES (?)", {2});
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t").get<int>(), 2);
    // execute refuses a statement that returns rows, while blank SQL is no error and gives 0 or an
    // empty result.
    EXPECT_THROW(db.execute("SELECT a FROM t"), app::DbError);
    EXPECT_THROW(db.execute("SELEC nonsense"), app::DbError);
    EXPECT_EQ(db.execute(""), 0);
    EXPECT_TRUE(db.query("  ").empty());
}

TEST_F(DbCache, KeptStatementsHoldNoLockAndCloseWithTheConnection) {
    app::Db a(file());
    app::Db b(file());
    a.exec_script("CREATE TABLE t (a INTEGER)");
    a.execute("INSERT INTO t VALUES (1)");
    EXPECT_EQ(a.query("SELECT a FROM t").size(), 1u);
    // Sets a short wait in milliseconds, so that a lock left behind makes the test fail soon.
    b.exec_script("PRAGMA busy_timeout = 200");
    {
        app::Transaction tx(b, app::Transaction::Mode::Immediate);
        b.execute("INSERT INTO t VALUES (2)");
        tx.commit();  // needs an exclusive lock: fails if a's kept statement still reads
    }
    EXPECT_EQ(a.query("SELECT a FROM t").size(), 2u);
    // Confirms that a statement really is kept; otherwise the lock check above would prove
    // nothing. SQLite does not finish closing a connection with unfinalized statements, so close
    // has to release them first.
    EXPECT_GT(prepared_count(a), 0);
    a.close();
    EXPECT_FALSE(a.is_open());
    EXPECT_THROW(a.query("SELECT a FROM t"), app::DbError);
}

}  // namespace
