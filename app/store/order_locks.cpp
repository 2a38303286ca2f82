/*
 * Keeps the table of order leases in memory, one entry per order id, all under one mutex. No timer
 * clears lapsed entries: a lease counts as live only while its end is later than the clock, and a
 * lapsed entry stays until it is renewed, released or taken over. The local functions at the end
 * go through the shared table under one fixed owner, so callers in this process do not block each
 * other.
 */
#include "app/store/order_locks.h"

#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/store/store_base.h"

namespace app {

OrderLocks LOCKS;

namespace {
const QString kLocal = QStringLiteral("local");
}

std::optional<LockHolder> OrderLocks::acquire(long long order_id, const QString& owner, const QString& name,
                                               const QString& pc) {
    const double now = clock().epoch_seconds();
    std::lock_guard guard(mutex_);
    auto it = locks_.find(order_id);
    // A lease taken at second 1000 ends at 1090: another owner is refused at 1089 and gets the
    // order at 1090.
    if (it != locks_.end() && it->second.owner != owner && it->second.until > now)
        return LockHolder{it->second.name, it->second.pc};
    locks_[order_id] = Entry{owner, name, pc, now + LOCK_TTL};
    return std::nullopt;
}

void OrderLocks::release(long long order_id, const QString& owner) {
    std::lock_guard guard(mutex_);
    auto it = locks_.find(order_id);
    if (it != locks_.end() && it->second.owner == owner) locks_.erase(it);
}

void OrderLocks::release_all(const QString& owner) {
    std::lock_guard guard(mutex_);
    std::erase_if(locks_, [&](const auto& e) { return e.second.owner == owner; });
}

void OrderLocks::renew(const QString& owner) {
    const double until = clock().epoch_seconds() + LOCK_TTL;
    std::lock_guard guard(mutex_);
    // A lapsed entry revives only if nobody took the order meanwhile, since a takeover replaces
    // its owner.
    for (auto& [id, entry] : locks_)
        if (entry.owner == owner) entry.until = until;
}

std::optional<LockHolder> OrderLocks::holder(long long order_id, const QString& owner) {
    std::lock_guard guard(mutex_);
    auto it = locks_.find(order_id);
    if (it != locks_.end() && it->second.owner != owner && it->second.until > clock().epoch_seconds())
        return LockHolder{it->second.name, it->second.pc};
    return std::nullopt;
}

// writing() calls this with mutex_ already held and holder() locks it again, so the mutex must be
// recursive.
void OrderLocks::refuse_if_held(long long order_id, const QString& owner) {
    if (auto held = holder(order_id, owner))
        throw ConflictError(QStringLiteral("Наряд открыт на компьютере ") + held->pc +
                            QStringLiteral(". Повторите после того, как его закроют."));
}

std::optional<LockHolder> local_lock(const StoreBase& store, long long order_id) {
    const QString name = store.actor ? store.actor->name : QStringLiteral("");
    return LOCKS.acquire(order_id, kLocal, name, store.actor_pc);
}

void local_unlock(long long order_id) { LOCKS.release(order_id, kLocal); }

}  // namespace app
