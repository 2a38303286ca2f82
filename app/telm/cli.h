#pragma once
// The program's command line: `--selftest FOLDER`, `--data-dir FOLDER`, `--demo`
// and `-h`/`--help`. Long options may be shortened to any unambiguous prefix and
// take their value as the next argument or after "=".

#include <QString>
#include <QStringList>
#include <optional>

namespace app::telm {

struct CommandLine {
    std::optional<QString> selftest;
    std::optional<QString> data_dir;
    bool demo = false;
    bool help = false;  // -h or --help was given: print help_text() and end with 0
};

// Thrown for a command line that cannot be understood; what() is the reason.
struct CommandLineError {
    QString reason;
};

// Reads the arguments after the program's name.
CommandLine parse_command_line(const QStringList& args);

// "usage: telm [-h] ..." on one line.
QString usage_text(const QString& program);
// The usage followed by every option with its help text.
QString help_text(const QString& program);
// The usage and the reason, as printed on standard error for exit code 2.
QString error_text(const QString& program, const QString& reason);

}  // namespace app::telm
