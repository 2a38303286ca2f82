// The day's copy at the start: what a failed one tells the person, and what
// copies that died at an earlier start or in an earlier run left behind.
#include "app/telm/startup.h"

#include "app/core/errors.h"
#include "tests/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <exception>

namespace {

using app::telm::DailyCopy;
using app::telm::TelmStorage;

QStringList hidden_in(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression(QStringLiteral("^\\.")));
}

// The disk of the copies fills up during the day's copy: the start stops with
// a sentence that says the day's copy in "Резервные копии" could not be
// written, and why, naming that place, not the store's.
TEST(DailyCopyTest, AFailedCopySaysTheDaysCopyWasNotWrittenAndWhy) {
    QTemporaryDir dir;
    TelmStorage store(dir.filePath(QStringLiteral("data.db")));
    store.db.exec_script("CREATE TABLE filler(x); "
                         "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 300) "
                         "INSERT INTO filler SELECT randomblob(1000) FROM r;");
    const QString copies = QDir(QFileInfo(dir.path()).canonicalFilePath()).filePath(QStringLiteral("Резервные копии"));
    std::exception_ptr failure;
    {
        FileSizeLimit full(rlim_t(QFileInfo(store.path).size() / 2));
        DailyCopy copy(store, dir.path());
        failure = copy.wait();
    }
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const app::UserError& error) {
        EXPECT_EQ(error.message().toStdString(),
                  QStringLiteral("Не удалось записать сегодняшнюю резервную копию базы в папку «Резервные копии». "
                                 "Резервная копия %1 не записана: на её диске не хватает места. Без неё TELM не "
                                 "запускается: устраните причину и откройте программу снова.")
                      .arg(QDir(copies).filePath(app::telm::daily_copy_name()))
                      .toStdString());
        // The cause stays beneath it for the error log.
        EXPECT_THROW(std::rethrow_if_nested(error), app::DbError);
    }
    EXPECT_EQ(hidden_in(copies), QStringList());
}

// A program killed during a copy left hidden temporary files in the copies'
// folder and the data folder: the next start removes them.
TEST(DailyCopyTest, TheNextStartRemovesWhatDeadCopiesLeft) {
    QTemporaryDir dir;
    TelmStorage store(dir.filePath(QStringLiteral("data.db")));
    const QString copies = dir.filePath(QStringLiteral("Резервные копии"));
    ASSERT_TRUE(QDir().mkpath(copies));
    const QStringList dead = {QDir(copies).filePath(QStringLiteral(".TELM-2026-03-04.db.q1W2e3.tmp")),
                              dir.filePath(QStringLiteral(".TELM-20260304-101010.db.Zz9Yy8.tmp")),
                              dir.filePath(QStringLiteral(".TELM-20260304-101010.db.Zz9Yy8.tmp-journal"))};
    // What a copy cut short leaves: the database's first bytes.
    for (const QString& path : dead) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("SQLite format 3", 16) + QByteArray(8176, 'x'));
    }
    // Hidden files of the person's or another program's stay: one that only
    // looks a little alike, and one named like a copy that is no database.
    const QString own = dir.filePath(QStringLiteral(".notes.tmp"));
    const QString other = dir.filePath(QStringLiteral(".editor.swap.Ab3dE9.tmp"));
    for (const QString& path : {own, other}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(100, 'x'));
    }
    DailyCopy copy(store, dir.path());
    copy.finish();
    EXPECT_EQ(hidden_in(copies), QStringList());
    EXPECT_EQ(hidden_in(dir.path()), (QStringList{QStringLiteral(".editor.swap.Ab3dE9.tmp"), QStringLiteral(".notes.tmp")}));
    EXPECT_TRUE(QFileInfo::exists(copy.path()));
}

}  // namespace
