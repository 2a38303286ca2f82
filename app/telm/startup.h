#pragma once
// The program from its command line to its exit code: self-test, data folder,
// lock file, store, error log, demo base, daily copy, window and event loop.

#include <QString>
#include <exception>

namespace app::telm {

class TelmStorage;

// The whole start-up; the result is the process's exit code.
int run(int argc, char** argv);

// The report of one unhandled error as appended to errors.log: the calls active
// where it was handled, outermost first, then "Kind: message"; an error nested
// inside another is reported after the one that caused it, with a linking line.
QString error_report(const std::exception_ptr& error);

// The message of an error for the person at the desk (empty for an error without one).
QString error_message(const std::exception_ptr& error);

// Appends the report of `error` to `log_path` and shows the "Ошибка TELM" box.
// When the log cannot be written the box is still shown and says so.
void handle_unhandled_error(const QString& log_path, const std::exception_ptr& error);

// Today's automatic copy in `folder`/"Резервные копии", unless that day's copy
// already exists; returns the copy's path. `backup` writes the copy.
QString daily_copy(TelmStorage& storage, const QString& folder);

// The name of today's copy: "TELM-" + yyyy-MM-dd + ".db".
QString daily_copy_name();

}  // namespace app::telm
