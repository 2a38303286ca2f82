#pragma once
// For measuring start-up: once a window has painted for the first time, writes
// the moment to standard output ("first-paint-ns" and the steady clock's
// nanoseconds, which on Linux is the system-wide monotonic clock, so a parent
// process can subtract its own reading) and ends the application's event loop
// with exit code 0. Header-only, so that a bare program measured beside `telm`
// reports and ends the same way.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <chrono>
#include <cstdio>

namespace app::telm {

// The report and the quit are queued, so the window's whole first paint (every
// child widget painted in the same pass) is done before the moment is taken.
// Whatever the program queued for after its first paint still runs before the
// loop ends, but after the moment.
class QuitAfterFirstPaint : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [] {
                    const auto now = std::chrono::steady_clock::now().time_since_epoch();
                    std::printf("first-paint-ns %lld\n",
                                static_cast<long long>(std::chrono::nanoseconds(now).count()));
                    std::fflush(stdout);
                    QCoreApplication::quit();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool painted_ = false;
};

// Watches `window` (owned by it) for its first paint.
inline void quit_after_first_paint(QObject& window) {
    window.installEventFilter(new QuitAfterFirstPaint(&window));
}

}  // namespace app::telm
