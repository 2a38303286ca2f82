/*
 * Parses the command line in one pass and builds the usage, help and error texts.
 * parse_command_line() sorts each argument into an option or a positional, resolves long names
 * through find_option() and the kOptions table, and stores the result in a CommandLine. A problem
 * is thrown as CommandLineError, whose reason error_text() can print below the usage line.
 */
#include "app/telm/cli.h"

#include <array>

namespace app::telm {
namespace {

struct OptionSpec {
    const char* name;     // without the leading "--"
    const char* metavar;  // nullptr for a flag
    const char* help;
};

constexpr std::array<OptionSpec, 4> kOptions{{
    {"help", nullptr, "показать эту справку и выйти"},
    {"selftest", "FOLDER", "Самопроверка: записать в папку FOLDER базу с примером, PDF, XLSX и снимки окна"},
    {"data-dir", "DATA_DIR", "Отдельная папка базы TELM"},
    {"demo", nullptr, "Вымышленный пример в отдельной базе"},
}};

// With these options "da" finds data-dir and "s" finds selftest, while "d" fits both data-dir and
// demo and is refused. Empty text, as in "--=x", is a prefix of every name and so is ambiguous
// too.
const OptionSpec& find_option(const QString& typed) {
    // An exact name wins over prefixes; otherwise the prefix must name one option.
    const OptionSpec* found = nullptr;
    QStringList candidates;
    for (const auto& o : kOptions) {
        const QString name = QString::fromLatin1(o.name);
        if (name == typed) return o;
        if (name.startsWith(typed)) {
            found = &o;
            candidates << QStringLiteral("--") + name;
        }
    }
    if (candidates.size() > 1)
        throw CommandLineError{QStringLiteral("ambiguous option: --%1 could match %2")
                                   .arg(typed, candidates.join(QStringLiteral(", ")))};
    if (!found) throw CommandLineError{QStringLiteral("unrecognized arguments: --") + typed};
    return *found;
}

// A lone "-" and an empty argument are positional; "-5" and "--" look like options.
bool looks_like_option(const QString& arg) {
    return arg.size() > 1 && arg.startsWith(QLatin1Char('-'));
}

}  // namespace

CommandLine parse_command_line(const QStringList& args) {
    CommandLine cl;
    QStringList positional;
    bool only_positional = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (only_positional || !looks_like_option(arg)) {
            positional << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            only_positional = true;
            continue;
        }
        if (arg == QLatin1String("-h")) {
            cl.help = true;
            continue;
        }
        if (!arg.startsWith(QLatin1String("--")))
            throw CommandLineError{QStringLiteral("unrecognized arguments: ") + arg};
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        // For "--data-dir=base" the sign is at 10, so 8 characters after the dashes give
        // "data-dir"; without a sign, -1 takes the rest.
        const QString typed = arg.mid(2, eq < 0 ? -1 : eq - 2);
        const OptionSpec& opt = find_option(typed);
        const QString shown = QStringLiteral("--") + QString::fromLatin1(opt.name);
        if (!opt.metavar) {
            if (eq >= 0)
                throw CommandLineError{QStringLiteral("argument %1: ignored explicit argument '%2'")
                                           .arg(shown, arg.mid(eq + 1))};
            // The else branch stands for demo, the one other flag in kOptions, so a new flag needs
            // its own branch. The same holds for data-dir among the options with a value below.
            if (QLatin1String(opt.name) == QLatin1String("help"))
                cl.help = true;
            else
                cl.demo = true;
            continue;
        }
        QString value;
        if (eq >= 0) {
            value = arg.mid(eq + 1);
        } else {
            // A value that starts with a dash is refused here but accepted after "=", as in
            // "--data-dir=-base".
            if (i + 1 >= args.size() || looks_like_option(args[i + 1]))
                throw CommandLineError{QStringLiteral("argument %1: expected one argument").arg(shown)};
            value = args[++i];
        }
        if (QLatin1String(opt.name) == QLatin1String("selftest"))
            cl.selftest = value;
        else
            cl.data_dir = value;
    }
    // No positional argument is accepted, but this is checked after the loop so that help given
    // anywhere wins over a stray word. An unknown option is thrown at once, even with help further
    // on.
    if (!positional.isEmpty() && !cl.help)
        throw CommandLineError{QStringLiteral("unrecognized arguments: ") + positional.join(QLatin1Char(' '))};
    return cl;
}

QString usage_text(const QString& program) {
    return QStringLiteral("usage: %1 [-h] [--selftest FOLDER] [--data-dir DATA_DIR] [--demo]\n").arg(program);
}

QString help_text(const QString& program) {
    QString text = usage_text(program) + QStringLiteral("\noptions:\n");
    for (const auto& o : kOptions) {
        QString left = QStringLiteral("  ");
        if (QLatin1String(o.name) == QLatin1String("help")) left += QStringLiteral("-h, ");
        left += QStringLiteral("--") + QString::fromLatin1(o.name);
        if (o.metavar) left += QLatin1Char(' ') + QString::fromLatin1(o.metavar);
        if (o.help) {
            // Help texts start at column 24: "  --data-dir DATA_DIR" has 21 characters and gets
            // three spaces. A left part of 24 or more would push its help text to the next line.
            text += left.leftJustified(24) + (left.size() >= 24 ? QStringLiteral("\n") + QString(24, QLatin1Char(' ')) : QString())
                    + QString::fromUtf8(o.help) + QLatin1Char('\n');
        } else {
            text += left + QLatin1Char('\n');
        }
    }
    return text;
}

QString error_text(const QString& program, const QString& reason) {
    return usage_text(program) + QStringLiteral("%1: error: %2\n").arg(program, reason);
}

}  // namespace app::telm
