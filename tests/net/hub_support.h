#pragma once
// A hub on a fresh database in a temporary folder, with time standing still.
#include "app/core/clock.h"
#include "app/net/hub.h"
#include "app/store/storage.h"
#include "tests/store_support.h"

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <memory>

// A connection key as the main PC shows one.
inline const QString kTestKey = QStringLiteral("ABCD-EFGH-JKLM-NPQR-STUV");

class HubTest : public ::testing::Test {
protected:
    TempStore t;
    app::FixedClock fixed{QDateTime::fromSecsSinceEpoch(1'772'719'629, Qt::UTC)};
    app::ScopedClock pin{fixed};

    std::shared_ptr<app::net::Hub> open_hub(app::net::HubOptions options = {}) {
        if (!QFile::exists(t.file())) QFile::copy(fresh_store_template(), t.file());
        options.address = QStringLiteral("127.0.0.1");
        return app::net::Hub::open(t.file(), kTestKey, options);
    }
    double now() const { return fixed.epoch_seconds(); }
    void advance_ms(qint64 ms) { fixed.set(fixed.now().addMSecs(ms)); }

    // A request object of an operation, stamped now, with a fresh id.
    app::Json request(const char* op, const QString& token = QString(), app::Json fields = app::Json::object()) {
        app::Json req = app::Json::object();
        req["op"] = op;
        req["id"] = "req-" + std::to_string(++serial_);
        req["ts"] = now();
        req["token"] = token.toStdString();
        for (const auto& [name, value] : fields.items()) req[name] = value;
        return req;
    }
    // The token of a new session of computer `pc` from `ip`.
    QString hello(app::net::Hub& hub, const char* pc = "PC1", const QString& ip = QStringLiteral("127.0.0.1"),
                  const QString& ticket = QString()) {
        app::Json fields = {{"pc", pc}};
        if (!ticket.isEmpty()) fields["ticket"] = ticket.toStdString();
        const app::Json reply = hub.handle(request("hello", QString(), fields), ip);
        return QString::fromStdString(reply.at("token").get<std::string>());
    }

private:
    int serial_ = 0;
};
