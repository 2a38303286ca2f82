#pragma once
// A store on a fresh database file in a temporary folder.
#include "app/storage.h"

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
