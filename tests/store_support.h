#pragma once
// A store on a fresh database file in a temporary folder.
#include "app/storage.h"
#include "tests/test_support.h"

#include "app/core/clock.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

struct TempStore {
    QTemporaryDir dir;
    std::unique_ptr<app::Storage> store;
    QString file() const { return dir.filePath("data.db"); }
    app::Storage& open() {
        store.reset();
        store = std::make_unique<app::Storage>(file());
        return *store;
    }
};

// A payment of a day, an amount and a method.
inline app::Payment pay(const char* date, const char* amount, const char* method = "cash") {
    app::Payment p;
    p.date = QString::fromUtf8(date);
    p.amount = app::D(amount);
    p.method = QString::fromUtf8(method);
    return p;
}

// The journal as "action|text" lines, oldest first.
inline std::vector<std::string> journal_rows(app::Storage& s) {
    std::vector<std::string> out;
    for (const auto& r : s.db.query("SELECT action, text FROM audit ORDER BY id"))
        out.push_back(r.text("action").toStdString() + "|" + r.text("text").toStdString());
    return out;
}

// A fresh store with time standing at 5 March 2026, 14:07:09.
class PinnedStoreTest : public ::testing::Test {
protected:
    TempStore t;
    app::Storage& s = t.open();
    app::FixedClock fixed{QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9))};
    app::ScopedClock pin{fixed};
};
