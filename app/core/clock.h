#pragma once
// One source of "now" for the whole program, so that tests can pin time.

#include <QDateTime>
#include <cstdint>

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

// A clock that stands still until moved; for tests.
class FixedClock : public Clock {
public:
    explicit FixedClock(QDateTime start) : now_(std::move(start)) {}
    QDateTime now() const override { return now_; }
    double epoch_seconds() const override { return now_.toMSecsSinceEpoch() / 1000.0; }
    std::int64_t monotonic_ms() const override { return now_.toMSecsSinceEpoch(); }
    void set(QDateTime t) { now_ = std::move(t); }
    void advance_seconds(qint64 s) { now_ = now_.addSecs(s); }

private:
    QDateTime now_;
};

}  // namespace app
