/*
 * Runs parse_command_line over tables of argument lists and compares the options it returns, or
 * the reason carried by the CommandLineError it throws, with the expected ones. One table holds
 * the accepted forms and another the refused ones; a last test looks into the help and error
 * texts. The loops put the arguments of the current row into the trace, so a failure names its
 * row.
 */
#include "app/telm/cli.h"

#include <gtest/gtest.h>

using app::telm::CommandLine;
using app::telm::CommandLineError;
using app::telm::parse_command_line;

namespace {

// An unset optional means that the option was not given. That differs from an option given an
// empty value: "--data-dir=" must yield "", not an unset data_dir.
struct Accepted {
    QStringList args;
    std::optional<QString> selftest;
    std::optional<QString> data_dir;
    bool demo;
    bool help;
};

TEST(CommandLineTest, AcceptedForms) {
    const std::vector<Accepted> cases = {
        {{}, {}, {}, false, false},
        {{"--selftest", "/tmp/a"}, "/tmp/a", {}, false, false},
        {{"--selftest=/tmp/a b"}, "/tmp/a b", {}, false, false},
        {{"--self", "x"}, "x", {}, false, false},
        {{"--data-dir", "Папка"}, {}, "Папка", false, false},
        {{"--data=D"}, {}, "D", false, false},
        {{"--dem"}, {}, {}, true, false},
        {{"--demo", "--data-dir", "a", "--data-dir", "b"}, {}, "b", true, false},  // the last value wins
        {{"--data-dir="}, {}, "", false, false},
        {{"-h"}, {}, {}, false, true},
        {{"--he"}, {}, {}, false, true},
        {{"--help", "stray"}, {}, {}, false, true},  // help ends the program before anything is checked
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CommandLine cl = parse_command_line(c.args);
        EXPECT_EQ(cl.selftest, c.selftest);
        EXPECT_EQ(cl.data_dir, c.data_dir);
        EXPECT_EQ(cl.demo, c.demo);
        EXPECT_EQ(cl.help, c.help);
    }
}

// A prefix is accepted while it fits one option: "--dem" means --demo, but "--d" fits two and is
// refused. After "--" even "--demo" is a stray argument, and a word that names an option is not
// taken as the value of the option before it.
TEST(CommandLineTest, RefusedForms) {
    const std::vector<std::pair<QStringList, QString>> cases = {
        {{"--d", "x"}, "ambiguous option: --d could match --data-dir, --demo"},
        {{"--bogus"}, "unrecognized arguments: --bogus"},
        {{"-x"}, "unrecognized arguments: -x"},
        {{"folder"}, "unrecognized arguments: folder"},
        {{"--", "--demo"}, "unrecognized arguments: --demo"},
        {{"--selftest"}, "argument --selftest: expected one argument"},
        {{"--data-dir", "--demo"}, "argument --data-dir: expected one argument"},
        {{"--demo=1"}, "argument --demo: ignored explicit argument '1'"},
    };
    for (const auto& [args, reason] : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        try {
            parse_command_line(args);
            // Reached when nothing was thrown. It records the failure without leaving the loop, so
            // the rows after it still run.
            ADD_FAILURE() << "accepted";
        } catch (const CommandLineError& e) {
            EXPECT_EQ(e.reason, reason);
        }
    }
}

TEST(CommandLineTest, HelpNamesEveryOptionWithItsText) {
    const QString help = app::telm::help_text("telm");
    EXPECT_TRUE(help.startsWith("usage: telm [-h] [--selftest FOLDER] [--data-dir DATA_DIR] [--demo]\n"));
    EXPECT_TRUE(help.contains("Самопроверка: записать в папку FOLDER"));
    EXPECT_TRUE(help.contains("--data-dir DATA_DIR"));
    EXPECT_TRUE(help.contains("Отдельная папка базы TELM"));
    EXPECT_TRUE(help.contains("Вымышленный пример в отдельной базе"));
    EXPECT_TRUE(app::telm::error_text("telm", "boom").endsWith("telm: error: boom\n"));
}

}  // namespace
