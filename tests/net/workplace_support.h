#pragma once
// A main PC and its workplaces in one test process: the hub on a real store
// in one temporary folder, served on 127.0.0.1, and the workplaces' data
// folder (network.json, the logo cache, the payment journal) in another.
#include "app/core/clock.h"
#include "app/net/connection.h"
#include "app/net/hub.h"
#include "app/net/remote_storage.h"
#include "app/store/storage.h"
#include "tests/net/accounts_support.h"
#include "tests/store_support.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

inline const QString kWorkplaceKey = QStringLiteral("ABCD-EFGH-JKLM-NPQR-STUV");

class WorkplaceTest : public ::testing::Test {
protected:
    app::FixedClock time{QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9))};
    app::ScopedClock pinned{time};
    TempStore t;             // the main PC's database
    QTemporaryDir data;      // the workplace's data folder
    std::shared_ptr<app::net::Hub> hub;
    int port = 0;
    long long owner_id = 0, employee_id = 0, other_id = 0;

    void SetUp() override {
        owner_id = *t.open().owner_user().id;
        t.store.reset();
        qputenv("APPDATA", data.path().toUtf8());
        hub = start_hub(t.file(), 0);
        port = hub->listening_port();
    }
    void TearDown() override {
        if (hub) hub->stop();
        qunsetenv("APPDATA");
    }

    static std::shared_ptr<app::net::Hub> start_hub(const QString& file, int on_port) {
        app::net::HubOptions options;
        options.port = on_port;
        options.address = QStringLiteral("127.0.0.1");
        auto h = app::net::Hub::open(file, kWorkplaceKey, options);
        h->start();
        return h;
    }
    // The main PC restarts on the same port, on the same or another database.
    void restart_hub(const QString& file) {
        hub->stop();
        hub = start_hub(file, port);
    }

    app::Json cfg() const {
        return app::Json{{"mode", "client"}, {"host", "127.0.0.1"}, {"port", port}, {"key", kWorkplaceKey.toStdString()}};
    }
    // A workplace under its own computer name (the hub keeps one session per computer).
    std::unique_ptr<app::net::RemoteStorage> workplace(const QString& pc = QStringLiteral("РМ-1")) {
        auto conn = app::net::Connection::for_config(cfg());
        conn->pc = pc;
        const app::Json hello = app::net::RemoteStorage::_hello(*conn);
        return std::make_unique<app::net::RemoteStorage>(std::move(conn), hello);
    }

    long long add_account(const char* name, const char* rights) {
        app::Storage& st = *hub->st;
        st.db.execute("INSERT INTO users(name, role, pw, active, created, rights) VALUES (?, 'staff', ?, 1, '', ?)",
                      {QString::fromUtf8(name), cheap_hash(QStringLiteral("пароль")), QString::fromUtf8(rights)});
        return st.db.scalar("SELECT MAX(id) FROM users").get<long long>();
    }
    // Logins by accounts: an owner password and two employees.
    void accounts() {
        hub->st->_sec_set({{QStringLiteral("_owner"), cheap_hash(QStringLiteral("хозяин"))}});
        employee_id = add_account("Иван", "pay,discount,reopen,stock");
        other_id = add_account("Пётр", "pay,discount,reopen,stock");
    }
    // Logs the account in on the workplace, as the login window does.
    void login(app::net::RemoteStorage& w, long long user_id) {
        ASSERT_TRUE(w.check_user(user_id, QStringLiteral("пароль")));
        w.set_actor(hub->st->user(user_id));
    }

    static app::Order new_order() {
        app::Order o;
        o.client = QStringLiteral("Клиент");
        o.date = QStringLiteral("05.03.2026");
        return o;
    }
};
