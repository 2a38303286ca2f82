#pragma once
// For measuring start-up: ends the application's event loop, with exit code 0,
// once a window has painted for the first time. Header-only, so that a bare
// program measured beside `telm` ends the same way.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace app::telm {

// The quit is queued, so the window's whole first paint (every child widget
// painted in the same pass) is done and flushed before the loop ends.
class QuitAfterFirstPaint : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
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
