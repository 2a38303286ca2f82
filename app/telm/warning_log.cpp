/*
 * Takes over Qt's message handler and copies warnings, critical and fatal messages into a log
 * file. A message enters through handle, which passes it under one mutex to the innermost living
 * log; that log formats it, folds repeats and appends the line, then handle forwards the message
 * to the earlier handler. Living logs form a chain through their outer pointers, so they must be
 * destroyed in the reverse order of their making.
 */
#include "app/telm/warning_log.h"

#include "app/core/clock.h"

#include <QFile>
#include <QtGlobal>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace app::telm {

namespace {

// A message longer than this is cut: one runaway text must not fill the log.
constexpr qsizetype kMaxMessage = 2000;

}  // namespace

struct WarningLog::State {
    QString path;
    int max_lines = 0;
    State* outer = nullptr;  // a log made earlier that takes the messages again after this one
    int fd = -1;
    bool unwritable = false;
    int lines = 0;
    QString last;
    long long repeats = 0;

    static QString stamp() { return clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

    // Count lines and the closing notice use up the limit too: with max_lines 3, two lines are
    // written as given, the third becomes the notice and later ones are dropped. A failed open or
    // write ends writing for the life of this log.
    void append(QString line) {
        if (lines >= max_lines || unwritable) return;
        if (++lines == max_lines) line = stamp() + QStringLiteral(" further warnings of this run are left out");
        if (fd < 0) {
            fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) {
                unwritable = true;  // the handler before still shows every message
                return;
            }
        }
        const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
        // One write per line: with O_APPEND it lands whole after the error reports.
        if (::write(fd, bytes.constData(), std::size_t(bytes.size())) < 0) unwritable = true;
    }

    // A warning raised five times is written once and leaves repeats at 4, so the line says 4 more
    // times.
    void write_repeats() {
        if (repeats == 0) return;
        append(stamp() + QStringLiteral(" (the message above came %1 more times)").arg(repeats));
        repeats = 0;
    }

    void note(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        QString text = type == QtWarningMsg ? QStringLiteral("warning") : type == QtCriticalMsg ? QStringLiteral("critical")
                                                                                              : QStringLiteral("fatal");
        if (context.category && qstrcmp(context.category, "default") != 0)
            text += QStringLiteral(" [%1]").arg(QString::fromUtf8(context.category));
        text += QStringLiteral(": ");
        text += message.size() > kMaxMessage ? message.left(kMaxMessage) + QStringLiteral("…") : message;
        text.replace(QLatin1Char('\n'), QStringLiteral("\n    "));
        // The text is compared without its time, so equal messages from different moments match.
        // It is already cut, so long ones that differ only after the first 2000 characters count
        // as repeats too.
        if (text == last) {
            ++repeats;
            return;
        }
        write_repeats();
        last = text;
        append(stamp() + QLatin1Char(' ') + text);
    }
};

namespace {

std::mutex log_mutex;
WarningLog::State* active = nullptr;                       // the innermost log that lives
std::atomic<QtMessageHandler> previous_handler{nullptr};  // the one before the first
// Without this flag such a message would lock log_mutex a second time on the same thread and hang;
// it goes to the earlier handler only.
thread_local bool inside = false;                          // a message raised while writing one

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (!inside && (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)) {
        inside = true;
        {
            std::lock_guard lock(log_mutex);
            if (active) active->note(type, context, message);
        }
        inside = false;
    }
    if (const QtMessageHandler previous = previous_handler.load()) previous(type, context, message);
}

}  // namespace

void write_warning_counts() {
    std::lock_guard lock(log_mutex);
    // An outer log can still hold a count from before the inner one took over.
    for (WarningLog::State* log = active; log; log = log->outer) {
        log->write_repeats();
        log->last.clear();
    }
}

WarningLog::WarningLog(const QString& path, int max_lines) : state_(std::make_unique<State>()) {
    state_->path = path;
    state_->max_lines = std::max(max_lines, 1);
    std::lock_guard lock(log_mutex);
    state_->outer = active;
    active = state_.get();
    // Only the first log installs the handler. A nested one would get handle itself back as the
    // previous handler, and forwarding would never end.
    if (!state_->outer) previous_handler = qInstallMessageHandler(handle);
}

WarningLog::~WarningLog() {
    std::lock_guard lock(log_mutex);
    active = state_->outer;
    if (!active) qInstallMessageHandler(previous_handler.exchange(nullptr));
    state_->write_repeats();
    if (state_->fd >= 0) ::close(state_->fd);
}

}  // namespace app::telm
