// The built program, run as a person or CI would run it.
#include "app/telm/startup.h"

#include "app/core/errors.h"
#include "app/telm/prompts.h"
#include "tests/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/resource.h>

#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct TelmRun {
    int code = -1;
    QString out;
    QString err;
};

// Message boxes are written to standard error instead of waiting for a click.
TelmRun telm(const QStringList& args, const QStringList& extra_env = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TELM_PROMPTS", "stderr");
    for (const QString& pair : extra_env) env.insert(pair.section('=', 0, 0), pair.section('=', 1));
    p.setProcessEnvironment(env);
    p.start(TELM_EXE, args);
    EXPECT_TRUE(p.waitForFinished(120'000)) << "telm did not end";
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

QString read_text(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(TelmProcessTest, HelpAndBadCommandLines) {
    const TelmRun help = telm({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains("usage: telm")) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("Вымышленный пример в отдельной базе"));

    for (const QStringList& bad : {QStringList{"--bogus"}, QStringList{"--d", "x"}, QStringList{"stray"}}) {
        const TelmRun r = telm(bad);
        EXPECT_EQ(r.code, 2) << bad.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith("usage: telm")) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
}

TEST(TelmProcessTest, SelftestWritesEveryFileAndItsResultLine) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("нов/самопроверка");  // missing parents are created
    const TelmRun r = telm({"--selftest", folder, "--demo", "--data-dir", dir.filePath("unused")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(read_text(QDir(folder).filePath("selftest.txt")),
              "OK: SQLite, totals, PDF, Excel, dark/light, 800x600\n");
    for (const char* name : {"sample.pdf", "sample.xlsx", "telm-dark.png", "telm-light.png", "telm-small.png"})
        EXPECT_GT(QFileInfo(QDir(folder).filePath(name)).size(), 0) << name;
    // The pictures have the sizes they stand for, although the offscreen
    // display's one screen (800 × 800) is smaller than the window.
    const struct {
        const char* name;
        QSize size;
    } pictures[] = {{"telm-dark.png", {1240, 820}}, {"telm-light.png", {1240, 820}}, {"telm-small.png", {800, 600}}};
    for (const auto& picture : pictures) {
        const QSize size = QImageReader(QDir(folder).filePath(picture.name)).size();
        EXPECT_EQ(size, picture.size) << picture.name << " is " << size.width() << "x" << size.height();
    }
    EXPECT_EQ(QDir(folder).entryList({"selftest-*.db"}, QDir::Files).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("unused")));  // --data-dir and --demo are ignored

    QProcess text;
    text.start("pdftotext", {"-layout", QDir(folder).filePath("sample.pdf"), "-"});
    ASSERT_TRUE(text.waitForFinished(60'000));
    const QString pdf = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(pdf.contains("АВТОМАСТЕРСКАЯ")) << pdf.toStdString();
    EXPECT_TRUE(pdf.contains("Е789КХ 77"));
}

// The start-up benchmark's switch: the whole start, then the end after the window's first paint.
TEST(TelmProcessTest, ExitAfterFirstPaintEndsANormalStartWithZero) {
    QTemporaryDir dir;
    const TelmRun r = telm({"--data-dir", dir.path()}, {"TELM_EXIT_AFTER_FIRST_PAINT=1"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("[critical]")) << r.err.toStdString();
    EXPECT_GT(QFileInfo(dir.filePath("data.db")).size(), 0);
    EXPECT_TRUE(QFileInfo::exists(QDir(dir.filePath("Резервные копии")).filePath(app::telm::daily_copy_name())));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("telm.lock")));  // released at the end
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("errors.log")));
}

TEST(TelmProcessTest, ADailyCopyThatFailsEndsTheStartWithOneBeforeTheWindow) {
    QTemporaryDir dir;
    ASSERT_EQ(telm({"--data-dir", dir.path()}, {"TELM_EXIT_AFTER_FIRST_PAINT=1"}).code, 0);
    const QString copies = dir.filePath("Резервные копии");
    ASSERT_TRUE(QDir(copies).removeRecursively());
    const qint64 size = QFileInfo(dir.filePath("data.db")).size();
    ASSERT_GT(size, 8192);
    TelmRun r;
    {
        // The disk fills up half-way through the day's copy. No exit after the
        // first paint: a window shown would wait for a person, and the run fail.
        FileSizeLimit full(rlim_t(size / 2));
        r = telm({"--data-dir", dir.path()});
    }
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("[critical] Ошибка TELM")) << r.err.toStdString();
    EXPECT_TRUE(read_text(dir.filePath("errors.log")).contains("DbError"));
    EXPECT_EQ(QDir(copies).entryList(QDir::Files | QDir::Hidden), QStringList());  // no part of a copy left
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("telm.lock")));
}

// A file where the folder of the daily copies goes: the start ends with a box
// that names that file as a file, as the data folder's own check does, and
// says nothing of the database; the file is left as it was.
TEST(TelmProcessTest, AFileWhereTheCopiesGoIsNamedAsAFile) {
    QTemporaryDir dir;
    const QString copies = dir.filePath("Резервные копии");
    {
        QFile file(copies);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("notes");
    }
    const TelmRun r = telm({"--data-dir", dir.path()});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("[critical] Ошибка TELM: Резервную копию базы негде сохранить: " + copies +
                               " — это файл, а не папка. Переименуйте или перенесите этот файл."))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("базы данных")) << r.err.toStdString();
    EXPECT_EQ(read_text(copies), "notes");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("telm.lock")));
}

TEST(TelmProcessTest, FolderInUseByAnotherProgramEndsQuietly) {
    QTemporaryDir dir;
    QLockFile held(dir.filePath("telm.lock"));
    ASSERT_TRUE(held.tryLock(0));
    const TelmRun r = telm({"--data-dir", dir.path()});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.err.contains("Эта база TELM уже открыта. Перейдите в запущенное окно программы."))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Varkel TELM"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("data.db")));
}

TEST(TelmProcessTest, LockThatCannotBeMadeIsAFailureNotAnotherProgram) {
    // A folder that exists but where no file can be made, even by root.
    const QString folder = "/proc/1";
    if (!QFileInfo(folder).isDir()) GTEST_SKIP() << "no /proc here";
    const TelmRun r = telm({"--data-dir", folder});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("Не удалось открыть TELM")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("/proc/1"));
    EXPECT_FALSE(r.err.contains("уже открыта"));
}

TEST(TelmProcessTest, DataFolderThatCannotBeMadeEndsWithOne) {
    QTemporaryDir dir;
    QFile file(dir.filePath("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const TelmRun r = telm({"--data-dir", dir.filePath("file/sub")});
    EXPECT_EQ(r.code, 1);
}

// A data folder the start cannot use is told in a box, as the other failures
// of the start are, and the start ends with 1.
TEST(TelmProcessTest, ADataFolderThatCannotBeUsedIsToldInABox) {
    QTemporaryDir dir;
    for (const char* name : {"file", "base/demo"}) {
        QDir().mkpath(QFileInfo(dir.filePath(name)).path());
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name;
    }
    const struct {
        const char* cause;
        QStringList args;
        QString folder;  // as the box names it
        const char* says;
    } cases[] = {
        {"a file named as the folder", {"--data-dir", dir.filePath("file")}, dir.filePath("file"),
         "Папка базы TELM указана неверно: %1 — это файл, а не папка."},
        {"a file on the folder's way", {"--data-dir", dir.filePath("file/sub")}, dir.filePath("file/sub"),
         "Не удалось создать папку базы TELM: %1."},
        {"a file where the demo base goes", {"--data-dir", dir.filePath("base"), "--demo"},
         dir.filePath("base/demo"), "Папка базы TELM указана неверно: %1 — это файл, а не папка."},
    };
    for (const auto& c : cases) {
        const TelmRun r = telm(c.args);
        EXPECT_EQ(r.code, 1) << c.cause;
        EXPECT_TRUE(r.err.contains("[critical] Не удалось открыть TELM: " + QString::fromUtf8(c.says).arg(c.folder)))
            << c.cause << ": " << r.err.toStdString();
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"base", "file"}));
}

TEST(TelmProcessTest, DatabaseThatIsNotOursIsRefusedUnchanged) {
    QTemporaryDir dir;
    QFile junk(dir.filePath("data.db"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    const TelmRun r = telm({"--data-dir", dir.path()});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("Не удалось открыть TELM")) << r.err.toStdString();
    // A file that is no database is damaged, not another edition's, and the
    // person reads it in Russian.
    EXPECT_TRUE(r.err.contains(app::db_error_sentence(SQLITE_NOTADB))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("другой редакции")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("not a database")) << r.err.toStdString();
    QFile again(dir.filePath("data.db"));
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray(4096, 'x'));
}

// A database that cannot be opened is told in Russian; the error log keeps SQLite's own text.
TEST(TelmProcessTest, ADatabaseThatCannotBeOpenedIsToldInRussian) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("data.db"));  // a folder where the file should be
    const TelmRun r = telm({"--data-dir", dir.path()});
    EXPECT_EQ(r.code, 1);
    const QString box = "[critical] Не удалось открыть TELM: ";
    const qsizetype at = r.err.indexOf(box);
    ASSERT_GE(at, 0) << r.err.toStdString();
    const QString text = r.err.mid(at + box.size()).section('\n', 0, 0);
    EXPECT_TRUE(text.contains("базы данных")) << text.toStdString();
    EXPECT_FALSE(text.contains(QRegularExpression("[A-Za-z]"))) << text.toStdString();
}

// One damaged preference row does not stop the start: the theme reads as its default.
TEST(TelmProcessTest, ADamagedPreferenceRowStillStarts) {
    QTemporaryDir dir;
    ASSERT_EQ(telm({"--data-dir", dir.path()}, {"TELM_EXIT_AFTER_FIRST_PAINT=1"}).code, 0);
    {
        SQLite::Database db(dir.filePath("data.db").toStdString(), SQLite::OPEN_READWRITE);
        db.exec("INSERT OR REPLACE INTO settings VALUES ('_telm_theme', 'light')");
    }
    const TelmRun r = telm({"--data-dir", dir.path()}, {"TELM_EXIT_AFTER_FIRST_PAINT=1"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("[critical]")) << r.err.toStdString();
}

// A damaged stored value that is read as its default leaves its warning, with
// the time, in the error log, where it is found when a workshop reports a problem.
TEST(TelmProcessTest, WarningsOfARunAreKeptInTheErrorLog) {
    QTemporaryDir dir;
    ASSERT_EQ(telm({"--data-dir", dir.path()}, {"TELM_EXIT_AFTER_FIRST_PAINT=1"}).code, 0);
    {
        SQLite::Database db(dir.filePath("data.db").toStdString(), SQLite::OPEN_READWRITE);
        db.exec("INSERT OR REPLACE INTO settings VALUES ('org_name', '{not json')");
    }
    const TelmRun r = telm({"--data-dir", dir.path()}, {"TELM_EXIT_AFTER_FIRST_PAINT=1"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QString log = read_text(dir.filePath("errors.log"));
    const QRegularExpression warning(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d warning: Setting org_name holds text that is not JSON; its default is used$)",
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(warning.match(log).hasMatch()) << log.toStdString();
    // Read at every look at the settings, it is written once and counted.
    EXPECT_EQ(log.count("Setting org_name"), 1) << log.toStdString();
}

// The hook's report goes to errors.log; the person sees the message and where the details are.
TEST(ErrorHookTest, ReportNamesKindMessageAndCause) {
    std::exception_ptr error;
    try {
        try {
            throw std::out_of_range("inner cause");
        } catch (...) {
            std::throw_with_nested(std::runtime_error("outer failure"));
        }
    } catch (...) {
        error = std::current_exception();
    }
    const QString report = app::telm::error_report(error);
    EXPECT_TRUE(report.startsWith("Traceback"));
    const qsizetype inner = report.indexOf("std::out_of_range: inner cause\n");
    const qsizetype outer = report.indexOf("outer failure\n");
    ASSERT_GE(inner, 0) << report.toStdString();
    EXPECT_GT(outer, inner);
    EXPECT_TRUE(report.contains("direct cause"));
    // The person reads a sentence of the program; the technical text stays in the report.
    EXPECT_EQ(app::telm::error_message(error), app::error_sentence(std::runtime_error("outer failure")));
    EXPECT_FALSE(app::telm::error_message(error).contains("outer failure"));
}

// Records the critical boxes instead of showing them.
class BoxRecorder : public app::telm::Prompts {
public:
    QStringList boxes;
    void critical(QWidget*, const QString& title, const QString& text) override { boxes << title + ": " + text; }
};

// The report goes to errors.log and the box points there; a log that cannot
// be written still leaves the box, saying so, so that no error goes unseen.
TEST(ErrorHookTest, TheBoxShowsWhetherOrNotTheLogWasWritten) {
    QTemporaryDir dir;
    BoxRecorder recorder;
    const app::telm::ScopedPrompts scoped(recorder);
    const auto error = std::make_exception_ptr(app::ValueError("Скидка больше суммы наряда."));
    const struct {
        QString log;
        bool written;
        QString box;
    } cases[] = {
        {dir.filePath("errors.log"), true,
         "Ошибка TELM: Скидка больше суммы наряда.\n\nПодробности: " + dir.filePath("errors.log")},
        {dir.filePath("missing/errors.log"), false,
         "Ошибка TELM: Скидка больше суммы наряда.\n\nЖурнал ошибок записать не удалось: " +
             dir.filePath("missing/errors.log")},
    };
    for (const auto& c : cases) {
        recorder.boxes.clear();
        app::telm::handle_unhandled_error(c.log, error);
        EXPECT_EQ(recorder.boxes, QStringList{c.box});
        EXPECT_EQ(read_text(c.log).contains("app::ValueError: Скидка больше суммы наряда.\n"), c.written);
    }
}

[[gnu::noinline]] void refuse_damaged_order_row() { throw app::DataError("order 7: damaged"); }
[[gnu::noinline]] void open_the_order() { refuse_damaged_order_row(); }
[[gnu::noinline]] QString report_from_the_hook(const std::exception_ptr& error) {
    return app::telm::error_report(error);
}

// The trace names the functions, with their source lines in a build that has
// them (the tests' build): for the program's own errors where they were
// raised, for the rest where the hook received them.
TEST(ErrorHookTest, TheTraceNamesTheFunctionsThatLedToTheError) {
    std::exception_ptr ours;
    try {
        open_the_order();
    } catch (...) {
        ours = std::current_exception();
    }
    const QString report = app::telm::error_report(ours);
    EXPECT_TRUE(report.startsWith("Traceback (where it was raised, outermost first):\n")) << report.toStdString();
    const qsizetype outer = report.indexOf("open_the_order()");
    const qsizetype inner = report.indexOf("refuse_damaged_order_row()");
    ASSERT_GE(outer, 0) << report.toStdString();
    EXPECT_GT(inner, outer);
    EXPECT_TRUE(report.contains(QRegularExpression(R"(refuse_damaged_order_row\(\) \(\S*startup_test\.cpp:\d+\))")))
        << report.toStdString();
    // The raising function is the last call: the error's own constructors are left out.
    const QStringList lines = report.split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.last(), "app::DataError: order 7: damaged");
    EXPECT_TRUE(lines[lines.size() - 2].contains("refuse_damaged_order_row()")) << report.toStdString();

    std::exception_ptr library;
    std::string library_text;
    try {
        (void)std::vector<int>().at(1);
    } catch (const std::out_of_range& e) {
        library = std::current_exception();
        library_text = e.what();
    }
    const QString caught = report_from_the_hook(library);
    EXPECT_TRUE(caught.startsWith("Traceback (where it was caught, outermost first):\n")) << caught.toStdString();
    EXPECT_TRUE(caught.contains(QRegularExpression(R"(report_from_the_hook\(.*\) \(\S*startup_test\.cpp:\d+\))")))
        << caught.toStdString();
    EXPECT_TRUE(caught.endsWith(QString::fromStdString("std::out_of_range: " + library_text + "\n")));
}

}  // namespace
