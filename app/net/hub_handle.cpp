// Request checks (clock, replay), session expiry, the error replies, re-login
// tickets and the failure lists of the hub.
#include "app/net/hub.h"

#include "app/core/clock.h"
#include "app/core/crypto.h"
#include "app/core/errors.h"
#include "app/store/order_locks.h"
#include "app/store/storage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <typeinfo>

namespace app::net {

namespace {

const QString kClockMessage = QStringLiteral(
    "Часы на этом компьютере и на главном ПК расходятся больше чем на 10 минут. Поставьте правильное время в Windows.");
const QString kReplayMessage = QStringLiteral("Повтор запроса.");
const QString kSessionLost = QStringLiteral("Главный ПК перезапускался: подключаюсь заново.");
const QString kPasswordGuard =
    QStringLiteral("Слишком много неверных паролей с этого компьютера. Подождите 10 минут.");

QString id_text(const Json& req) {
    auto it = req.find("id");
    return it == req.end() ? QStringLiteral("") : text_of_value(*it);
}

// The time stamp as a number; a text holding a number counts as that number.
double time_stamp(const Json& req) {
    auto it = req.find("ts");
    if (it == req.end()) return 0;
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) {
        // Read the same whatever the locale (strtod would want a decimal comma under ru_RU).
        const std::string text = QString::fromStdString(it->get<std::string>()).trimmed().toStdString();
        const char* first = text.data();
        const char* last = text.data() + text.size();
        if (first != last && *first == '+') ++first;
        double value = 0;
        const auto [end, error] = std::from_chars(first, last, value);
        if (first != last && error == std::errc() && end == last) return value;
    }
    throw ValueError(QStringLiteral("ts is not a number"));
}

Json error_reply(const Json& id, const char* kind, const QString& message) {
    Json reply = Json::object();
    reply["id"] = id;
    reply["error"] = kind;
    reply["message"] = message.toStdString();
    return reply;
}

// Names of error classes in "server" messages.
const char* class_name(const std::exception& e) {
    if (dynamic_cast<const NetError*>(&e)) return "NetError";
    if (dynamic_cast<const UserError*>(&e)) return "UserError";
    if (dynamic_cast<const DbError*>(&e)) return "DbError";
    if (dynamic_cast<const DataError*>(&e)) return "DataError";
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
    if (dynamic_cast<const std::out_of_range*>(&e)) return "IndexError";
    if (dynamic_cast<const std::invalid_argument*>(&e)) return "ValueError";
    return "Error";
}

QString text_of(const std::exception& e) {
    if (const auto* user = dynamic_cast<const UserError*>(&e)) return user->message();
    return QString::fromUtf8(e.what());
}

bool plain_digits(const QString& text, int min_len, int max_len) {
    if (text.size() < min_len || text.size() > max_len) return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9') return false;
    return true;
}

bool lower_hex(const QString& text, int len) {
    if (text.size() != len) return false;
    for (QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    return true;
}

}  // namespace

QString text_of_value(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    if (value.is_null()) return QStringLiteral("None");
    return QString::fromStdString(dumps(value));
}

bool taken_as_new(const Json& reply) {
    const auto error = reply.find("error");
    return error == reply.end() || !(*error == "clock" || *error == "replay");
}

// ---- one request

Json Hub::handle(const Json& req, const QString& ip, const QString& grant) {
    if (!req.is_object()) throw ValueError(QStringLiteral("the request is not an object"));
    const QString id = id_text(req);
    const Json id_value = id.toStdString();
    const double ts = time_stamp(req);

    const double now = clock().epoch_seconds();
    // NaN compares false with everything: a stamp that is no finite number is off the clock too.
    if (!std::isfinite(ts) || std::fabs(now - ts) > SKEW) return error_reply(id_value, "clock", kClockMessage);
    {
        std::lock_guard guard(state_mu);
        if (id.isEmpty() || seen_ids.count(id)) return error_reply(id_value, "replay", kReplayMessage);
        seen_ids[id] = now;
        seen_order.emplace_back(now, id);
        // Oldest first: each id is pruned once, not every id looked at on every
        // request (at 200 requests a second the table holds 240 000 ids). An
        // id that came after a clock step back waits behind younger ones: kept
        // longer, never shorter.
        if (seen_ids.size() > SEEN_IDS_LIMIT)
            while (!seen_order.empty() && !(now - seen_order.front().first < 2 * SKEW)) {
                seen_ids.erase(seen_order.front().second);
                seen_order.pop_front();
            }
        for (const QString& token : sessions.idle(now, SESSION_TTL)) drop_session(token);
    }
    try {
        const Json result = _dispatch(req, ip, grant);
        Json reply = Json::object();
        reply["id"] = id_value;
        reply["ok"] = true;
        if (result.is_object())
            for (const auto& [name, value] : result.items()) reply[name] = value;
        return reply;
    } catch (const SessionLost& e) {
        return error_reply(id_value, "session", e.message());
    } catch (const PermissionError& e) {
        return error_reply(id_value, "denied", e.message());
    } catch (const ValueError& e) {
        return error_reply(id_value, "value", e.message());
    } catch (const std::exception& e) {
        return error_reply(id_value, "server", QString::fromLatin1(class_name(e)) + QStringLiteral(": ") + text_of(e));
    }
}

std::shared_ptr<Session> Hub::_session(const Json& req) {
    QString token;
    if (auto it = req.find("token"); it != req.end() && it->is_string())
        token = QString::fromStdString(it->get<std::string>());
    std::lock_guard guard(state_mu);
    std::shared_ptr<Session> s = token.isEmpty() ? nullptr : find_session(token);
    if (!s) throw SessionLost(kSessionLost);
    sessions.touch(*s, clock().epoch_seconds());
    return s;
}

// ---- re-login tickets

namespace {

// The HMAC input: the ticket's body and the digest of the account's current
// credential, so that a changed or removed password voids earlier tickets.
QByteArray ticket_signature(const QByteArray& secret, const QString& body, const QByteArray& credential) {
    QByteArray input = body.toUtf8();
    input.append('\0');
    input.append(crypto::sha256(credential));
    return crypto::hmac_sha256(secret, input).toHex();
}

// The stored password hash of an employee, the owner password's hash for the owner.
QByteArray credential_of(Storage& st, long long user_id) {
    const std::optional<Row> row = st.db.query_one("SELECT role, pw FROM users WHERE id=?", {user_id});
    if (!row) return {};
    if (row->text("role") == QStringLiteral("owner")) return st._sec_get(QStringLiteral("_owner")).value_or(QString()).toUtf8();
    return row->text("pw").toUtf8();
}

}  // namespace

QString Hub::_ticket(const Session& s) {
    std::lock_guard guard(mu);
    const long long user_id = s.user && s.user->id ? *s.user->id : 0;
    const long long until = static_cast<long long>(std::floor(clock().epoch_seconds())) + TICKET_TTL;
    const QString body = QString::number(user_id) + u'|' + s.pc + u'|' + QString::number(until);
    return body + u'|' + QString::fromLatin1(ticket_signature(secret, body, credential_of(*st, user_id)));
}

std::optional<User> Hub::_from_ticket(const QString& ticket, const QString& pc_name) {
    const qsizetype bar3 = ticket.lastIndexOf(u'|');
    const qsizetype bar2 = bar3 > 0 ? ticket.lastIndexOf(u'|', bar3 - 1) : -1;
    const qsizetype bar1 = bar2 > 0 ? ticket.lastIndexOf(u'|', bar2 - 1) : -1;
    if (bar1 < 0) return std::nullopt;
    const QString user_part = ticket.left(bar1);
    const QString ticket_pc = ticket.mid(bar1 + 1, bar2 - bar1 - 1);
    const QString until_part = ticket.mid(bar2 + 1, bar3 - bar2 - 1);
    const QString signature = ticket.mid(bar3 + 1);
    // Malformed parts fail like a bad signature.
    if (!plain_digits(user_part, 1, 18) || !plain_digits(until_part, 1, 18) || !lower_hex(signature, 64))
        return std::nullopt;
    const long long user_id = user_part.toLongLong();

    std::lock_guard guard(mu);
    const QString body = user_part + u'|' + ticket_pc + u'|' + until_part;
    const QByteArray expected = ticket_signature(secret, body, credential_of(*st, user_id));
    if (!crypto::equal_constant_time(expected, signature.toLatin1())) return std::nullopt;
    if (ticket_pc != pc_name) return std::nullopt;
    if (static_cast<double>(until_part.toLongLong()) < clock().epoch_seconds()) return std::nullopt;
    std::optional<User> account = st->user(user_id);
    if (!account || !account->active) return std::nullopt;
    return account;
}

// ---- failure lists

namespace {

using FailureMap = std::map<QString, std::vector<double>>;
using FailureAges = std::deque<std::pair<double, QString>>;

bool aged(double now, double t) { return !(now - t < FAILURE_WINDOW); }

// Drops the times that have left the window in the order they were added:
// each time is looked at once, however many addresses are listed. A time added
// after the clock stepped back waits behind younger ones: kept longer, never
// counted longer (the count prunes its own list).
void forget_aged(FailureMap& store, FailureAges& ages, double now) {
    while (!ages.empty() && aged(now, ages.front().first)) {
        if (const auto it = store.find(ages.front().second); it != store.end()) {
            std::vector<double>& times = it->second;
            times.erase(times.begin(), std::find_if(times.begin(), times.end(), [&](double t) { return !aged(now, t); }));
            if (times.empty()) store.erase(it);
        }
        ages.pop_front();
    }
}

// The recent times of `key`; an address without any gets no entry.
std::size_t recent_count(FailureMap& store, FailureAges& ages, const QString& key, double now) {
    forget_aged(store, ages, now);
    const auto it = store.find(key);
    if (it == store.end()) return 0;
    const std::size_t count = Hub::_recent(store, key, now).size();
    if (count == 0) store.erase(it);
    return count;
}

void record(FailureMap& store, FailureAges& ages, const QString& key, double now) {
    forget_aged(store, ages, now);
    Hub::_recent(store, key, now).push_back(now);
    ages.emplace_back(now, key);
}

}  // namespace

std::vector<double>& Hub::_recent(std::map<QString, std::vector<double>>& store, const QString& ip, double now) {
    std::vector<double>& times = store[ip];
    std::erase_if(times, [&](double t) { return aged(now, t); });
    return times;
}

void Hub::fail(const QString& ip) {
    const double now = clock().epoch_seconds();
    std::lock_guard guard(failures_mu_);
    record(failures, failure_ages_, ip, now);
}

bool Hub::blocked(const QString& ip) {
    const double now = clock().epoch_seconds();
    std::lock_guard guard(failures_mu_);
    return recent_count(failures, failure_ages_, ip, now) >= static_cast<std::size_t>(BLOCK_AFTER);
}

void Hub::_password_guard(const QString& ip) {
    std::lock_guard guard(mu);
    if (recent_count(pw_failures, pw_failure_ages_, ip, clock().epoch_seconds()) >=
        static_cast<std::size_t>(PASSWORD_TRIES))
        throw PermissionError(kPasswordGuard);
}

void Hub::_password_failed(const QString& ip) {
    std::lock_guard guard(mu);
    record(pw_failures, pw_failure_ages_, ip, clock().epoch_seconds());
}

}  // namespace app::net
