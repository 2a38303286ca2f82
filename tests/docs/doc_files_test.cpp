// Both exports write a document whole or not at all, and say in Russian which
// file failed and why.
#include "app/core/errors.h"
#include "app/docs/doc_files.h"
#include "app/docs/export_pdf.h"
#include "app/docs/export_xlsx.h"
#include "tests/docs/docs_support.h"
#include "tests/file_size_limit.h"
#include "tests/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

using namespace app;
using namespace app::test;

namespace {

struct Export {
    const char* what;  // the document as the sentence names it
    const char* extension;
    std::function<void(const QString&)> save;
};

const Export kExports[] = {
    {"PDF-файл", "pdf", [](const QString& path) { save_pdf(demo_order(), print_settings_sample(), path); }},
    {"книгу Excel", "xlsx", [](const QString& path) { save_xlsx(demo_order(), print_settings_sample(), path); }},
};

// The sentence a failed export raised; empty when it succeeded.
QString failure_of(const Export& e, const QString& path) {
    try {
        e.save(path);
    } catch (const UserError& error) {
        return error.message();
    }
    return {};
}

QByteArray bytes_of(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class DocFiles : public ::testing::TestWithParam<Export> {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name + u'.' + QLatin1String(GetParam().extension)); }
    QString expected(const QString& target, const QString& reason) const {
        return save_failure(QString::fromUtf8(GetParam().what), target, reason);
    }
};

// A full disk half-way through leaves the earlier file of the name as it was,
// no temporary file behind, and a sentence that names the file.
TEST_P(DocFiles, AFullDiskKeepsTheEarlierFile) {
    const QString target = path(QStringLiteral("наряд"));
    ASSERT_EQ(failure_of(GetParam(), target), QString());
    const QByteArray earlier = bytes_of(target);
    ASSERT_GT(earlier.size(), 2048);
    QString failure;
    {
        FileSizeLimit full(rlim_t(earlier.size() / 2));
        failure = failure_of(GetParam(), target);
    }
    EXPECT_EQ(failure, expected(target, incomplete_reason()));
    EXPECT_EQ(bytes_of(target), earlier);
    EXPECT_EQ(entries(dir.path()), QStringList{QFileInfo(target).fileName()});
}

// A disk full from the first byte fails the library's own temporary files
// before the document's: the sentence still names the document's file.
TEST_P(DocFiles, ADiskFullFromTheStartNamesTheFile) {
    const QString target = path(QStringLiteral("наряд"));
    QString failure;
    {
        FileSizeLimit full(100);
        failure = failure_of(GetParam(), target);
    }
    const QString named = expected(target, QString());
    ASSERT_TRUE(failure.startsWith(named)) << failure.toStdString();
    const QString reason = failure.mid(named.size());
    EXPECT_TRUE(reason.endsWith(u'.')) << reason.toStdString();
    EXPECT_FALSE(reason.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << reason.toStdString();
    EXPECT_TRUE(entries(dir.path()).isEmpty());
}

// Each cause has its own sentence; none carries the system's English text.
TEST_P(DocFiles, EachCauseHasItsOwnSentence) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("taken.") + QLatin1String(GetParam().extension)));
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString long_name = path(QString(200, u'я'));  // 400 bytes: longer than any file name may be
    const QString under_file = dir.filePath(QStringLiteral("file/sub/")) + QFileInfo(path("x")).fileName();
    const struct {
        const char* cause;
        QString target;
        QString reason;
    } cases[] = {
        {"a name the system refuses", long_name, write_reason(ENAMETOOLONG)},
        {"a folder of that name", path(QStringLiteral("taken")), write_reason(EISDIR)},
        {"a file where a folder must be", under_file,
         folder_reason(dir.filePath(QStringLiteral("file/sub")), ENOTDIR)},
    };
    for (const auto& c : cases) {
        const QString failure = failure_of(GetParam(), c.target);
        EXPECT_EQ(failure, expected(c.target, c.reason)) << c.cause;
        for (const char* english : {"directory", "Directory", "denied", "too long", "No such", "Is a"})
            EXPECT_FALSE(failure.contains(QLatin1String(english))) << c.cause << ": " << failure.toStdString();
    }
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("taken.") + QLatin1String(GetParam().extension))).isEmpty());
    EXPECT_EQ(entries(dir.path()),
              (QStringList{QStringLiteral("file"), QStringLiteral("taken.") + QLatin1String(GetParam().extension)}));

    // No right to write into the folder (root may write anywhere).
    if (::geteuid() != 0) {
        const QString locked = dir.filePath(QStringLiteral("locked"));
        ASSERT_TRUE(QDir().mkdir(locked));
        ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
        const QString target = QDir(locked).filePath(QFileInfo(path("x")).fileName());
        EXPECT_EQ(failure_of(GetParam(), target), expected(target, write_reason(EACCES)));
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_TRUE(entries(locked).isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(BothExports, DocFiles, ::testing::ValuesIn(kExports),
                         [](const ::testing::TestParamInfo<Export>& info) {
                             return std::string(info.param.extension);
                         });

TEST(WriteReason, EveryCauseIsARussianSentence) {
    const int errors[] = {ENAMETOOLONG, EINVAL, EISDIR, ENOSPC, EDQUOT, EFBIG, EACCES, EROFS, EBUSY, ENOENT, EIO};
    for (int error : errors) {
        const QString reason = write_reason(error);
        EXPECT_TRUE(reason.endsWith(u'.')) << error;
        EXPECT_TRUE(reason.contains(QRegularExpression(QStringLiteral("^[а-яё]")))) << reason.toStdString();
    }
    EXPECT_EQ(write_reason(ENOSPC), write_reason(EFBIG));  // a size limit reads as a full disk
}

}  // namespace
