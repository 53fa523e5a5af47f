#pragma once
// The monotonic clock as the system reads it (seconds and nanoseconds since
// an unspecified start), for services that take the system's own time record.
#include <cstdint>

namespace platform {

struct MonotonicTime {
    int64_t seconds = 0;
    int64_t nanoseconds = 0;  // 0..999,999,999
};

// False when the clock cannot be read; `out` is then left as it was.
bool read_monotonic_clock(MonotonicTime& out);

// The same clock (the one std::chrono::steady_clock reads) in nanoseconds, as
// the system last updated it at its tick: up to a tick behind (a few
// milliseconds), and a small fraction of the cost of a full reading. For ages
// that need no finer grain than that. 0 when the clock cannot be read.
int64_t coarse_monotonic_ns();

}  // namespace platform
