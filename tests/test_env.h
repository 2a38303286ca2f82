#pragma once
// The environment every test executable runs in: a fixed time zone and
// locale, the offscreen display and every per-user folder under home, so
// that no test touches the real home. Call before Qt starts.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <ctime>

inline void pin_test_environment(const QString& home) {
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const QByteArray root = home.toUtf8();
    for (const char* sub : {"home", "data", "config", "cache", "runtime"}) QDir(home).mkpath(sub);
    QFile::setPermissions(home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setenv("HOME", (root + "/home").constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").constData(), 1);
    unsetenv("APPDATA");
    unsetenv("LOCALAPPDATA");
}
