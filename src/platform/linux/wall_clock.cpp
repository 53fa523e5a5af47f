/*
 * Turns a CLOCK_REALTIME reading into whole milliseconds.
 */
#include "platform/wall_clock.h"

#include <time.h>

namespace platform {

int64_t wall_clock_unix_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);  // async-signal-safe
    // Widened before multiplying; 2 s and 345,678,901 ns give 2000 + 345 = 2345.
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace platform
