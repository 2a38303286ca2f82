// The hub's operations: greeting a workplace (hello) and the keep-alive (ping).
#include "app/net/hub.h"

#include "app/core/crypto.h"
#include "app/core/errors.h"
#include "app/store/storage.h"

namespace app::net {

namespace {

// Mixed into the payment-station identity; one constant of the program.
constexpr char kStationLabel[] = "Varkel-payments1";
static_assert(sizeof(kStationLabel) - 1 == 16);
constexpr qsizetype kPcLength = 60;

QString field_text(const Json& req, const char* name, const QString& fallback) {
    auto it = req.find(name);
    return it == req.end() ? fallback : text_of_value(*it);
}

// The first `count` characters (code points, not UTF-16 units).
QString first_chars(const QString& text, qsizetype count) {
    qsizetype units = 0;
    for (qsizetype seen = 0; units < text.size() && seen < count; ++seen)
        units += text.at(units).isHighSurrogate() && units + 1 < text.size() ? 2 : 1;
    return text.left(units);
}

}  // namespace

Json Hub::_dispatch(const Json& req, const QString& ip) {
    const QString op = field_text(req, "op", QStringLiteral("None"));
    if (op == QStringLiteral("hello")) {
        std::lock_guard guard(mu);
        const QString name = first_chars(field_text(req, "pc", QStringLiteral("?")), kPcLength);
        std::vector<QString> older;
        for (const auto& s : sessions)
            if (s->pc == name && s->ip == ip) older.push_back(s->token);
        for (const auto& token : older) drop_session(token);
        auto session = std::make_shared<Session>(name, ip);
        if (auto it = req.find("ticket"); it != req.end() && it->is_string() && !it->get<std::string>().empty()) {
            session->user = _from_ticket(QString::fromStdString(it->get<std::string>()), name);
            session->owner = session->user && session->user->is_owner();
        }
        sessions.push_back(session);
        _note_local();
        Json result = Json::object();
        result["token"] = session->token.toStdString();
        result["server_pc"] = pc.toStdString();
        result["protocol"] = PROTOCOL;
        result["payment_station"] =
            crypto::sha256(QByteArray(kStationLabel) + secret).toHex().toStdString();
        result["accounts_on"] = st->accounts_on();
        result["user"] = session->user ? session->user->name.toStdString() : std::string();
        result["mark"] = version;
        return result;
    }
    _session(req);
    if (op == QStringLiteral("ping")) return Json::object();
    throw ValueError(QStringLiteral("Неизвестная просьба: ") + op);
}

}  // namespace app::net
