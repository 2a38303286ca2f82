// Tunnel invitations: the router address rule, device codes, sealing for one
// employee PC and the strict reading on that PC.
#include "app/tunnel/invite.h"

#include "app/core/crypto.h"
#include "app/core/errors.h"
#include "app/net/sealed.h"
#include "app/tunnel/constants.h"
#include "app/tunnel/device_key.h"

#include "tests/test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace app;
using namespace app::tunnel;

namespace {

// Each refused host in this file is expected to give this one text, whatever is wrong with it.
const QString kAddress = ADDRESS_REFUSAL;

// Pairs what a person might type with the text endpoint() keeps. Outer white space goes and IPv6
// is rewritten in its short lower-case form, while names and dotted numbers that are not IPv4 come
// back letter for letter.
TEST(Endpoint, KeepsAddressesAndNamesInTheirStoredForm) {
    const std::pair<const char*, const char*> cases[] = {
        {" 192.168.1.10 ", "192.168.1.10"},
        {"\t10.0.0.1\n", "10.0.0.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {" fe80:0000::0001 ", "fe80::1"},
        {"1:0:0:1:0:0:0:1", "1:0:0:1::1"},          // the longer run of zeros
        {"1:0:0:1:1:0:0:1", "1::1:1:0:0:1"},        // the first of equal runs
        {"1:0:1:0:1:0:1:0", "1:0:1:0:1:0:1:0"},     // a single zero group stays
        {"::ffff:192.0.2.1", "::ffff:c000:201"},     // embedded IPv4 in groups
        {"::", "::"},
        {"Router.Example.COM", "Router.Example.COM"},  // letter case kept
        {"xn--80ak6aa92e.com", "xn--80ak6aa92e.com"},
        {"300.1.1.1", "300.1.1.1"},  // a dotted number that is no IPv4 address is a name
        {"01.2.3.4", "01.2.3.4"},    // a leading zero is no IPv4 part
        {"1.2.3", "1.2.3"},
    };
    for (const auto& [given, stored] : cases) EXPECT_EQ(endpoint(U(given)), U(stored)) << given;

    // A label of 63 characters is the longest one accepted; the next test has 64 refused.
    const QString label63(63, u'a');
    EXPECT_EQ(endpoint(label63 + QStringLiteral(".ru")), label63 + QStringLiteral(".ru"));
    QString name253;
    while (name253.size() < 253) name253 += QStringLiteral("abcdefghi.");
    // Ten-character pieces overshoot to 260, and the cut to 253 leaves 25 whole labels and "abc".
    // The name is therefore at the full permitted length and doesn't end in a dot, which would be
    // refused for another reason.
    name253 = name253.left(253);
    if (name253.endsWith(u'.')) name253[252] = u'x';
    EXPECT_EQ(endpoint(name253), name253);
}

TEST(Endpoint, RefusesWhatIsNoAddressNorName) {
    QString name254;
    while (name254.size() < 254) name254 += QStringLiteral("abcdefghi.");
    // Ends in "abcx" and has only short labels, so its total length of 254 is the one thing that
    // can get it refused.
    name254 = name254.left(253) + u'x';
    // Blank text is refused after trimming. A port, brackets, a zone such as %eth0 or a scheme is
    // not cut off to rescue the host behind it, and non-Latin names are not converted to their
    // xn-- form.
    const QString refused[] = {
        QString(),
        QStringLiteral("   "),
        QStringLiteral("router.example.com:47802"),
        QStringLiteral("192.168.1.1:47802"),
        QStringLiteral("a..b"),
        QStringLiteral("a.b."),
        QStringLiteral(".a.b"),
        QString(64, u'a') + QStringLiteral(".ru"),
        QStringLiteral("-a.b"),
        QStringLiteral("a-.b"),
        QStringLiteral("a.b-"),
        name254,
        QStringLiteral("my router"),
        QStringLiteral("[::1]"),
        QStringLiteral("fe80::1%eth0"),
        QStringLiteral("1::2::3"),
        QStringLiteral("a_b.ru"),
        U("роутер.рф"),
        QStringLiteral("https://router.ru"),
    };
    for (const QString& host : refused) EXPECT_EQ(refusal<ValueError>([&] { endpoint(host); }), kAddress) << host.toStdString();
}

// The guest ticket is SHA-256 over the label followed by the ticket's 64 hex characters as text,
// not by the 32 bytes they stand for. The label is written out here instead of taken from its
// constant, so changing it in the program makes this test fail.
TEST(RelayTicket, IsFreshAndItsGuestTicketIsTheLabelledHash) {
    const QString a = new_relay_ticket();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(a).hasMatch());
    EXPECT_NE(a, new_relay_ticket());
    EXPECT_EQ(guest_ticket(a), QString::fromLatin1(crypto::sha256(QByteArray("Varkel-guest-v01") + a.toLatin1()).toHex()));
}

// Two PCs' data folders: the main PC and the employee's, each with its device key.
class InviteTest : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works with a folder that
    // could not be made.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // Only builds the path; nothing is created on disk by this call.
    QString folder(const char* pc) const { return dir_.filePath(QString::fromLatin1(pc)); }
    // The fixture prepares neither folder nor key, so the first device_key() call for a PC has to
    // make them. Later calls must return the same key, or an invitation packed for this code would
    // not open in the same folder.
    QString code(const char* pc) const {
        const crypto::SecretBytes key = device_key(folder(pc));
        return DEVICE_PREFIX + QString::fromLatin1(crypto::x25519_public_from_private(key.bytes()).toHex());
    }
    QString device_public(const char* pc) const { return code(pc).mid(DEVICE_PREFIX.size()); }

    // What the hub's invitation gives before the tunnel completes it.
    static Json hub_contents() {
        // The hub's port 47800 is replaced by the tunnel's 47802 on the way, and "user" and "lan"
        // don't reach the opened settings.
        return Json{{"grant", "0123456789abcdef0123456789abcdef"},
                    {"key", "ABCD-EFGH-JKLM-NPQR-STUV"},
                    {"port", 47800},
                    {"user", "Бухгалтер"},
                    {"lan", false}};
    }
    // The last member is the relay ticket: empty for a direct router address, filled for the
    // relay.
    static TunnelPeer direct_peer() { return {QStringLiteral("router.example.ru"), QString(64, u'b'), 2, {}}; }
    static TunnelPeer relay_peer() { return {RELAY_HOST, QString(64, u'c'), 7, QString(64, u'd')}; }

    QString pack_for(const char* pc, const TunnelPeer& peer) const {
        return InviteSeal(code(pc)).pack(hub_contents(), peer, &net::seal);
    }
    // The folder alone decides which PC is opening, because the private key is read from there.
    Json unpack_on(const char* pc, const QString& text) const { return unpack_invite(text, &net::open_sealed, folder(pc)); }
    QString unpack_refusal(const char* pc, const QString& text) const {
        return refusal<NetError>([&] { unpack_on(pc, text); });
    }

    // An invitation with contents written by hand, sealed for `pc` as the main PC seals one.
    QString sealed_by_hand(const char* pc, const Json& contents, const QString& prefix) const {
        // A new key pair for each invitation. Its private half and the device's public key agree
        // on the same X25519 secret that the device gets from its own private key and the
        // ephemeral public key.
        const QByteArray ephemeral = crypto::random_bytes(32);
        const QByteArray device = QByteArray::fromHex(device_public(pc).toLatin1());
        const QString key = QString::fromLatin1(crypto::x25519_shared(ephemeral, device).toHex());
        // The 32-byte ephemeral public key goes in front unencrypted, since the receiver needs it
        // to derive the key for the rest. The prefix is no part of what is sealed, so a swapped
        // prefix can only show up against the contents.
        const QByteArray payload = crypto::x25519_public_from_private(ephemeral) + net::seal(key, contents);
        return prefix + QString::fromLatin1(crypto::base64_encode(payload, true));
    }
    // Starts from the hub's contents and sets what the tunnel adds, giving a set that opens as it
    // stands. Tests then spoil one member at a time.
    static Json full_contents(bool relay) {
        Json contents = hub_contents();
        if (relay) contents["relay_ticket"] = std::string(64, 'e');
        contents["host"] = relay ? RELAY_HOST.toStdString() : std::string("10.0.0.1");
        contents["port"] = UDP_PORT;
        contents["wg_public"] = std::string(64, 'b');
        contents["slot"] = 2;
        contents["mode"] = "client";
        return contents;
    }

    QTemporaryDir dir_;
};

TEST_F(InviteTest, DirectInvitationOpensOnItsPcIntoTheWorkplaceSettings) {
    const QString text = pack_for("employee", direct_peer());
    ASSERT_TRUE(text.startsWith(QStringLiteral("Varkel-WG1 ")));
    // The prefix with its space takes 11 characters; everything after it must be URL-safe base64,
    // with "=" allowed as fill.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_=-]+$")).match(text.mid(11)).hasMatch());

    const Json settings = unpack_on("employee", text);
    const Json expected{{"mode", "client"},
                        {"host", "router.example.ru"},
                        {"port", 47802},
                        {"slot", 2},
                        {"grant", "0123456789abcdef0123456789abcdef"},
                        {"key", "ABCD-EFGH-JKLM-NPQR-STUV"},
                        {"wg_public", std::string(64, 'b')}};
    // Compared as text because the order of members counts too, which comparing them one by one
    // would miss.
    EXPECT_EQ(dumps(settings), dumps(expected)) << "members and their order";
    // Opening uses nothing up: the same text can be pasted again on the same PC.
    EXPECT_EQ(dumps(unpack_on("employee", text)), dumps(settings)) << "opened twice";
}

TEST_F(InviteTest, RelayInvitationCarriesTheGuestTicketOnly) {
    const TunnelPeer peer = relay_peer();
    const QString text = pack_for("employee", peer);
    ASSERT_TRUE(text.startsWith(QStringLiteral("Varkel-R1 ")));
    const Json settings = unpack_on("employee", text);
    EXPECT_EQ(settings["host"], RELAY_HOST.toStdString());
    EXPECT_EQ(settings["slot"], 7);
    // The employee's PC gets the hash, from which the station's own ticket cannot be worked back.
    EXPECT_EQ(settings["relay_ticket"], guest_ticket(peer.relay_ticket).toStdString());
    EXPECT_FALSE(dumps(settings).find(peer.relay_ticket.toStdString()) != std::string::npos)
        << "the station's own ticket stays on the main PC";
    // The seven members of a direct invitation and the relay ticket.
    EXPECT_EQ(settings.size(), 8u);
}

TEST_F(InviteTest, DeviceCodeIsTakenAsCopiedAndRefusedOtherwise) {
    const QString digits = device_public("employee");
    // The code is accepted with or without its prefix, and white space picked up in copying is
    // trimmed at both ends.
    for (const QString& given : {code("employee"), digits, QStringLiteral(" \n") + code("employee") + QStringLiteral("\r\n "),
                                 QStringLiteral("\t") + digits + QStringLiteral("\n")})
        EXPECT_EQ(InviteSeal(given).device_public(), digits) << given.toStdString();

    // Nothing inside the code is repaired: upper-case digits, 63 or 65 of them, a different prefix
    // or a doubled one are all refused.
    const QString refused[] = {
        digits.toUpper(),
        digits.left(63),
        digits + u'0',
        QStringLiteral("Varkel-PC ") + digits,
        DEVICE_PREFIX + DEVICE_PREFIX + digits,
        QString(64, u'0'),  // a point that agrees on a secret known to all
        QString(),
    };
    // The constructor itself refuses, so a bad code is caught before there is anything to pack.
    for (const QString& given : refused)
        EXPECT_EQ(refusal<ValueError>([&] { InviteSeal seal(given); }), DEVICE_REFUSAL) << given.toStdString();
}

TEST_F(InviteTest, DamagedOrForeignTextsAreRefusedWithTheirCause) {
    const QString direct = pack_for("employee", direct_peer());
    const QString relay = pack_for("employee", relay_peer());
    const QString rest = direct.mid(PREFIX.size());
    // Unlike a device code, an invitation is not trimmed, so one stray space or line feed spoils
    // it. With the prefixes swapped the body is still intact, and the refusal rests on the relay
    // ticket being absent or out of place. The 31 bytes are too few for the ephemeral key alone,
    // and the last text is one character longer than INVITE_LIMIT.
    const QString refused[] = {
        direct + u'\n',
        QStringLiteral(" ") + direct,
        RELAY_PREFIX + rest,                      // prefix changed between the kinds
        PREFIX + relay.mid(RELAY_PREFIX.size()),
        QStringLiteral("Varkel-WG2 ") + rest,
        PREFIX + rest.left(rest.size() - 1),      // fill cut
        PREFIX + rest.left(20) + U("ж") + rest.mid(21),
        PREFIX + QString::fromLatin1(crypto::base64_encode(QByteArray(31, 'x'), true)),
        PREFIX,
        PREFIX + QString(INVITE_LIMIT - PREFIX.size() + 1, u'A'),
    };
    for (const QString& text : refused) {
        // Caught by hand because the nested cause is checked as well as the message.
        try {
            unpack_on("employee", text);
            ADD_FAILURE() << "opened: " << text.left(40).toStdString();
        } catch (const NetError& e) {
            EXPECT_EQ(e.message(), INVITE_DAMAGED);
            // rethrow_if_nested() throws only when the error carries another one; without a cause
            // it returns quietly and this expectation fails.
            EXPECT_THROW(std::rethrow_if_nested(e), std::exception) << "the fault is its cause";
        }
    }
    // The other PC's private key gives a different shared secret. The user sees the same text as
    // for damage, so the message doesn't tell the two apart.
    EXPECT_EQ(unpack_refusal("other", direct), INVITE_DAMAGED) << "sealed for another PC";
    // The sealed bytes may encode without either symbol. The replacement would then change
    // nothing, and the text would rightly open.
    if (direct.mid(PREFIX.size()).contains(u'-') || direct.mid(PREFIX.size()).contains(u'_')) {
        // The standard alphabet is refused; checked only when the text holds a URL-safe symbol.
        EXPECT_EQ(unpack_refusal("employee", PREFIX + QString(rest).replace(u'-', u'+').replace(u'_', u'/')),
                  INVITE_DAMAGED);
    }
}

TEST_F(InviteTest, ContentsAreCheckedMemberByMember) {
    // Unspoiled contents of both kinds must open first. Otherwise a mistake in sealed_by_hand()
    // would make every refusal below pass for the wrong reason.
    EXPECT_EQ(unpack_on("employee", sealed_by_hand("employee", full_contents(false), PREFIX))["host"], "10.0.0.1");
    EXPECT_EQ(unpack_on("employee", sealed_by_hand("employee", full_contents(true), RELAY_PREFIX))["host"],
              RELAY_HOST.toStdString());

    struct Case {
        const char* what;
        bool relay;
        Json change;  // members replaced; a null value removes the member
    };
    const std::string hex64(64, 'a');
    // Slots 1 and 255 are refused, while 2 and 7 open in the tests above. Types are strict too:
    // "2" as text is no slot. A key needs five groups of four, in upper case and without the digit
    // 1.
    const Case cases[] = {
        {"slot 1", false, {{"slot", 1}}},
        {"slot 255", false, {{"slot", 255}}},
        {"slot as text", false, {{"slot", "2"}}},
        {"slot missing", false, {{"slot", nullptr}}},
        {"port 47800", false, {{"port", 47800}}},
        {"mode", false, {{"mode", "server"}}},
        {"mode missing", false, {{"mode", nullptr}}},
        {"wg_public upper case", false, {{"wg_public", std::string(64, 'A')}}},
        {"wg_public short", false, {{"wg_public", std::string(63, 'a')}}},
        {"grant of 31", false, {{"grant", std::string(31, 'a')}}},
        {"grant missing", false, {{"grant", nullptr}}},
        {"key in lower case", false, {{"key", "abcd-efgh-jklm-npqr-stuv"}}},
        {"key of four groups", false, {{"key", "ABCD-EFGH-JKLM-NPQR"}}},
        {"key with 1", false, {{"key", "ABCD-EFGH-JKLM-NPQR-STU1"}}},
        {"host with a port", false, {{"host", "10.0.0.1:47802"}}},
        {"host missing", false, {{"host", nullptr}}},
        {"relay_ticket in a direct invitation", false, {{"relay_ticket", hex64}}},
        {"relay without relay_ticket", true, {{"relay_ticket", nullptr}}},
        {"relay to another host", true, {{"host", "relay.example.ru"}}},
        {"relay_ticket short", true, {{"relay_ticket", std::string(63, 'a')}}},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that one change doesn't carry over into the next.
        Json contents = full_contents(c.relay);
        for (const auto& [name, value] : c.change.items()) {
            if (value.is_null()) contents.erase(name);
            else contents[name] = value;
        }
        // The prefix follows the kind of contents, which leaves the changed member as the only
        // reason for a refusal.
        EXPECT_EQ(unpack_refusal("employee", sealed_by_hand("employee", contents, c.relay ? RELAY_PREFIX : PREFIX)),
                  INVITE_DAMAGED)
            << c.what;
    }
    // Correctly sealed and valid JSON, but an array instead of an object.
    EXPECT_EQ(unpack_refusal("employee", sealed_by_hand("employee", Json::array({1, 2}), PREFIX)), INVITE_DAMAGED);

    Json letters = full_contents(false);
    letters["key"] = "IOAB-CDEF-GHJK-LMNP-QRST";  // I and O pass: people read them in
    EXPECT_EQ(unpack_on("employee", sealed_by_hand("employee", letters, PREFIX))["key"], "IOAB-CDEF-GHJK-LMNP-QRST");
    Json v6 = full_contents(false);
    // The host passes through the same rewriting as a typed address: it is trimmed, shortened and
    // put in lower case.
    v6["host"] = " 2001:DB8::0:1 ";
    EXPECT_EQ(unpack_on("employee", sealed_by_hand("employee", v6, PREFIX))["host"], "2001:db8::1");
}

TEST_F(InviteTest, DeviceKeyErrorsKeepTheirOwnText) {
    const QString text = pack_for("employee", direct_peer());
    QDir().mkpath(folder("damaged"));
    // An empty file stands where the device key is looked for, so reading the key fails before the
    // invitation can be opened.
    QFile empty(folder("damaged") + QStringLiteral("/wg-device.dpapi"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    // The text must differ from INVITE_DAMAGED: here a new invitation would not help, because the
    // fault lies in this PC's key.
    EXPECT_EQ(unpack_refusal("damaged", text), U("Повреждён ключ устройства Windows."));
}

}  // namespace
