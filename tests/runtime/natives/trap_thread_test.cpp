// A trap on a guest thread ends that thread and hands control on: the run is
// reported as failed and nothing waits for the trapped thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "guest_memory_fixture.h"
#include "natives_fakes.h"
#include "runtime/memory/guest_tlb.h"
#include "runtime/natives/guest_trap_reporting.h"
#include "runtime/natives/trap_natives.h"
#include "runtime/os/threads/contextless_handoff.h"
#include "runtime/os/sync/host_semaphore.h"
#include "runtime/os/threads/guest_threads.h"

namespace {

constexpr uint32_t kMainThread = 0x80100000u, kMainEntry = 0x80001000u;
constexpr uint32_t kTrapThread = 0x80100200u, kTrapEntry = 0x80001100u;

// The runtime's own semaphore, as its threads use: the standard library's
// waits are not relied on anywhere the runtime runs.
consoleos::HostSemaphore g_done;
std::vector<std::string> g_log;

void main_thread(uint8_t* rdram, GuestContext*) {
    g_log.push_back("main starts the higher thread");
    consoleos::start_thread(rdram, kTrapThread);  // preempted until the trapped thread is gone
    g_log.push_back("main resumed");
    g_done.release();
    static consoleos::HostSemaphore never;
    for (;;) never.acquire();
}

void trapping_thread(uint8_t*, GuestContext*) {
    g_log.push_back("higher thread traps");
    trap_guest_00264b1c(nullptr, nullptr);
    g_log.push_back("after the trap");  // never reached
}

void run_entry(uint8_t* rdram, uint32_t entry, uint64_t sp, uint64_t argument) {
    GuestContext ctx{};
    ctx.gpr[guest_reg::sp] = sp;
    ctx.gpr[guest_reg::a0] = argument;
    set_fr1(&ctx);
    (entry == kMainEntry ? main_thread : trapping_thread)(rdram, &ctx);
}

class TrapThreadTest : public GuestMemoryTest {};

TEST_F(TrapThreadTest, TrappedGuestThreadEndsAndTheNextThreadRuns) {
    EXPECT_IN_CHILD({
        natives_fakes::install_recorders();
        recomp::install_guest_trap_reporting();
        natives_fakes::thread_hooks().entry_runner = &run_entry;
        natives_fakes::thread_hooks().contextless_handoff = &consoleos::accept_contextless_handoff;
        consoleos::create_thread(rdram, kMainThread, 1, kMainEntry, 0, 0x80300000u, 5);
        consoleos::create_thread(rdram, kTrapThread, 2, kTrapEntry, 0, 0x80301000u, 9);
        consoleos::start_thread(rdram, kMainThread);
        g_done.acquire();
        EXPECT_EQ(g_log, (std::vector<std::string>{"main starts the higher thread", "higher thread traps",
                                                   "main resumed"}));
        auto errors = natives_fakes::recorder().take_errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("trap 3"), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find("0x00264B1C"), std::string::npos) << errors[0];
        EXPECT_EQ(recomp::native_glue_state().trap_code, 3u);
    });
}

}  // namespace
