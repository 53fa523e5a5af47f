// A caller without a guest thread of its own (the Game Start Thread) that has
// to block: it hands control to runnable threads and keeps running alongside
// them. Their overlap is by design, so this binary stays out of the
// ThreadSanitizer run.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "scenario.h"

using namespace consoleos;
using namespace scenario;

namespace {

class ContextlessTest : public GuestMemoryTest {};

// The caller has no record to park, so the blocking receive hands over to thread 2 (priority 6),
// then thread 1 (priority 5), and throws once the running queue is empty. Both threads run
// alongside it, so the test waits for two finish() signals and sorts the notes before comparing.
TEST_F(ContextlessTest, ABlockingReceiveResumesEachRunnableThreadThenRunsOutOfThreads) {
    RUN_SCENARIO({
        mark_game_thread();
        create_mesg_queue(rdram, mesg_queue(0), mesg_ring(0), 1);
        for (int n : {1, 2}) {
            create(rdram, n, +[](uint8_t*, GuestContext* ctx) {
                note("thread " + std::to_string(guest_arg(ctx, 0)));
                finish();  // parks: never ends
            }, 4 + n, static_cast<uint32_t>(n));
            // Puts the thread in the running queue without resuming it; start_thread from a host
            // thread would resume it at once.
            schedule_running_thread(rdram, thread_record(n));
        }
        try {
            recv_mesg(rdram, mesg_queue(0), 0, 1);
            ADD_FAILURE() << "received from an empty queue";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "No threads left to run!\n");
        }
        done().acquire();
        done().acquire();
        std::vector<std::string> got = lines();
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<std::string>{"thread 1", "thread 2"}));
        EXPECT_TRUE(thread_queue_empty(rdram, kRunningQueue));
    });
}

// The hook is asked for the handoff to thread 1 and once more when nothing is left. Guest address
// 0 translates to rdram itself, so an absent record shows up as rdram and not as null. The statics
// stand in for captures, which a plain function pointer cannot have.
TEST_F(ContextlessTest, TheHookSeesNonNullRecordPointers) {
    RUN_SCENARIO({
        static uint8_t* seen_current = nullptr;
        static uint8_t* seen_target = nullptr;
        scenario::hooks().contextless_handoff = +[](uint8_t* current, uint8_t* target) {
            seen_current = current;
            seen_target = target;
            return true;
        };
        mark_game_thread();
        create_mesg_queue(rdram, mesg_queue(0), mesg_ring(0), 1);
        create(rdram, 1, +[](uint8_t*, GuestContext*) { finish(); }, 1);
        schedule_running_thread(rdram, thread_record(1));
        EXPECT_THROW(recv_mesg(rdram, mesg_queue(0), 0, 1), std::runtime_error);
        done().acquire();
        EXPECT_EQ(seen_current, rdram) << "the caller has no record: guest address 0";
        EXPECT_EQ(seen_target, rdram) << "the last ask finds an empty running queue";
    });
}

// Null alone is refused; a record pointer for guest address 0 is not null and passes.
TEST_F(ContextlessTest, HostAcceptsEveryHandoffWithBothRecords) {
    uint8_t a = 0, b = 0;
    EXPECT_TRUE(consoleos::accept_contextless_handoff(&a, &b));
    EXPECT_FALSE(consoleos::accept_contextless_handoff(nullptr, &b));
    EXPECT_FALSE(consoleos::accept_contextless_handoff(&a, nullptr));
}

}  // namespace
