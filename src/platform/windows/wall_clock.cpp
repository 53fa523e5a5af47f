#include "platform/wall_clock.h"

#include <windows.h>

namespace platform {

int64_t wall_clock_unix_ms() {
    // File time counts 100 ns steps since 1601-01-01; this reads no lock and
    // allocates nothing, so a fault handler may call it.
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const int64_t ticks = (int64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    constexpr int64_t kUnixEpochTicks = 116'444'736'000'000'000;
    return (ticks - kUnixEpochTicks) / 10'000;
}

}  // namespace platform
