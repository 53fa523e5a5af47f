#pragma once
// Sleeping to an absolute moment of the steady clock with sub-millisecond
// precision, for the clocks that pace themselves on a fixed grid (the VI
// clock, desktop pacing without vertical sync).
#include <chrono>

namespace platform {

// How long before the deadline the sleep ends and the final short wait
// begins: a little more than the system's usual lateness in waking a
// sleeping thread, so that the sleep itself almost never overshoots.
inline constexpr std::chrono::microseconds kFinalWaitSpan{150};

// Returns once std::chrono::steady_clock has reached `deadline`, at once when
// it already has. The thread sleeps to kFinalWaitSpan before the deadline (an
// absolute sleep, so whatever the thread did before does not add up), then
// waits out the rest in a short loop that gives the processor away on every
// turn. It never returns early; on a busy machine it returns as soon as the
// system runs the thread again after the deadline.
void sleep_until_steady(std::chrono::steady_clock::time_point deadline);

}  // namespace platform
