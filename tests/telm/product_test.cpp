/*
 * Runs TelmStorage on real files in a temporary folder: which databases it opens, marks or
 * refuses, how settings and preferences read back, and how its two ways of copying behave. The
 * last tests cover the settings used for printing and the path of the data folder. Where an
 * operation must leave no trace, the file's bytes and the folder's names are taken before it and
 * compared afterwards. Inner blocks close a store or connection before its file is opened again or
 * read.
 */
#include "app/telm/product.h"

#include "app/core/errors.h"
#include "app/model/models.h"
#include "tests/store_support.h"
#include "tests/test_support.h"
#include "tests/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <SQLiteCpp/Database.h>
#include <sqlite3.h>
#include <gtest/gtest.h>

#include <exception>
#include <thread>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <memory>

namespace {

using app::Json;
using app::telm::TelmStorage;

// Compared word for word with the messages thrown, so a new wording in the store has to be
// repeated here.
const char* const REFUSED = "Это база другой редакции. Для TELM выберите отдельную папку.";
const char* const SAME_FILE = "Резервная копия должна быть отдельным файлом.";

// A file that cannot be opened yields a text of its own, so that it is not mistaken for an empty
// file.
QByteArray bytes(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void write_file(const QString& file, const QByteArray& data) {
    QFile f(file);
    // A failed ASSERT leaves this helper, not the test that called it. The file is closed on
    // return, so the caller finds the data written.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
}

// Runs SQL on a file with a connection of its own.
void sql(const QString& file, const std::string& script) {
    // Goes past TelmStorage, so a file created here gets no marker unless the script inserts one.
    // The connection closes on return and leaves the file free for the store.
    SQLite::Database db(file.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(script);
}

// The marker rows of a database as "value" texts.
std::vector<std::string> markers(app::StoreBase& s) {
    // Gives back every matching row, so that a missing marker and a doubled one both show. The
    // values keep their JSON quotes.
    std::vector<std::string> out;
    for (const auto& r : s.db.query("SELECT value FROM settings WHERE key = '_telm_product'"))
        out.push_back(r.text("value").toStdString());
    return out;
}

// The names in a folder, hidden ones included.
QStringList names_in(const QString& folder) {
    // Hidden names count because temporary files of a copy may begin with a dot. Sorting by name
    // lets two listings be compared directly.
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

long long orders_in(const QString& file) {
    // Opening through TelmStorage also proves that the file carries the marker, since any other
    // database is refused with an exception.
    TelmStorage s(file);
    return s.db.scalar("SELECT count(*) FROM orders").get<long long>();
}

class TelmStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Builds a path and creates nothing. The folder outlives the stores in a test's body, because
    // the body's locals are destroyed before the fixture.
    QString file(const QString& name = QStringLiteral("data.db")) const { return dir.filePath(name); }
};

// ------------------------------------------------------------------ opening

TEST_F(TelmStoreTest, RefusesEveryDatabaseWithoutOurMarkerAndLeavesItUntouched) {
    struct Case {
        const char* what;
        std::function<void(const QString&)> make;
    };
    const Case cases[] = {
        {"marker without its quotes",
         [](const QString& f) {
             // Settings are stored as JSON, so the quotes belong to the marker, and the bare word
             // is a different value.
             sql(f, "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT);"
                    "INSERT INTO settings VALUES ('_telm_product', 'Varkel-TELM-v1');");
         }},
        {"another edition's marker",
         [](const QString& f) {
             sql(f, "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT);"
                    "INSERT INTO settings VALUES ('_telm_product', '\"Varkel-PRO-v1\"');");
         }},
        {"our marker's bytes in a blob",
         [](const QString& f) {
             // A TEXT column keeps a blob as a blob. The bytes equal those of the marker, but the
             // type does not, and that is enough for a refusal.
             sql(f, "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT);"
                    "INSERT INTO settings VALUES ('_telm_product', CAST('\"Varkel-TELM-v1\"' AS BLOB));");
         }},
        {"the common store's database", [](const QString& f) { app::Storage s(f); }},
        {"no settings table", [](const QString& f) { sql(f, "CREATE TABLE notes(x); INSERT INTO notes VALUES (1);"); }},
        {"a settings table of another layout",
         [](const QString& f) { sql(f, "CREATE TABLE settings(name TEXT, data TEXT);"); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString f = file(QStringLiteral("case%1.db").arg(n++));
        c.make(f);
        const QByteArray before = bytes(f);
        // Listed after the case has made its file, because the files of earlier cases stay in the
        // folder. A refused opening must add neither a journal nor a temporary file to this list.
        const QStringList folder = names_in(dir.path());
        try {
            TelmStorage s(f);
            ADD_FAILURE() << c.what << ": opened";
        } catch (const app::ValueError& e) {
            EXPECT_EQ(e.message(), U(REFUSED)) << c.what;
        }
        EXPECT_EQ(bytes(f), before) << c.what;
        EXPECT_EQ(names_in(dir.path()), folder) << c.what;
    }
}

// A damaged file is no question of the edition: the person is told that the
// database is damaged and to restore it from a copy, and the file stays as it was.
TEST_F(TelmStoreTest, ADamagedDatabaseIsNotCalledAnotherEdition) {
    const QString ours = file(QStringLiteral("ours.db"));
    {
        TelmStorage s(ours);
        app::Order o;
        o.client = QStringLiteral("Петров");
        s.save_order(o);
    }
    const QByteArray good = bytes(ours);
    // The last case overwrites bytes 4096 to 12287, so the file must be longer than three pages of
    // 4096 for the damage to lie inside it.
    ASSERT_GT(good.size(), 3 * 4096);
    // Works on a copy of the good bytes and keeps the length. With the first page intact the file
    // still begins like a database, so that damage shows only when later pages are read.
    const auto overwritten = [&](qsizetype from, qsizetype length) {
        QByteArray b = good;
        b.replace(from, length, QByteArray(length, char(0xA5)));
        return b;
    };
    const struct {
        const char* what;
        QByteArray content;
    } cases[] = {
        {"not a database", QByteArray("order list\n").repeated(50)},
        {"its first pages overwritten", overwritten(0, 2 * 4096)},
        {"its pages after the first overwritten", overwritten(4096, 2 * 4096)},
    };
    // One sentence serves all three cases: even a plain text file is reported as a damaged
    // database, not as one of another edition.
    const QString damaged_sentence = app::db_error_sentence(SQLITE_CORRUPT);
    int n = 0;
    for (const auto& c : cases) {
        const QString f = file(QStringLiteral("damaged%1.db").arg(n++));
        write_file(f, c.content);
        const QStringList folder = names_in(dir.path());
        try {
            TelmStorage s(f);
            ADD_FAILURE() << c.what << ": opened";
        } catch (const std::exception& e) {
            EXPECT_EQ(app::error_sentence(e), damaged_sentence) << c.what << ": " << e.what();
            EXPECT_TRUE(app::error_sentence(e).contains(QStringLiteral("резервной копии")));
        }
        EXPECT_EQ(bytes(f), c.content) << c.what;
        EXPECT_EQ(names_in(dir.path()), folder) << c.what;
    }
}

TEST_F(TelmStoreTest, OpensItsOwnNewOrEmptyDatabasesAndMarksThemOnce) {
    // A missing file in missing folders, and a file of zero bytes, become new databases.
    const QString deep = dir.filePath(QStringLiteral("a/b/c/data.db"));
    const QString empty = file(QStringLiteral("empty.db"));
    write_file(empty, QByteArray());
    for (const QString& f : {deep, empty}) {
        {
            TelmStorage s(f);
            EXPECT_EQ(markers(s), std::vector<std::string>{"\"Varkel-TELM-v1\""});
            EXPECT_FALSE(s.db.table_columns("orders").empty());
            // canonicalFilePath gives an empty string for a missing file, so this comparison has
            // to follow the opening that creates it.
            EXPECT_EQ(s.path, QFileInfo(f).canonicalFilePath());
        }
        // The second opening meets a database that is already marked and must not add another row.
        TelmStorage again(f);
        EXPECT_EQ(markers(again), std::vector<std::string>{"\"Varkel-TELM-v1\""});
    }
}

TEST_F(TelmStoreTest, FindsItsDatabaseUnderAnyFolderName) {
    // The check opens the file through a URI, where these characters mean something.
    const QString f = dir.filePath(QStringLiteral("Мой сервис #1 ?x=%20&y/data.db"));
    { TelmStorage s(f); }
    // This opening has to find the file made by the first. Left unescaped in a URI, "#" or "?"
    // would end the path, and "%20" would turn into a blank.
    TelmStorage s(f);
    EXPECT_EQ(markers(s).size(), 1u);
}

TEST_F(TelmStoreTest, ResolvesARelativePathAndLinks) {
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    std::unique_ptr<TelmStorage> s;
    try {
        // No folder "sub" is created here, so "sub/.." has to be resolved as text. The current
        // folder belongs to the whole process, which is why it is put back even when the
        // constructor throws.
        s = std::make_unique<TelmStorage>(QStringLiteral("sub/../data.db"));
    } catch (...) {
        QDir::setCurrent(before);
        throw;
    }
    QDir::setCurrent(before);
    // Compared after the current folder has changed back: the path kept by the store must not
    // depend on it.
    EXPECT_EQ(s->path, QFileInfo(dir.filePath("data.db")).canonicalFilePath());
    s.reset();

    ASSERT_TRUE(QFile::link(file(), file(QStringLiteral("link.db"))));
    TelmStorage linked(file(QStringLiteral("link.db")));
    EXPECT_EQ(linked.path, QFileInfo(dir.filePath("data.db")).canonicalFilePath());
}

TEST_F(TelmStoreTest, RecoversItsOwnDatabaseAfterAnInterruptedWrite) {
    // A crash in the middle of a write leaves the database with its journal.
    const QString live = file(QStringLiteral("live.db"));
    { TelmStorage s(live); }
    sql(live, "CREATE TABLE big(x);"
              "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 600) "
              "INSERT INTO big SELECT randomblob(1000) FROM r;");
    {
        SQLite::Database db(live.toStdString(), SQLite::OPEN_READWRITE);
        // With a cache of one page, SQLite writes changed pages into the file before the commit
        // and keeps their former content in the journal. The 600 rows of 1000 bytes far exceed
        // that cache, so the file is caught half changed.
        db.exec("PRAGMA cache_size = 1; BEGIN; UPDATE big SET x = randomblob(1000);");
        ASSERT_TRUE(QFileInfo::exists(live + "-journal"));
        ASSERT_TRUE(QFile::copy(live, file()));
        // SQLite looks for the journal under the database's name plus "-journal", so the copy must
        // be renamed along with its database. Both are copied while the transaction is still open.
        ASSERT_TRUE(QFile::copy(live + "-journal", file() + "-journal"));
        db.exec("ROLLBACK");
    }
    TelmStorage s(file());
    EXPECT_EQ(markers(s).size(), 1u);
    EXPECT_EQ(s.db.scalar("SELECT count(*) FROM big").get<long long>(), 600);
    EXPECT_EQ(s.db.scalar("PRAGMA integrity_check").get<std::string>(), "ok");
}

TEST_F(TelmStoreTest, AFailedMarkerWriteReachesTheCaller) {
    { TelmStorage s(file()); }
    // The file is already marked, yet opening it runs an insert of the marker again. The trigger
    // aborts that insert, and the error must leave the constructor instead of being swallowed.
    sql(file(), "CREATE TRIGGER no_marker BEFORE INSERT ON settings WHEN NEW.key = '_telm_product' "
                "BEGIN SELECT RAISE(ABORT, 'marker refused'); END;");
    EXPECT_THROW(TelmStorage s(file()), app::DbError);
}

// ------------------------------------------------------------------ settings view

TEST_F(TelmStoreTest, SettingsShowPlaceholdersEmptyAndPhonesFormatted) {
    TelmStorage s(file());
    Json view = s.settings();
    EXPECT_EQ(view["phone1"], "");
    EXPECT_EQ(view["phone2"], "");
    EXPECT_EQ(view["address"], "");
    // The marker lies in the same table as the settings. Equal sizes show that the view leaves it
    // out.
    EXPECT_EQ(view.size(), app::DEFAULT_SETTINGS().size());

    struct Case {
        const char* key;
        Json stored;
        Json shown;
    };
    // A placeholder is recognised by an exact match: an address of one underscore fewer or more is
    // kept as the person's own text. Phones that are not Russian numbers also pass through
    // unchanged, a leading blank included.
    const Case cases[] = {
        {"phone1", "+7 ___ ___-__-__", ""},
        {"phone2", "89001234567", "+7 (900) 123-45-67"},
        {"phone1", "+44 20 7946 0958", "+44 20 7946 0958"},
        {"phone2", " +44 123 456", " +44 123 456"},
        {"phone1", 89001234567LL, 89001234567LL},  // not a text: shown as stored
        {"address", "_______________", ""},
        {"address", "______________", "______________"},
        {"address", "________________", "________________"},
        {"address", "г. Тверь", "г. Тверь"},
    };
    for (const auto& c : cases) {
        // Written straight into the table as JSON text, so the view is tested apart from
        // save_settings. A later row with the same key replaces the earlier one.
        s.db.execute("INSERT OR REPLACE INTO settings VALUES (?, ?)", {c.key, app::dumps(c.stored)});
        EXPECT_EQ(s.settings()[c.key], c.shown) << c.key << " " << c.stored.dump();
    }
}

TEST_F(TelmStoreTest, TheStoresOwnOperationsSeeTheView) {
    // Saving the empty phone that the dialog shows is no change for this store,
    // while the common store compares against the stored placeholder.
    TelmStorage s(file());
    s.save_settings(Json{{"phone1", ""}, {"address", ""}});
    EXPECT_TRUE(journal_rows(s).empty());

    s.db.execute("INSERT OR REPLACE INTO settings VALUES ('phone2', '\"89001234567\"')");
    // The stored digits and this text differ as strings but are equal in the view, so the save
    // counts as no change and leaves no journal row.
    s.save_settings(Json{{"phone2", "+7 (900) 123-45-67"}});
    EXPECT_TRUE(journal_rows(s).empty());

    TempStore common;
    // The counterpart: without the view, the empty text differs from the stored placeholder and
    // one journal row appears.
    common.open().save_settings(Json{{"phone1", ""}});
    EXPECT_EQ(journal_rows(*common.store).size(), 1u);
}

// ------------------------------------------------------------------ preferences

TEST_F(TelmStoreTest, PreferencesRoundTripAnyValue) {
    TelmStorage s(file());
    EXPECT_EQ(s.preference("theme", "dark"), "dark");
    EXPECT_EQ(s.preference("theme"), nullptr);

    const double inf = std::numeric_limits<double>::infinity();
    // Values at the edges of the format: 18446744073709551615 is the largest unsigned 64-bit
    // number, infinity has no form in standard JSON, and the last name would break a statement put
    // together from text.
    const std::pair<QString, Json> values[] = {
        {"theme", "light"},
        {"заметка", "тёмная тема; 'кавычки' \"и\" \\ \n\t"},
        {"widths", Json{{"10", 120}, {"2", 84}, {"a", Json::array({1.5, nullptr, true})}}},
        {"none", nullptr},
        {"zero", 0},
        {"big", 18446744073709551615ULL},
        {"far", -inf},
        {"x'); DROP TABLE settings; --", Json::array()},
    };
    // All values are stored before the first is read, so names that collided would show as a wrong
    // value.
    for (const auto& [name, value] : values) s.set_preference(name, value);
    for (const auto& [name, value] : values) {
        const Json back = s.preference(name, "default");
        EXPECT_EQ(app::dumps(back), app::dumps(value)) << name.toStdString();
    }
    EXPECT_EQ(s.preference("none", "default"), nullptr);  // a stored null is a value

    // Letters are stored as themselves; preferences are no settings and leave no journal.
    EXPECT_EQ(s.db.scalar("SELECT value FROM settings WHERE key = '_telm_заметка'").get<std::string>(),
              "\"тёмная тема; 'кавычки' \\\"и\\\" \\\\ \\n\\t\"");
    // In the table the name carries the prefix "_telm_". The settings must show it neither with
    // the prefix nor without.
    EXPECT_FALSE(s.settings().contains("theme"));
    EXPECT_FALSE(s.settings().contains("_telm_theme"));
    EXPECT_TRUE(journal_rows(s).empty());

    s.set_preference("theme", "dark");
    EXPECT_EQ(s.preference("theme", "light"), "dark");
}

// A damaged preference row must not stop the program: it reads as the
// default until the next write replaces it.
TEST_F(TelmStoreTest, APreferenceThatIsNotJsonReadsAsItsDefault) {
    TelmStorage s(file());
    // None of these parse: a bare word, an empty text, an object cut short and a text in single
    // quotes. The NULL below is tried apart because it is not a text at all.
    for (const char* stored : {"light", "", "{\"a\": ", "'dark'"}) {
        s.db.execute("INSERT OR REPLACE INTO settings VALUES ('_telm_theme', ?)", {stored});
        EXPECT_EQ(s.preference("theme", "dark"), "dark") << stored;
    }
    s.db.execute("INSERT OR REPLACE INTO settings VALUES ('_telm_theme', NULL)");
    EXPECT_EQ(s.preference("theme", "dark"), "dark");
    s.set_preference("theme", "light");
    EXPECT_EQ(s.preference("theme", "dark"), "light");
    // The scalar is the raw column, so the expected string holds the JSON quotes as characters.
    EXPECT_EQ(s.db.scalar("SELECT value FROM settings WHERE key='_telm_theme'"), Json("\"light\""));
}

// ------------------------------------------------------------------ copies

// The two ways of copying: through the store's connection, and through a
// read-only connection of the copy's own.
struct CopyWay {
    const char* what;
    void (*copy)(TelmStorage&, const QString&);
};
// The tests that loop over this table expect the same results and the same exceptions from both
// ways. A further way of copying gets those tests by a row here.
const CopyWay kCopyWays[] = {
    {"store's connection", [](TelmStorage& s, const QString& to) { s.backup(to); }},
    {"own connection", [](TelmStorage& s, const QString& to) { s.backup_separately(to); }},
};

TEST_F(TelmStoreTest, ACopyIsACompleteDatabaseOfThisEdition) {
    TelmStorage s(file());
    for (const CopyWay& way : kCopyWays) {
        SCOPED_TRACE(way.what);
        // A folder for each way, so that its listing shows what this way alone has left.
        const QString folder = dir.filePath(QStringLiteral("copies-") + QString::fromLatin1(way.what));
        QDir().mkpath(folder);
        const QString copy = QDir(folder).filePath(QStringLiteral("TELM-1.db"));
        app::Order order;
        order.client = QStringLiteral("Иванов");
        s.save_order(order);
        // Counted rather than fixed, because the store keeps its orders from one way to the next:
        // the first way copies 1 order and then 2, the second 3 and then 4.
        const int stored = int(s.list_orders().size());
        way.copy(s, copy);
        EXPECT_EQ(names_in(folder), QStringList{"TELM-1.db"});
        EXPECT_EQ(orders_in(copy), stored);

        // A later copy onto the same name replaces it.
        s.save_order(order = app::Order());
        way.copy(s, copy);
        EXPECT_EQ(orders_in(copy), stored + 1);
        EXPECT_EQ(names_in(folder), QStringList{"TELM-1.db"});
    }
}

// The copy through a connection of its own takes the file's bytes under a read
// lock; a file in WAL mode keeps committed pages beside it, so it is copied page
// by page and the copy still holds every order.
TEST_F(TelmStoreTest, ACopyOfAFileInWalModeHoldsWhatTheLogHolds) {
    TelmStorage s(file());
    ASSERT_EQ(s.db.scalar("PRAGMA journal_mode=WAL"), Json("wal"));
    // Switches off the automatic checkpoint, which would move the pages from the log into the
    // database file.
    ASSERT_EQ(s.db.scalar("PRAGMA wal_autocheckpoint=0"), Json(0));
    for (int i = 0; i < 5; ++i) {
        app::Order order;
        order.client = QStringLiteral("Клиент %1").arg(i);
        s.save_order(order);
    }
    // Makes sure that the orders are still in the log; otherwise a copy of the main file alone
    // could pass. The store stays open for the same reason, since closing the last connection
    // empties the log into the file.
    ASSERT_GT(QFileInfo(file() + QStringLiteral("-wal")).size(), 0);
    const QString copy = file(QStringLiteral("copy.db"));
    s.backup_separately(copy);
    EXPECT_EQ(orders_in(copy), 5);
}

TEST_F(TelmStoreTest, ACopyOnAnotherThreadLeavesTheStoreToThisOne) {
    TelmStorage s(file());
    for (int i = 0; i < 50; ++i) {
        app::Order order;
        order.client = QStringLiteral("Клиент %1").arg(i);
        s.save_order(order);
    }
    const QString copy = file(QStringLiteral("copy.db"));
    std::exception_ptr failure;
    // An exception that leaves a thread's function ends the program, so it is carried out in
    // failure and looked at once the thread has been joined.
    std::thread worker([&] {
        try {
            s.backup_separately(copy);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // Meanwhile this thread goes on reading and writing through the store.
    size_t listed = 0;
    for (int i = 0; i < 20; ++i) listed += s.list_orders().size();
    app::Order late;
    late.client = QStringLiteral("Позже");
    s.save_order(late);
    worker.join();
    // The assertions wait for the join: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the program.
    ASSERT_FALSE(failure);
    EXPECT_EQ(listed, 20u * 50u);
    const long long copied = orders_in(copy);
    // The late order may be saved before or after the copy reads the file, so both counts are
    // right. Fewer than 50 would mean an incomplete copy.
    EXPECT_TRUE(copied == 50 || copied == 51) << copied;
    EXPECT_EQ(s.list_orders().size(), 51u);
}

TEST_F(TelmStoreTest, TheLiveFileIsNoCopy) {
    TelmStorage s(file());
    ASSERT_TRUE(QFile::link(file(), file(QStringLiteral("alias.db"))));
    const QByteArray before = bytes(file());
    const QStringList folder = names_in(dir.path());
    const QString before_cwd = QDir::currentPath();
    // The relative targets below mean the live file only from within this folder.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    for (const CopyWay& way : kCopyWays) {
        // The store's own file is recognised through a link, through ".." and in other letter
        // case. "DATA.db" is refused even where the file system would treat it as a separate file.
        for (const QString& target : {file(), dir.filePath("DATA.db"), QStringLiteral("./sub/../data.db"),
                                      QStringLiteral("Data.DB"), file(QStringLiteral("alias.db"))}) {
            try {
                way.copy(s, target);
                ADD_FAILURE() << way.what << ", " << target.toStdString() << ": copied";
            } catch (const app::ValueError& e) {
                EXPECT_EQ(e.message(), U(SAME_FILE)) << way.what << ", " << target.toStdString();
            }
        }
    }
    QDir::setCurrent(before_cwd);
    EXPECT_EQ(bytes(file()), before);
    EXPECT_EQ(names_in(dir.path()), folder);
}

TEST_F(TelmStoreTest, ACopyThatCannotBeWrittenLeavesNothingBehind) {
    TelmStorage s(file());
    QDir().mkpath(dir.filePath("copies"));
    const QString text = dir.filePath("copies/notes.db");
    write_file(text, QByteArray("not a database\n").repeated(40));

    struct Case {
        const char* what;
        QString target;
    };
    // Unlike opening a store, copying does not create missing folders. An earlier copy may be
    // replaced, but a file that is no database must keep its content.
    const Case cases[] = {
        {"missing folder", dir.filePath("missing/copy.db")},
        {"a folder at that name", dir.filePath("copies")},
        {"a file that is not a database", text},
    };
    for (const CopyWay& way : kCopyWays) {
        for (const auto& c : cases) {
            // The three cases raise DbError, while copying onto the live file raises ValueError.
            // The listing shows whether a temporary file stayed behind.
            const QStringList folder = names_in(dir.filePath("copies"));
            EXPECT_THROW(way.copy(s, c.target), app::DbError) << way.what << ", " << c.what;
            EXPECT_EQ(names_in(dir.filePath("copies")), folder) << way.what << ", " << c.what;
        }
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));
    EXPECT_EQ(bytes(text), QByteArray("not a database\n").repeated(40));
}

TEST_F(TelmStoreTest, ACopyThatFailsHalfWayKeepsTheEarlierCopy) {
    TelmStorage s(file());
    const QString copy = file(QStringLiteral("copy.db"));
    s.backup(copy);
    // This copy is made before the 300 filler rows, so it is smaller than the one attempted next
    // and a partial overwrite would change its bytes.
    const QByteArray earlier = bytes(copy);
    s.db.exec_script("CREATE TABLE filler(x); "
                     "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 300) "
                     "INSERT INTO filler SELECT randomblob(1000) FROM r;");
    const QStringList folder = names_in(dir.path());
    {
        // The disk fills up in the middle of the copy.
        FileSizeLimit full(rlim_t(earlier.size()) / 2);
        // The limit is half the size of the earlier copy, so the larger new one must break off. It
        // ends with the block, before the copy is opened again below.
        EXPECT_THROW(s.backup(copy), app::DbError);
    }
    EXPECT_EQ(names_in(dir.path()), folder);
    EXPECT_EQ(bytes(copy), earlier);
    EXPECT_EQ(orders_in(copy), 0);
}

// ------------------------------------------------------------------ print settings

TEST_F(TelmStoreTest, PrintSettingsRebuildTheHeaderFromTheNameLines) {
    TelmStorage s(file());
    Json print = app::telm::print_settings(s);
    EXPECT_EQ(print["slogan"], "Автосервис");
    EXPECT_EQ(print["phone1"], "");
    EXPECT_EQ(print["address"], "");
    std::vector<std::string> keys, expected;
    // The result must have the same keys in the same order as the default settings, with the
    // header placed under "slogan".
    for (const auto& [k, v] : print.items()) keys.push_back(k);
    for (const auto& [k, v] : app::DEFAULT_SETTINGS().items()) expected.push_back(k);
    EXPECT_EQ(keys, expected);

    struct Case {
        Json values;
        const char* slogan;
    };
    // Blank lines are dropped and the ends of the others trimmed. The tax number is joined to its
    // label before trimming, so the blank in front of " 7720 " stays inside the line and makes
    // two.
    const Case cases[] = {
        {Json{{"org_name", "ШЕСТЕРНЯ"}, {"org_subtitle", "Автосервис"}, {"legal_name", "ИП Петров П. П."},
              {"inn", "772012345678"}},
         "ШЕСТЕРНЯ\nАвтосервис\nИП Петров П. П.\nИНН 772012345678"},
        {Json{{"org_name", "  Мотор "}, {"org_subtitle", ""}, {"legal_name", "   "}, {"inn", " 7720 "}},
         "Мотор\nИНН  7720"},
        {Json{{"org_name", ""}, {"org_subtitle", "\t"}, {"legal_name", ""}, {"inn", ""}}, ""},
        {Json{{"org_name", "А\nБ"}, {"slogan", "Точность\nв каждой мелочи"}}, "А\nБ"},
    };
    for (const auto& c : cases) {
        // Saved values stay for the rows that follow. The last row gives no other name lines and
        // relies on the third having emptied them; the slogan it saves is ignored in favour of the
        // rebuilt one.
        s.save_settings(c.values);
        EXPECT_EQ(app::telm::print_settings(s)["slogan"], c.slogan) << c.values.dump();
    }

    s.save_settings(Json{{"phone1", "8 900 123 45 67"}});
    EXPECT_EQ(app::telm::print_settings(s)["phone1"], "+7 (900) 123-45-67");
}

TEST(PrintSettings, TakeAnyStoreAndTreatMissingKeysAsEmpty) {
    // The common store's settings carry the placeholders unchanged.
    TempStore t;
    // Emptying placeholders is the work of TelmStorage's view, not of print_settings, which only
    // rebuilds the header. With the common store the placeholder therefore comes through.
    Json print = app::telm::print_settings(t.open());
    EXPECT_EQ(print["phone1"], "+7 ___ ___-__-__");
    EXPECT_EQ(print["slogan"], "Автосервис");
}

// ------------------------------------------------------------------ data folder

TEST(Home, LocalAppDataOrTheUsersDataFolder) {
    const QByteArray saved = qgetenv("LOCALAPPDATA");
    // An empty variable and a missing one both read as empty bytes, so whether it was set is kept
    // separately.
    const bool was_set = qEnvironmentVariableIsSet("LOCALAPPDATA");
    qputenv("LOCALAPPDATA", "/srv/profile/Local");
    EXPECT_EQ(app::telm::home(), QStringLiteral("/srv/profile/Local/Hesk/Varkel-Telm"));
    qputenv("LOCALAPPDATA", "");
    // An empty LOCALAPPDATA counts as missing. The expected path is built from XDG_DATA_HOME, so
    // the test needs that variable set in its environment.
    const QString fallback = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Hesk/Varkel-Telm");
    EXPECT_EQ(app::telm::home(), fallback);
    qunsetenv("LOCALAPPDATA");
    EXPECT_EQ(app::telm::home(), fallback);
    // Asking for the path must not create the folder.
    EXPECT_FALSE(QFileInfo::exists(fallback));
    // If the variable was missing at the start, the unset above has already restored that state.
    if (was_set) qputenv("LOCALAPPDATA", saved);
}

}  // namespace
