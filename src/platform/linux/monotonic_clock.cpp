/*
 * Reads the monotonic clock, which setting the wall clock does not move, either as seconds and
 * nanoseconds or as one cheaper, coarser nanosecond count that is 0 on failure.
 */
#include "platform/monotonic_clock.h"

#include <time.h>

namespace platform {

bool read_monotonic_clock(MonotonicTime& out) {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
    out.seconds = ts.tv_sec;
    out.nanoseconds = ts.tv_nsec;
    return true;
}

int64_t coarse_monotonic_ns() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return 0;
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace platform
