// The hub without sockets: construction and its secret, request checks,
// sessions, re-login tickets, failure lists, the change mark and stopping.
#include "tests/net/hub_support.h"

#include "app/core/crypto.h"
#include "app/core/platform.h"
#include "app/store/order_locks.h"

#include <cmath>
#include <future>
#include <limits>

namespace {

using app::Json;
using app::net::Hub;

// A refusal carries its kind in "error" and an accepted reply has no such member, so one expected
// word covers both outcomes in the case tables below. The reply's own "ok" field is not consulted.
std::string kind_of(const Json& reply) { return reply.contains("error") ? reply.at("error").get<std::string>() : "ok"; }

// ---- construction and the secret

TEST_F(HubTest, TheSecretIsMadeOnceAndStoredProtected) {
    // Declared outside the inner block because it must outlive the first hub: the block ends that
    // hub, and the second one has to find the same secret in the file.
    QByteArray first;
    {
        auto hub = open_hub();
        first = hub->secret;
        EXPECT_EQ(first.size(), 32);
        // Thirty-two bytes in plain hex would take 64 characters, so another length already rules
        // out the plain form. The row is itself hex text: decoding it gives protected bytes, and
        // unprotecting those gives the secret back.
        const QString row = *hub->st->_sec_get(QStringLiteral("_net_secret"));
        EXPECT_NE(row.size(), 64) << "never the plain form";
        EXPECT_NE(row, QString::fromLatin1(first.toHex()));
        EXPECT_EQ(app::platform::unprotect_data(QByteArray::fromHex(row.toLatin1())), first);
        // Stopping closes the store, so the hub opened next reads the row from disk and does not
        // share a connection with this one.
        hub->stop();
    }
    auto again = open_hub();
    EXPECT_EQ(again->secret, first);
}

TEST_F(HubTest, APlainSecretIsKeptAndStoredProtected) {
    const QByteArray plain = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    {
        TempStore& ts = t;
        app::Storage& s = ts.open();
        s._sec_set({{QStringLiteral("_net_secret"), QString::fromLatin1(plain.toHex())}});
        // The row is written through a plain storage object, which has to be gone before the hub
        // opens the same file. The file exists by then, so open_hub() does not copy the template.
        ts.store.reset();
    }
    // The 64 hex digits are 32 bytes and are taken over unchanged as the secret. Opening the hub
    // also rewrites the row, which is why the check below has to unprotect it first.
    auto hub = open_hub();
    EXPECT_EQ(hub->secret, plain);
    const QString row = *hub->st->_sec_get(QStringLiteral("_net_secret"));
    EXPECT_EQ(app::platform::unprotect_data(QByteArray::fromHex(row.toLatin1())), plain);
}

TEST_F(HubTest, ASecretOfAnotherComputerIsReplacedLoudly) {
    {
        app::Storage& s = t.open();
        // Protected bytes that do not open here, as after moving the file to another PC.
        s._sec_set({{QStringLiteral("_net_secret"), QString::fromLatin1(app::crypto::random_bytes(64).toHex())},
                    {QStringLiteral("_net_lan_devices"), QStringLiteral("{\"aa\": 3}")}});
        t.store.reset();
    }
    // The hub still opens when its secret cannot be unprotected. It makes a new one of 32 bytes
    // and empties the list of accepted devices with it, so device "aa" has no invitation left.
    auto hub = open_hub();
    EXPECT_EQ(hub->secret.size(), 32);
    EXPECT_TRUE(hub->lan_devices.empty());
    EXPECT_TRUE(hub->invites.empty());
    EXPECT_EQ(*hub->st->_sec_get(QStringLiteral("_net_lan_devices")), QStringLiteral("{}"));
    const auto rows = journal_rows(*hub->st);
    ASSERT_FALSE(rows.empty());
    // rfind() with position 0 can match only at the start, so this is a prefix test: the last
    // journal row must be of the "network" kind. The text checked next tells the reader to invite
    // the devices again.
    EXPECT_EQ(rows.back().rfind("network|", 0), 0u) << rows.back();
    EXPECT_NE(rows.back().find("пригласить снова"), std::string::npos);
}

TEST_F(HubTest, AcceptedLanDevicesBecomeInvitations) {
    {
        app::Storage& s = t.open();
        s._sec_set({{QStringLiteral("_net_lan_devices"), QStringLiteral("{\"g1\": 5, \"g2\": 7}")}});
        t.store.reset();
    }
    // The row maps a device id to an account id, so "g1": 5 becomes an accepted invitation of
    // account 5. It never expires, since the row holds no end time.
    auto hub = open_hub();
    ASSERT_EQ(hub->invites.size(), 2u);
    const auto& g1 = hub->invites.at(QStringLiteral("g1"));
    EXPECT_EQ(g1.uid, 5);
    EXPECT_TRUE(g1.lan);
    EXPECT_TRUE(g1.accepted);
    EXPECT_TRUE(std::isinf(g1.expires));
    // The row stores no key, so the key has to be derivable from the device id through _lan_key().
    // If it changed between starts, a device accepted earlier would no longer match.
    EXPECT_EQ(g1.key, hub->_lan_key(QStringLiteral("g1")));
    EXPECT_EQ(g1.key.size(), 64);
    EXPECT_EQ(g1.key, g1.key.toUpper());
    EXPECT_NE(g1.key, hub->invites.at(QStringLiteral("g2")).key);
}

TEST_F(HubTest, ALanDevicesRowThatIsNoObjectStopsTheConstruction) {
    {
        app::Storage& s = t.open();
        s._sec_set({{QStringLiteral("_net_lan_devices"), QStringLiteral("[1, 2]")}});
        t.store.reset();
    }
    // "[1, 2]" is valid JSON but not an object. The error leaves open() itself, so no hub exists
    // afterwards, unlike with an unreadable secret, where a hub is still built.
    EXPECT_THROW(open_hub(), app::DataError);
}

// ---- request checks

TEST_F(HubTest, TheClockCheckAcceptsTenMinutesEitherWayAndNoMore) {
    auto hub = open_hub();
    // Comparisons with NaN are false, so a check written as "difference greater than 600" would
    // let it pass. The NaN and infinity cases hold the check to refusing times that are not
    // finite.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Json ts;
        const char* kind;
    } cases[] = {
        {"now", now(), "ok"},
        {"600 s behind", now() - 600, "ok"},
        {"600 s ahead", now() + 600, "ok"},
        {"600.5 s behind", now() - 600.5, "clock"},
        {"600.5 s ahead", now() + 600.5, "clock"},
        {"NaN", nan, "clock"},
        {"infinity", inf, "clock"},
        {"minus infinity", -inf, "clock"},
        {"text of a number", QString::number(now(), 'f', 3).toStdString(), "ok"},
        {"text of NaN", "nan", "clock"},
        {"text with a sign and blanks", " +" + QString::number(now() - 1, 'f', 1).toStdString() + " ", "ok"},
    };
    // request() gives each case a fresh id, so none is refused as a repeat, and the time it
    // stamped is then overwritten. A time may also come as text: the last case sends the number
    // one second back with a plus sign and blanks around it, and it still counts.
    for (const auto& c : cases) {
        Json req = request("hello", QString(), {{"pc", "PC1"}});
        req["ts"] = c.ts;
        EXPECT_EQ(kind_of(hub->handle(req, QStringLiteral("127.0.0.1"))), c.kind) << c.name;
    }
    // A request without any time is answered with the "clock" refusal and raises nothing. A time
    // that is present but cannot be read as a number raises instead, as the next test shows.
    Json req = request("hello");
    req.erase("ts");
    const Json reply = hub->handle(req, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(kind_of(reply), "clock");
    EXPECT_EQ(QString::fromStdString(reply.at("message").get<std::string>()),
              U("Часы на этом компьютере и на главном ПК расходятся больше чем на 10 минут. Поставьте правильное "
                "время в Windows."));
}

TEST_F(HubTest, MalformedRequestsRaise) {
    auto hub = open_hub();
    // A request that is not an object raises out of handle(), so the caller has to catch it; there
    // is no reply to send on.
    EXPECT_ANY_THROW(hub->handle(Json::array({1, 2}), QStringLiteral("127.0.0.1")));
    for (Json ts : {Json("soon"), Json(nullptr), Json::array(), Json("")}) {
        Json req = request("hello");
        req["ts"] = ts;
        EXPECT_ANY_THROW(hub->handle(req, QStringLiteral("127.0.0.1"))) << ts.dump();
    }
}

TEST_F(HubTest, ARequestIdIsUsedOnceEvenWhenItsOperationFails) {
    auto hub = open_hub();
    const QString ip = QStringLiteral("127.0.0.1");
    // The unknown token makes the operation fail after the id has been noted. The identical
    // request is therefore refused as a repeat the second time and never gets as far as the
    // session check again.
    Json failing = request("ping", QStringLiteral("no-such-token"));
    EXPECT_EQ(kind_of(hub->handle(failing, ip)), "session");
    const Json again = hub->handle(failing, ip);
    EXPECT_EQ(kind_of(again), "replay");
    EXPECT_EQ(again.at("message"), "Повтор запроса.");
    EXPECT_EQ(again.at("id"), failing.at("id"));

    // A missing or empty id could not be told apart from an earlier one, so it is refused in the
    // same way as a repeated id, even for an otherwise good hello.
    Json no_id = request("hello");
    no_id.erase("id");
    EXPECT_EQ(kind_of(hub->handle(no_id, ip)), "replay");
    no_id["id"] = "";
    EXPECT_EQ(kind_of(hub->handle(no_id, ip)), "replay");

    // Too old and repeated: the clock is checked first.
    failing["ts"] = now() - 601;
    EXPECT_EQ(kind_of(hub->handle(failing, ip)), "clock");
}

TEST_F(HubTest, SeenIdsArePrunedOnlyAboveTheLimitAndOnlyWhenOld) {
    auto hub = open_hub();
    const QString ip = QStringLiteral("127.0.0.1");
    Json first = request("ping");
    hub->handle(first, ip);
    // The loop starts at 1 because the first request already counts: 1 + 4999 gives 5000 ids,
    // exactly the limit, and pruning begins only above it. The pings fail for lack of a session,
    // but their ids are remembered all the same.
    for (std::size_t i = 1; i < app::net::SEEN_IDS_LIMIT; ++i) hub->handle(request("ping"), ip);
    advance_ms(1'199'000);
    hub->handle(request("ping"), ip);  // 5001 ids, all younger than 1200 s: none goes
    EXPECT_EQ(hub->seen_ids.size(), app::net::SEEN_IDS_LIMIT + 1);
    advance_ms(1000);
    // The first request was stamped 1200 s ago and would now fail the clock check. With a new time
    // and the old id, only the memory of ids decides what happens to it.
    first["ts"] = now();
    // The 5002nd id prunes the 5000 that are now 1200 s old; the first id is free again.
    hub->handle(request("ping"), ip);
    // What remains is the id sent at 1199 s, now one second old, and the one just sent.
    EXPECT_EQ(hub->seen_ids.size(), 2u);
    // "session" instead of "replay" shows that the id was taken as new: the request got past the
    // id check and failed only on its empty token.
    EXPECT_EQ(kind_of(hub->handle(first, ip)), "session");
}

TEST_F(HubTest, RepliesCarryTheIdOkAndTheResultInOrder) {
    auto hub = open_hub();
    const Json req = request("hello", QString(), {{"pc", "PC1"}});
    const Json reply = hub->handle(req, QStringLiteral("127.0.0.1"));
    std::vector<std::string> keys;
    // The expected list is not alphabetical, so this check depends on the JSON object keeping its
    // members in the order they were inserted. A sorting object type would break it.
    for (const auto& [name, value] : reply.items()) keys.push_back(name);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "ok", "token", "server_pc", "protocol", "payment_station",
                                              "accounts_on", "user", "mark"}));
    EXPECT_EQ(reply.at("id"), req.at("id"));
    EXPECT_EQ(reply.at("protocol"), 7);
    EXPECT_EQ(reply.at("payment_station").get<std::string>().size(), 64u);
    EXPECT_EQ(reply.at("user"), "");

    const QString token = QString::fromStdString(reply.at("token").get<std::string>());
    const Json pong = hub->handle(request("ping", token), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(pong, (Json{{"id", pong.at("id")}, {"ok", true}}));
    // The token is a valid one, so the refusal comes from the unknown operation and not from the
    // session check. It is an ordinary "value" reply that repeats the name that was asked for.
    const Json unknown = hub->handle(request("fly", token), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(kind_of(unknown), "value");
    EXPECT_EQ(unknown.at("message"), "Неизвестная просьба: fly");
}

TEST_F(HubTest, OtherFailuresAreServerErrorsNamingTheirKind) {
    auto hub = open_hub();
    // Closing the database under the hub makes a well-formed hello fail for a reason that is not
    // the caller's. Such an error must come back as a reply, with its type name before the colon,
    // and not escape from handle().
    hub->st->db.close();
    const Json reply = hub->handle(request("hello", QString(), {{"pc", "PC1"}}), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(kind_of(reply), "server");
    EXPECT_EQ(reply.at("message").get<std::string>().rfind("DbError: ", 0), 0u) << reply.dump();
}

// ---- sessions

TEST_F(HubTest, IdleSessionsEndWithTheirOrderHolds) {
    auto hub = open_hub();
    const QString ip = QStringLiteral("127.0.0.1");
    const QString idle = hello(*hub, "PC1");
    app::LOCKS.acquire(4101, idle, U("Анна"), QStringLiteral("PC1"));
    // 43,200 s is the session life of twelve hours. The next hello looks for expired sessions
    // while this one is exactly that old, and it stays; one millisecond more and the ping of the
    // other session removes it.
    advance_ms(43'200'000);
    const QString other = hello(*hub, "PC2");
    EXPECT_TRUE(hub->find_session(idle)) << "exactly the session life is not yet too long";
    advance_ms(1);
    EXPECT_EQ(kind_of(hub->handle(request("ping", other), ip)), "ok");
    EXPECT_FALSE(hub->find_session(idle));
    // The hold on order 4101 belonged to the ended session's token. If it outlived the session,
    // the order would stay locked by a computer that can no longer release it.
    EXPECT_FALSE(app::LOCKS.holder(4101, other));
    const Json lost = hub->handle(request("ping", idle), ip);
    EXPECT_EQ(kind_of(lost), "session");
    EXPECT_EQ(lost.at("message"), "Главный ПК перезапускался: подключаюсь заново.");
}

TEST_F(HubTest, ASessionInUseOutlivesTheIdleOnesOpenedAfterIt) {
    auto hub = open_hub();
    const QString ip = QStringLiteral("127.0.0.1");
    const QString busy = hello(*hub, "PC1");
    advance_ms(10'000);
    const QString idle = hello(*hub, "PC2");
    // The busy session opens at 0 s, the idle one at 10 s, and the ping comes at 43,010 s. At
    // 43,210.001 s the idle one has been silent for 43,200.001 s, just too long, and the busy one
    // for only 200.001 s. The search for expired sessions must not stop at the older but live
    // session that was opened first.
    advance_ms(43'000'000);
    EXPECT_EQ(kind_of(hub->handle(request("ping", busy), ip)), "ok");
    advance_ms(200'001);  // the idle one has been silent for longer than a session lives
    EXPECT_EQ(kind_of(hub->handle(request("ping", busy), ip)), "ok");
    EXPECT_FALSE(hub->find_session(idle));
    EXPECT_TRUE(hub->find_session(busy));
}

TEST_F(HubTest, AnAddressKeepsOnlyItsNewestSessions) {
    auto hub = open_hub();
    const QString crowded = QStringLiteral("127.0.0.3");
    const QString neighbour = hello(*hub, "СОСЕД", QStringLiteral("127.0.0.4"));
    std::vector<QString> tokens{hello(*hub, "ПК-0", crowded)};
    app::LOCKS.acquire(4103, tokens[0], QString(), QStringLiteral("ПК-0"));
    advance_ms(1000);
    // Counting up to and including the limit opens one session too many, because tokens[0] exists
    // already. Each has its own computer name; with a repeated name the newer session would
    // replace the older one and the limit would never be reached.
    for (std::size_t i = 1; i <= app::net::SESSIONS_PER_ADDRESS; ++i) {
        tokens.push_back(hello(*hub, ("ПК-" + std::to_string(i)).c_str(), crowded));
        // This ping makes tokens[0] more recently heard from than tokens[1], though it was opened
        // earlier. Only a rule that goes by time of opening then drops tokens[0], so the two
        // possible orders can be told apart.
        if (i == 1) {
            advance_ms(1000);
            EXPECT_EQ(kind_of(hub->handle(request("ping", tokens[0]), crowded)), "ok");
        }
    }
    const Json lost = hub->handle(request("ping", tokens[0]), crowded);
    EXPECT_EQ(kind_of(lost), "session") << "the oldest opened goes, though it was heard from since";
    EXPECT_FALSE(app::LOCKS.holder(4103, QString())) << "with its order holds";
    for (std::size_t i = 1; i < tokens.size(); ++i) EXPECT_TRUE(hub->find_session(tokens[i])) << i;
    EXPECT_TRUE(hub->find_session(neighbour));
    // The full address keeps its limit and the neighbour at another address is counted apart,
    // hence one more.
    EXPECT_EQ(hub->sessions.size(), app::net::SESSIONS_PER_ADDRESS + 1);
}

TEST_F(HubTest, ASecondHelloReplacesTheSessionOfTheSameComputerAndAddress) {
    auto hub = open_hub();
    const QString first = hello(*hub, "PC1", QStringLiteral("127.0.0.1"));
    const QString elsewhere = hello(*hub, "PC1", QStringLiteral("127.0.0.2"));
    app::LOCKS.acquire(4102, first, QString(), QStringLiteral("PC1"));
    const QString second = hello(*hub, "PC1", QStringLiteral("127.0.0.1"));
    EXPECT_NE(first, second);
    EXPECT_FALSE(hub->find_session(first));
    EXPECT_TRUE(hub->find_session(elsewhere));
    EXPECT_FALSE(app::LOCKS.holder(4102, second));
    // A long computer name is cut to 60 characters (not UTF-16 units).
    const QString name = QString(59, u'x') + QString::fromUcs4(U"\U0001F600\U0001F600");
    // The name has 59 + 2 = 61 characters but 63 UTF-16 units, as each emoji takes two. Cutting
    // after 60 units would split the first emoji in half; cutting after 60 characters keeps it
    // whole and drops the second.
    const QString token = hello(*hub, name.toUtf8().constData());
    EXPECT_EQ(hub->find_session(token)->pc, QString(59, u'x') + QString::fromUcs4(U"\U0001F600"));
}

// ---- re-login tickets

class TicketTest : public HubTest {
protected:
    // The base class is constructed first, so the temporary store and the fixed clock already
    // exist when this initializer opens the hub. SetUp() runs later and can use it.
    std::shared_ptr<Hub> hub = open_hub();
    long long anna = 0;

    void SetUp() override {
        hub->st->set_owner_password(QStringLiteral("owner-pass"));
        app::User anna_account;
        anna_account.name = U("Анна");
        std::vector<app::StaffEntry> staff{{anna_account, QStringLiteral("anna-pass")}};
        hub->st->save_users(U("Хозяин"), staff);
        // The entry was created without an id; save_users() fills it in on the entry passed to it,
        // so it can be read only after the call.
        anna = *staff[0].first.id;
    }
    // Makes a ticket without a hello: the session is a local object that the hub never registers.
    // The account is read from the store on each call, so a ticket made after a password change
    // reflects the new state of the account.
    QString ticket_for(long long user_id, const char* pc = "PC1") {
        app::net::Session s(QString::fromUtf8(pc), QStringLiteral("127.0.0.1"));
        s.user = hub->st->user(user_id);
        return hub->_ticket(s);
    }
};

TEST_F(TicketTest, ATicketNamesItsAccountComputerAndEnd) {
    const QString ticket = ticket_for(anna);
    const QStringList parts = ticket.split(u'|');
    ASSERT_EQ(parts.size(), 4);
    EXPECT_EQ(parts[0], QString::number(anna));
    EXPECT_EQ(parts[1], QStringLiteral("PC1"));
    // The clock may carry a fraction of a second while the ticket holds its end in whole seconds,
    // so the time is rounded down before the lifetime is added.
    EXPECT_EQ(parts[2].toLongLong(), static_cast<long long>(std::floor(now())) + app::net::TICKET_TTL);
    EXPECT_EQ(parts[3].size(), 64);

    EXPECT_EQ(hub->_from_ticket(ticket, QStringLiteral("PC1"))->id, anna);
    EXPECT_FALSE(hub->_from_ticket(ticket, QStringLiteral("PC2")));
    EXPECT_FALSE(hub->_from_ticket(ticket, QStringLiteral("pc1")));
    QString tampered = ticket;
    // Replaces the last digit of the signature with one that surely differs: a 0 becomes 1 and
    // anything else becomes 0. A fixed replacement would sometimes leave the ticket unchanged.
    tampered[tampered.size() - 1] = tampered.back() == u'0' ? u'1' : u'0';
    EXPECT_FALSE(hub->_from_ticket(tampered, QStringLiteral("PC1")));
    // The upper-case variant changes only the letters in the signature, because the ids, the time
    // and "PC1" stay the same. The signature must therefore match in its exact spelling, and text
    // added in front is not trimmed away.
    for (const QString& bad : {QString(), QStringLiteral("a|b"), QStringLiteral("|||"),
                               ticket.toUpper(), QStringLiteral("x") + ticket, QStringLiteral(" ") + ticket})
        EXPECT_FALSE(hub->_from_ticket(bad, QStringLiteral("PC1"))) << bad.toStdString();
    // A computer name with a bar is never accepted.
    EXPECT_FALSE(hub->_from_ticket(ticket_for(anna, "PC|1"), QStringLiteral("PC|1")));
}

TEST_F(TicketTest, ATicketHoldsUpToAndIncludingItsEnd) {
    const QString ticket = ticket_for(anna);
    const long long until = ticket.split(u'|')[2].toLongLong();
    // The end itself still counts as valid, and a single millisecond later does not. The
    // comparison has to keep the fraction of the current time; rounded down to seconds, the ticket
    // would last almost a second longer.
    fixed.set(QDateTime::fromSecsSinceEpoch(until, Qt::UTC));
    EXPECT_TRUE(hub->_from_ticket(ticket, QStringLiteral("PC1")));
    advance_ms(1);
    EXPECT_FALSE(hub->_from_ticket(ticket, QStringLiteral("PC1")));
}

TEST_F(TicketTest, ATicketOutlivesARestartButNotAnotherDatabase) {
    const QString ticket = ticket_for(anna);
    // The store must be closed before its file is copied and before the next hub opens it. The old
    // hub object itself lives on until the assignment below replaces it.
    hub->stop();
    // The same account id in another database, under that hub's own secret.
    TempStore other;
    ASSERT_TRUE(QFile::copy(t.file(), other.file()));
    hub = open_hub();
    EXPECT_TRUE(hub->_from_ticket(ticket, QStringLiteral("PC1")));
    {
        app::Storage s(other.file());
        s._sec_set({{QStringLiteral("_net_secret"), QString()}});
    }
    auto foreign = app::net::Hub::open(other.file(), kTestKey);
    // Both files hold the same accounts, so the differing secret is checked first. The refusal
    // that follows then comes from the signature and not from an unknown account.
    EXPECT_NE(foreign->secret, hub->secret);
    EXPECT_FALSE(foreign->_from_ticket(ticket, QStringLiteral("PC1")));
}

TEST_F(TicketTest, DeactivationAndPasswordChangesVoidTickets) {
    const QString ticket = ticket_for(anna);
    const QString owner_ticket = ticket_for(hub->st->owner_user().id.value());
    EXPECT_TRUE(hub->_from_ticket(owner_ticket, QStringLiteral("PC1")));

    // The entry carries a password, so saving it changes the password. The account stays the same
    // and active, yet its earlier ticket stops working, and one made afterwards is accepted.
    std::vector<app::StaffEntry> staff{{*hub->st->user(anna), QStringLiteral("new-pass")}};
    hub->st->save_users(U("Хозяин"), staff);
    EXPECT_FALSE(hub->_from_ticket(ticket, QStringLiteral("PC1"))) << "a changed password voids it";
    const QString fresh = ticket_for(anna);
    EXPECT_TRUE(hub->_from_ticket(fresh, QStringLiteral("PC1")));
    staff[0].first.active = false;
    // Without a password in the entry, this save changes nothing but the active flag, so the
    // refusal below can only come from the deactivation.
    staff[0].second.reset();
    hub->st->save_users(U("Хозяин"), staff);
    EXPECT_FALSE(hub->_from_ticket(fresh, QStringLiteral("PC1"))) << "deactivated";

    hub->st->set_owner_password(QStringLiteral("other-owner-pass"));
    EXPECT_FALSE(hub->_from_ticket(owner_ticket, QStringLiteral("PC1")));
}

TEST_F(TicketTest, HelloWithATicketSignsTheSessionIn) {
    const QString token = hello(*hub, "PC1", QStringLiteral("127.0.0.1"), ticket_for(anna));
    EXPECT_EQ(hub->find_session(token)->user->id, anna);
    EXPECT_FALSE(hub->find_session(token)->owner);
    const QString owner = hello(*hub, "PC2", QStringLiteral("127.0.0.1"),
                                ticket_for(hub->st->owner_user().id.value(), "PC2"));
    EXPECT_TRUE(hub->find_session(owner)->owner);
    // The ticket was made for PC1. A hello with a ticket that does not fit is not refused: it
    // still yields a token, but for a session nobody is signed in to.
    const QString nobody = hello(*hub, "PC3", QStringLiteral("127.0.0.1"), ticket_for(anna));  // another PC's
    EXPECT_FALSE(hub->find_session(nobody)->user);
}

// ---- failure lists

TEST_F(HubTest, TwentyFailuresWithinTenMinutesBlockAnAddress) {
    auto hub = open_hub();
    const QString ip = QStringLiteral("192.0.2.7");
    // The failures fall at 0 s to 18 s and the twentieth at 19 s. Nineteen are not enough to
    // block, so the twentieth is the one that tips it.
    for (int i = 0; i < 19; ++i) {
        hub->fail(ip);
        advance_ms(1000);
    }
    EXPECT_FALSE(hub->blocked(ip));
    hub->fail(ip);
    EXPECT_TRUE(hub->blocked(ip));
    EXPECT_FALSE(hub->blocked(QStringLiteral("192.0.2.8")));
    // This brings the clock to 599.999 s after the first failure, so all twenty still count. One
    // millisecond later the first is dropped, and the nineteen left are below the limit.
    advance_ms(600'000 - 19'000 - 1);
    EXPECT_TRUE(hub->blocked(ip));
    advance_ms(1);  // the oldest is exactly 600 s old: dropped
    EXPECT_FALSE(hub->blocked(ip));
}

TEST_F(HubTest, TenWrongPasswordsGuardOneAddressOnly) {
    auto hub = open_hub();
    const QString ip = QStringLiteral("192.0.2.7");
    // The guard is asked before each failure is noted, as a sign-in would do it, so every
    // permitted try is seen to pass. Only the try after the last permitted one is refused.
    for (int i = 0; i < app::net::PASSWORD_TRIES; ++i) {
        EXPECT_NO_THROW(hub->_password_guard(ip));
        hub->_password_failed(ip);
    }
    EXPECT_EQ(refusal<app::PermissionError>([&] { hub->_password_guard(ip); }),
              U("Слишком много неверных паролей с этого компьютера. Подождите 10 минут."));
    EXPECT_NO_THROW(hub->_password_guard(QStringLiteral("192.0.2.8")));
    // All the failures were noted at the same moment, so they age together and the whole list
    // lapses at exactly 600 s.
    advance_ms(600'000);
    EXPECT_NO_THROW(hub->_password_guard(ip));
}

TEST_F(HubTest, FailureListsForgetAddressesWhoseFailuresHaveAged) {
    auto hub = open_hub();
    auto address = [](const char* net, int i) { return QString::fromLatin1(net) + QString::number(i); };
    for (int i = 0; i < 100; ++i) {
        hub->fail(address("192.0.2.", i));
        hub->_password_failed(address("192.0.2.", i));
    }
    advance_ms(300'000);
    const QString late = QStringLiteral("198.51.100.1");
    hub->fail(late);
    hub->_password_failed(late);
    EXPECT_EQ(hub->failures.size(), 101u);
    advance_ms(300'000);  // the first hundred exactly 600 s old
    // The address asked about never failed. The question alone clears out the hundred aged
    // addresses, so the list cannot keep growing with addresses that are never heard from again.
    // The late address, 300 s old, remains.
    EXPECT_FALSE(hub->blocked(QStringLiteral("198.51.100.2")));
    EXPECT_NO_THROW(hub->_password_guard(QStringLiteral("198.51.100.2")));
    EXPECT_EQ(hub->failures.size(), 1u);
    EXPECT_EQ(hub->pw_failures.size(), 1u);
    // Addresses only asked about leave nothing behind.
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(hub->blocked(address("203.0.113.", i)));
        EXPECT_NO_THROW(hub->_password_guard(address("203.0.113.", i)));
    }
    EXPECT_EQ(hub->failures.size(), 1u);
    EXPECT_EQ(hub->pw_failures.size(), 1u);
    advance_ms(300'000);
    EXPECT_FALSE(hub->blocked(late));
    EXPECT_TRUE(hub->failures.empty());
}

// ---- the change mark

TEST_F(HubTest, TheWindowsWritesCountOnceBetweenReadings) {
    auto hub = open_hub();
    // The methods called directly below work on the store and the change history, so the test
    // holds the hub's mutex for them.
    std::lock_guard guard(hub->mu);
    // The first reading has nothing to compare with: it only records the data version in last_dv,
    // and the change mark stays at 0.
    hub->_note_local();
    EXPECT_EQ(hub->version, 0);
    ASSERT_TRUE(hub->last_dv);
    // A second connection to the same file plays the part of the main PC's own window. Its two
    // writes fall between two readings and so raise the mark by one, not by two.
    app::Storage window(t.file());
    window.save_settings({{"output_dir", "a"}});
    window.save_settings({{"output_dir", "b"}});
    hub->_note_local();
    EXPECT_EQ(hub->version, 1);
    EXPECT_EQ(hub->history.back(), (std::pair<long long, QString>{1, QStringLiteral("local")}));
    hub->_note_local();
    EXPECT_EQ(hub->version, 1);
    // The hub's own writes never show in its data version.
    hub->st->save_settings({{"output_dir", "c"}});
    hub->_note_local();
    EXPECT_EQ(hub->version, 1);
}

TEST_F(HubTest, OthersSinceAMark) {
    auto hub = open_hub();
    std::lock_guard guard(hub->mu);
    const QString me = QStringLiteral("me");
    // Only the newest 500 of the 600 changes are kept, numbers 101 to 600. Questions about
    // anything older can no longer be answered from the history.
    for (int i = 0; i < 600; ++i) hub->_bump(me);
    EXPECT_EQ(hub->version, 600);
    EXPECT_EQ(hub->history.size(), 500u);
    EXPECT_EQ(hub->history.front().first, 101);
    struct Case {
        Json since;
        bool others;
    } cases[] = {
        {600, false}, {100, false}, {99, true}, {601, true}, {Json("600"), true},
        {Json(nullptr), true}, {600.0, true}, {600.5, true}, {Json(true), true}, {-1, true},
    };
    // Since 100, all later changes are in the history and all are by the asker, so the answer is
    // no. Since 99, number 100 would be needed and is gone, so the answer is yes. A mark from the
    // future, or one that is not an integer, even 600.0, also gives yes, which at worst costs the
    // asker a needless reload.
    for (const auto& c : cases) EXPECT_EQ(hub->_others_since(c.since, me), c.others) << c.since.dump();
    EXPECT_TRUE(hub->_others_since(100, QStringLiteral("someone else")));
    hub->_bump(QStringLiteral("local"));
    EXPECT_TRUE(hub->_others_since(600, me));
    EXPECT_FALSE(hub->_others_since(601, me));
}

TEST_F(HubTest, PollsAndEditLocksAreAnsweredWhileALongCallHoldsTheStore) {
    auto hub = open_hub();
    const QString ip = QStringLiteral("127.0.0.1");
    const QString a = hello(*hub, "PC1"), b = hello(*hub, "PC2");
    Json replies = Json::array();
    {
        // This thread is the long report: it holds the store while the other asks.
        std::unique_lock report(hub->mu);
        // The async policy forces a second thread. A deferred call would run only inside get(), on
        // this thread, and would never become ready during the timed wait.
        auto asked = std::async(std::launch::async, [&] {
            Json out = Json::array();
            out.push_back(hub->handle(request("lock", a, {{"order_id", 7}}), ip));
            out.push_back(hub->handle(request("lock", b, {{"order_id", 7}}), ip));
            out.push_back(hub->handle(request("changes", b, {{"since", 0}}), ip));
            out.push_back(hub->handle(request("ping", b), ip));
            out.push_back(hub->handle(request("unlock", a, {{"order_id", 7}}), ip));
            return out;
        });
        const bool answered = asked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(answered) << "the requests waited for the store";
        // get() and the future's destructor both wait for the task to end. If the requests are
        // stuck on the store, keeping the lock would hang the test instead of failing it.
        if (!answered) report.unlock();  // let them finish before the future goes
        replies = asked.get();
        if (!answered) return;
    }
    for (const auto& r : replies) EXPECT_EQ(r.value("ok", false), true) << r.dump();
    // A null holder means that the lock was granted; the second asker is told that PC1 has the
    // order.
    EXPECT_EQ(replies[0].at("holder"), nullptr);
    EXPECT_EQ(replies[1].at("holder").at("pc"), "PC1");
    EXPECT_EQ(replies[2].at("others"), false);
    EXPECT_FALSE(app::LOCKS.holder(7, b)) << "unlocked";
}

TEST_F(HubTest, ConnectedWorkplacesAreThoseHeardFromInTwoMinutes) {
    auto hub = open_hub();
    const QString gone = hello(*hub, "OLD");
    advance_ms(100);
    const QString recent = hello(*hub, "NEW", QStringLiteral("127.0.0.5"));
    // OLD was heard from 119.9 s ago, and "ago" shows whole seconds rounded down, so 119. Another
    // 100 ms makes it exactly 120 s, which no longer counts as connected, while NEW stands at
    // 119.9 s.
    advance_ms(119'800);  // OLD 119.9 s ago, NEW 119.8 s
    Json list = hub->workplaces_now();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (Json{{"pc", "OLD"}, {"ip", "127.0.0.1"}, {"user", ""}, {"ago", 119}}));
    advance_ms(100);  // OLD exactly 120 s ago
    list = hub->workplaces_now();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("pc"), "NEW");
    (void)gone;
    (void)recent;
}

// ---- acting for a session, and stopping

TEST_F(HubTest, TheActingScopePutsEverythingBackOnEveryExit) {
    auto hub = open_hub();
    app::net::Session s(QStringLiteral("PC9"), QStringLiteral("127.0.0.1"));
    s.user = app::User();
    s.user->id = 4;
    s.user->name = U("Анна");
    app::Storage& st = *hub->st;
    const QString pc_before = st.actor_pc;
    try {
        app::net::ActingAs acting(st, s, true);
        EXPECT_EQ(st.actor->name, U("Анна"));
        EXPECT_EQ(st.actor_pc, QStringLiteral("PC9"));
        EXPECT_TRUE(st._payroll_owner);
        EXPECT_EQ(st.lock_owner, s.token);
        // Leaving by an exception is the hard case: the values must be put back by the destructor
        // during unwinding, as no statement after this one runs.
        throw app::ValueError(QStringLiteral("x"));
    } catch (const app::ValueError&) {
    }
    EXPECT_FALSE(st.actor);
    EXPECT_EQ(st.actor_pc, pc_before);
    EXPECT_FALSE(st._payroll_owner);
    EXPECT_EQ(st.lock_owner, QStringLiteral("local"));
}

TEST_F(HubTest, StoppingAHubThatNeverServedFreesItsSessionsAndClosesTheStore) {
    auto hub = open_hub();
    const QString token = hello(*hub, "PC1");
    app::LOCKS.acquire(4103, token, QString(), QStringLiteral("PC1"));
    // This hold belongs to the main PC's window, whose owner name is "local", and not to a
    // session. Stopping the hub must release only the holds of its sessions.
    app::LOCKS.acquire(4104, QStringLiteral("local"), QString(), QStringLiteral("MAIN"));
    hub->stop();
    EXPECT_TRUE(hub->sessions.empty());
    EXPECT_FALSE(app::LOCKS.holder(4103, QStringLiteral("x")));
    EXPECT_TRUE(app::LOCKS.holder(4104, QStringLiteral("x"))) << "the window's own holds stay";
    // The lock table is shared by all tests in the process, so the hold that outlived the hub is
    // given back here.
    app::LOCKS.release(4104, QStringLiteral("local"));
    EXPECT_FALSE(hub->st->db.is_open());
    EXPECT_THROW(hub->st->settings(), app::DbError);
    EXPECT_NO_THROW(hub->stop());
    // A stopped hub still answers with an error reply, so a request that arrives late does not
    // crash on the closed store.
    EXPECT_EQ(kind_of(hub->handle(request("hello"), QStringLiteral("127.0.0.1"))), "server");
}

TEST(LocalAddresses, LoopbackAndRepeatsAreLeftOut) {
    struct Case {
        const char* name;
        std::optional<QString> routed;
        QStringList host;
        QStringList expected;
    } cases[] = {
        {"no route, the name only on loopback", std::nullopt, {QStringLiteral("127.0.1.1")}, {}},
        {"the route first, then the name's addresses once",
         QStringLiteral("192.0.2.10"),
         {QStringLiteral("192.0.2.11"), QStringLiteral("192.0.2.10"), QStringLiteral("127.0.0.1")},
         {QStringLiteral("192.0.2.10"), QStringLiteral("192.0.2.11")}},
        {"a route through loopback", QStringLiteral("127.0.0.1"), {}, {}},
    };
    for (const auto& c : cases) {
        // The route and the host name lookup are both replaced, so the result does not depend on
        // the network of the computer running the test.
        app::net::set_route_probe([&] { return c.routed; });
        app::net::set_host_resolver([&] { return c.host; });
        EXPECT_EQ(app::net::local_addresses(), c.expected) << c.name;
    }
    // The lambdas refer to entries of the local case table, so they must not stay installed after
    // this test returns.
    app::net::set_route_probe({});
    app::net::set_host_resolver({});
}

}  // namespace
