#pragma once
// The environment every test executable runs in: a fixed time zone and
// locale, the offscreen display and every per-user folder under home, so
// that no test touches the real home. Call before Qt starts.
// The zone and the locale are UTC and C.UTF-8 unless VARKEL_TEST_TZ and
// VARKEL_TEST_LOCALE name others: the suite also runs under a zone with summer
// time and the Russian locale, where date and number faults show.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <ctime>

inline void pin_test_environment(const QString& home) {
    auto chosen = [](const char* name, const char* fallback) {
        const char* value = std::getenv(name);
        return value && *value ? value : fallback;
    };
    setenv("TZ", chosen("VARKEL_TEST_TZ", "UTC"), 1);
    tzset();
    setenv("LC_ALL", chosen("VARKEL_TEST_LOCALE", "C.UTF-8"), 1);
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
