#pragma once
// A store on a fresh database file in a temporary folder.
#include "app/storage.h"
#include "tests/test_support.h"

#include <QTemporaryDir>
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
