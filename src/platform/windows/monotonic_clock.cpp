#include "platform/monotonic_clock.h"

#include <windows.h>

namespace platform {
namespace {

int64_t counter_frequency() {
    static const int64_t frequency = [] {
        LARGE_INTEGER f{};
        return QueryPerformanceFrequency(&f) ? static_cast<int64_t>(f.QuadPart) : int64_t(0);
    }();
    return frequency;
}

// The performance counter split as std::chrono::steady_clock splits it here
// (whole seconds, then the remainder scaled), so both give the same times.
bool read_counter(MonotonicTime& out) {
    const int64_t frequency = counter_frequency();
    LARGE_INTEGER count{};
    if (frequency <= 0 || !QueryPerformanceCounter(&count)) return false;
    out.seconds = count.QuadPart / frequency;
    out.nanoseconds = (count.QuadPart % frequency) * 1'000'000'000 / frequency;
    return true;
}

}  // namespace

bool read_monotonic_clock(MonotonicTime& out) { return read_counter(out); }

// The performance counter is as cheap to read as a coarse clock elsewhere,
// so the coarse reading is a full one (never behind at all).
int64_t coarse_monotonic_ns() {
    MonotonicTime now;
    if (!read_counter(now)) return 0;
    return now.seconds * 1'000'000'000 + now.nanoseconds;
}

}  // namespace platform
