// The count register and the one-shot count timer on a hand-driven clock.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "child_process.h"
#include "natives_fakes.h"
#include "runtime/memory/guest_tlb.h"
#include "runtime/memory/guest_trap.h"
#include "runtime/natives/count_clock.h"
#include "runtime/natives/guest_trap_reporting.h"
#include "runtime/natives/trap_natives.h"

using namespace std::chrono_literals;
using natives_fakes::ManualClock;
using recomp::GuestCountClock;

namespace {

uint8_t g_fake_rdram[16];

struct Calls {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    uint64_t sp = 0;
    uint8_t float_mode = 0;

    void record(GuestContext* ctx) {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        sp = ctx->gpr[guest_reg::sp];
        float_mode = ctx->float_mode;
        cv.notify_all();
    }
    // Blocks until `n` calls happened (the bound only keeps a broken build from hanging).
    bool wait_for(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, 30s, [&] { return count >= n; });
    }
};

class CountClockTest : public ::testing::Test {
protected:
    ManualClock clock;
    Calls calls;
    GuestCountClock timer{clock, [this](uint8_t*, GuestContext* ctx) { calls.record(ctx); }, false};

    void start_at_zero() { timer.start(g_fake_rdram); }
};

TEST(CountValue, FloorOfMicrosecondsTimes46875Thousandths) {
    EXPECT_EQ(recomp::count_from_microseconds(0), 0u);
    EXPECT_EQ(recomp::count_from_microseconds(1000), 46875u);
    EXPECT_EQ(recomp::count_from_microseconds(1500), 70312u);
    EXPECT_EQ(recomp::count_from_microseconds(1), 46u);
    // Long runs do not overflow: a year of microseconds.
    uint64_t year_us = 365ull * 24 * 3600 * 1'000'000;
    EXPECT_EQ(recomp::count_from_microseconds(year_us), year_us / 1000 * 46875);
}

TEST(CountValue, TimeRegistersSplitTheCountSignExtended) {
    GuestContext ctx{};
    recomp::set_time_registers(&ctx, 0x1'8000'0000ull);
    EXPECT_EQ(ctx.gpr[guest_reg::v0], 1u);
    EXPECT_EQ(ctx.gpr[guest_reg::v1], 0xFFFFFFFF80000000ull);
}

TEST(CountValue, ProcessCountReadsZeroBeforeTheFirstArm) {
    EXPECT_IN_CHILD({
        GuestContext ctx{};
        ctx.gpr[guest_reg::v0] = 0xDEAD;
        get_count_native(nullptr, &ctx);
        EXPECT_EQ(ctx.gpr[guest_reg::v0], 0u);
        get_time_native(nullptr, &ctx);
        EXPECT_EQ(ctx.gpr[guest_reg::v0], 0u);
        EXPECT_EQ(ctx.gpr[guest_reg::v1], 0u);
    });
}

TEST_F(CountClockTest, CountStartsAtTheStartAndFollowsTheClock) {
    clock.advance(7s);
    EXPECT_EQ(timer.read_count(), 0u);
    start_at_zero();
    EXPECT_EQ(timer.read_count(), 0u);
    clock.advance(1ms);
    EXPECT_EQ(timer.read_count(), 46875u);
    clock.advance(500us);
    EXPECT_EQ(timer.read_count(), 70312u);
}

TEST_F(CountClockTest, ArmBeforeStartDoesNothing) {
    timer.arm(100);
    EXPECT_FALSE(timer.armed());
}

TEST_F(CountClockTest, FiresOnceAtTheDeadlineWithTheTimerContext) {
    start_at_zero();
    timer.arm(46875);  // 1 ms
    clock.advance(999us);
    EXPECT_FALSE(timer.step());
    clock.advance(1us);
    EXPECT_TRUE(timer.step());
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.sp, 0xFFFFFFFF803FF000ull);
    EXPECT_EQ(calls.float_mode, 1);
    clock.advance(1s);
    EXPECT_FALSE(timer.step());  // one call per arm
}

TEST_F(CountClockTest, DisarmCancelsThePendingCall) {
    start_at_zero();
    timer.arm(46875);
    timer.arm(0);
    clock.advance(10ms);
    EXPECT_FALSE(timer.step());
    EXPECT_EQ(calls.count, 0);
}

TEST_F(CountClockTest, ReArmingReplacesTheDeadline) {
    start_at_zero();
    timer.arm(46875);       // 1 ms
    timer.arm(46875 * 3);   // 3 ms
    clock.advance(2ms);
    EXPECT_FALSE(timer.step());
    clock.advance(1ms);
    EXPECT_TRUE(timer.step());
    EXPECT_FALSE(timer.step());
    EXPECT_EQ(calls.count, 1);
}

TEST_F(CountClockTest, CompareBelowTheCountFiresAtOnce) {
    start_at_zero();
    clock.advance(10ms);
    timer.arm(46875);  // the count is already 468750
    EXPECT_TRUE(timer.step());
}

// 100 s after the start the count is past 2^32: a compare value 1 ms ahead in
// the low 32 bits must wait 1 ms, not fire at once.
TEST_F(CountClockTest, CompareAfterTheCountWrapsWaitsForTheDistance) {
    start_at_zero();
    clock.advance(100s);
    uint64_t count = timer.read_count();
    ASSERT_GT(count, 0xFFFFFFFFull);
    timer.arm(static_cast<uint32_t>(count) + 46875u);
    EXPECT_FALSE(timer.step());
    clock.advance(999us);
    EXPECT_FALSE(timer.step());
    clock.advance(1us);
    EXPECT_TRUE(timer.step());
    // And a value just behind the wrapped count fires at once.
    timer.arm(static_cast<uint32_t>(timer.read_count()) - 10u);
    EXPECT_TRUE(timer.step());
}

TEST(CountTimerThread, FiresOnItsThreadWhenTheClockPassesTheDeadline) {
    ManualClock clock;
    Calls calls;
    GuestCountClock timer(clock, [&](uint8_t*, GuestContext* ctx) { calls.record(ctx); });
    timer.start(g_fake_rdram);
    timer.arm(46875 * 1000);  // 1 s ahead: the thread waits
    EXPECT_EQ(timer.fire_count(), 0u);
    clock.advance(1s);
    timer.wake();
    ASSERT_TRUE(calls.wait_for(1));
    // Re-armed from nothing at a compare value already passed: fires at once.
    timer.arm(1);
    ASSERT_TRUE(calls.wait_for(2));
    EXPECT_EQ(timer.fire_count(), 2u);
}

// A trap in the count-interrupt handler is reported and ends the timer thread;
// no later count interrupt runs.
TEST(CountTimerThread, TrapInTheHandlerIsReportedAndEndsTheTimerThread) {
    EXPECT_IN_CHILD({
        natives_fakes::install_recorders();
        recomp::install_guest_trap_reporting();
        ManualClock clock;
        Calls calls;
        GuestCountClock timer(clock, [&](uint8_t*, GuestContext* ctx) {
            calls.record(ctx);
            trap_guest_002b2400(nullptr, ctx);
        });
        timer.start(g_fake_rdram);
        timer.arm(1);
        ASSERT_TRUE(calls.wait_for(1));
        while (!timer.timer_thread_ended()) std::this_thread::yield();
        auto errors = natives_fakes::recorder().take_errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("trap 3"), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find("0x002B2400"), std::string::npos) << errors[0];
        EXPECT_EQ(recomp::native_glue_state().trap_code, 3u);
        EXPECT_EQ(recomp::native_glue_state().trap_value, 0x002B2400u);
    });
}

}  // namespace
