#pragma once
// The runtime's time base and the conversions between host time and the
// console's count register (46.875 ticks per microsecond).
//
// Everything that paces itself on time (the VI clock, the timer thread) reads
// time through a Clock, so that tests can drive time by hand instead of
// sleeping.
#include <chrono>
#include <cstdint>

namespace consoleos {

using TimePoint = std::chrono::steady_clock::time_point;
using Nanoseconds = std::chrono::nanoseconds;

// Console count-register ticks per millisecond (46.875 MHz).
inline constexpr uint64_t kCountTicksPerMillisecond = 46875;

// A source of steady time with its own time base, and one sleep.
class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // The point from which the VI grid and timer deadlines count.
    virtual TimePoint time_base() const = 0;
    // One sleep of `ms` milliseconds (the system may wake it early or late).
    virtual void sleep_milliseconds(uint32_t ms) = 0;
    // Returns once now() has reached `deadline`, to a small fraction of a
    // millisecond (never before it; late when the system runs the thread late).
    virtual void sleep_until(TimePoint deadline) = 0;
};

// The process clock: the steady clock, with the time base taken during static
// initialisation (before main), and real sleeps.
Clock& system_clock();

// The process time base. Never changes.
TimePoint get_time_base();
// Steady clock now minus the time base, in nanoseconds.
int64_t time_since_start();
// One operating-system sleep.
void sleep_milliseconds(uint32_t ms);
// Nothing when `deadline` is not after now; otherwise sleeps until the
// deadline itself, not to a whole millisecond: a sleep to shortly before it and
// a final short wait (platform::sleep_until_steady). A wake the system makes
// early never ends it before the deadline.
void sleep_until(TimePoint deadline);
void sleep_until(Clock& clock, TimePoint deadline);

// Count ticks since the time base -> nanoseconds since the time base:
// (ticks * 1000 / 46875) * 1000, microseconds first. Saturates instead of
// wrapping for deadlines too far away to represent.
uint64_t count_ticks_to_nanoseconds(uint64_t ticks);
// Nanoseconds since the time base -> count ticks: (ns / 1000) * 46875 / 1000.
// Negative spans count as 0.
uint64_t nanoseconds_to_count_ticks(int64_t ns);

// The time point of a deadline given in count ticks since the clock's time base.
TimePoint count_deadline_time(const Clock& clock, uint64_t ticks);
// Now, in count ticks since the clock's time base.
uint64_t count_ticks_now(const Clock& clock);

}  // namespace consoleos
