// The program's warnings in the error log: each with its time, and a flood of
// them bounded however long it lasts.
#include "app/telm/warning_log.h"

#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/telm/prompts.h"
#include "app/telm/startup.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QStringList log_lines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Stands in for the handler a run had before (the terminal): counts what it is passed.
int passed_on = 0;
void counting_handler(QtMsgType, const QMessageLogContext&, const QString&) { ++passed_on; }

class WarningLogTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("errors.log"));
    app::FixedClock clock{QDateTime(QDate(2026, 12, 17), QTime(12, 30, 5))};
    app::ScopedClock pinned{clock};
    QtMessageHandler before = qInstallMessageHandler(counting_handler);

    void SetUp() override { passed_on = 0; }
    void TearDown() override { qInstallMessageHandler(before); }
};

TEST_F(WarningLogTest, WarningsAreAppendedWithTheirTimeAndStillPassedOn) {
    {
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier error report\n");
    }
    {
        const app::telm::WarningLog log(path);
        qWarning("Setting %s holds text that is not JSON; its default is used", "hour_rate");
        clock.advance_seconds(61);
        qCritical("The daily copy\nfailed");
        qDebug("a debug message is not a warning");
        qInfo("nor is information");
        const QLoggingCategory category("telm.store");
        qCWarning(category, "a warning of its own category");
    }
    qWarning("after the log was closed");
    EXPECT_EQ(log_lines(path),
              QStringList({"an earlier error report",
                           "2026-12-17 12:30:05 warning: Setting hour_rate holds text that is not JSON; its default is used",
                           "2026-12-17 12:31:06 critical: The daily copy", "    failed",
                           "2026-12-17 12:31:06 warning [telm.store]: a warning of its own category"}));
    EXPECT_EQ(passed_on, 6);  // every message still reaches the handler installed before
}

TEST_F(WarningLogTest, ARunWithoutWarningsMakesNoFile) {
    {
        const app::telm::WarningLog log(path);
        qDebug("only a debug message");
    }
    EXPECT_FALSE(QFile::exists(path));
}

// The same warning a hundred thousand times (a damaged row read on every
// refresh) is one line and a count.
TEST_F(WarningLogTest, ARepeatedWarningIsCountedNotWrittenAgain) {
    {
        const app::telm::WarningLog log(path);
        for (int i = 0; i < 100'000; ++i) qWarning("Order %d cannot be read; it is skipped", 7);
        qWarning("another warning");
        for (int i = 0; i < 3; ++i) qWarning("another warning");
    }
    EXPECT_EQ(log_lines(path),
              QStringList({"2026-12-17 12:30:05 warning: Order 7 cannot be read; it is skipped",
                           "2026-12-17 12:30:05 (the message above came 99999 more times)",
                           "2026-12-17 12:30:05 warning: another warning",
                           "2026-12-17 12:30:05 (the message above came 3 more times)"}));
    EXPECT_EQ(passed_on, 100'004);
}

// Takes the error hook's box in place of the person.
class NoBoxes : public app::telm::Prompts {
public:
    void critical(QWidget*, const QString&, const QString&) override {}
};

// An error report appended while a warning is being repeated comes after the
// warning's count, so every count stands next to its message; the same
// warning after the report is a line of its own again.
TEST_F(WarningLogTest, ACountStandsNextToItsWarningWhenAnErrorReportFollows) {
    NoBoxes no_boxes;
    const app::telm::ScopedPrompts scoped(no_boxes);
    {
        const app::telm::WarningLog log(path);
        for (int i = 0; i < 3; ++i) qWarning("Order %d cannot be read; it is skipped", 7);
        app::telm::handle_unhandled_error(path, std::make_exception_ptr(app::ValueError("Скидка больше суммы наряда.")));
        for (int i = 0; i < 2; ++i) qWarning("Order %d cannot be read; it is skipped", 7);
    }
    const QStringList lines = log_lines(path);
    ASSERT_GE(lines.size(), 6) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.mid(0, 2), QStringList({"2026-12-17 12:30:05 warning: Order 7 cannot be read; it is skipped",
                                            "2026-12-17 12:30:05 (the message above came 2 more times)"}));
    EXPECT_TRUE(lines[2].startsWith("Traceback")) << lines[2].toStdString();
    EXPECT_EQ(lines.mid(lines.size() - 3),
              QStringList({"app::ValueError: Скидка больше суммы наряда.",
                           "2026-12-17 12:30:05 warning: Order 7 cannot be read; it is skipped",
                           "2026-12-17 12:30:05 (the message above came 1 more times)"}));
}

// Warnings that all differ, or one of runaway length, stop at the run's limit.
TEST_F(WarningLogTest, OneRunWritesAtMostItsLines) {
    {
        const app::telm::WarningLog log(path, 50);
        qWarning("%s", QByteArray(1'000'000, 'x').constData());
        for (int i = 0; i < 100'000; ++i) qWarning("Order %d cannot be read; it is skipped", i);
    }
    const QStringList lines = log_lines(path);
    ASSERT_EQ(lines.size(), 50);
    EXPECT_LT(lines[0].size(), 2100);
    EXPECT_EQ(lines[1], "2026-12-17 12:30:05 warning: Order 0 cannot be read; it is skipped");
    EXPECT_EQ(lines[48], "2026-12-17 12:30:05 warning: Order 47 cannot be read; it is skipped");
    EXPECT_EQ(lines[49], "2026-12-17 12:30:05 further warnings of this run are left out");
    EXPECT_LT(QFile(path).size(), 50 * 2200);
}

}  // namespace
