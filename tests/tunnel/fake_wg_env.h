#pragma once
// Environment variables set for one test, and a fixture around the stand-in
// tunnel component: its path, a folder it shares with the other stand-ins of
// the same test, a log of the requests it got, and its scripted failures, set
// through the environment it is started with.
#include "app/tunnel/constants.h"
#include "tests/test_support.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

// Environment variables set for a while, restored when it goes.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    void set(const char* name, const char* value) {
        save(name);
        setenv(name, value, 1);
    }
    void unset(const char* name) {
        save(name);
        unsetenv(name);
    }

private:
    void save(const std::string& name) {
        if (saved_.count(name)) return;
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

class FakeWgTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        for (const char* name : {"FAKE_WG_FAIL_OP", "FAKE_WG_REPLY", "FAKE_WG_LONG", "FAKE_WG_ERROR",
                                 "FAKE_WG_RELAY", "FAKE_WG_HANG", "FAKE_WG_DELAY_MS", "FAKE_WG_EXIT_AFTER",
                                 "FAKE_WG_IGNORE_EOF", "VARKEL_WG_COMPONENT"})
            unset(name);
        // The stand-in hashes relay tickets with the program's own label.
        set("FAKE_WG_GUEST_LABEL", app::tunnel::GUEST_LABEL);
        set("FAKE_WG_DIR", dir_.path().toUtf8().constData());
        set("FAKE_WG_LOG", log_path().toUtf8().constData());
    }

    static QString fake_wg() { return QStringLiteral(FAKE_WG); }

    void set(const char* name, const char* value) { env_.set(name, value); }
    void unset(const char* name) { env_.unset(name); }

    // Every request line the stand-ins of this test received, in order.
    QList<QByteArray> logged_requests() const {
        QFile log(log_path());
        if (!log.open(QIODevice::ReadOnly)) return {};
        QList<QByteArray> lines = log.readAll().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }

    QTemporaryDir dir_;

private:
    QString log_path() const { return dir_.filePath(QStringLiteral("requests.log")); }
    ScopedEnv env_;
};
