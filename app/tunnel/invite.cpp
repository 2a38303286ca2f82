// Tunnel invitations: the router address rule, sealing and opening, and the
// station's orders to its component.

#include "app/tunnel/invite.h"

#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/tunnel/constants.h"
#include "app/tunnel/device_key.h"
#include "app/tunnel/engine.h"

#include <arpa/inet.h>

#include <exception>
#include <stdexcept>

namespace app::tunnel {

namespace {

constexpr int kDnsLimit = 253;
constexpr int kLabelLimit = 63;

// Plain ASCII ranges, because QChar::isDigit and isLetter also accept digits and letters of other
// scripts, which the address and key rules refuse.
bool ascii_digit(QChar c) { return c >= u'0' && c <= u'9'; }
bool ascii_alnum(QChar c) { return ascii_digit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool lower_hex_digit(QChar c) { return ascii_digit(c) || (c >= u'a' && c <= u'f'); }

bool lower_hex(const QString& text, qsizetype length) {
    if (text.size() != length) return false;
    for (QChar c : text)
        if (!lower_hex_digit(c)) return false;
    return true;
}

// Four decimal parts 0–255, each "0" or without a leading zero.
bool ipv4(const QString& text) {
    // split keeps empty parts: "1..2.3" gives four parts and is refused for its empty second one,
    // not for the count.
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4) return false;
    for (const QString& part : parts) {
        // At most three characters reach toInt below, so it cannot overflow. "0" passes because it
        // has one character; "01" fails the leading-zero test.
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part[0] == u'0')) return false;
        for (QChar c : part)
            if (!ascii_digit(c)) return false;
        if (part.toInt() > 255) return false;
    }
    return true;
}

// The compressed lower-case form of an IPv6 address, or none: the longest run
// of two or more zero groups (the first of equal runs) becomes "::", the
// other groups lose their leading zeros. Embedded IPv4 forms are written in
// groups as well, so one address has one text.
std::optional<QString> ipv6(const QString& text) {
    if (!text.contains(u':')) return std::nullopt;
    for (QChar c : text)
        if (c.unicode() > 127) return std::nullopt;
    unsigned char bytes[16];
    if (::inet_pton(AF_INET6, text.toLatin1().constData(), bytes) != 1) return std::nullopt;
    int groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
    // Starting at 1 means that a single zero group never becomes "::", and the strict comparison
    // below keeps the first of equal runs. Groups 1 2 0 0 3 0 0 4 give best = 2 and best_len = 2,
    // hence "1:2::3:0:0:4".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        if (j - i > best_len) best = i, best_len = j - i;
        i = j;
    }
    QString out;
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out += QStringLiteral("::");
            i += best_len - 1;
            continue;
        }
        // No separator goes at the start or after "::", which already ends in a colon. With seven
        // zero groups and a final 1, "::" is written at i = 0, i jumps to 6, the loop moves it to
        // 7, and the result is "::1".
        if (!out.isEmpty() && !out.endsWith(u':')) out += u':';
        out += QString::number(groups[i], 16);
    }
    return out;
}

// One to 63 letters, digits and hyphens, a letter or digit at both ends.
bool dns_label(QStringView label) {
    if (label.isEmpty() || label.size() > kLabelLimit) return false;
    if (!ascii_alnum(label.front()) || !ascii_alnum(label.back())) return false;
    for (QChar c : label)
        if (!ascii_alnum(c) && c != u'-') return false;
    return true;
}

bool dns_name(const QString& text) {
    if (text.isEmpty() || text.size() > kDnsLimit) return false;
    for (QStringView label : QStringView(text).split(u'.'))
        if (!dns_label(label)) return false;
    return true;
}

QString hex_text(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); }

// The device public key of a device code, 64 lower-case hexadecimal digits.
QString device_hex(const QString& device_code) {
    // The ends are stripped first, because leading white space would hide the prefix from
    // startsWith. A code without the prefix is accepted too.
    QString text = py_strip(device_code);
    if (text.startsWith(DEVICE_PREFIX)) text.remove(0, DEVICE_PREFIX.size());
    if (!lower_hex(text, 64)) throw ValueError(DEVICE_REFUSAL);
    return text;
}

// The key text of the secret agreed between `own_private` and `peer_public`.
crypto::SecretBytes agreed_key(const QByteArray& own_private, const QByteArray& peer_public) {
    // Both ends arrive at the same text: InviteSeal passes its ephemeral private key with the
    // device's public key, unpack_invite the device's private key with the ephemeral public one.
    crypto::SecretBytes shared(crypto::x25519_shared(own_private, peer_public));
    return crypto::SecretBytes(shared.bytes().toHex());
}

// A text member of the contents, or the reason it is refused.
QString text_member(const Json& contents, const char* name) {
    const auto it = contents.find(name);
    if (it == contents.end() || !it->is_string()) throw std::invalid_argument(std::string(name) + " is not a text");
    return QString::fromStdString(it->get<std::string>());
}

bool integer_member(const Json& contents, const char* name, long long low, long long high) {
    // find gives end() for a value that is not an object, so a component reply of another shape
    // simply fails. Neither 7.0 nor "7" counts as an integer here.
    const auto it = contents.find(name);
    if (it == contents.end() || !it->is_number_integer()) return false;
    const long long value = it->get<long long>();
    return value >= low && value <= high;
}

// Five groups of four of A–Z and 2–9 joined by "-" (I and O pass: people read them in).
bool connection_key(const QString& key) {
    // Five groups of four and four hyphens make 24 characters; i % 5 == 4 picks the hyphen places
    // 4, 9, 14 and 19.
    if (key.size() != 24) return false;
    for (int i = 0; i < key.size(); ++i) {
        const QChar c = key[i];
        if (i % 5 == 4) {
            if (c != u'-') return false;
        } else if (!((c >= u'A' && c <= u'Z') || (c >= u'2' && c <= u'9'))) {
            return false;
        }
    }
    return true;
}

void check(bool holds, const char* what) {
    if (!holds) throw std::invalid_argument(what);
}

// The workplace settings of opened contents; throws for any fault of them.
Json settings_of(const Json& contents, bool relay) {
    check(contents.is_object(), "the contents are not an object");
    // The prefix stands outside the sealed part, so it has to agree with the contents in both
    // directions: a relay invitation needs the ticket and a direct one must not carry it.
    check(contents.contains("relay_ticket") == relay, "relay_ticket does not match the prefix");
    // contains comes first because operator[] on a const Json requires that the key exists.
    check(contents.contains("mode") && contents["mode"] == "client", "mode is not client");
    check(integer_member(contents, "slot", FIRST_SLOT, LAST_SLOT), "slot out of range");
    check(integer_member(contents, "port", UDP_PORT, UDP_PORT), "port is not the tunnel's");
    const QString wg_public = text_member(contents, "wg_public");
    check(lower_hex(wg_public, 64), "wg_public is not 64 hexadecimal digits");
    const QString grant = text_member(contents, "grant");
    check(lower_hex(grant, 32), "grant is not 32 hexadecimal digits");
    const QString key = text_member(contents, "key");
    check(connection_key(key), "key is not a connection key");
    const QString host = endpoint(text_member(contents, "host"));

    // Only checked members are copied, so anything else in the contents, such as user or lan,
    // stays out of the settings. The host goes in as endpoint() returned it, not as it was
    // written.
    Json settings = Json::object();
    settings["mode"] = "client";
    settings["host"] = host.toStdString();
    settings["port"] = contents["port"];
    settings["slot"] = contents["slot"];
    settings["grant"] = grant.toStdString();
    settings["key"] = key.toStdString();
    settings["wg_public"] = wg_public.toStdString();
    if (relay) {
        check(host == RELAY_HOST, "a relay invitation names another host");
        const QString ticket = text_member(contents, "relay_ticket");
        check(lower_hex(ticket, 64), "relay_ticket is not 64 hexadecimal digits");
        settings["relay_ticket"] = ticket.toStdString();
    }
    return settings;
}

// Call this only inside a catch block: throw_with_nested attaches the exception being handled, and
// outside a handler there is none to attach.
[[noreturn]] void damaged() { std::throw_with_nested(NetError(INVITE_DAMAGED)); }

}  // namespace

QString endpoint(const QString& host) {
    const QString text = py_strip(host);
    if (ipv4(text)) return text;
    if (auto v6 = ipv6(text)) return *v6;
    if (dns_name(text)) return text;
    throw ValueError(ADDRESS_REFUSAL);
}

QString new_relay_ticket() { return hex_text(crypto::random_bytes(32)); }

QString guest_ticket(const QString& relay_ticket) {
    // The hash lets the guest's ticket be computed from the station's but not the reverse.
    // toLatin1 loses nothing, as a ticket consists of hexadecimal digits.
    return hex_text(crypto::sha256(QByteArray(GUEST_LABEL) + relay_ticket.toLatin1()));
}

InviteSeal::InviteSeal(const QString& device_code) : device_public_(device_hex(device_code)) {
    const crypto::SecretBytes ephemeral(crypto::random_bytes(32));
    ephemeral_public_ = crypto::x25519_public_from_private(ephemeral.bytes());
    try {
        // fromHex skips characters that are not hexadecimal, so this relies on device_hex having
        // accepted exactly 64 digits; they give the 32 bytes of the key.
        key_text_ = agreed_key(ephemeral.bytes(), QByteArray::fromHex(device_public_.toLatin1()));
    } catch (const crypto::CryptoError&) {
        // One of the few points that agree on a known secret: not a device's key.
        throw ValueError(DEVICE_REFUSAL);
    }
}

QString InviteSeal::pack(Json contents, const TunnelPeer& peer, Sealer seal) const {
    if (!peer.relay_ticket.isEmpty()) contents["relay_ticket"] = guest_ticket(peer.relay_ticket).toStdString();
    // contents is the function's own copy. The members set here replace any of the same name that
    // the caller put in, such as port.
    contents["host"] = peer.host.toStdString();
    contents["port"] = UDP_PORT;
    contents["wg_public"] = peer.wg_public.toStdString();
    contents["slot"] = peer.slot;
    contents["mode"] = "client";
    // The ephemeral public key goes in front in the clear, because the reader needs it to agree on
    // the key before it can open the rest.
    const QByteArray payload = ephemeral_public_ + seal(QString::fromLatin1(key_text_.bytes()), contents);
    const QString& prefix = peer.relay_ticket.isEmpty() ? PREFIX : RELAY_PREFIX;
    return prefix + QString::fromLatin1(crypto::base64_encode(payload, true));
}

Json unpack_invite(const QString& text, Opener open, const std::optional<QString>& directory) {
    const bool relay = text.startsWith(RELAY_PREFIX);
    const QString& prefix = relay ? RELAY_PREFIX : PREFIX;
    QByteArray payload;
    try {
        check(text.startsWith(prefix), "no invitation prefix");
        check(text.size() <= INVITE_LIMIT, "longer than an invitation");
        const QStringView rest = QStringView(text).mid(prefix.size());
        for (QChar c : rest) check(c.unicode() < 128, "a character outside ASCII");
        const QByteArray ascii = rest.toLatin1();
        auto decoded = crypto::base64_decode_strict(std::string_view(ascii.constData(), size_t(ascii.size())), true);
        check(decoded.has_value(), "not URL-safe Base64");
        payload = std::move(*decoded);
        check(payload.size() >= crypto::kCurveKeyLen, "shorter than a public key");
    } catch (const std::exception&) {
        damaged();
    }
    // Kept between the two try blocks so that errors of the device key are not reported as a
    // damaged invitation; the key is read only after the text has passed its outer checks.
    const crypto::SecretBytes device = device_key(directory);
    try {
        const crypto::SecretBytes key = agreed_key(device.bytes(), payload.left(crypto::kCurveKeyLen));
        const QByteArray sealed = payload.mid(crypto::kCurveKeyLen);
        const Json contents =
            open(QString::fromLatin1(key.bytes()), std::string_view(sealed.constData(), size_t(sealed.size())));
        return settings_of(contents, relay);
    } catch (const std::exception&) {
        damaged();
    }
}

// These are defined here, where Engine is a complete type, because unique_ptr needs that to
// destroy it.
Station::Station() = default;
Station::Station(Station&&) noexcept = default;
Station& Station::operator=(Station&&) noexcept = default;
Station::~Station() = default;

Station open_station(int app_port, const QString& relay_ticket, const std::optional<QString>& directory) {
    Fields order{{"port", UDP_PORT}, {"app", app_port}};
    if (!relay_ticket.isEmpty()) {
        const crypto::SecretBytes seed = station_seed(directory);
        order.emplace_back("relay", RELAY_URL.toStdString());
        order.emplace_back("ticket", relay_ticket.toStdString());
        order.emplace_back("stationseed", seed.bytes().toHex().toStdString());
    }
    const WipeFields wipe{order};
    Station station;
    station.engine = std::make_unique<Engine>();
    const Json reply = station.engine->command("host", order);
    const auto it = reply.find("public");
    // Throwing here destroys the local station and with it the engine. The form demanded is the
    // one settings_of asks of wg_public, so a key accepted here also passes there.
    if (it == reply.end() || !it->is_string() || !lower_hex(QString::fromStdString(it->get<std::string>()), 64))
        throw NetError(COMPONENT_REFUSED);
    station.public_key = QString::fromStdString(it->get<std::string>());
    return station;
}

int add_peer(Engine& station, const QString& grant, const QString& device_public) {
    const Json reply = station.command("add", {{"grant", grant.toStdString()}, {"public", device_public.toStdString()}});
    // The same bounds apply to slot in settings_of, so a slot accepted here is also accepted from
    // the invitation.
    if (!integer_member(reply, "slot", FIRST_SLOT, LAST_SLOT)) throw NetError(COMPONENT_REFUSED);
    return reply["slot"].get<int>();
}

void remove_peer(Engine& station, const QString& grant) { station.command("remove", {{"grant", grant.toStdString()}}); }

}  // namespace app::tunnel
