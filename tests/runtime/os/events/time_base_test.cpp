/*
 * Checks the conversion between guest count ticks and host time, and the sleeps that wait for a
 * deadline. A fake clock records the waits asked of it, so those tests compare exact values. Tests
 * on the real steady clock assert order or lower bounds, since the host may wake a thread late.
 */
#include <gtest/gtest.h>

#include <limits>

#include "event_fakes.h"
#include "runtime/os/events/time_base.h"

using namespace consoleos;
using event_fakes::FakeClock;
using namespace std::chrono_literals;

TEST(TimeBase, SleepUntilWakesAtTheDeadlineItselfNotAWholeMillisecondLater) {
    // 2.3 ms ahead: one precise sleep to that instant, no whole-millisecond sleep.
    FakeClock clock;
    clock.set_since_base(10ms);
    sleep_until(clock, clock.now() + 2300us);
    // Waits are recorded in nanoseconds since the base: 10 ms + 2.3 ms = 12,300,000.
    EXPECT_EQ(clock.waits(), std::vector<int64_t>{12'300'000});
    EXPECT_EQ(clock.since_base_ns(), 12'300'000);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST(TimeBase, SleepUntilReturnsAtOnceForPastAndPresentDeadlines) {
    FakeClock clock;
    clock.set_since_base(10ms);
    sleep_until(clock, clock.now() - 1ms);
    sleep_until(clock, clock.now());
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_TRUE(clock.waits().empty());
}

TEST(TimeBase, ProcessSleepUntilNeverReturnsBeforeItsDeadline) {
    for (auto ahead : {0us, 300us, 2300us}) {
        const TimePoint deadline = std::chrono::steady_clock::now() + ahead;
        sleep_until(deadline);
        EXPECT_GE(std::chrono::steady_clock::now(), deadline) << ahead.count() << " us";
    }
}

// Whole microseconds are the middle step both ways, so a round trip can lose ticks: 47 ticks are
// about 1002.7 ns and become 1000 ns, which turn back into 46 ticks.
TEST(TimeBase, CountTickConversions) {
    struct Case {
        uint64_t ticks;
        uint64_t ns;
    };
    // Microseconds first: 46,875 ticks are 1 ms; 46 ticks are 0 whole microseconds.
    for (const Case& c : {Case{46875, 1'000'000}, Case{0, 0}, Case{46, 0}, Case{47, 1000}, Case{46875ull * 1000, 1'000'000'000}}) {
        EXPECT_EQ(count_ticks_to_nanoseconds(c.ticks), c.ns) << c.ticks;
    }
    EXPECT_EQ(nanoseconds_to_count_ticks(1'000'000), 46875u);
    EXPECT_EQ(nanoseconds_to_count_ticks(999), 0u);      // below a microsecond
    EXPECT_EQ(nanoseconds_to_count_ticks(1'000), 46u);   // 46.875 truncated
    // A negative time must not turn into a huge unsigned tick count.
    EXPECT_EQ(nanoseconds_to_count_ticks(-5), 0u);
}

TEST(TimeBase, HugeDeadlinesSaturateInsteadOfWrapping) {
    FakeClock clock;
    // Nanoseconds are capped at the int64_t maximum, and the deadline at TimePoint::max(), so
    // adding the base cannot overflow into a time long past.
    EXPECT_EQ(count_ticks_to_nanoseconds(std::numeric_limits<uint64_t>::max()),
              uint64_t(std::numeric_limits<int64_t>::max()));
    EXPECT_EQ(count_deadline_time(clock, std::numeric_limits<uint64_t>::max()), TimePoint::max());
}

TEST(TimeBase, DeadlineOf46875TicksLiesOneMillisecondAfterTheBase) {
    FakeClock clock;
    EXPECT_EQ(count_deadline_time(clock, 46875) - clock.time_base(), 1ms);
    clock.set_since_base(2ms);
    EXPECT_EQ(count_ticks_now(clock), 2u * 46875u);
}

TEST(TimeBase, ProcessTimeBaseIsFixedAndBeforeNow) {
    TimePoint base = get_time_base();
    EXPECT_EQ(base, system_clock().time_base());
    EXPECT_LE(base, std::chrono::steady_clock::now());
    EXPECT_GE(time_since_start(), 0);
    EXPECT_EQ(get_time_base(), base);
}
