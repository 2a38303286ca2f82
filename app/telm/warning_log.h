#pragma once
// The program's warnings in the error log.

#include <QString>

#include <memory>

namespace app::telm {

// While it lives, Qt's warning, critical and fatal messages (among them the
// program's warnings about damaged stored values that were read as defaults)
// are appended to the error log, each on a line of its own after the local
// time, and still passed on to the handler installed before. A message equal
// to the one before is counted, not written again; the count is written on
// the line after it when another message comes, before anything else is
// appended to the log (write_warning_counts) or when the log closes. One run
// writes at most `max_lines` lines, the last of them saying that the rest is
// left out. The file is made at the first message, so a run without warnings
// leaves none.
class WarningLog {
public:
    explicit WarningLog(const QString& path, int max_lines = 1000);
    ~WarningLog();
    WarningLog(const WarningLog&) = delete;
    WarningLog& operator=(const WarningLog&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Writes the counts of repeated warnings that are still open, so that what the
// caller appends to the log next (an error report) stands after them and every
// count stays next to its message. The same warning after that is written
// again as a line of its own.
void write_warning_counts();

}  // namespace app::telm
