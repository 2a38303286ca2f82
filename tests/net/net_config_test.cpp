// The connection file: its two byte forms, what loads as a workplace, and a
// file that is there but cannot be read, which must never pass for "no file".
#include "app/net/net_config.h"

#include "app/core/errors.h"
#include "app/core/platform.h"
#include "app/net/sealed.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using app::Json;
using namespace app::net;

namespace {

// Each test gets a temporary folder of its own, and APPDATA points config_path() into it, so no
// test sees another's connection file. A test puts the file there either through save_config or as
// raw bytes through write(), then checks file_bytes() for the stored form or load_config() for
// what a workplace would get. Damaged files go through unreadable_text(), which turns the expected
// NetError into its message.
class NetConfigTest : public ::testing::Test {
protected:
    QTemporaryDir data;
    // The environment belongs to the whole process: it has to be set before the first
    // config_path() of a test, and unset after it, as the folder goes away with the fixture.
    void SetUp() override { qputenv("APPDATA", data.path().toUtf8()); }
    void TearDown() override { qunsetenv("APPDATA"); }

    static QByteArray file_bytes() {
        QFile f(config_path());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    // Replaces the whole content, since WriteOnly truncates. The bytes reach the disk when `f` is
    // destroyed at the return, so a load_config() right after sees them.
    static void write(const QByteArray& bytes) {
        QFile f(config_path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Only NetError is turned into text; an exception of another type escapes and fails the test.
    // A load that succeeds gives "(read)", which matches none of the expected messages.
    static QString unreadable_text() {
        try {
            load_config();
        } catch (const app::NetError& e) {
            return e.message();
        }
        return QStringLiteral("(read)");
    }
};

// The members stand in the order the stored bytes are compared in below, so reordering them breaks
// that comparison. The Cyrillic folder name shows how each form writes letters outside ASCII.
const Json kWorkplace{{"mode", "client"},
                      {"host", "192.168.1.10"},
                      {"port", 47800},
                      {"key", "ABCD-EFGH-JKLM-NPQR-STUV"},
                      {"local", {{"output_dir", "C:/Наряды"}}}};

TEST_F(NetConfigTest, NoFileIsAComputerOnItsOwn) {
    EXPECT_TRUE(config_path().endsWith(QStringLiteral("/network.json")));
    EXPECT_EQ(load_config(), std::nullopt);
    // Saving "no settings" removes the file, and must also pass when there is none to remove.
    EXPECT_NO_THROW(save_config(std::nullopt));
}

TEST_F(NetConfigTest, SettingsWithAKeyAreStoredProtectedAsOneWhole) {
    save_config(kWorkplace);
    const QByteArray bytes = file_bytes();
    ASSERT_TRUE(bytes.startsWith("{\"relay_dpapi\": \"")) << bytes.constData();
    ASSERT_TRUE(bytes.endsWith("\"}"));
    // The opening up to the value's first quote is 17 bytes and the closing quote and brace are 2,
    // so the hex is the size less 19, starting at 17.
    const QByteArray hex = bytes.mid(17, bytes.size() - 19);
    EXPECT_EQ(hex, hex.toLower());
    EXPECT_FALSE(bytes.contains("ABCD"));
    const auto content = app::platform::unprotect_data(QByteArray::fromHex(hex));
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, QByteArray("{\"mode\": \"client\", \"host\": \"192.168.1.10\", \"port\": 47800, \"key\": "
                                   "\"ABCD-EFGH-JKLM-NPQR-STUV\", \"local\": {\"output_dir\": "
                                   "\"C:/\\u041d\\u0430\\u0440\\u044f\\u0434\\u044b\"}}"));
    EXPECT_EQ(load_config(), kWorkplace);

    // A relay ticket alone protects the file too (it makes no workplace by itself).
    save_config(Json{{"mode", "client"}, {"relay_ticket", std::string(64, 'a')}});
    EXPECT_TRUE(file_bytes().startsWith("{\"relay_dpapi\": "));
    EXPECT_EQ(load_config(), std::nullopt);
    save_config(std::nullopt);
    EXPECT_FALSE(QFile::exists(config_path()));
}

TEST_F(NetConfigTest, SettingsWithoutKeyOrTicketAreWrittenPlain) {
    const Json plain{{"mode", "client"}, {"host", "сервер"}, {"local", {{"output_dir", "Папка"}}}};
    save_config(plain);
    // The plain form indents by one space a level and has no newline at its end.
    EXPECT_EQ(file_bytes(), QByteArray("{\n \"mode\": \"client\",\n \"host\": \"сервер\",\n \"local\": {\n  "
                                       "\"output_dir\": \"Папка\"\n }\n}"));
    EXPECT_EQ(load_config(), std::nullopt) << "no key: no workplace";

    // A plain file with a key, as written before keys were protected, loads and is protected by the next save.
    write(QByteArray::fromStdString(app::dumps(kWorkplace, app::DumpOptions{.indent = 1})));
    // Loading alone leaves the file plain; it is the save of what was loaded that changes its
    // form.
    const auto loaded = load_config();
    EXPECT_EQ(loaded, kWorkplace);
    save_config(loaded);
    EXPECT_TRUE(file_bytes().startsWith("{\"relay_dpapi\": "));
}

TEST_F(NetConfigTest, OnlyAClientWithHostAndKeyIsAWorkplace) {
    // Each pair spoils one member of a workplace that is otherwise whole, so a nullopt can come
    // only from that member. The null mode covers a value that is no text at all.
    for (const auto& [name, value] : std::vector<std::pair<const char*, Json>>{
             {"mode", "server"}, {"host", ""}, {"key", ""}, {"mode", nullptr}}) {
        Json cfg = kWorkplace;
        cfg[name] = value;
        write(QByteArray::fromStdString(app::dumps(cfg)));
        EXPECT_EQ(load_config(), std::nullopt) << name;
    }
}

TEST_F(NetConfigTest, AKeyThatCannotGuardAConnectionIsRefusedAndTheFileKept) {
    // A good file goes first, so that a refused save has something it could have damaged.
    save_config(kWorkplace);
    const QByteArray before = file_bytes();
    // No letters at all, three letters, and 19 symbols, one short of the 20 in kWorkplace's key.
    for (const char* key : {"----", "ABC", "ABCD-EFGH-JKLM-NPQR-STU"}) {
        Json cfg = kWorkplace;
        cfg["key"] = key;
        try {
            save_config(cfg);
            FAIL() << key;
        } catch (const app::ValueError& e) {
            EXPECT_EQ(e.message(), KEY_REFUSAL);
        }
    }
    // The key has to be checked before the file is opened for writing, or the old settings would
    // be gone by the time of the refusal.
    EXPECT_EQ(file_bytes(), before);
}

TEST_F(NetConfigTest, AFileThatIsThereButCannotBeReadIsReportedNotIgnored) {
    // In order: no JSON, JSON that is no object, a value that is not hex, a value that is no text,
    // protected data that opens to an array, and 80 hex digits whose 40 bytes are no protected
    // data.
    const std::vector<QByteArray> damaged{
        "not json", "[1, 2]", "{\"relay_dpapi\": \"zz\"}", "{\"relay_dpapi\": 5}",
        "{\"relay_dpapi\": \"" + app::platform::protect_data("[1]").toHex() + "\"}",
        "{\"relay_dpapi\": \"" + QByteArray(80, 'a') + "\"}"};
    for (const QByteArray& bytes : damaged) {
        write(bytes);
        const QString text = unreadable_text();
        EXPECT_TRUE(text.startsWith(QStringLiteral("Файл подключения к главному ПК «"))) << bytes.constData();
    }
    // A folder where the file should be cannot be opened.
    QFile::remove(config_path());
    // The file left by the loop must go first, since a directory cannot be made under a name a
    // file holds.
    ASSERT_TRUE(QDir().mkpath(config_path()));
    EXPECT_TRUE(unreadable_text().contains(QStringLiteral("нет доступа к файлу")));
}

TEST_F(NetConfigTest, AFileProtectedForAnotherUserIsReported) {
    save_config(kWorkplace);
    QTemporaryDir other_user;
    const QByteArray own = qgetenv("XDG_CONFIG_HOME");
    // An empty configuration folder stands for another user: what the first one protected no
    // longer opens from there.
    qputenv("XDG_CONFIG_HOME", other_user.path().toUtf8());
    const QString text = unreadable_text();
    qputenv("XDG_CONFIG_HOME", own);
    EXPECT_TRUE(text.contains(QStringLiteral("другого пользователя"))) << text.toStdString();
    // With the first folder back the same file loads again, so the failed read has neither changed
    // nor removed it.
    EXPECT_EQ(load_config(), kWorkplace);
}

}  // namespace
