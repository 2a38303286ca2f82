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
#include <QStringList>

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
    const QByteArray root = home.toUtf8();
    for (const char* sub : {"home", "data", "config", "cache", "runtime"}) QDir(home).mkpath(sub);
    // The offscreen display's one screen, by default a desk PC's 1920 × 1080;
    // VARKEL_TEST_SCREEN (for example 1366x768) names another.
    const QStringList screen = QString::fromLocal8Bit(chosen("VARKEL_TEST_SCREEN", "1920x1080")).split(u'x');
    QFile config(home + "/screen.json");
    if (screen.size() == 2 && config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        config.write(QStringLiteral(R"({"screens": [{"name": "offscreen", "x": 0, "y": 0, "width": %1, "height": %2,)"
                                    R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                         .arg(screen[0].toInt())
                         .arg(screen[1].toInt())
                         .toUtf8());
        config.close();
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.fileName()).toUtf8().constData(), 1);
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QFile::setPermissions(home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setenv("HOME", (root + "/home").constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").constData(), 1);
    unsetenv("APPDATA");
    unsetenv("LOCALAPPDATA");
}
