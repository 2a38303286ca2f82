#pragma once
// A store on a fresh database file in a temporary folder.
#include "app/store/storage.h"
#include "tests/test_support.h"

#include "app/core/clock.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

// The file of a fresh store, made once per process: creating the schema and
// seeding the catalogue is most of what opening a new store costs, and every
// store test begins with one.
inline const QString& fresh_store_template() {
    static QTemporaryDir dir;
    static const QString file = [] {
        const QString path = dir.filePath("template.db");
        app::Storage{path};
        return path;
    }();
    return file;
}

struct TempStore {
    QTemporaryDir dir;
    std::unique_ptr<app::Storage> store;
    QString file() const { return dir.filePath("data.db"); }
    // Opens the store's file; a file not made yet starts as a copy of a fresh store.
    app::Storage& open() {
        store.reset();
        if (!QFile::exists(file())) QFile::copy(fresh_store_template(), file());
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

// A fresh store with time standing at 5 March 2026, 14:07:09 from before it opens.
class PinnedStoreTest : public ::testing::Test {
protected:
    TempStore t;
    app::FixedClock fixed{QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9))};
    app::ScopedClock pin{fixed};
    app::Storage& s = t.open();
};
