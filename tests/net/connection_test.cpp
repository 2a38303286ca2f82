// The workplace's connection: the request it sends, every refusal and
// failure turned into its sentence, time limits, and the hello's checks. The
// answers the real hub never gives come from a stand-in on 127.0.0.1.
#include "app/net/connection.h"

#include "app/core/errors.h"
#include "app/net/http_client.h"
#include "app/net/net_config.h"
#include "app/net/remote_storage.h"
#include "tests/net/fake_main_pc.h"
#include "tests/net/workplace_support.h"

#include <QFileInfo>
#include <atomic>
#include <thread>

using app::Json;
using namespace app::net;

namespace {

const QString kKey = kWorkplaceKey;

// Gives the sentence a person would read when a ping fails. A ping that succeeds returns a text
// that matches none of the expected sentences, so a missing refusal shows up as a plain mismatch.
// Exceptions that are not a UserError pass through and fail the test.
QString failure_text(Connection& conn) {
    try {
        conn.request(QStringLiteral("ping"));
    } catch (const app::UserError& e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

const QString kNoLink = QStringLiteral(
    "Нет связи с главным ПК (127.0.0.1:%1). Из дома сначала подключите VPN вашей СТО. Проверьте, что Varkel на главном "
    "ПК открыта, сетевой режим включён и брандмауэр разрешает вход из вашей частной сети.");

// The same status can need different advice. 403 speaks of the key or of the invitation, and 502
// of a general error, the tunnel or the relay, depending on how the connection was made. With 500
// the flags make no difference.
TEST(ConnectionTest, ErrorStatusesGiveTheirSentences) {
    struct Case {
        int status;
        bool invite, wireguard, relay;
        QString text;
    };
    const std::vector<Case> cases{
        {403, false, false, false,
         QStringLiteral("Главный ПК не принял ключ подключения. Проверьте ключ в «Настройки → Сеть» на главном ПК.")},
        {403, true, false, false, QStringLiteral("Приглашение недействительно. Попросите владельца выдать новое.")},
        {429, false, false, false,
         QStringLiteral("Слишком много неверных попыток: главный ПК временно не принимает этот компьютер. Подождите 10 "
                        "минут.")},
        {502, false, false, false, QStringLiteral("Главный ПК ответил ошибкой 502.")},
        {502, false, true, false,
         QStringLiteral("Нет ответа от СТО. Проверьте приглашение, главный ПК и пересылку UDP 47802 на роутере.")},
        {502, false, true, true,
         QStringLiteral("Нет ответа от главного ПК через сервер связи. Проверьте интернет, срок приглашения и открыт ли "
                        "Varkel в СТО.")},
        {400, false, false, false, QStringLiteral("Главный ПК ответил ошибкой 400.")},
        {500, true, true, false, QStringLiteral("Главный ПК ответил ошибкой 500.")},
    };
    FakeServer fake(kKey);
    for (const Case& c : cases) {
        fake.handler->set([&](FakeMainPc& f) { f.status = c.status; });
        Connection conn(QStringLiteral("127.0.0.1"), fake.port(), kKey);
        // Cuts the four characters of "/rpc" and puts an invitation path in their place. Nothing
        // else about the connection changes, so the wording for an invitation has to follow from
        // the url.
        if (c.invite) conn.url = conn.url.chopped(4) + QStringLiteral("/invite/") + QString(32, u'a');
        conn.wireguard = c.wireguard;
        conn.relay = c.relay;
        EXPECT_EQ(failure_text(conn), c.text) << c.status;
    }
}

TEST(ConnectionTest, NoExchangeGivesTheSentenceOfTheWay) {
    int port = 0;
    {
        // The server lives just long enough to obtain a free port number. Once the block ends
        // nobody listens there, so the connections below get no exchange at all, as opposed to an
        // error status.
        FakeServer gone(kKey);
        port = gone.port();
    }
    // The blanks around the address must be gone both from host and from the url built out of it.
    Connection direct(QStringLiteral("  127.0.0.1 "), port, kKey);
    EXPECT_EQ(direct.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(direct.url, QStringLiteral("http://127.0.0.1:%1/rpc").arg(port));
    EXPECT_EQ(failure_text(direct), kNoLink.arg(port));

    Connection tunnel(QStringLiteral("127.0.0.1"), port, kKey);
    tunnel.wireguard = true;
    EXPECT_EQ(failure_text(tunnel), QStringLiteral("Нет связи через WireGuard. Проверьте, открыт ли Varkel в СТО, "
                                                   "действует ли приглашение и доступен ли UDP 47802 извне."));
    // Set on top of wireguard, on the same object: the flags are read when a request fails, and
    // the relay's sentence takes precedence over the tunnel's.
    tunnel.relay = true;
    EXPECT_EQ(failure_text(tunnel), QStringLiteral("Нет связи с СТО через сервер Varkel. Проверьте интернет на обоих "
                                                   "ПК и срок приглашения."));
}

TEST(ConnectionTest, AnAnswerThatDoesNotComeInTimeIsNoExchange) {
    FakeServer fake(kKey);
    fake.handler->set([](FakeMainPc& f) { f.hold = true; });
    // The limit of 0.2 seconds is far below the 5 seconds for which the fake holds a request, so
    // the client gives up first. The sentence is the same as for a server that is not there.
    Connection conn(QStringLiteral("127.0.0.1"), fake.port(), kKey, 0.2);
    EXPECT_EQ(failure_text(conn), kNoLink.arg(fake.port()));
    // Wakes the serving thread still waiting in the fake, so it need not sit out the rest of its 5
    // seconds.
    fake.handler->release();
}

// The three steps share one fake, and what a step sets stays set for the next. A reply sealed with
// another key and an empty body both count as a different key; a reply that opens properly but
// carries another request's id has a sentence of its own.
TEST(ConnectionTest, RepliesThatFailTheChecks) {
    FakeServer fake(kKey);
    Connection conn(QStringLiteral("127.0.0.1"), fake.port(), kKey);
    const QString other_key = QStringLiteral("Ответ главного ПК не прошёл проверку: другой ключ подключения.");
    fake.handler->set([](FakeMainPc& f) { f.reply_key = QStringLiteral("ZZZZ-EFGH-JKLM-NPQR-STUV"); });
    EXPECT_EQ(failure_text(conn), other_key);
    // An empty array is still a set value, so the fake sends a 200 with no bytes. It takes
    // precedence over the reply_key left from the step before.
    fake.handler->set([](FakeMainPc& f) { f.raw = QByteArray(); });
    EXPECT_EQ(failure_text(conn), other_key);
    fake.handler->set([](FakeMainPc& f) {
        // Both earlier settings have to be cleared here. Otherwise the reply would still fail to
        // open, and the wrong id would never be looked at.
        f.raw.reset();
        f.reply_key.clear();
        f.reply = [](const Json&) { return Json{{"id", "000000000000000000000000"}, {"ok", true}}; };
    });
    EXPECT_EQ(failure_text(conn), QStringLiteral("Ответ главного ПК не прошёл проверку."));
}

TEST(ConnectionTest, ErrorRepliesBecomeTheirKinds) {
    FakeServer fake(kKey);
    Connection conn(QStringLiteral("127.0.0.1"), fake.port(), kKey);
    // Answers the following requests with the given fields. The request's id is copied in first
    // because a reply without it would be refused before its error kind is considered. The fields
    // are captured by value, since the reply is built later, on a serving thread, when this call
    // has already returned.
    auto answer = [&](Json fields) {
        fake.handler->set([fields](FakeMainPc& f) {
            f.reply = [fields](const Json& r) {
                Json out{{"id", r.at("id")}};
                for (const auto& [k, v] : fields.items()) out[k] = v;
                return out;
            };
        });
    };
    // An empty error text beside a true ok still counts as success, and the reply comes back with
    // its result.
    answer(Json{{"ok", true}, {"error", ""}, {"result", 5}});
    EXPECT_EQ(conn.request(QStringLiteral("ping")).at("result"), 5);
    // This kind comes without a message, so the connection supplies a sentence; the "clock" reply
    // after it has one, and that is passed on unchanged.
    answer(Json{{"ok", false}, {"error", "server"}});
    EXPECT_EQ(failure_text(conn), QStringLiteral("Ошибка на главном ПК."));
    answer(Json{{"ok", false}, {"error", "clock"}, {"message", "Часы расходятся."}});
    EXPECT_EQ(failure_text(conn), QStringLiteral("Часы расходятся."));
    answer(Json{{"ok", false}, {"error", "session"}});
    // Caught by its own type, since a lost session is told apart by kind: the reply had no message
    // and the exception's message stays empty.
    try {
        conn.request(QStringLiteral("ping"));
        FAIL();
    } catch (const app::SessionLost& e) {
        EXPECT_EQ(e.message(), QString());
    }
    // The kinds "value" and "denied" turn into separate exception types, so that calling code can
    // tell a wrong value from a missing right without comparing sentences.
    answer(Json{{"ok", false}, {"error", "value"}, {"message", "Не то число."}});
    EXPECT_THROW(conn.request(QStringLiteral("ping")), app::ValueError);
    answer(Json{{"ok", false}, {"error", "denied"}, {"message", "Нельзя."}});
    EXPECT_THROW(conn.request(QStringLiteral("ping")), app::PermissionError);
}

TEST(ConnectionTest, TheRequestCarriesItsOwnIdTimeTokenAndTheCallersFields) {
    FakeServer fake(kKey);
    Connection conn(QStringLiteral("127.0.0.1"), fake.port(), kKey);
    conn.set_token(QStringLiteral("t1"));
    // The caller's own token wins over the connection's for this request alone; the ping after it
    // carries "t1" again.
    conn.request(QStringLiteral("lock"), Json{{"order_id", 4}, {"token", "mine"}});
    conn.request(QStringLiteral("ping"));
    const auto seen = fake.handler->seen_requests();
    // Must stop the test on failure, because both elements are indexed below.
    ASSERT_EQ(seen.size(), 2u);
    const Json& first = seen[0];
    std::vector<std::string> names;
    for (const auto& [k, v] : first.items()) names.push_back(k);
    // The order matters: the object keeps its fields as inserted. The caller's token replaces the
    // value in its existing place, fourth, and order_id, which is new, goes to the end.
    EXPECT_EQ(names, (std::vector<std::string>{"op", "id", "ts", "token", "order_id"}));
    EXPECT_EQ(first.at("op"), "lock");
    EXPECT_EQ(first.at("token"), "mine");
    EXPECT_TRUE(first.at("ts").is_number_float());
    EXPECT_EQ(first.at("id").get<std::string>().size(), 24u);
    // Every reply is matched to its request by this id, so two requests in a row must not share
    // one.
    EXPECT_NE(first.at("id"), seen[1].at("id"));
    EXPECT_EQ(seen[1].at("token"), "t1");
}

TEST(ConnectionTest, APerCallLimitOfZeroUsesTheConnections) {
    FakeServer fake(kKey);
    Connection conn(QStringLiteral("127.0.0.1"), fake.port(), kKey, 7);
    std::vector<std::chrono::milliseconds> limits;
    // The original function is saved before it is replaced, so the wrapper can note the time limit
    // and still make the real exchange.
    const OpenUrl real = conn.open_url;
    conn.open_url = [&](const QString& url, const QByteArray& body, std::chrono::milliseconds limit) {
        limits.push_back(limit);
        return real(url, body, limit);
    };
    // Zero means no limit of its own, so the connection's 7 seconds arrive as 7000 ms.
    // POLL_TIMEOUT in the next call overrides them with 4000 ms.
    conn.request(QStringLiteral("ping"), Json::object(), 0);
    conn.request(QStringLiteral("changes"), Json::object(), POLL_TIMEOUT);
    EXPECT_EQ(limits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(7000),
                                                              std::chrono::milliseconds(4000)}));
}

TEST(ConnectionTest, TwoThreadsExchangeOneAfterTheOther) {
    FakeServer fake(kKey);
    Connection conn(QStringLiteral("127.0.0.1"), fake.port(), kKey);
    // inside counts the exchanges under way and most keeps the highest count seen. It stays at 1
    // when the connection lets one thread finish before the next one starts.
    std::atomic<int> inside{0}, most{0};
    const OpenUrl real = conn.open_url;
    conn.open_url = [&](const QString& url, const QByteArray& body, std::chrono::milliseconds limit) {
        most = std::max(most.load(), ++inside);
        Exchange out = real(url, body, limit);
        --inside;
        return out;
    };
    auto run = [&] {
        for (int i = 0; i < 5; ++i) conn.request(QStringLiteral("ping"));
    };
    std::thread one(run), two(run);
    one.join();
    two.join();
    EXPECT_EQ(most, 1);
    std::set<std::string> ids;
    for (const Json& r : fake.handler->seen_requests()) ids.insert(r.at("id").get<std::string>());
    // Two threads of five pings each make ten requests. The set drops duplicates, so a size of ten
    // shows both that none was lost and that no id was used twice.
    EXPECT_EQ(ids.size(), 10u);
}

TEST(ConnectionTest, ForConfigChoosesTheWay) {
    // No port is given, so the default 47800 is used, and the blanks around the host are removed.
    auto direct = Connection::for_config(Json{{"mode", "client"}, {"host", " 10.0.0.5 "}, {"key", "k"}});
    EXPECT_EQ(direct->url, QStringLiteral("http://10.0.0.5:47800/rpc"));
    EXPECT_EQ(direct->port, 47800);
    EXPECT_FALSE(direct->wireguard);
    // A port stored as text is accepted as well. A grant switches the path from /rpc to /invite/
    // followed by the grant.
    auto text_port = Connection::for_config(Json{{"host", "pc"}, {"port", "48000"}, {"key", "k"}, {"grant", "g1"}});
    EXPECT_EQ(text_port->url, QStringLiteral("http://pc:48000/invite/g1"));

    const Json tunnel{{"host", "st.example"}, {"port", 47802}, {"key", "k"}, {"grant", "ab"}, {"wg_public", "cd"}};
    // The program's tunnel client refuses settings without a slot before any component starts.
    EXPECT_THROW(Connection::for_config(tunnel), app::DataError);
    Json asked;
    set_tunnel_port([&](const Json& cfg) {
        asked = cfg;
        return 51000;
    });
    auto through = Connection::for_config(tunnel);
    EXPECT_EQ(through->url, QStringLiteral("http://127.0.0.1:51000/invite/ab"));
    EXPECT_TRUE(through->wireguard);
    EXPECT_FALSE(through->relay);
    EXPECT_EQ(asked, tunnel);
    Json relayed = tunnel;
    // The relay ticket is the sole addition to the settings, so it is what marks the connection as
    // relayed.
    relayed["relay_ticket"] = std::string(64, 'e');
    EXPECT_TRUE(Connection::for_config(relayed)->relay);
    // The hook refers to the local variable asked, so it has to be taken out before this function
    // returns.
    set_tunnel_port({});
}

TEST(ConnectionTest, AHelloOfAnotherProtocolVersionLeavesNoSession) {
    FakeServer fake(kKey);
    const QString version = QStringLiteral(
        "Версии программы на этом компьютере и на главном ПК не совпадают. Обновите программу на обоих.");
    // Covers a different number and a reply with no protocol field at all; both must count as a
    // mismatch, although the rest of the reply is a successful hello.
    for (const Json& protocol : {Json(6), Json(nullptr)}) {
        fake.handler->set([protocol](FakeMainPc& f) {
            f.reply = [protocol](const Json& r) {
                Json out{{"id", r.at("id")}, {"ok", true}, {"token", "tok"}, {"payment_station", "s"}};
                if (!protocol.is_null()) out["protocol"] = protocol;
                return out;
            };
        });
        Connection conn(QStringLiteral("127.0.0.1"), fake.port(), kKey);
        // An earlier token is put in place so that the check at the end proves two things: the old
        // session is dropped, and the token "tok" from the refused reply is not taken over.
        conn.set_token(QStringLiteral("old"));
        try {
            RemoteStorage::_hello(conn);
            FAIL();
        } catch (const app::NetError& e) {
            EXPECT_EQ(e.message(), version);
        }
        EXPECT_TRUE(conn.token().isEmpty());
    }
}

TEST(ConnectionTest, AHelloWithoutServerNameNamesTheMainPcByItsAddress) {
    QTemporaryDir data;
    // Points the program's data folder at the temporary one, so the test neither reads nor changes
    // the settings of the person running it.
    qputenv("APPDATA", data.path().toUtf8());
    FakeServer fake(kKey);
    fake.handler->set([](FakeMainPc& f) {
        f.reply = [](const Json& r) {
            return Json{{"id", r.at("id")}, {"ok", true}, {"token", "tok"}, {"protocol", 7},
                        {"payment_station", std::string(64, 'c')}, {"mark", 3}};
        };
    });
    // The reply names no server, so the address from the settings stands in for it. The mark of 3
    // becomes the starting point for later change queries, and no actor is set, since connecting
    // does not log anyone in.
    auto store = RemoteStorage::connect(Json{{"host", "127.0.0.1"}, {"port", fake.port()}, {"key", kKey.toStdString()}});
    EXPECT_EQ(store->server_pc, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(store->conn->token(), QStringLiteral("tok"));
    EXPECT_EQ(store->since(), Json(3));
    EXPECT_FALSE(store->actor());
    const auto seen = fake.handler->seen_requests();
    EXPECT_EQ(seen.at(0).at("op"), "hello");
    EXPECT_EQ(seen.at(0).at("ticket"), "");
    // The order is fixed: the logo is asked for after the hello, whose token it needs. The fake
    // answers both with the same reply.
    EXPECT_EQ(seen.at(1).at("op"), "logo");
    qunsetenv("APPDATA");
}

// ---------------------------------------------------------------- the real hub

TEST_F(WorkplaceTest, TheRealHubsRefusalsReachThePersonAsSentences) {
    // Another key: the hub cannot open the request.
    Connection stranger(QStringLiteral("127.0.0.1"), port, QStringLiteral("ZZZZ-EFGH-JKLM-NPQR-STUV"));
    EXPECT_EQ(failure_text(stranger),
              QStringLiteral("Главный ПК не принял ключ подключения. Проверьте ключ в «Настройки → Сеть» на главном ПК."));
    // An invitation the hub does not know.
    Json invited = cfg();
    // An unknown grant with the right key, so the refusal can come from the invitation alone.
    invited["grant"] = std::string(32, 'a');
    try {
        accept_invitation(invited);
        FAIL();
    } catch (const app::NetError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Приглашение недействительно. Попросите владельца выдать новое."));
    }
    // A refused invitation must leave no settings file behind, or the next start would try to use
    // it.
    EXPECT_FALSE(QFileInfo::exists(config_path()));
    // An address that failed too often.
    for (int i = 0; i < BLOCK_AFTER; ++i) hub->fail(QStringLiteral("127.0.0.1"));
    // This connection has the correct key. The refusal therefore comes from the failures counted
    // against the address, and it shows that a right key does not lift the block.
    Connection blocked(QStringLiteral("127.0.0.1"), port, kKey);
    EXPECT_EQ(failure_text(blocked),
              QStringLiteral("Слишком много неверных попыток: главный ПК временно не принимает этот компьютер. "
                             "Подождите 10 минут."));
    // The main PC is down.
    hub->stop();
    // The same connection now gives the no-link sentence: with the hub stopped there is no status
    // to translate, and the earlier refusal is not remembered on this side.
    EXPECT_EQ(failure_text(blocked), kNoLink.arg(port));
    try {
        RemoteStorage::connect(cfg());
        FAIL();
    } catch (const app::NetError& e) {
        EXPECT_EQ(e.message(), kNoLink.arg(port));
    }
}

TEST(AcceptInvitation, TheKeyOfTheAnswerIsKeptInTheSettings) {
    QTemporaryDir data;
    qputenv("APPDATA", data.path().toUtf8());
    FakeServer fake(kKey);
    const QString kept = QStringLiteral("QRST-UVWX-YZ23-4567-89AB");
    fake.handler->set([&](FakeMainPc& f) {
        f.reply = [kept](const Json& r) { return Json{{"id", r.at("id")}, {"key", kept.toStdString()}}; };
    });
    const std::string grant(32, 'f');
    // Holds the invitation's key, which seals the request and opens the answer. accept_invitation
    // then changes this object in place, which is why it is not const.
    Json cfg{{"mode", "client"}, {"host", "127.0.0.1"}, {"port", fake.port()}, {"key", kKey.toStdString()},
             {"grant", grant}};
    accept_invitation(cfg);
    // Comparing the whole list also proves that accepting takes exactly one request, sent to the
    // invitation's path.
    EXPECT_EQ(fake.handler->seen_paths(), std::vector<QString>{QStringLiteral("/invite/") + QString::fromStdString(grant)});
    EXPECT_EQ(fake.handler->seen_requests().at(0).at("op"), "accept");
    EXPECT_EQ(cfg.at("key"), kept.toStdString());
    // The saved file must match the object in memory, new key included; if the old key were saved,
    // the next start would use a key the main PC had already replaced in its answer.
    EXPECT_EQ(load_config(), cfg);
    qunsetenv("APPDATA");
}

}  // namespace
