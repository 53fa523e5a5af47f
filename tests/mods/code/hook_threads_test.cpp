// Hooks running on several host threads at once: each thread's saved
// contexts are its own, so the return-value exports read that thread's
// hooked result.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "mods/code/hook_tables.h"

using namespace recomp::mods;

namespace {

// Shared by the worker threads, so it is atomic; the total is checked on the main thread once they
// have joined, because a failure is only counted where it happens.
std::atomic<int> g_mismatches{0};

// Clears v0 before asking the export, so a match can only come from the saved context; the yield
// gives other threads a chance to run hooks between the two.
void read_own_result(uint8_t* rdram, GuestContext* ctx) {
    const uint64_t mine = ctx->gpr[guest_reg::a0];
    ctx->gpr[guest_reg::v0] = 0;
    std::this_thread::yield();
    recomphook_get_return_s32(rdram, ctx);
    if (ctx->gpr[guest_reg::v0] != mine) g_mismatches.fetch_add(1);
}

TEST(HookThreads, EachThreadReadsItsOwnHookedResult) {
    clear_hooks();
    resize_hook_slots(1);
    set_hook_slot_flag(0, true);
    add_hook_callback(0, 0, ModFunctionHandle(read_own_result));
    add_hook_callback(0, 1, ModFunctionHandle(read_own_result));
    std::vector<std::thread> threads;
    for (uint64_t t = 1; t <= 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
                GuestContext ctx{};
                set_fr1(&ctx);
                // At the same iteration two threads differ by at least 1000: thread 3 at i = 5
                // expects 3005. The copy in a0 tells the callback what to expect.
                ctx.gpr[guest_reg::v0] = t * 1000 + static_cast<uint64_t>(i);
                ctx.gpr[guest_reg::a0] = ctx.gpr[guest_reg::v0];
                run_hook(nullptr, &ctx, 0);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(g_mismatches.load(), 0);
    clear_hooks();
}

}  // namespace
