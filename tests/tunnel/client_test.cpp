// The station's orders and the one tunnel client of an employee's PC, against
// the stand-in component: a connection made on the client's loopback port
// arrives at the hub's port.
#include "app/tunnel/client.h"

#include "app/core/crypto.h"
#include "app/core/errors.h"
#include "app/net/sealed.h"
#include "app/store/storage.h"
#include "app/tunnel/constants.h"
#include "app/tunnel/device_key.h"
#include "app/tunnel/engine.h"
#include "app/tunnel/invite.h"
#include "tests/fake_wg/loopback.h"
#include "tests/test_support.h"
#include "tests/tunnel/fake_wg_env.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace app;
using namespace app::tunnel;
using namespace std::chrono_literals;

namespace {

// Shared by add_peer, the client's settings and remove_peer, so all three speak of one admitted
// peer. A test that needs a stranger swaps in another value of the same 32 characters.
const std::string kGrant = "00112233445566778899aabbccddeeff";

// Child processes of this test process that have not ended.
int live_children() {
    // Walks /proc and counts the processes whose parent is this one; -1 means /proc could not be
    // opened. Tests compare two counts instead of expecting a fixed number, because the station's
    // own component is a child too.
    int count = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return -1;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string stat = std::string("/proc/") + entry->d_name + "/stat";
        FILE* file = std::fopen(stat.c_str(), "r");
        // An entry that is no process usually has no stat file, and a process may end between the
        // listing and this open; both are skipped.
        if (!file) continue;
        int pid = 0, ppid = 0;
        char state = 0;
        // The command name is read but not stored, so a full match yields 3: "812 (wg) S 700"
        // gives pid 812, state S and parent 700. State Z is a child that has ended but was not yet
        // waited for, and it does not count as live.
        if (std::fscanf(file, "%d %*s %c %d", &pid, &state, &ppid) == 3 && ppid == ::getpid() && state != 'Z')
            ++count;
        std::fclose(file);
    }
    ::closedir(proc);
    return count;
}

// Whether a connection made on `port` reaches the hub's listener within `wait`
// and carries bytes there: a bound of a hang where it must, a short look where it must not.
bool reaches(const LoopbackListener& hub, int port, std::chrono::milliseconds wait = 30s) {
    const int fd = connect_loopback(port);
    if (fd < 0) return false;
    const char hello[] = "ping";
    // MSG_NOSIGNAL turns a connection already closed at the other end into a failed send; without
    // it SIGPIPE would end the whole test process.
    const bool sent = ::send(fd, hello, 4, MSG_NOSIGNAL) == 4;
    // Accepting is tried even after a failed send, so that a connection which did arrive is taken
    // and closed here. The wait bounds this step only.
    const int arrived = hub.accept(wait);
    const bool carried = sent && arrived >= 0 && receive(arrived, 4) == "ping";
    if (arrived >= 0) ::close(arrived);
    ::close(fd);
    return carried;
}

// The main PC's station for the hub's port and the employee PC, whose data
// folder (with its device key) is the data folder of this process.
class TunnelClientTest : public FakeWgTest {
protected:
    void SetUp() override {
        FakeWgTest::SetUp();
        set("VARKEL_WG_COMPONENT", FAKE_WG);
        set("APPDATA", dir_.filePath(QStringLiteral("employee")).toUtf8().constData());
    }
    // The running client belongs to the process and not to the fixture, so without this a later
    // test in the same process could be handed the client of an earlier one.
    void TearDown() override { close_client(); }

    QString main_folder() const { return dir_.filePath(QStringLiteral("main")); }
    static QString employee_public() {
        const crypto::SecretBytes key = device_key();
        return QString::fromLatin1(crypto::x25519_public_from_private(key.bytes()).toHex());
    }

    // Opens the station and admits this PC; the settings its invitation gives.
    Json admitted(bool relay = false) {
        // The order matters: the ticket decides how the station is opened, add_peer needs the open
        // station's engine, and the settings need the slot and the public key these two return. An
        // empty ticket means a direct station.
        ticket_ = relay ? new_relay_ticket() : QString();
        station_ = open_station(hub_.port(), ticket_, main_folder());
        const int slot = add_peer(*station_.engine, QString::fromStdString(kGrant), employee_public());
        Json cfg{{"mode", "client"},
                 {"host", relay ? RELAY_HOST.toStdString() : std::string("127.0.0.1")},
                 {"port", UDP_PORT},
                 {"slot", slot},
                 {"grant", kGrant},
                 {"key", "ABCD-EFGH-JKLM-NPQR-STUV"},
                 {"wg_public", station_.public_key.toStdString()}};
        // The guest's ticket is derived from the station's; the station's own ticket is not put
        // into the client's settings. Direct settings lack this member altogether.
        if (relay) cfg["relay_ticket"] = guest_ticket(ticket_).toStdString();
        return cfg;
    }

    // The logged requests of one op, as JSON.
    std::vector<Json> requests(const std::string& op) const {
        // Keeps the order of the log. A refused request is logged as well, so the size counts
        // attempts to start and not successes.
        std::vector<Json> out;
        for (const QByteArray& line : logged_requests()) {
            Json request = loads(line.toStdString());
            if (request["op"] == op) out.push_back(std::move(request));
        }
        return out;
    }

    // Members are destroyed in reverse order, so the station goes before the listener whose port
    // it was given.
    LoopbackListener hub_;
    Station station_;
    QString ticket_;
};

TEST_F(TunnelClientTest, DirectClientCarriesConnectionsToTheHub) {
    const Json cfg = admitted();
    const int port = client_port(cfg);
    EXPECT_TRUE(reaches(hub_, port));

    const auto hosts = requests("host");
    ASSERT_EQ(hosts.size(), 1u);
    // Comparing the whole text also catches a member too many: a direct host request must carry no
    // relay, ticket or station seed.
    EXPECT_EQ(dumps(hosts[0]), dumps(Json{{"op", "host"}, {"port", UDP_PORT}, {"app", hub_.port()}}));
    const auto clients = requests("client");
    ASSERT_EQ(clients.size(), 1u);
    std::vector<std::string> names;
    for (const auto& [name, value] : clients[0].items()) names.push_back(name);
    // This pins the order of the members as well as their names. The last two are sent by a direct
    // client too, but empty.
    EXPECT_EQ(names, (std::vector<std::string>{"op", "host", "port", "public", "slot", "grant", "private", "relay", "ticket"}));
    EXPECT_EQ(clients[0]["relay"], "");
    EXPECT_EQ(clients[0]["ticket"], "");
    EXPECT_EQ(clients[0]["slot"], cfg["slot"]);
    const crypto::SecretBytes key = device_key();
    EXPECT_EQ(clients[0]["private"], key.bytes().toHex().toStdString());
}

TEST_F(TunnelClientTest, RelayClientPresentsTheGuestTicket) {
    const Json cfg = admitted(true);
    EXPECT_TRUE(reaches(hub_, client_port(cfg)));

    const auto hosts = requests("host");
    ASSERT_EQ(hosts.size(), 1u);
    // Read from the folder the station was opened with, so the seed in the request must be the one
    // kept there.
    const crypto::SecretBytes seed = station_seed(main_folder());
    EXPECT_EQ(dumps(hosts[0]), dumps(Json{{"op", "host"},
                                          {"port", UDP_PORT},
                                          {"app", hub_.port()},
                                          {"relay", RELAY_URL.toStdString()},
                                          {"ticket", ticket_.toStdString()},
                                          {"stationseed", seed.bytes().toHex().toStdString()}}));
    const auto clients = requests("client");
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0]["relay"], RELAY_URL.toStdString());
    EXPECT_EQ(clients[0]["ticket"], guest_ticket(ticket_).toStdString());
}

TEST_F(TunnelClientTest, SameSettingsShareOneRunningClient) {
    const Json cfg = admitted();
    // Taken after the station is up, so the only growth allowed below is the one client.
    const int children = live_children();
    std::vector<int> ports(4, 0);
    std::vector<std::thread> callers;
    // The capture refers to the vector's element and not to the loop variable, so it stays valid
    // after the pass ends. Every thread writes its own element, and the joins come before the
    // reads, so no lock is needed.
    for (int& port : ports) callers.emplace_back([&] { port = client_port(cfg); });
    for (auto& caller : callers) caller.join();
    for (int port : ports) EXPECT_EQ(port, ports[0]);
    Json reordered = Json::object();
    for (const char* name : {"wg_public", "grant", "slot", "port", "host", "key", "mode"}) reordered[name] = cfg[name];
    EXPECT_EQ(client_port(reordered), ports[0]) << "the same values in another order";
    // Five calls, four of them at the same time, have led to a single start.
    EXPECT_EQ(requests("client").size(), 1u);
    EXPECT_EQ(live_children(), children + 1);
}

TEST_F(TunnelClientTest, AnEndedComponentIsReplaced) {
    const Json cfg = admitted();
    set("FAKE_WG_EXIT_AFTER", "1");  // read by components started from now on
    client_port(cfg);
    const auto start = std::chrono::steady_clock::now();
    // Calls made while the component still runs start nothing, so the loop repeats until one finds
    // it ended and a second request appears. The size is checked before another call is made, and
    // 60 seconds bound a hang.
    while (requests("client").size() < 2 && std::chrono::steady_clock::now() - start < 60s) {
        client_port(cfg);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(requests("client").size(), 2u);
}

TEST_F(TunnelClientTest, OtherSettingsCloseTheRunningClientFirst) {
    const Json cfg = admitted();
    const int children = live_children();
    struct Case {
        const char* what;
        Json change;
    };
    const Case cases[] = {
        {"slot", {{"slot", cfg["slot"].get<int>() + 1}}},
        {"grant", {{"grant", std::string(32, 'f')}}},
        {"relay_ticket", {{"relay_ticket", std::string(64, 'a')}}},
    };
    size_t started = 0;
    for (const Case& c : cases) {
        // The refused call of the previous pass left no client, so this one starts anew. With two
        // starts a pass, the log holds 2, 4 and then 6 client requests.
        const int port = client_port(cfg);
        ++started;
        Json other = cfg;
        for (const auto& [name, value] : c.change.items()) other[name] = value;
        EXPECT_THROW(client_port(other), NetError) << c.what << ": the station knows no such peer";
        ++started;
        // The new client was refused, yet the old one is gone: closing comes before starting, and
        // a failure does not bring the old client back.
        EXPECT_LT(connect_loopback(port), 0) << c.what << ": the earlier client is closed";
        EXPECT_EQ(requests("client").size(), started) << c.what;
    }
    EXPECT_EQ(live_children(), children) << "no client left";
}

TEST_F(TunnelClientTest, RefusedClientLeavesNothingAndTheNextCallStartsAfresh) {
    const Json cfg = admitted();
    const int children = live_children();
    set("FAKE_WG_FAIL_OP", "client");
    set("FAKE_WG_ERROR", "1");
    EXPECT_EQ(refusal<NetError>([&] { client_port(cfg); }), COMPONENT_REFUSED);
    EXPECT_EQ(live_children(), children);
    set("FAKE_WG_REPLY", R"({"port": 0})");
    EXPECT_EQ(refusal<NetError>([&] { client_port(cfg); }), COMPONENT_REFUSED) << "a reply without a port";
    // FAKE_WG_FAIL_OP stays set and only names the op; with the reply and the error gone, the next
    // start must succeed.
    unset("FAKE_WG_REPLY");
    unset("FAKE_WG_ERROR");
    EXPECT_TRUE(reaches(hub_, client_port(cfg)));
    // The refused start, the one answered with port 0 and the successful one.
    EXPECT_EQ(requests("client").size(), 3u);
}

TEST_F(TunnelClientTest, CloseClientStopsItAndTheNextCallStartsAnother) {
    close_client();  // none running: nothing happens
    const Json cfg = admitted();
    const int children = live_children();
    const int first = client_port(cfg);
    close_client();
    // Back to the count without a client: the process itself has ended, besides its port being
    // closed.
    EXPECT_EQ(live_children(), children);
    EXPECT_LT(connect_loopback(first), 0);
    EXPECT_TRUE(reaches(hub_, client_port(cfg)));
    EXPECT_EQ(requests("client").size(), 2u);
}

TEST_F(TunnelClientTest, SettingsWithoutARequiredMemberStartNothing) {
    const Json cfg = admitted();
    // The members "mode" and "key" are left out of this list, as is the relay ticket, which direct
    // settings do not have.
    for (const char* name : {"host", "port", "wg_public", "slot", "grant"}) {
        Json lacking = cfg;
        lacking.erase(name);
        EXPECT_THROW(client_port(lacking), DataError) << name;
    }
    EXPECT_THROW(client_port(Json::array()), DataError);
    EXPECT_TRUE(requests("client").empty());
}

TEST_F(TunnelClientTest, DamagedDeviceKeyStopsTheClientBeforeAnythingStarts) {
    Json cfg = admitted();
    const int port = client_port(cfg);
    QFile file(QDir(data_dir()).filePath(QStringLiteral("wg-device.dpapi")));
    // Truncating on open is enough to damage the key: the file remains but is empty.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.close();
    // Unchanged settings would be answered by the running client without a new start, so another
    // slot is needed to reach the damaged key.
    cfg["slot"] = cfg["slot"].get<int>() + 1;
    EXPECT_EQ(refusal<NetError>([&] { client_port(cfg); }), U("Повреждён ключ устройства Windows."));
    EXPECT_LT(connect_loopback(port), 0) << "the earlier client was closed";
    // Only the first client is logged: the key fails after the old client is closed and before a
    // component is asked for anything.
    EXPECT_EQ(requests("client").size(), 1u);
}

TEST_F(TunnelClientTest, RemovedPeerIsCarriedNoLonger) {
    const Json cfg = admitted();
    const int port = client_port(cfg);
    remove_peer(*station_.engine, QString::fromStdString(kGrant));
    // A short wait, since nothing is expected to arrive and the full default would be spent for
    // nothing.
    EXPECT_FALSE(reaches(hub_, port, 3s));
    // Without this the same settings would return the client still running; a fresh start is what
    // must be refused for the removed peer.
    close_client();
    EXPECT_THROW(client_port(cfg), NetError);
}

// The tunnel's half of an invitation's way: the main PC's station admits the
// device code, seals the invitation; the employee's PC opens it and its client
// reaches the hub's port, directly and through the relay.
TEST_F(TunnelClientTest, OpenedInvitationGivesTheSettingsTheClientConnectsWith) {
    for (const bool relay : {false, true}) {
        const QString ticket = relay ? new_relay_ticket() : QString();
        // The blank and the newline around the code imitate a careless paste, which must still be
        // accepted.
        const InviteSeal seal(QStringLiteral(" ") + device_code() + QStringLiteral("\n"));
        // Local to the pass, so the direct station is gone before the relay one is opened on the
        // same folder.
        const Station station = open_station(hub_.port(), ticket, main_folder());
        const int slot = add_peer(*station.engine, QString::fromStdString(kGrant), seal.device_public());
        const Json hub_contents{{"grant", kGrant}, {"key", "ABCD-EFGH-JKLM-NPQR-STUV"}, {"port", 47800},
                                {"user", "Бухгалтер"}, {"lan", false}};
        const QString where = relay ? RELAY_HOST : endpoint(QStringLiteral(" 127.0.0.1 "));
        const QString text = seal.pack(hub_contents, {where, station.public_key, slot, ticket}, &net::seal);

        const Json cfg = unpack_invite(text, &net::open_sealed);
        EXPECT_EQ(cfg["host"], where.toStdString());
        EXPECT_EQ(cfg.contains("relay_ticket"), relay);
        EXPECT_TRUE(reaches(hub_, client_port(cfg))) << (relay ? "relay" : "direct");
        // The client is shared by the process, so it is closed while its station still exists, and
        // the next pass starts without one.
        close_client();
    }
}

TEST_F(TunnelClientTest, StationFailuresReachTheCallerWithTheComponentClosed) {
    // Counted before any station exists, so the station's component must be gone as well.
    const int children = live_children();
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> script;
        bool relay;
        QString text;
    };
    // The first three cases fail while the station is being opened; the last opens it and fails on
    // the slot that add_peer receives.
    const Case cases[] = {
        {"refused host", {{"FAKE_WG_FAIL_OP", "host"}, {"FAKE_WG_ERROR", "1"}}, false, COMPONENT_REFUSED},
        {"no public key", {{"FAKE_WG_FAIL_OP", "host"}, {"FAKE_WG_REPLY", R"({"public": "AB"})"}}, false,
         COMPONENT_REFUSED},
        {"relay busy", {{"FAKE_WG_FAIL_OP", "host"}, {"FAKE_WG_RELAY", "http_409"}}, true,
         U("Канал СТО занят. Закройте лишний сеанс и повторите подключение. (Код: http_409)")},
        {"slot out of range", {{"FAKE_WG_FAIL_OP", "add"}, {"FAKE_WG_REPLY", R"({"slot": 255})"}}, false,
         COMPONENT_REFUSED},
    };
    for (const Case& c : cases) {
        for (const auto& [name, value] : c.script) set(name, value);
        EXPECT_EQ(refusal<NetError>([&] { admitted(c.relay); }), c.text) << c.what;
        // In the slot case the fixture already holds an open station, and replacing it with an
        // empty one ends its component. In the others the opening threw before the assignment, so
        // this changes nothing.
        station_ = Station();
        EXPECT_EQ(live_children(), children) << c.what;
        for (const auto& [name, value] : c.script) unset(name);
    }
}

}  // namespace
