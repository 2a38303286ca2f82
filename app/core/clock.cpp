/*
 * Keeps one process-wide pointer to the clock in use, which starts at a system clock without
 * state; clock() follows it, and a ScopedClock replaces it for its own lifetime.
 */
#include "app/core/clock.h"

#include <atomic>
#include <chrono>

namespace app {

namespace {

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    double epoch_seconds() const override {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    }
    std::int64_t monotonic_ms() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

const SystemClock system_clock_instance;
std::atomic<const Clock*> current{&system_clock_instance};

}  // namespace

const Clock& clock() { return *current.load(); }

// Only the address is kept, so the replacement must outlive this object, and nested scopes must
// end in reverse order.
ScopedClock::ScopedClock(const Clock& replacement) : previous_(current.exchange(&replacement)) {}
ScopedClock::~ScopedClock() { current.store(previous_); }

}  // namespace app
