#pragma once
// A test fixture around the stand-in tunnel component: its path, a folder it
// shares with other stand-ins of the same test, a log of the requests it got,
// and its scripted failures, set through the environment it is started with
// and restored after each test.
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

class FakeWgTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        for (const char* name : {"FAKE_WG_FAIL_OP", "FAKE_WG_REPLY", "FAKE_WG_LONG", "FAKE_WG_ERROR",
                                 "FAKE_WG_RELAY", "FAKE_WG_HANG", "FAKE_WG_DELAY_MS", "FAKE_WG_EXIT_AFTER",
                                 "FAKE_WG_IGNORE_EOF", "FAKE_WG_GUEST_LABEL", "VARKEL_WG_COMPONENT"})
            unset(name);
        set("FAKE_WG_DIR", dir_.path().toUtf8().constData());
        set("FAKE_WG_LOG", log_path().toUtf8().constData());
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

    static QString fake_wg() { return QStringLiteral(FAKE_WG); }

    void set(const char* name, const char* value) {
        save(name);
        setenv(name, value, 1);
    }
    void unset(const char* name) {
        save(name);
        unsetenv(name);
    }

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
    void save(const std::string& name) {
        if (saved_.count(name)) return;
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};
