// Entry point of the widget tests: a QApplication on the offscreen platform.
// Pins the time zone, the locale and every per-user folder to a temporary
// place before Qt starts, so that no test touches the real home.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QTemporaryDir home;
    if (!home.isValid()) return 2;
    const QByteArray root = home.path().toUtf8();
    for (const char* sub : {"home", "data", "config", "cache", "runtime"}) QDir(home.path()).mkpath(sub);
    setenv("HOME", (root + "/home").constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").constData(), 1);
    unsetenv("APPDATA");
    unsetenv("LOCALAPPDATA");

    QApplication qapp(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
