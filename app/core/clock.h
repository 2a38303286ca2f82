#pragma once
// One source of "now" for the whole program, so that tests can pin time.

#include <QDateTime>
#include <cstdint>
#include <mutex>

namespace app {

class Clock {
public:
    virtual ~Clock() = default;
    // Local wall-clock time.
    virtual QDateTime now() const = 0;
    // Seconds since the epoch, as leases and time stamps compare them.
    virtual double epoch_seconds() const = 0;
    // Milliseconds of a clock that never goes back.
    virtual std::int64_t monotonic_ms() const = 0;
};

// The clock in use; the system clock unless a test installed another.
const Clock& clock();

// Installs a clock for the lifetime of the object (tests), then restores the previous one.
class ScopedClock {
public:
    explicit ScopedClock(const Clock& replacement);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    const Clock* previous_;
};

// A clock that stands still until moved; for tests. Threads of the code under
// test (a hub's scheduler, its request threads) read it while the test moves it.
class FixedClock : public Clock {
public:
    explicit FixedClock(QDateTime start) : now_(std::move(start)) {}
    QDateTime now() const override {
        std::lock_guard guard(mu_);
        return now_;
    }
    double epoch_seconds() const override { return now().toMSecsSinceEpoch() / 1000.0; }
    std::int64_t monotonic_ms() const override { return now().toMSecsSinceEpoch(); }
    void set(QDateTime t) {
        std::lock_guard guard(mu_);
        now_ = std::move(t);
    }
    void advance_seconds(qint64 s) {
        std::lock_guard guard(mu_);
        now_ = now_.addSecs(s);
    }

private:
    mutable std::mutex mu_;
    QDateTime now_;
};

}  // namespace app
