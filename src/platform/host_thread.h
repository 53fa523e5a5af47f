#pragma once
// Starting host threads. Every thread the program starts goes through here, so
// that each one is ready for what can go wrong on any thread: it gets its own
// alternate signal stack before its body runs, so that a stack overflow on it
// still reaches the crash reporter instead of ending the process silently.
#include <concepts>
#include <functional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/crash_signals.h"

namespace platform {

// std::thread(f, args...), with the thread prepared first. Throws what
// std::thread throws when no thread can be created.
template <class F, class... Args>
std::thread start_host_thread(F&& f, Args&&... args) {
    return std::thread([f = std::forward<F>(f), ... args = std::forward<Args>(args)]() mutable {
        prepare_fatal_signal_stack();
        std::invoke(std::move(f), std::move(args)...);
    });
}

// The same for a std::jthread; a body that takes a std::stop_token first gets
// the thread's own, as with std::jthread.
template <class F, class... Args>
std::jthread start_host_jthread(F&& f, Args&&... args) {
    return std::jthread(
        [f = std::forward<F>(f), ... args = std::forward<Args>(args)](std::stop_token stop) mutable {
            prepare_fatal_signal_stack();
            if constexpr (std::invocable<std::decay_t<F>, std::stop_token, std::decay_t<Args>...>) {
                std::invoke(std::move(f), std::move(stop), std::move(args)...);
            } else {
                std::invoke(std::move(f), std::move(args)...);
            }
        });
}

}  // namespace platform
