#pragma once
// guest_trap: the one way the runtime stops guest code that must not go on.
// Codes: 2 dispatch failed, 3 forbidden function or bad request,
// 7 graphics task refused, 8 dispatched thread returned.
#include <cstdint>

namespace recomp {

inline constexpr uint32_t kTrapDispatchFailed = 2;
inline constexpr uint32_t kTrapBadRequest = 3;
inline constexpr uint32_t kTrapGraphicsRefused = 7;
inline constexpr uint32_t kTrapThreadReturned = 8;

// Records code and value in the native glue state (a later trap overwrites
// them), then hands over to the installed trap handler, which leaves the
// calling thread for good. Never returns: without a handler, or if the handler
// returns, the process ends with exit status 1 after a line on stderr.
[[noreturn]] void guest_trap(uint32_t code, uint32_t value);

// The handler the console services install to report the trap and end the
// trapping thread. It must not return normally.
using GuestTrapHandler = void (*)(uint32_t code, uint32_t value);
void set_guest_trap_handler(GuestTrapHandler handler);

}  // namespace recomp
