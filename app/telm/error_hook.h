#pragma once
// The process-wide error hook: where an error that no window operation caught
// ends up. Every slot, timer and event handler of the edition's widgets runs
// its body through guarded(), so nothing escapes into Qt's event loop.
//
// Start-up installs the hook that writes errors.log and shows "Ошибка TELM";
// until then (and in tests) a hook that writes the error to the Qt log stands in.

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace app::telm {

// Receives the escaped error; the program goes on after it returns.
using ErrorHook = std::function<void(std::exception_ptr)>;

// Installs hook (an empty one restores the stand-in) and returns the one it replaces.
ErrorHook set_error_hook(ErrorHook hook);

// Hands error to the installed hook. A hook that throws itself is logged and ignored.
void report_error(std::exception_ptr error) noexcept;

// Runs body; an exception that escapes it goes to the hook instead of the caller.
// Returns false when that happened.
template <class F>
bool guarded(F&& body) noexcept {
    try {
        std::forward<F>(body)();
        return true;
    } catch (...) {
        report_error(std::current_exception());
        return false;
    }
}

// A callable for signal connections that runs fn through guarded(): with the
// signal's arguments when fn takes them, without them otherwise.
template <class F>
auto guard(F fn) {
    return [fn = std::move(fn)](auto&&... args) mutable -> void {
        guarded([&] {
            if constexpr (std::is_invocable_v<F&, decltype(args)...>)
                fn(std::forward<decltype(args)>(args)...);
            else
                fn();
        });
    };
}

}  // namespace app::telm
