/*
 * Drives the fault path of ConsoleEvents: a fault on a host thread that runs a guest thread is
 * written into that thread's record in guest memory, then the bound fault message goes out through
 * send_mesg_and_yield, whose result is passed back. The fixture replaces that callback with one
 * that logs the call and can hold the caller between two semaphores, so a test can look at a fault
 * halfway. The last test takes the same path through the process-wide functions and the address
 * translator.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "event_fakes.h"
#include "guest_memory_fixture.h"
#include "runtime/layout/console_records.h"
#include "runtime/memory/guest_tlb.h"
#include "runtime/os/events/console_events.h"
#include "runtime/os/sync/host_semaphore.h"
#include "test_console.h"

using namespace consoleos;
using namespace event_fakes;

namespace {

constexpr uint32_t kThread = 0x80100000;
constexpr uint32_t kFaultQueue = 0x80200000, kFaultMessage = 0x99;

struct YieldCall {
    uint32_t queue, message;
};

class FaultTest : public GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        rec.env.send_mesg_and_yield = [this](uint8_t*, uint32_t q, uint32_t m) {
            {
                // Held for the push only, so the log stays usable while the call is parked below.
                std::lock_guard<std::mutex> lock(rec.mutex);
                yields.push_back({q, m});
            }
            // in_yield tells the test that the fault has reached the callback; the call then stays
            // here until resume is released, which must happen before the faulting thread is
            // joined.
            if (block_in_yield) {
                in_yield.release();
                resume.acquire();
            }
            return yield_result;
        };
        // Starting values that a recorded fault must change: the queue field goes from 0xFFFFFFFF
        // to 0 and the state from 1 to 0, so an untouched record can be told from a stopped
        // thread.
        direct_u32(rdram, kThread + kThreadQueue) = 0xFFFFFFFF;
        direct_u16(rdram, kThread + kThreadState) = 1;
    }

    FakeClock clock;
    RecordingEnvironment rec;
    ConsoleEvents events{clock, rec.env};
    std::vector<YieldCall> yields;
    bool yield_result = true;
    bool block_in_yield = false;
    consoleos::HostSemaphore in_yield;
    consoleos::HostSemaphore resume;
};

}  // namespace

// Each half lacks one condition: first the event is bound but guest_thread is still 0, then a
// guest thread runs but queue 0 has removed the binding.
TEST_F(FaultTest, NoGuestThreadOrNoBindingReturnsFalseAndWritesNothing) {
    events.set_event_mesg(kEventFault, kFaultQueue, kFaultMessage);
    EXPECT_FALSE(events.post_guest_fault_event(rdram, 8, 0x1000));  // this thread runs no guest thread
    events.set_event_mesg(kEventFault, 0, 0);
    rec.guest_thread = kThread;
    EXPECT_FALSE(events.post_guest_fault_event(rdram, 8, 0x1000));
    EXPECT_EQ(events.get_faulted_thread(), 0u);
    EXPECT_EQ(direct_u32(rdram, kThread + kThreadFaultCode), 0u);
    EXPECT_EQ(direct_u16(rdram, kThread + kThreadState), 1u);
    EXPECT_TRUE(yields.empty());
}

TEST_F(FaultTest, BoundFaultRecordsTheThreadAndSendsTheMessage) {
    events.set_event_mesg(kEventFault, kFaultQueue, kFaultMessage);
    rec.guest_thread = kThread;
    EXPECT_TRUE(events.post_guest_fault_event(rdram, 8, 0x00012345));
    EXPECT_EQ(events.get_faulted_thread(), kThread);
    EXPECT_EQ(direct_u32(rdram, kThread + kThreadFaultCode), 8u);
    EXPECT_EQ(direct_u32(rdram, kThread + kThreadFaultAddress), 0x00012345u);
    EXPECT_EQ(direct_u16(rdram, kThread + kThreadState), 0u);
    EXPECT_EQ(direct_u32(rdram, kThread + kThreadQueue), 0u);
    ASSERT_EQ(yields.size(), 1u);
    EXPECT_EQ(yields[0].queue, kFaultQueue);
    EXPECT_EQ(yields[0].message, kFaultMessage);
    yield_result = false;  // a full fault queue
    EXPECT_FALSE(events.post_guest_fault_event(rdram, 8, 0x00012345));
}

// A lock of ConsoleEvents kept across the yield would block the ticks, the post or the binding
// below, and the test would hang instead of failing.
TEST_F(FaultTest, WaitingFaultHoldsNoLockWhileTheClockTicks) {
    events.set_event_mesg(kEventFault, kFaultQueue, kFaultMessage);
    events.vi_set_event(0x80300000, 1, 1);
    rec.game_started = true;
    block_in_yield = true;
    std::thread faulting([&] {
        rec.guest_thread = kThread;  // read by the faulting thread only
        EXPECT_TRUE(events.post_guest_fault_event(rdram, 8, 0x1000));
    });
    in_yield.acquire();  // the faulting thread now waits to be resumed
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(events.vi_tick());
    events.post_sp_message();
    events.set_event_mesg(kEventSp, 0x80400000, 2);
    // Already set while the message is still being sent: the thread is recorded before the yield.
    EXPECT_EQ(events.get_faulted_thread(), kThread);
    int vi = 0;
    for (const Post& p : rec.take_posts()) vi += p.source == kSourceVi;
    EXPECT_EQ(vi, 3);
    resume.release();
    faulting.join();
}

TEST_F(FaultTest, TranslatorRaisesTheFaultThroughTheInstalledHooks) {
    RecordingEnvironment global;
    std::vector<YieldCall> global_yields;
    global.env.send_mesg_and_yield = [&](uint8_t* base, uint32_t q, uint32_t m) {
        EXPECT_EQ(base, rdram);
        global_yields.push_back({q, m});
        return true;
    };
    global.guest_thread = kThread;
    const TestConsole console(global.env);
    install_guest_fault_hooks();
    set_event_mesg(kEventFault, kFaultQueue, kFaultMessage);
    // The hook sends the message first and the translator throws afterwards, so both effects can
    // be checked.
    EXPECT_THROW(translate_guest_address(rdram, 0x00010000), std::runtime_error);
    ASSERT_EQ(global_yields.size(), 1u);
    EXPECT_EQ(global_yields[0].queue, kFaultQueue);
    EXPECT_EQ(get_faulted_thread(), kThread);
    EXPECT_EQ(direct_u32(rdram, kThread + kThreadFaultAddress), 0x00010000u);
    set_event_mesg(kEventFault, 0, 0);
}
