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

}  // namespace platform
