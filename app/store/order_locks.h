#pragma once
// Order edit locks: one person edits a work order at a time. The table lives
// in memory only, one per process (LOCKS): callers on this computer hold
// orders as "local" (Storage::lock_order), the workplace hub's sessions as
// their tokens, and a write of an order (a deletion, an inspection entry, a
// purchase, a workplace's save) is refused while another owner holds it.
// Every hold is a lease that lapses unless its owner renews it.

#include <QString>

#include <map>
#include <mutex>
#include <optional>

namespace app {

class StoreBase;

// Length of a lease in seconds.
inline constexpr int LOCK_TTL = 90;

// Who holds an order: the person's name (possibly empty) and the computer.
struct LockHolder {
    QString name;
    QString pc;
    friend bool operator==(const LockHolder&, const LockHolder&) = default;
};

class OrderLocks {
public:
    // Takes (or renews) the order for `owner`; none on success, else the live holder.
    std::optional<LockHolder> acquire(long long order_id, const QString& owner, const QString& name, const QString& pc);
    // Frees the order when `owner` holds it, lapsed or not.
    void release(long long order_id, const QString& owner);
    void release_all(const QString& owner);
    // Gives every hold of `owner` another full lease, lapsed ones included.
    void renew(const QString& owner);
    // The live holder of the order other than `owner`, or none.
    std::optional<LockHolder> holder(long long order_id, const QString& owner);
    // Runs one write of the order unless another owner holds it live
    // (ConflictError); the check and the write are one step.
    template <class Write>
    auto writing(std::optional<long long> order_id, const QString& owner, Write&& write) {
        if (!order_id) return write();
        std::lock_guard guard(mutex_);
        refuse_if_held(*order_id, owner);
        return write();
    }

private:
    struct Entry {
        QString owner;
        QString name;
        QString pc;
        double until = 0;  // seconds since the epoch
    };
    void refuse_if_held(long long order_id, const QString& owner);
    std::map<long long, Entry> locks_;
    std::recursive_mutex mutex_;
};

// The process's one lock table.
extern OrderLocks LOCKS;

// Takes the order for this computer's own callers of the store (owner "local").
std::optional<LockHolder> local_lock(const StoreBase& store, long long order_id);
void local_unlock(long long order_id);

}  // namespace app
