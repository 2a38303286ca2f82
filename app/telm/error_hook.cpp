/*
 * Keeps one process-wide hook behind a mutex: set_error_hook() swaps it, and report_error() calls
 * it, falling back to log_error() when the hook itself throws.
 */
#include "app/telm/error_hook.h"

#include <QtGlobal>

#include <mutex>
#include <typeinfo>

namespace app::telm {

namespace {

// The stand-in: the error's kind and text into the Qt log.
void log_error(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qCritical("Unhandled error (%s): %s", typeid(e).name(), e.what());
    } catch (...) {
        qCritical("Unhandled error of an unknown kind");
    }
}

std::mutex hook_mutex;

ErrorHook& installed() {
    static ErrorHook hook = log_error;
    return hook;
}

}  // namespace

ErrorHook set_error_hook(ErrorHook hook) {
    std::lock_guard lock(hook_mutex);
    if (!hook) hook = log_error;
    return std::exchange(installed(), std::move(hook));
}

void report_error(std::exception_ptr error) noexcept {
    // The hook is copied and called outside the lock, so it may call set_error_hook() or
    // report_error() without deadlock, and a swap on another thread cannot destroy it while it
    // runs.
    ErrorHook hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = installed();
    }
    try {
        hook(error);
    } catch (...) {
        log_error(error);
        log_error(std::current_exception());
    }
}

}  // namespace app::telm
