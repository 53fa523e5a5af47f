// The console OS natives: interrupts, event bindings, queues, the VI manager
// set-up and the game's own dispatch path.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "child_process.h"
#include "guest_memory_fixture.h"
#include "natives_fakes.h"
#include "runtime/layout/console_records.h"
#include "runtime/layout/game_addresses.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/memory/guest_trap.h"
#include "runtime/natives/guest_trap_reporting.h"
#include "runtime/natives/os_natives.h"
#include "runtime/os/events/console_events.h"
#include "runtime/os/threads/thread_terminated.h"

namespace {

using natives_fakes::Post;
using natives_fakes::recorder;

// Both installs below come before each test body: the binding test reads the recorder, and the
// dispatch tests need a trap to end as an exception that `trap_of` can catch.
class OsNativesTest : public GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        natives_fakes::install_recorders();
        recomp::install_guest_trap_reporting();
    }
    // Builds a call the way a guest caller would, with up to three register arguments. The rest of
    // the context starts as zero, so a test sets any further input itself, such as the status
    // register or the stack pointer.
    static GuestContext args(uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0) {
        GuestContext ctx{};
        set_gpr_u32(&ctx, guest_reg::a0, a0);
        set_gpr_u32(&ctx, guest_reg::a1, a1);
        set_gpr_u32(&ctx, guest_reg::a2, a2);
        return ctx;
    }
};

struct Trap {
    uint32_t code, value;
};
// Runs f and turns a trap into a value the test can compare. A trap unwinds as thread_terminated,
// and its code and value are then read from the shared glue state. If f returns normally the
// result is empty, so callers assert on it before reading the fields; other exceptions pass
// through.
template <typename F>
std::optional<Trap> trap_of(F&& f) {
    try {
        f();
    } catch (const consoleos::thread_terminated&) {
        return Trap{recomp::native_glue_state().trap_code, recomp::native_glue_state().trap_value};
    }
    return std::nullopt;
}

// The bits in 0xFF01 are replaced and the others stay. Here 0x2000FF01 keeps 0x20000000 and takes
// 0x401 from a0, giving 0x20000401, while v0 returns the old masked bits, 0xFF01.
TEST_F(OsNativesTest, SetIntMaskTakesOnlyTheMaskAndEnableBits) {
    GuestContext ctx = args(0x00000401u);
    ctx.status = 0x2000FF01u;
    set_int_mask_native(rdram, &ctx);
    EXPECT_EQ(ctx.status, 0x20000401u);
    EXPECT_EQ(ctx.gpr[guest_reg::v0], 0xFF01u);
}

TEST_F(OsNativesTest, InterruptNativesAndTvType) {
    GuestContext ctx = args(0);
    disable_interrupts_native(rdram, &ctx);
    EXPECT_EQ(ctx.gpr[guest_reg::v0], 1u);
    set_tv_type_ntsc_native(rdram, &ctx);
    EXPECT_EQ(host_word(0x300), 1u);
}

// v0 starts at 99, so the zero can only come from the native writing it.
TEST_F(OsNativesTest, FaultedThreadIsZeroBeforeAnyFault) {
    GuestContext ctx = args(0);
    ctx.gpr[guest_reg::v0] = 99;
    get_faulted_thread_native(rdram, &ctx);
    EXPECT_EQ(ctx.gpr[guest_reg::v0], 0u);
}

// A real SP binding goes in first, then the unknown events try to bind another queue and message.
// If one of them overwrote the SP slot, the final post would carry 0x80300400 and 0x55 instead of
// 0x80300000 and 0x44.
TEST_F(OsNativesTest, EventBindingsOfUnknownEventsHaveNoEffect) {
    GuestContext bind = args(consoleos::kEventSp, 0x80300000u, 0x44);
    set_event_mesg_native(rdram, &bind);
    for (uint32_t event : {7u, 3u}) {
        GuestContext other = args(event, 0x80300400u, 0x55);
        set_event_mesg_native(rdram, &other);
    }
    GuestContext replace = args(consoleos::kEventSp + 100, 0x80300400u, 0x55);
    set_event_mesg_native(rdram, &replace);
    // Cleared after the binding calls, so the exact comparison below sees only what the SP post
    // produced.
    recorder().clear();
    consoleos::post_sp_message();
    EXPECT_EQ(recorder().take_posts(), (std::vector<Post>{{0x80300000u, 0x44, consoleos::kSourceSp}}));
}

// The queue record, its message buffer and the capacity arrive in a0, a1 and a2. A receive with a2
// at zero does not wait, and its -1 fills all 64 bits of v0.
TEST_F(OsNativesTest, QueueNativesForwardToTheQueueServices) {
    GuestContext create = args(0x80300000u, 0x80300100u, 2);
    create_mesg_queue_native(rdram, &create);
    EXPECT_EQ(load_u32(rdram, 0x80300000u + consoleos::kMqCapacity), 2u);
    GuestContext recv = args(0x80300000u, 0, 0);
    recv_mesg_native(rdram, &recv);
    EXPECT_EQ(recv.gpr[guest_reg::v0], 0xFFFFFFFFFFFFFFFFull);  // empty, not blocking
}

// The stack pointer and priority come from the caller's stack words at sp+16 and sp+20.
TEST_F(OsNativesTest, CreateThreadReadsItsLastTwoArgumentsFromTheStack) {
    // With sp at 0x80380000, the stack pointer argument is read from 0x80380010 and the priority
    // from 0x80380014. The record keeps the initial stack pointer 16 bytes lower, so 0x80390000
    // becomes 0x8038FFF0.
    EXPECT_IN_CHILD({
        constexpr uint32_t kRecord = 0x80240000u;
        GuestContext ctx = args(kRecord, 7, 0x80001000u);
        set_gpr_u32(&ctx, guest_reg::a3, 0x1234);
        set_gpr_u32(&ctx, guest_reg::sp, 0x80380000u);
        store_u32(rdram, 0x80380010u, 0x80390000u);
        store_u32(rdram, 0x80380014u, 42);
        create_thread_native(rdram, &ctx);
        EXPECT_EQ(load_u32(rdram, kRecord + consoleos::kThreadPriority), 42u);
        EXPECT_EQ(load_u32(rdram, kRecord + consoleos::kThreadId), 7u);
        EXPECT_EQ(load_u32(rdram, kRecord + consoleos::kThreadInitialSp), 0x80390000u - 16u);
    });
}

// ---- The game's dispatch path (its call counter is process-wide: one child each) --------

constexpr uint32_t kThread = 0x80250000u;
constexpr uint32_t kPc = 0x80261000u;

// Holds a copy of the context as the dispatched function received it, so the registers can be
// checked after the trap has unwound the dispatch.
GuestContext g_dispatched{};
void dispatched_function(uint8_t*, GuestContext* ctx) { g_dispatched = *ctx; }

// Puts one thread at the head of the ready list, with 0x80251000 as its successor. Saved registers
// are 64 bits wide with the high word first, so each 32-bit address is preceded by 0xFFFFFFFF, its
// sign extension. Only the successor's address is used; no record is written there.
void write_ready_thread(uint8_t* rdram) {
    store_u32(rdram, game_addresses::kReadyListHead, kThread);
    store_u32(rdram, kThread + consoleos::kThreadNext, 0x80251000u);
    store_u32(rdram, kThread + consoleos::kThreadSavedA0, 0xFFFFFFFFu);
    store_u32(rdram, kThread + consoleos::kThreadSavedA0 + 4, 0x80123456u);
    store_u32(rdram, kThread + consoleos::kThreadSavedSp, 0xFFFFFFFFu);
    store_u32(rdram, kThread + consoleos::kThreadSavedSp + 4, 0x80370000u);
    store_u32(rdram, kThread + consoleos::kThreadSavedStatus, 0x0400FF03u);
    store_u32(rdram, kThread + consoleos::kThreadSavedPc, kPc);
}

// Both heads mean that no thread is ready: the list's own sentinel, and a plain zero. Each gets
// its own child, so the second starts with a fresh dispatch count.
TEST_F(OsNativesTest, DispatchWithTheSentinelOrAnEmptyListTraps) {
    for (uint32_t head : {game_addresses::kReadyListSentinel, 0u}) {
        EXPECT_IN_CHILD({
            store_u32(rdram, game_addresses::kReadyListHead, head);
            auto trap = trap_of([&] { dispatch_thread_native(rdram, nullptr); });
            ASSERT_TRUE(trap);
            EXPECT_EQ(trap->code, 2u);
            EXPECT_EQ(trap->value, game_addresses::kDispatchTrapValue);
        });
    }
}

// Enters through the yield native, which reaches the same dispatch. The saved function runs to its
// end, and its return is what traps with code 8. The list head, current thread and state are
// checked afterwards, so they show that the thread was unlinked and marked running despite the
// trap.
TEST_F(OsNativesTest, DispatchRunsTheSavedPcThenTrapsWhenItReturns) {
    EXPECT_IN_CHILD({
        write_ready_thread(rdram);
        recomp::register_function_at_vram(kPc, &dispatched_function);
        auto trap = trap_of([&] { enqueue_and_yield_native(rdram, nullptr); });
        ASSERT_TRUE(trap);
        EXPECT_EQ(trap->code, 8u);
        EXPECT_EQ(trap->value, kPc);
        EXPECT_EQ(g_dispatched.gpr[guest_reg::a0], 0xFFFFFFFF80123456ull);
        EXPECT_EQ(g_dispatched.gpr[guest_reg::sp], 0xFFFFFFFF80370000ull);
        EXPECT_EQ(g_dispatched.status, 0x0400FF03u);
        EXPECT_EQ(g_dispatched.float_mode, 1);
        EXPECT_EQ(load_u32(rdram, game_addresses::kReadyListHead), 0x80251000u);
        EXPECT_EQ(load_u32(rdram, game_addresses::kCurrentThreadWord), kThread);
        EXPECT_EQ(load_u16(rdram, kThread + consoleos::kThreadState), 4u);
    });
}

// Nothing is registered at kPc here, because the other tests register it only inside their own
// children. The failed lookup gives code 3, where a function that ran and returned gives code 8.
TEST_F(OsNativesTest, DispatchOfAnUnresolvablePcTrapsWithIt) {
    EXPECT_IN_CHILD({
        write_ready_thread(rdram);
        auto trap = trap_of([&] { dispatch_thread_native(rdram, nullptr); });
        ASSERT_TRUE(trap);
        EXPECT_EQ(trap->code, 3u);
        EXPECT_EQ(trap->value, kPc);
    });
}

TEST_F(OsNativesTest, TheNinthDispatchTraps) {
    EXPECT_IN_CHILD({
        recomp::register_function_at_vram(kPc, &dispatched_function);
        for (int i = 1; i <= 9; ++i) {
            // A dispatch moves the head on to 0x80251000, so the list is rebuilt on every turn.
            // Without this the later turns would not dispatch kThread again.
            write_ready_thread(rdram);
            auto trap = trap_of([&] { dispatch_thread_native(rdram, nullptr); });
            ASSERT_TRUE(trap);
            // Turns one to eight run the function and trap with 8 on its return. The ninth traps
            // with 2 although a thread is ready, so here that code comes from the call limit and
            // not from an empty list. The refused call is counted too, hence the total of nine.
            EXPECT_EQ(trap->code, i < 9 ? 8u : 2u) << i;
        }
        EXPECT_EQ(recomp::guest_dispatch_count(), 9u);
    });
}

// ---- VI manager -------------------------------------------------------------------------

int g_vi_setup_calls = 0;
// Counts set-up calls; the test runs in a child, so the count and the registered function never
// reach the parent process.
void vi_setup_function(uint8_t*, GuestContext*) { ++g_vi_setup_calls; }

// The set-up function must be registered before the first call, which looks it up by address.
// Priority 254 passes from a0 into the thread record. Before the second call that field is
// overwritten with 7 as a marker: a repeated set-up would put 254 back and raise the call count to
// 2.
TEST_F(OsNativesTest, ViManagerIsSetUpOnce) {
    EXPECT_IN_CHILD({
        recomp::register_function_at_vram(game_addresses::kViManagerSetup, &vi_setup_function);
        GuestContext ctx = args(254);
        create_vi_manager_native(rdram, &ctx);
        EXPECT_EQ(g_vi_setup_calls, 1);
        EXPECT_TRUE(consoleos::vi_thread_running());
        using namespace game_addresses;
        using namespace consoleos;
        EXPECT_EQ(load_u32(rdram, kViManagerFlag), 1u);
        EXPECT_EQ(load_u32(rdram, kViManagerThreadWord), kViManagerThread);
        EXPECT_EQ(load_u32(rdram, kViManagerQueueWord), kViManagerQueue);
        EXPECT_EQ(load_u32(rdram, kViManagerQueueWord + 4), kViManagerQueue);
        EXPECT_EQ(load_u32(rdram, kViManagerQueue + kMqCapacity), 5u);
        EXPECT_EQ(load_u16(rdram, kViManagerRetraceMesg + kMesgHdrType), 13u);
        EXPECT_EQ(load_u16(rdram, kViManagerCounterMesg + kMesgHdrType), 14u);
        EXPECT_EQ(load_u32(rdram, kViManagerThread + kThreadPriority), 254u);
        EXPECT_EQ(load_u16(rdram, kViManagerThread + kThreadState), 1u);
        EXPECT_EQ(load_u64(rdram, kViManagerThread + kThreadSavedA0), 0xFFFFFFFF00000000ull | kViManagerFlag);
        EXPECT_EQ(load_u64(rdram, kViManagerThread + kThreadSavedSp), 0xFFFFFFFF00000000ull | kViManagerStackTop);
        EXPECT_EQ(load_u32(rdram, kViManagerThread + kThreadSavedStatus), 0x0400FF03u);
        EXPECT_EQ(load_u32(rdram, kViManagerThread + kThreadSavedPc), kViManagerEntry);
        // A second call changes nothing.
        store_u32(rdram, kViManagerThread + kThreadPriority, 7);
        create_vi_manager_native(rdram, &ctx);
        EXPECT_EQ(g_vi_setup_calls, 1);
        EXPECT_EQ(load_u32(rdram, kViManagerThread + kThreadPriority), 7u);
    });
}

}  // namespace
