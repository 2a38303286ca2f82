// An employee outside the workshop, end to end on loopback: the owner's
// tunnel invitation for the employee's PC, opened there with its own device
// key and protection key, saved and accepted; the workplace reaches the hub
// through the tunnel client, the stand-in component forwarding to the hub's
// tunnel listener. The main PC and the employee's PC have a data folder and a
// protection key each.
#include "tests/net/workplace_support.h"

#include "app/core/errors.h"
#include "app/net/hub_tunnel.h"
#include "app/net/net_config.h"
#include "app/net/sealed.h"
#include "app/net/store_ref.h"
#include "app/net/wire_types.h"
#include "app/tunnel/client.h"
#include "app/tunnel/device_key.h"
#include "app/tunnel/engine.h"
#include "app/tunnel/invite.h"
#include "tests/net/loopback_client.h"
#include "tests/tunnel/fake_wg_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

namespace {

using app::Json;
using app::Storage;
using app::net::invoke;
using app::net::RemoteStorage;
namespace tunnel = app::tunnel;

// Plays both PCs in one process: on_main_pc() and on_employee_pc() switch the environment
// variables that decide whose protection key and data folder are used. The helpers differ in where
// they leave that switch: code() returns to the main PC, accepted() stays on the employee's. A
// test that mixes them must know which PC is in force before its next call.
class TunnelEndToEnd : public WorkplaceTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(folders.isValid());
        // Read before the first switch to the employee's PC, since on_main_pc() has to put this
        // very value back.
        main_config = qEnvironmentVariable("XDG_CONFIG_HOME");
        for (const char* name : {"FAKE_WG_FAIL_OP", "FAKE_WG_REPLY", "FAKE_WG_LONG", "FAKE_WG_ERROR", "FAKE_WG_RELAY",
                                 "FAKE_WG_HANG", "FAKE_WG_DELAY_MS", "FAKE_WG_EXIT_AFTER", "FAKE_WG_IGNORE_EOF"})
            env.unset(name);
        env.set("VARKEL_WG_COMPONENT", FAKE_WG);
        env.set("FAKE_WG_GUEST_LABEL", tunnel::GUEST_LABEL);
        env.set("FAKE_WG_DIR", folders.path().toUtf8().constData());
        env.set("FAKE_WG_LOG", folders.filePath(QStringLiteral("requests.log")).toUtf8().constData());
        WorkplaceTest::SetUp();
        on_main_pc();
        accounts();
    }
    void TearDown() override {
        // The tunnel client outlives the workplaces that use it, so it is closed here, before the
        // base class takes down the rest.
        tunnel::close_client();
        on_main_pc();
        WorkplaceTest::TearDown();
    }

    // Whose protection key and data folder the code in the scope uses (the
    // main PC's database lies in neither data folder).
    void on_main_pc() {
        env.set("XDG_CONFIG_HOME", main_config.toUtf8().constData());
        qputenv("APPDATA", folders.filePath(QStringLiteral("main-data")).toUtf8());
    }
    void on_employee_pc() {
        env.set("XDG_CONFIG_HOME", folders.filePath(QStringLiteral("employee-config")).toUtf8().constData());
        qputenv("APPDATA", data.path().toUtf8());
    }

    // The device code of the employee's PC (this data folder) or of another PC.
    QString code(const std::optional<QString>& folder = std::nullopt) {
        // The device key is fetched with the employee's protection key in force. Switching back
        // afterwards matters: as an argument, code() finishes before invite() runs, so the
        // invitation is made as the main PC.
        on_employee_pc();
        const app::crypto::SecretBytes key = tunnel::device_key(folder);
        on_main_pc();
        // The prefix followed by the 32-byte public key as 64 hex digits; the private key stays
        // inside this function.
        return tunnel::DEVICE_PREFIX +
               QString::fromLatin1(app::crypto::x25519_public_from_private(key.bytes()).toHex());
    }
    // Another device folder only: code(other_pc()) still uses the employee's protection key, so
    // the two devices differ in the device key alone.
    QString other_pc() const { return folders.filePath(QStringLiteral("other-pc")); }

    // The requests the stand-ins of this test received, and their ops, in order.
    std::vector<Json> requests() const {
        QFile log(folders.filePath(QStringLiteral("requests.log")));
        std::vector<Json> out;
        if (!log.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : log.readAll().split('\n'))
            if (!line.isEmpty()) out.push_back(app::loads(line.toStdString()));
        return out;
    }
    // Hub-side and client-side components write to the same log, so one list shows the order of
    // both.
    std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const Json& r : requests()) out.push_back(r.at("op").get<std::string>());
        return out;
    }
    std::ptrdiff_t count(const std::string& op) const {
        const auto all = ops();
        return std::count(all.begin(), all.end(), op);
    }

    // The employee's PC opens, saves and accepts the invitation; its settings after that.
    Json accepted(const QString& text) {
        // The employee's PC stays in force after the return. accept_invitation() changes the
        // settings in place, so the caller gets the key that replaced the invitation's.
        on_employee_pc();
        Json settings = app::net::save_tunnel_invitation(text);
        app::net::accept_invitation(settings);
        return settings;
    }
    // Logs in as employee_id whatever the settings say, so it suits that employee's invitations
    // only.
    std::unique_ptr<RemoteStorage> workplace_of(const Json& settings) {
        auto w = RemoteStorage::connect(settings);
        login(*w, employee_id);
        return w;
    }

    QTemporaryDir folders;
    ScopedEnv env;
    QString main_config;
};

TEST_F(TunnelEndToEnd, AnEmployeeOutsideWorksAsHimselfThroughTheTunnel) {
    // The address is given with blanks around it on purpose; the invitation must carry it trimmed.
    const QString text = app::net::invite(*hub, employee_id, code(), QStringLiteral(" 127.0.0.1 "));
    EXPECT_TRUE(text.startsWith(tunnel::PREFIX));

    on_employee_pc();
    const Json opened = tunnel::unpack_invite(text, &app::net::open_sealed);
    std::vector<std::string> names;
    for (const auto& [name, value] : opened.items()) names.push_back(name);
    // The comparison covers the order of the fields as well as their names, and shows that a
    // direct invitation has no relay ticket.
    EXPECT_EQ(names, (std::vector<std::string>{"mode", "host", "port", "slot", "grant", "key", "wg_public"}));
    EXPECT_EQ(opened.at("host"), "127.0.0.1");
    EXPECT_EQ(opened.at("port"), tunnel::UDP_PORT);
    EXPECT_EQ(opened.at("slot"), tunnel::FIRST_SLOT);
    {
        // Request threads share the invitation table and the component, so the tests read them
        // under hub->mu, in a scope that ends before the next call into the hub.
        std::lock_guard guard(hub->mu);
        EXPECT_EQ(opened.at("wg_public"), hub->wg_public.toStdString());
        const auto& entry = hub->invites.at(QString::fromStdString(opened.at("grant").get<std::string>()));
        EXPECT_TRUE(entry.wireguard);
        EXPECT_FALSE(entry.lan);
        EXPECT_EQ(entry.uid, employee_id);
    }
    (void)code(other_pc());
    // code() has just switched to the main PC. Back on the employee's, the protection key is right
    // again and only the other device's key can make the opening below fail.
    on_employee_pc();
    try {
        tunnel::unpack_invite(text, &app::net::open_sealed, other_pc());
        ADD_FAILURE() << "another PC opened the invitation";
    } catch (const app::NetError& e) {
        EXPECT_EQ(e.message(), tunnel::INVITE_DAMAGED);
    }

    const Json settings = accepted(text);
    EXPECT_NE(settings.at("key"), opened.at("key")) << "accepting replaces the invitation's key";
    EXPECT_EQ(app::net::load_config(), settings);

    auto w = workplace_of(*app::net::load_config());
    const auto accounts_seen = invoke<&Storage::users>(*w, true);
    // The database holds other accounts too, yet the employee is shown his own alone.
    ASSERT_EQ(accounts_seen.size(), 1u);
    EXPECT_EQ(accounts_seen.front().id, employee_id);
    {
        // The session came through the tunnel: its invitation's grant, the component's address.
        std::lock_guard state(hub->state_mu);
        // Sessions are guarded by state_mu, not by mu as the invitations are.
        ASSERT_EQ(hub->sessions.size(), 1u);
        EXPECT_EQ(hub->sessions.front()->grant.toStdString(), settings.at("grant"));
        EXPECT_EQ(hub->sessions.front()->ip, QStringLiteral("127.0.0.1"));
    }
    // Making the invitation accounts for "host" and "add"; accepting it and connecting the
    // workplace share the single "client".
    EXPECT_EQ(ops(), (std::vector<std::string>{"host", "add", "client"}));

    // The workplace's next connections reuse the running tunnel client.
    auto again = RemoteStorage::connect(settings);
    EXPECT_EQ(count("client"), 1);
}

TEST_F(TunnelEndToEnd, DirectInvitationsShareOneComponentAndOnlyTheTunnelServesThem) {
    const QString first = app::net::invite(*hub, employee_id, code(), QStringLiteral("st.example"));
    const QString second = app::net::invite(*hub, other_id, code(other_pc()), QStringLiteral("10.0.0.1"));
    // One "host" for two "add": the second invitation joined the component that the first had
    // started.
    EXPECT_EQ(ops(), (std::vector<std::string>{"host", "add", "add"}));

    const Json settings = accepted(first);
    const std::string grant = settings.at("grant").get<std::string>();
    // Sealed with the key obtained by accepting, so a wrong key cannot be the cause of the 403
    // below.
    const std::string body = app::net::seal(QString::fromStdString(settings.at("key").get<std::string>()),
                                            Json{{"op", "ping"}, {"id", "x"}, {"ts", 0}})
                                 .toStdString();
    // This PC's own processes on the main listener are no tunnel peers.
    EXPECT_EQ(loopback::post(port, "/invite/" + grant, body).status, 403);
    // "/rpc" is the workshop's network alone: refused on the tunnel listener, and not counted.
    const std::string rpc = app::net::seal(kWorkplaceKey, Json{{"op", "ping"}}).toStdString();
    // As many refusals as would block a sender if they counted. Both names they could be counted
    // under are checked: the address, and "tunnel:" with the empty grant that "/rpc" has.
    for (int i = 0; i < app::net::BLOCK_AFTER; ++i) EXPECT_EQ(loopback::post(hub->tunnel_port(), "/rpc", rpc).status, 403);
    EXPECT_FALSE(hub->blocked(QStringLiteral("127.0.0.1")));
    EXPECT_FALSE(hub->blocked(QStringLiteral("tunnel:")));
}

TEST_F(TunnelEndToEnd, TwentyBadRequestsBlockOneTunnelInvitationOnly) {
    // Accepted before the other invitation is attacked with bad requests, so a working remote
    // employee exists to compare with.
    const Json mine = accepted(app::net::invite(*hub, employee_id, code(), QStringLiteral("127.0.0.1")));
    on_main_pc();
    (void)app::net::invite(*hub, other_id, code(other_pc()), QStringLiteral("127.0.0.1"));
    QString other_grant;
    {
        std::lock_guard guard(hub->mu);
        // invite() returns only the sealed text, so the other employee's grant is looked up by
        // account.
        for (const auto& [grant, entry] : hub->invites)
            if (entry.uid == other_id) other_grant = grant;
    }
    ASSERT_FALSE(other_grant.isEmpty());
    const std::string path = "/invite/" + other_grant.toStdString();
    // The request that reaches the limit is itself still answered 403; the block shows from the
    // next one, which gets 429.
    for (int i = 0; i < app::net::BLOCK_AFTER; ++i)
        EXPECT_EQ(loopback::post(hub->tunnel_port(), path, "not sealed").status, 403);
    EXPECT_EQ(loopback::post(hub->tunnel_port(), path, "not sealed").status, 429);

    // The other remote employee, this PC's own workplaces and its LAN go on.
    auto w = workplace_of(mine);
    EXPECT_EQ(invoke<&Storage::users>(*w, true).size(), 1u);
    EXPECT_FALSE(hub->blocked(QStringLiteral("127.0.0.1")));
    EXPECT_NO_THROW(workplace());
}

TEST_F(TunnelEndToEnd, WrongPasswordsThroughOneTunnelInvitationGuardThatInvitationOnly) {
    // Two employees' PCs as the tunnel listener sees them: both from 127.0.0.1.
    struct Remote {
        QString grant, key, token;
    };
    int serial = 0;
    // Skips the sockets and hands the sealed body to the hub as the tunnel listener would, the
    // final true marking it as such. The reply is opened with the key that sealed the request.
    auto send = [&](const Remote& r, const char* op, Json fields) {
        fields["op"] = op;
        // A fresh id for each request: the hub answers a repeated one with an error instead of
        // serving it.
        fields["id"] = "t-" + std::to_string(++serial);
        fields["ts"] = time.epoch_seconds();
        fields["token"] = r.token.toStdString();
        const QByteArray body = app::net::seal(r.key, fields);
        return app::net::open_sealed(r.key, hub->invited_request(r.grant, body, QStringLiteral("127.0.0.1"), true));
    };
    auto remote = [&](long long uid, const QString& device, const char* pc) {
        const QString text = app::net::invite(*hub, uid, code(device), QStringLiteral("127.0.0.1"));
        on_employee_pc();
        const Json opened = tunnel::unpack_invite(text, &app::net::open_sealed, device);
        Remote r{QString::fromStdString(opened.at("grant").get<std::string>()),
                 QString::fromStdString(opened.at("key").get<std::string>()), {}};
        // The reply to "accept" still comes under the invitation's key; the key inside it seals
        // everything from "hello" on. The token from "hello" then goes with each login.
        r.key = QString::fromStdString(send(r, "accept", Json::object()).at("key").get<std::string>());
        r.token = QString::fromStdString(send(r, "hello", Json{{"pc", pc}}).at("token").get<std::string>());
        return r;
    };
    const Remote ivan = remote(employee_id, data.path(), "ДОМ-1");
    const Remote pyotr = remote(other_id, other_pc(), "ДОМ-2");
    for (int i = 0; i < app::net::PASSWORD_TRIES; ++i)
        EXPECT_EQ(send(ivan, "login", Json{{"user_id", employee_id}, {"password", "не тот"}}).at("result"), false);
    // Even the right password is denied now, and as an error rather than the plain false of a
    // wrong one.
    EXPECT_EQ(send(ivan, "login", Json{{"user_id", employee_id}, {"password", "пароль"}}).at("error"), "denied");
    // Same address, other grant: the first employee's wrong tries do not count here.
    EXPECT_EQ(send(pyotr, "login", Json{{"user_id", other_id}, {"password", "пароль"}}).at("result"), true);
}

TEST_F(TunnelEndToEnd, ARelayInvitationMeetsAtTheRelayOrSaysWhyNot) {
    // The relay refuses the station: its reason, and nothing left behind.
    env.set("FAKE_WG_RELAY", "http_403");
    // The refusal is scripted for "host", the first request a component gets, so no invitation may
    // be recorded.
    env.set("FAKE_WG_FAIL_OP", "host");
    try {
        app::net::invite(*hub, employee_id, code());
        ADD_FAILURE() << "a refused station made an invitation";
    } catch (const app::NetError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Сервер связи не разрешил этому главному ПК создать канал.")))
            << e.message().toStdString();
        // The readable reason comes first and the relay's own code last, so both ends of the
        // message are checked.
        EXPECT_TRUE(e.message().endsWith(QStringLiteral("(Код: http_403)")));
    }
    {
        std::lock_guard guard(hub->mu);
        EXPECT_TRUE(hub->invites.empty());
    }
    // Cleared before the next invitation, whose component has to start without the scripted
    // refusal.
    env.unset("FAKE_WG_RELAY");
    env.unset("FAKE_WG_FAIL_OP");

    // Leaving out the address is what makes this a relay invitation.
    const QString text = app::net::invite(*hub, employee_id, code());
    EXPECT_TRUE(text.startsWith(tunnel::RELAY_PREFIX));
    const Json settings = accepted(text);
    EXPECT_EQ(settings.at("host"), tunnel::RELAY_HOST.toStdString());
    EXPECT_EQ(settings.at("relay_ticket").get<std::string>().size(), 64u);
    auto w = workplace_of(settings);
    EXPECT_EQ(invoke<&Storage::users>(*w, true).size(), 1u);
    {
        std::lock_guard guard(hub->mu);
        EXPECT_FALSE(hub->wg) << "a relay invitation has its own component";
    }
}

TEST_F(TunnelEndToEnd, TheRelayStationSeedIsTheDataFoldersWhereverTheDatabaseLies) {
    const QDir beside_database = QFileInfo(t.file()).absoluteDir();
    // Were the two folders the same, the checks below would pass wherever the seed came from.
    ASSERT_NE(beside_database.absolutePath().toStdString(), QDir(app::data_dir()).absolutePath().toStdString());
    (void)app::net::invite(*hub, employee_id, code());
    const std::vector<Json> sent = requests();
    ASSERT_FALSE(sent.empty());
    ASSERT_EQ(sent.front().at("op"), "host");
    // code() has returned to the main PC, so station_seed() here reads the same data folder as the
    // hub did.
    EXPECT_EQ(sent.front().at("stationseed"), tunnel::station_seed().bytes().toHex().toStdString());
    EXPECT_FALSE(beside_database.exists(QString::fromLatin1(tunnel::KEY_FILE))) << "no second device key";
}

TEST_F(TunnelEndToEnd, AfterADayTheGrantIsGoneAndTheComponentForgetsThePeer) {
    const Json settings = accepted(app::net::invite(*hub, employee_id, code(), QStringLiteral("127.0.0.1")));
    auto w = workplace_of(settings);
    pid_t component = -1;
    {
        // The process id is noted while the component runs, because hub->wg is empty by the time
        // it is needed.
        std::lock_guard guard(hub->mu);
        ASSERT_TRUE(hub->wg);
        component = hub->wg->process_id();
    }
    // Both sides of the limit: one second short of REMOTE_INVITE_TTL the peer stays, and at
    // exactly that age it is removed.
    time.advance_seconds(static_cast<qint64>(app::net::REMOTE_INVITE_TTL) - 1);
    hub->run_due();
    EXPECT_EQ(count("remove"), 0);
    time.advance_seconds(1);
    hub->run_due();
    EXPECT_EQ(count("remove"), 1);
    {
        std::lock_guard guard(hub->mu);
        EXPECT_TRUE(hub->invites.empty());
        EXPECT_FALSE(hub->wg) << "no direct invitation is left";
    }
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child that
    // nobody has waited for would still count as existing, so this also needs the component to
    // have been reaped.
    EXPECT_NE(::kill(component, 0), 0) << "the unused component has ended";
    EXPECT_ANY_THROW(invoke<&Storage::users>(*w, true));
}

TEST_F(TunnelEndToEnd, StoppingTheHubEndsEveryComponent) {
    (void)app::net::invite(*hub, employee_id, code(), QStringLiteral("127.0.0.1"));
    (void)app::net::invite(*hub, other_id, code(other_pc()));
    std::vector<pid_t> components;
    {
        std::lock_guard guard(hub->mu);
        // One invitation of each kind: the direct one runs on the shared hub->wg, the relay one on
        // a component kept in its own entry.
        components.push_back(hub->wg->process_id());
        for (const auto& [grant, entry] : hub->invites)
            if (entry.relay_engine) components.push_back(entry.relay_engine->process_id());
    }
    ASSERT_EQ(components.size(), 2u);
    // Called after the guard's scope has closed: stop() takes hub->mu itself and would wait
    // forever on a lock held by this thread.
    hub->stop();
    for (const pid_t pid : components) EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_EQ(hub->tunnel_port(), 0);
}

TEST_F(TunnelEndToEnd, AFailedAddWithdrawsTheEmployeesRemoteInvitations) {
    (void)app::net::invite(*hub, employee_id, code(), QStringLiteral("127.0.0.1"));
    // Only "add" is scripted to fail, so the new component starts and the failure comes after
    // that, when there is already something to undo.
    env.set("FAKE_WG_FAIL_OP", "add");
    env.set("FAKE_WG_ERROR", "1");
    // The running shared component was started before the failure was scripted: a new one is.
    {
        std::lock_guard guard(hub->mu);
        // Withdrawing the last direct invitation ends the shared component. A process gets its
        // environment when it starts, so only a successor sees the variables set above.
        hub->revoke_invite(employee_id, false);
        EXPECT_FALSE(hub->wg);
    }
    EXPECT_THROW(app::net::invite(*hub, employee_id, code(), QStringLiteral("127.0.0.1")), app::NetError);
    std::lock_guard guard(hub->mu);
    EXPECT_TRUE(hub->invites.empty());
    EXPECT_FALSE(hub->wg);
}

TEST_F(TunnelEndToEnd, NothingStartsForABadAddressDeviceOrAccount) {
    // An address with a port is refused, and so is a PC's name in place of a device code on the
    // next line.
    EXPECT_THROW(app::net::invite(*hub, employee_id, code(), QStringLiteral("st.example:47802")), app::ValueError);
    EXPECT_THROW(app::net::invite(*hub, employee_id, QStringLiteral("Varkel-ПК 12"), QStringLiteral("127.0.0.1")),
                 app::ValueError);
    try {
        app::net::invite(*hub, owner_id, code(), QStringLiteral("127.0.0.1"));
        ADD_FAILURE();
    } catch (const app::ValueError& e) {
        EXPECT_EQ(e.message(), app::net::TUNNEL_ACCOUNT_REFUSAL);
    }
    // Refused input must be caught before any component is started, not cleaned up afterwards;
    // code() alone sends no request.
    EXPECT_TRUE(ops().empty());
}

}  // namespace
