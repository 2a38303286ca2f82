// The change mark, its short history of writers, the main PC's own writes
// seen through the data version, and the list of connected workplaces.
#include "app/net/hub.h"

#include "app/core/clock.h"
#include "app/store/storage.h"

#include <cmath>

namespace app::net {

namespace {
const QString kLocal = QStringLiteral("local");
// A workplace is listed while its last request is younger than this.
constexpr double kConnectedWithin = 120;
}  // namespace

void Hub::_bump(const QString& writer) {
    ++version;
    history.emplace_back(version, writer);
    while (history.size() > HISTORY_SIZE) history.pop_front();
}

void Hub::_note_local() {
    // Moves only for commits of other connections: the window's writes, never the hub's own.
    const long long dv = st->db.data_version();
    if (last_dv && *last_dv != dv) {
        std::lock_guard state(state_mu);
        _bump(kLocal);
    }
    last_dv = dv;
}

bool Hub::_others_since(const Json& since, const QString& token) {
    if (!since.is_number_integer()) return true;
    // A mark beyond the largest long long cannot be this run's either.
    if (since.is_number_unsigned() && since.get<unsigned long long>() > static_cast<unsigned long long>(version))
        return true;
    const long long mark = since.get<long long>();
    if (mark > version) return true;
    if (mark < version - static_cast<long long>(history.size())) return true;
    for (const auto& [entry_mark, writer] : history)
        if (entry_mark > mark && writer != token) return true;
    return false;
}

Json Hub::workplaces_now() {
    const double now = clock().epoch_seconds();
    std::lock_guard guard(state_mu);
    Json list = Json::array();
    for (const auto& s : sessions) {
        const double ago = now - s->seen;
        if (!(ago < kConnectedWithin)) continue;
        Json entry = Json::object();
        entry["pc"] = s->pc.toStdString();
        entry["ip"] = s->ip.toStdString();
        entry["user"] = s->user ? s->user->name.toStdString() : std::string();
        entry["ago"] = static_cast<long long>(std::trunc(ago));
        list.push_back(std::move(entry));
    }
    return list;
}

}  // namespace app::net
