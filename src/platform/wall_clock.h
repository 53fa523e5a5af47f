#pragma once
// The wall clock: the calendar time now, as the system keeps it.
#include <cstdint>

namespace platform {

// Milliseconds since 1970-01-01 00:00:00 UTC. Async-signal-safe (no locks, no
// allocation): the crash path stamps its report with it from a fault handler.
int64_t wall_clock_unix_ms();

}  // namespace platform
