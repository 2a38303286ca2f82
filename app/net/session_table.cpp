// The hub's sessions with their two indexes: by token for every request, and
// by last request for the sweep of idle ones, which so looks only at the
// sessions it drops.
#include "app/net/hub.h"

#include <algorithm>

namespace app::net {

std::shared_ptr<Session> SessionTable::find(const QString& token) const {
    const auto it = by_token_.find(token);
    return it == by_token_.end() ? nullptr : it->second;
}

void SessionTable::add(std::shared_ptr<Session> s) {
    by_seen_.emplace(s->seen, s->token);
    by_token_[s->token] = s;
    list_.push_back(std::move(s));
}

void SessionTable::touch(Session& s, double now) {
    if (by_token_.count(s.token)) {
        by_seen_.erase({s.seen, s.token});
        by_seen_.emplace(now, s.token);
    }
    s.seen = now;
}

void SessionTable::remove(const QString& token) {
    const auto it = by_token_.find(token);
    if (it == by_token_.end()) return;
    by_seen_.erase({it->second->seen, token});
    by_token_.erase(it);
    std::erase_if(list_, [&](const auto& s) { return s->token == token; });
}

std::vector<QString> SessionTable::idle(double now, double ttl) const {
    std::vector<QString> tokens;
    for (const auto& [seen, token] : by_seen_) {
        if (!(now - seen > ttl)) break;
        tokens.push_back(token);
    }
    return tokens;
}

void SessionTable::clear() {
    list_.clear();
    by_token_.clear();
    by_seen_.clear();
}

}  // namespace app::net
