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

}  // namespace platform
