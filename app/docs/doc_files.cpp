/*
 * Turns errno values into Russian reasons and carries a document from a temporary file to its
 * final name. A caller creates a PendingFile, checks error(), writes to path(), then calls sync()
 * and place(); the destructor deletes the temporary file unless place() succeeded. The reason
 * functions supply only the end of a sentence, which save_failure() completes with the kind of
 * document and its path.
 */
#include "app/docs/doc_files.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace app {

namespace {

// The longest file name (in bytes) the file systems of a workstation take.
constexpr std::size_t kNameMax = 255;

// `name` cut to at most `limit` bytes without splitting a UTF-8 character.
std::string cut_utf8(const std::string& name, std::size_t limit) {
    if (name.size() <= limit) return name;
    // The byte at `end` is the first one dropped. While it is a continuation byte (10xxxxxx), the
    // cut moves back to the start of that character: "aб" cut to 2 bytes gives "a".
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

}  // namespace

QString save_failure(const QString& what, const QString& path, const QString& reason) {
    return QStringLiteral("Не удалось сохранить %1 «%2»: %3").arg(what, QDir::toNativeSeparators(path), reason);
}

QString write_reason(int error_number) {
    switch (error_number) {
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
        return QStringLiteral("система не принимает такое имя файла. Выберите другое имя.");
    case EISDIR:
        return QStringLiteral("под этим именем уже есть папка.");
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return QStringLiteral("на диске не хватает места.");
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("нет права на запись в эту папку или в этот файл.");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("файл занят другой программой.");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("папка для файла не найдена.");
    default:
        return QStringLiteral("файл не удалось записать (код ошибки %1).").arg(error_number);
    }
}

QString folder_reason(const QString& folder, int error_number) {
    // While creating folders both codes mean that a file blocks the path, whereas write_reason()
    // would call ENOTDIR a missing folder.
    const QString why = error_number == EEXIST || error_number == ENOTDIR
                            ? QStringLiteral("на месте одной из папок стоит файл.")
                            : write_reason(error_number);
    return QStringLiteral("не удалось создать папку «%1»: %2").arg(QDir::toNativeSeparators(folder), why);
}

QString incomplete_reason() {
    return QStringLiteral("файл записан не целиком, вероятно, на диске не хватает места.");
}

QByteArray file_tail(const std::filesystem::path& file, qint64 length) {
    QFile f(QFile::decodeName(QByteArray::fromStdString(file.native())));
    if (!f.open(QIODevice::ReadOnly)) return {};
    if (f.size() > length && !f.seek(f.size() - length)) return {};
    return f.readAll();
}

PendingFile::PendingFile(const std::filesystem::path& target) : target_(target) {
    const std::string name = target.filename().string();
    if (name.size() > kNameMax) {
        error_ = ENAMETOOLONG;  // the rename at the end would fail after all the work
        return;
    }
    // The temporary name stays within the limit whatever the target's length.
    const std::string stem = ".~" + cut_utf8(name, kNameMax - 16) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const quint64 tag = QRandomGenerator::global()->generate64();
        // Before the tag the name has at most 2 + 239 + 1 = 242 bytes. A 64-bit tag takes at most
        // 13 digits in base 36, so the total is at most 255.
        std::filesystem::path candidate = target.parent_path() / (stem + QByteArray::number(tag, 36).toStdString());
        // O_EXCL makes the call fail with EEXIST rather than open a file that is already there;
        // that error alone is worth another tag.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            path_ = std::move(candidate);
            return;
        }
        error_ = errno;
        if (error_ != EEXIST) return;
    }
}

PendingFile::~PendingFile() {
    if (path_.empty() || placed_) return;
    // A failed removal is ignored, since a destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

int PendingFile::sync() const {
    // fsync acts on the file, not on the descriptor, so a fresh read-only descriptor also flushes
    // what another writer wrote. The writer must have finished first.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

int PendingFile::place() {
    std::error_code ec;
    // Both names are in one folder and so on one file system, where the rename replaces an earlier
    // target in a single step.
    std::filesystem::rename(path_, target_, ec);
    if (ec) return ec.value();
    placed_ = true;
    return 0;
}

}  // namespace app
