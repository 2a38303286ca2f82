/*
 * Checks how the program finds its resources and logo, builds order numbers and file names, and
 * restarts itself. The logo tests create real files in temporary folders, because the result
 * depends on what exists on disk and on the process's current folder. The number and name tests
 * are tables of input and expected text. The restart test launches this very program again and
 * learns from a report file which arguments reached it.
 */
#include "app/model/paths.h"
#include "app/core/platform.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <limits>

namespace {

using app::Json;

// Repeats the choice of root that the expected paths rest on. In a development build is_frozen is
// false and the source tree is taken; the first test asserts this, so a failure there explains
// failures in the logo tests too.
QString resource_root() { return app::is_frozen() ? app::platform::install_root() : app::platform::source_root(); }

// Joined by hand and not through app::resource, so that the expected value does not depend on a
// function under test.
QString standard_logo() { return resource_root() + QStringLiteral("/assets/logo.png"); }

// Reports failure if the file cannot be opened or not all three bytes are accepted. The content is
// no real image, which is enough here because logo_path is expected to accept it by its being a
// file.
bool write_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("png") == 3;
}

// Puts the process into another folder for the lifetime of the object.
class CurrentFolder {
public:
    // The old folder is read in the initialiser, before the body switches to the new one; the
    // other way round the destructor would restore the wrong folder.
    explicit CurrentFolder(const QString& path) : saved_(QDir::currentPath()) { QDir::setCurrent(path); }
    ~CurrentFolder() { QDir::setCurrent(saved_); }
    // Copying is forbidden because each copy would restore the folder in its destructor, possibly
    // at a moment when another object still relies on the switch.
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    QString saved_;
};

TEST(Resource, JoinsTheRootWithTheRelativePath) {
    // The tests run from a development build, whose resources are in the source tree.
    EXPECT_FALSE(app::is_frozen());
    EXPECT_EQ(resource_root(), app::platform::source_root());

    EXPECT_EQ(app::resource(QStringLiteral("assets/logo.png")), standard_logo());
    EXPECT_TRUE(QFileInfo(app::resource(QStringLiteral("assets/logo.png"))).isFile());
    // Not checked for existence; extra slashes and "." steps leave no trace.
    EXPECT_EQ(app::resource(QStringLiteral("vpn//x/./y.conf")), resource_root() + QStringLiteral("/vpn/x/y.conf"));
    // An empty relative path gives the root itself, with no slash added at the end.
    EXPECT_EQ(app::resource(QString()), resource_root());
    // An absolute path replaces the root instead of being appended to it.
    EXPECT_EQ(app::resource(QStringLiteral("/opt/logo.png")), QStringLiteral("/opt/logo.png"));
}

TEST(LogoPath, UsesTheChosenFileOrFallsBackToTheStandardLogo) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString mine = tmp.filePath(QStringLiteral("мой логотип.png"));
    ASSERT_TRUE(write_file(mine));
    // A folder with an image's name shows that existence is not enough: the path must lead to a
    // regular file.
    ASSERT_TRUE(QDir(tmp.path()).mkdir(QStringLiteral("folder.png")));

    struct Case {
        const char* name;
        Json settings;
        QString expected;
    };
    // Anything but a text naming an existing file ends at the standard logo, without an exception.
    // Blanks around the path, the no-break space included, are stripped before the lookup, and the
    // stripped path is what comes back. The impossible path is given with its length of 12 because
    // its zero byte would otherwise end the string after "/tmp/a".
    const Case cases[] = {
        {"no key", Json::object(), standard_logo()},
        {"not a map", Json(), standard_logo()},
        {"null", Json{{"logo_path", nullptr}}, standard_logo()},
        {"empty", Json{{"logo_path", ""}}, standard_logo()},
        {"blanks", Json{{"logo_path", " \t\u00A0"}}, standard_logo()},
        {"existing file", Json{{"logo_path", mine.toStdString()}}, mine},
        {"surrounding blanks", Json{{"logo_path", ("  " + mine + "\u00A0\n").toStdString()}}, mine},
        {"missing file", Json{{"logo_path", tmp.filePath(QStringLiteral("нет.png")).toStdString()}}, standard_logo()},
        {"a folder", Json{{"logo_path", tmp.filePath(QStringLiteral("folder.png")).toStdString()}}, standard_logo()},
        {"impossible path", Json{{"logo_path", std::string("/tmp/a\0b.png", 12)}}, standard_logo()},
        {"not a text", Json{{"logo_path", 5}}, standard_logo()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::logo_path(c.settings), c.expected);
    }
}

TEST(LogoPath, RelativePathCountsFromTheCurrentFolder) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir(tmp.path()).mkdir(QStringLiteral("img")));
    ASSERT_TRUE(write_file(tmp.filePath(QStringLiteral("img/logo.png"))));
    const Json settings = {{"logo_path", " img/logo.png "}};

    EXPECT_EQ(app::logo_path(settings), standard_logo());  // not relative to anywhere else
    // Declared after tmp, so it is destroyed first: the process leaves the temporary folder before
    // that folder is removed. The result below stays relative, so it is usable only while the
    // current folder is unchanged.
    CurrentFolder here(tmp.path());
    EXPECT_EQ(app::logo_path(settings), QStringLiteral("img/logo.png"));
}

TEST(OrderTitle, PadsWithZerosToTheWidth) {
    struct Case {
        Json width;  // null: key left out
        long long number;
        const char* expected;
    };
    // The width counts characters, sign included: -7 at width 4 becomes -007, three digits and the
    // minus. The smallest long long has 19 digits and a sign, so width 25 adds five zeros, and it
    // must be formatted without negating it, which would overflow. Widths may also be booleans,
    // floats or texts; a text may carry blanks, a sign and single underscores between digits.
    const Case cases[] = {
        {Json(), 7, "7"},
        {4, 7, "0007"},
        {4, 0, "0000"},
        {4, 12345, "12345"},  // never shortened
        {4, 1234, "1234"},
        {4, -7, "-007"},      // the sign counts toward the width and stays in front
        {2, -7, "-7"},
        {1, 7, "7"},
        {0, 7, "7"},
        {-3, 7, "7"},
        {false, 7, "7"},
        {true, 7, "7"},
        {"", 7, "7"},
        {6.0, 42, "000042"},
        {2.7, 5, "05"},       // a fraction is cut toward zero
        {-2.7, 5, "5"},
        {"6", 42, "000042"},
        {" +6\n", 42, "000042"},
        {"\u00A06\u3000", 42, "000042"},
        {"0_6", 42, "000042"},
        {"٦", 42, "000042"},  // digits of any script
        {"-6", 42, "42"},
        {25, std::numeric_limits<long long>::min(), "-000009223372036854775808"},
        {3, std::numeric_limits<long long>::max(), "9223372036854775807"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width.dump() + " " + std::to_string(c.number));
        Json settings = {{"org_name", "x"}};
        // A null width leaves the key out altogether, so the first row tests a missing setting,
        // not a stored null.
        if (!c.width.is_null()) settings["number_width"] = c.width;
        EXPECT_EQ(app::order_title(settings, c.number), QString::fromUtf8(c.expected));
    }
}

// A stored width that is not a whole number must not stop printing: it means
// no padding.
TEST(OrderTitle, WidthThatIsNotAWholeNumberLeavesTheNumberUnpadded) {
    // The text "4.0" is refused although the number 6.0 is accepted in the table above. The last
    // numeric entries, not-a-number, infinity, 1e300 and the largest unsigned value, have no
    // signed 64-bit counterpart, so they must be sorted out before any conversion to an integer.
    const Json widths[] = {"4a", "4.0", "abc", "4 4", "_4", "4_", "+", " ", "99999999999999999999",
                           Json::array({6}), Json{{"w", 6}}, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(), 1e300,
                           std::numeric_limits<std::uint64_t>::max()};
    for (const Json& width : widths) {
        SCOPED_TRACE(width.dump());
        EXPECT_EQ(app::order_title(Json{{"number_width", width}}, 42), QStringLiteral("42"));
    }
    EXPECT_EQ(app::order_title(Json(), 42), QStringLiteral("42"));
}

TEST(SafeFilename, ReplacesForbiddenCharactersAndTrims) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Each run of forbidden characters and white space shrinks to one space, and then spaces and
    // full stops are cut from both ends. Thus "name?." turns into "name ." and then "name", which
    // needs the trimming to come after the replacement. Nothing may be left, as for "?:*", and
    // then the result is empty with no substitute name, so a caller has to cope with that.
    const Case cases[] = {
        {"Заказ-наряд №0012 Иванов", "Заказ-наряд №0012 Иванов"},
        {"a\\b/c:d*e?f\"g<h>i|j", "a b c d e f g h i j"},
        {"a//\\\\b", "a b"},
        {"a\r\n\tb", "a b"},
        {"a : b", "a b"},
        {"a \u00A0\u2003\u3000 b", "a b"},
        {"a\u001Fb", "a b"},
        {"a\u200Bb", "a\u200Bb"},  // a zero-width space is no white space
        {"  ..name..  ", "name"},
        {". . name . .", "name"},
        {"name.pdf", "name.pdf"},
        {"-_name_-", "-_name_-"},  // only spaces and full stops are trimmed
        {"name?.", "name"},
        {"?:*", ""},
        {"...", ""},
        {"", ""},
        {"Шкода 😀/A123BC", "Шкода 😀 A123BC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(app::safe_filename(U(c.text)), U(c.expected));
    }
}

TEST(Relaunch, StartsTheProgramWithExactlyTheGivenArguments) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The test program itself is restarted: it runs no test and writes its
    // report where the arguments say, which shows that both arrived unchanged.
    const QString report = tmp.filePath(QStringLiteral("report.json"));
    // The filter must match no test; otherwise the restarted program would run this test as well
    // and start yet another copy of itself.
    app::relaunch({QStringLiteral("--gtest_filter=NoSuchSuite.NoSuchTest"), QStringLiteral("--gtest_output=json:") + report});

    // One limit of 60 seconds covers both waits: for the file to appear and for its text to be
    // complete.
    QDeadlineTimer deadline(60'000);
    while (!QFileInfo(report).isFile() && !deadline.hasExpired()) QThread::msleep(50);
    ASSERT_TRUE(QFileInfo(report).isFile());
    // Let the other process finish writing before the folder goes away.
    QFile f(report);
    QByteArray text;
    // The file can be visible before its text is in it, so it is reopened and read afresh until it
    // ends with the closing brace of the JSON object. If time runs out, the last text read goes to
    // the final check and fails there.
    while (!deadline.hasExpired()) {
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        text = f.readAll();
        f.close();
        if (text.trimmed().endsWith('}')) break;
        QThread::msleep(50);
    }
    // The report's existence proves the second argument arrived, and its zero tests prove the
    // first one did.
    EXPECT_TRUE(text.contains("\"tests\": 0"));
}

}  // namespace
