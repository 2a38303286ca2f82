#pragma once
// Writing a document file whole or not at all, and telling the person why it
// failed. The PDF and XLSX exports write into a new file beside the target and
// rename it over the target only once it is complete, so a failed export never
// leaves a broken file or destroys an earlier one of the same name. Every
// failure is one Russian sentence that names the file; the system's own
// (English) error texts never reach the person.

#include <QByteArray>
#include <QString>

#include <filesystem>

namespace app {

// "Не удалось сохранить <what> «<path>»: <reason>", where `what` names the
// kind of document ("PDF-файл", "книгу Excel").
QString save_failure(const QString& what, const QString& path, const QString& reason);

// The reason for an errno value of a failed file operation: a name the system
// refuses, a folder standing at the name, a full disk, no right to write, a
// file held by another program, a missing folder, or a general write failure.
QString write_reason(int error_number);

// The reason for a folder that could not be created.
QString folder_reason(const QString& folder, int error_number);

// The reason for a file that was written without an error from the writer but
// is not complete.
QString incomplete_reason();

// The last `length` bytes of a file (fewer for a shorter file; empty when it
// cannot be read): where a complete PDF or XLSX file carries its end mark.
QByteArray file_tail(const std::filesystem::path& file, qint64 length);

// A new, empty file beside `target` (".~<name>.<random>", created exclusively,
// mode 0666 less the umask), removed again unless it was moved into place.
class PendingFile {
public:
    explicit PendingFile(const std::filesystem::path& target);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // 0 when the file was made, otherwise the errno of the failure.
    int error() const { return error_; }
    const std::filesystem::path& path() const { return path_; }
    // Flushes the file to the disk; 0 or the errno of the failure.
    int sync() const;
    // Renames the file over the target; 0 or the errno of the failure (the
    // file is then removed with this object).
    int place();

private:
    std::filesystem::path target_;
    std::filesystem::path path_;
    int error_ = 0;
    bool placed_ = false;
};

}  // namespace app
