/*
 * Converts between steady-clock time and count ticks measured from one fixed starting point. Both
 * conversions pass through whole microseconds, so each direction drops fractions. Code given a
 * Clock reads now and the base from that same clock, which keeps the two consistent when a test
 * drives it; sleeps given no Clock go to the process clock.
 */
#include "runtime/os/events/time_base.h"

#include <limits>
#include <thread>

#include "platform/precise_sleep.h"

namespace consoleos {

namespace {

// Taken during static initialisation of the program, before main.
const TimePoint g_time_base = std::chrono::steady_clock::now();

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    TimePoint time_base() const override { return g_time_base; }
    void sleep_milliseconds(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void sleep_until(TimePoint deadline) override { platform::sleep_until_steady(deadline); }
};

}  // namespace

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

TimePoint get_time_base() { return g_time_base; }

int64_t time_since_start() {
    return std::chrono::duration_cast<Nanoseconds>(std::chrono::steady_clock::now() - g_time_base).count();
}

void sleep_milliseconds(uint32_t ms) { system_clock().sleep_milliseconds(ms); }

void sleep_until(TimePoint deadline) { sleep_until(system_clock(), deadline); }

void sleep_until(Clock& clock, TimePoint deadline) {
    // A deadline equal to now also returns here, so the clock's own sleep is entered only for a
    // later one.
    if (deadline <= clock.now()) return;
    clock.sleep_until(deadline);
}

uint64_t count_ticks_to_nanoseconds(uint64_t ticks) {
    // The product needs 128 bits: ticks * 1000 overflows 64 bits beyond about 1.8e16 ticks.
    // Division truncates, so 100 ticks give 2 us and 2000 ns, which convert back to 93 ticks.
    unsigned __int128 us = static_cast<unsigned __int128>(ticks) * 1000u / kCountTicksPerMillisecond;
    unsigned __int128 ns = us * 1000u;
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return ns > kMax ? kMax : static_cast<uint64_t>(ns);
}

uint64_t nanoseconds_to_count_ticks(int64_t ns) {
    if (ns <= 0) return 0;
    unsigned __int128 us = static_cast<uint64_t>(ns) / 1000u;
    return static_cast<uint64_t>(us * kCountTicksPerMillisecond / 1000u);
}

TimePoint count_deadline_time(const Clock& clock, uint64_t ticks) {
    TimePoint base = clock.time_base();
    int64_t ns = static_cast<int64_t>(count_ticks_to_nanoseconds(ticks));
    int64_t room = (TimePoint::max() - base).count();
    // Adding more than the room left would overflow the signed time point.
    if (ns >= room) return TimePoint::max();
    return base + Nanoseconds(ns);
}

uint64_t count_ticks_now(const Clock& clock) {
    return nanoseconds_to_count_ticks(std::chrono::duration_cast<Nanoseconds>(clock.now() - clock.time_base()).count());
}

}  // namespace consoleos
