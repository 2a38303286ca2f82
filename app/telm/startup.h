#pragma once
// The program from its command line to its exit code: self-test, data folder,
// lock file, store, error log, demo base, daily copy, window and event loop.

#include "app/telm/product.h"

#include <QString>
#include <exception>
#include <optional>

namespace app::telm {

// The whole start-up; the result is the process's exit code.
int run(int argc, char** argv);

// The report of one unhandled error as appended to errors.log: the calls that
// led to it, outermost first, each with its source line where the build has
// them (where it was raised for the program's own errors, where it was caught
// for the rest), then "Kind: message"; an error nested inside another is
// reported after the one that caused it, with a linking line.
QString error_report(const std::exception_ptr& error);

// The message of an error for the person at the desk: error_sentence(), never
// the technical text, which the error report keeps.
QString error_message(const std::exception_ptr& error);

// Appends the report of `error` to `log_path` and shows the "Ошибка TELM" box.
// When the log cannot be written the box is still shown and says so.
void handle_unhandled_error(const QString& log_path, const std::exception_ptr& error);

// Today's automatic copy in `folder`/"Резервные копии", unless that day's copy
// already exists; returns the copy's path. `backup` writes the copy.
QString daily_copy(TelmStorage& storage, const QString& folder);

// Today's automatic copy written on a thread of its own while the caller goes
// on (building the window): the copies folder is made and the copy's name
// chosen at once, the copy itself read through a connection of its own, so the
// store stays free for the caller's thread. `finish` waits for the copy and
// rethrows its failure; the window must not show before it has returned.
class DailyCopy {
public:
    // Throws a ValueError when the copies folder cannot be made.
    DailyCopy(const TelmStorage& storage, const QString& folder);
    ~DailyCopy();  // waits for the copy, dropping its failure
    DailyCopy(const DailyCopy&) = delete;
    DailyCopy& operator=(const DailyCopy&) = delete;

    const QString& path() const { return path_; }
    // Waits for the copy; its failure, or null when it was written (or not needed).
    std::exception_ptr wait();
    void finish();

private:
    QString path_;
    std::optional<SeparateCopy> copy_;  // none when the day has its copy already
};

// The name of today's copy: "TELM-" + yyyy-MM-dd + ".db".
QString daily_copy_name();

}  // namespace app::telm
