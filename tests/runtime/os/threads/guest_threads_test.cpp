// Guest threads and the scheduling rules. Each scenario runs in a child
// process of its own (see scenario.h); guest threads are contract functions.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/crash_signals.h"
#include "platform/thread_name.h"
#include "runtime/layout/console_records.h"
#include "scenario.h"

using namespace consoleos;
using namespace scenario;
using Lines = std::vector<std::string>;

namespace {

class SchedulerTest : public GuestMemoryTest {};

// In these tests 0 is the state after creation, and 1 is seen in threads waiting in the running
// queue as well as in one that runs.
uint16_t state_of(uint8_t* rdram, int n) { return direct_u16(rdram, thread_record(n) + kThreadState); }

// ---- Scheduling decisions ------------------------------------------------------------------

struct StartCase {
    int32_t peer_priority;
    Lines expected;
};

// Thread 1 has priority 10. A peer at 11 runs inside the start_thread call, before main goes on;
// at 10 or 9 it waits in the running queue until main ends.
TEST_F(SchedulerTest, StartingAThreadSwitchesOnlyToAStrictlyHigherPriority) {
    const StartCase cases[] = {
        {11, {"main runs", "peer runs", "main after start"}},
        {10, {"main runs", "main after start", "peer runs"}},
        {9, {"main runs", "main after start", "peer runs"}},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE("peer priority " + std::to_string(c.peer_priority));
        RUN_SCENARIO({
            threads_left() = 2;
            create(rdram, 1, +[](uint8_t* r, GuestContext*) {
                note("main runs");
                start_thread(r, thread_record(2));
                note("main after start");
                end_thread();
            }, 10);
            create(rdram, 2, +[](uint8_t*, GuestContext*) {
                note("peer runs");
                end_thread();
            }, c.peer_priority);
            start_and_wait(rdram, 1);
            EXPECT_EQ(lines(), c.expected);
        });
    }
}

// Each started thread goes in front of its equals, so starting 2, 3, 4 gives the queue 4, 3, 2.
// Main at 10 outranks the three at 5 and keeps running, which lets it read the links before one is
// taken off.
TEST_F(SchedulerTest, EqualPrioritiesQueueNewestFirstAndMirrorIntoGuestMemory) {
    RUN_SCENARIO({
        threads_left() = 4;
        create(rdram, 1, +[](uint8_t* r, GuestContext*) {
            for (int n : {2, 3, 4}) start_thread(r, thread_record(n));
            // Running queue: 4, 3, 2 (newest first among equals).
            EXPECT_EQ(direct_u32(r, thread_record(4)), thread_record(3));
            // The first word of a record links to the next thread in the queue, and 0 ends the
            // list.
            EXPECT_EQ(direct_u32(r, thread_record(3)), thread_record(2));
            EXPECT_EQ(direct_u32(r, thread_record(2)), 0u);
            for (int n : {2, 3, 4}) {
                // Membership of the running queue is marked with 0xFFFFFFFF in the record's queue
                // field.
                EXPECT_EQ(direct_u32(r, thread_record(n) + kThreadQueue), 0xFFFFFFFFu);
                EXPECT_EQ(state_of(r, n), 1u);
            }
            note("main ends");
            end_thread();
        }, 10);
        for (int n : {2, 3, 4}) {
            create(rdram, n, +[](uint8_t*, GuestContext* ctx) {
                note("thread " + std::to_string(guest_arg(ctx, 0)));
                end_thread();
            }, 5, static_cast<uint32_t>(n));
        }
        start_and_wait(rdram, 1);
        EXPECT_EQ(lines(), (Lines{"main ends", "thread 4", "thread 3", "thread 2"}));
    });
}

// When thread 3 (10) preempts main (5), main goes back into the running queue in front of thread 2
// (5), by the same newest-first rule. Once thread 3 ends, main is the head; queued behind its
// equal it would come last.
TEST_F(SchedulerTest, APreemptedThreadResumesBeforeEqualThreadsQueuedEarlier) {
    RUN_SCENARIO({
        threads_left() = 3;
        create(rdram, 1, +[](uint8_t* r, GuestContext*) {
            start_thread(r, thread_record(2));  // equal priority: queued
            start_thread(r, thread_record(3));  // higher: preempts
            note("main back");
            end_thread();
        }, 5);
        create(rdram, 2, +[](uint8_t*, GuestContext*) {
            note("equal thread");
            end_thread();
        }, 5);
        create(rdram, 3, +[](uint8_t*, GuestContext*) {
            note("high thread");
            end_thread();
        }, 10);
        start_and_wait(rdram, 1);
        EXPECT_EQ(lines(), (Lines{"high thread", "main back", "equal thread"}));
    });
}

// A host thread is no guest thread (current_guest_thread() is 0), so start_thread compares no
// priorities and passes control straight to the new thread.
TEST_F(SchedulerTest, StartFromAHostThreadResumesAtOnceAndLeavesTheRunningQueueAlone) {
    RUN_SCENARIO({
        EXPECT_FALSE(runs_guest_thread());
        EXPECT_EQ(current_guest_thread(), 0u);
        create(rdram, 1, +[](uint8_t* r, GuestContext*) {
            EXPECT_TRUE(thread_queue_empty(r, kRunningQueue));
            EXPECT_EQ(state_of(r, 1), 1u);
            EXPECT_TRUE(runs_guest_thread());
            EXPECT_TRUE(is_game_thread());
            EXPECT_EQ(current_guest_thread(), thread_record(1));
            EXPECT_EQ(direct_u32(r, thread_record(1) + kThreadQueue), 0u) << "never passed through the running queue";
            finish();
        }, 3);
        EXPECT_EQ(state_of(rdram, 1), 0u) << "state 0 at creation";
        start_and_wait(rdram, 1);
        EXPECT_TRUE(thread_queue_empty(rdram, kRunningQueue));
    });
}

// Thread 3 (9) and thread 2 (3) are queued. Setting main to 5 again decides nothing, although 9 >
// 5; the change to 4 does, and thread 3 runs and ends. At 2 main falls below thread 2, which runs
// before "main end".
TEST_F(SchedulerTest, SetThreadPriTakesADecisionOnlyWhenThePriorityChanges) {
    RUN_SCENARIO({
        threads_left() = 3;
        create(rdram, 1, +[](uint8_t* r, GuestContext*) {
            start_thread(r, thread_record(2));            // lower: queued
            schedule_running_thread(r, thread_record(3)); // higher, no decision yet
            // Thread address 0 means the caller: the new priority turns up in the record of thread
            // 1 below.
            set_thread_pri(r, 0, 5);                      // unchanged: no decision
            note("main still");
            set_thread_pri(r, 0, 4);                      // changed: the head (9) takes over
            note("main back");
            EXPECT_EQ(static_cast<int32_t>(direct_u32(r, thread_record(1) + kThreadPriority)), 4);
            set_thread_pri(r, 0, 2);                      // below the lower thread (3)
            note("main end");
            end_thread();
        }, 5);
        create(rdram, 2, +[](uint8_t*, GuestContext*) {
            note("low thread");
            end_thread();
        }, 3);
        create(rdram, 3, +[](uint8_t*, GuestContext*) {
            note("high thread");
            end_thread();
        }, 9);
        start_and_wait(rdram, 1);
        EXPECT_EQ(lines(), (Lines{"main still", "high thread", "main back", "low thread", "main end"}));
    });
}

// Threads 2 and 3 start at priority 3, below main at 5. A queued thread must be moved when its
// priority changes, since the running queue is sorted and a decision looks at its head. After
// thread 3 (7) ends, main (5) comes before thread 2 (4).
TEST_F(SchedulerTest, SetThreadPriRepositionsAQueuedThread) {
    RUN_SCENARIO({
        threads_left() = 3;
        create(rdram, 1, +[](uint8_t* r, GuestContext*) {
            start_thread(r, thread_record(2));
            start_thread(r, thread_record(3));  // queue: 3, 2
            set_thread_pri(r, thread_record(2), 4);  // 2 moves ahead; 4 < 5: no switch
            EXPECT_EQ(thread_queue_peek(r, kRunningQueue), thread_record(2));
            note("main continues");
            set_thread_pri(r, thread_record(3), 7);  // 3 moves ahead and takes over
            note("main back");
            end_thread();
        }, 5);
        for (int n : {2, 3}) {
            create(rdram, n, +[](uint8_t*, GuestContext* ctx) {
                note("thread " + std::to_string(guest_arg(ctx, 0)));
                end_thread();
            }, 3, static_cast<uint32_t>(n));
        }
        start_and_wait(rdram, 1);
        EXPECT_EQ(lines(), (Lines{"main continues", "thread 3", "main back", "thread 2"}));
    });
}

// Five resumptions: the host starts 1; 1 starts the higher 2; 2 blocks in its receive, back to 1;
// the send wakes 2, which preempts inside the call; 2 ends, back to 1.
TEST_F(SchedulerTest, OnThreadResumedSeesTheFirstStartAndEveryResumption) {
    RUN_SCENARIO({
        scenario::hooks().callbacks = {nullptr, +[](uint8_t*, uint32_t thread) {
                                  // Records lie 0x200 bytes apart, so for thread 2 the offset
                                  // 0x80100400 - 0x80100000 = 0x400 gives 0x400 / 0x200 = 2.
                                  note("resumed " + std::to_string((thread - thread_record(0)) / 0x200));
                              }};
        create_mesg_queue(rdram, mesg_queue(0), mesg_ring(0), 2);
        create(rdram, 1, +[](uint8_t* r, GuestContext*) {
            start_thread(r, thread_record(2));
            send_mesg(r, mesg_queue(0), 1, 1);
            finish();
        }, 5);
        create(rdram, 2, +[](uint8_t* r, GuestContext*) {
            recv_mesg(r, mesg_queue(0), 0, 1);
            // Ending hands control back to thread 1.
        }, 9);
        start_and_wait(rdram, 1);
        EXPECT_EQ(lines(), (Lines{"resumed 1", "resumed 2", "resumed 1", "resumed 2", "resumed 1"}));
    });
}

// Without a naming callback the host thread is called "Game Thread " and the thread's id, here -3;
// a callback replaces the whole name. Both names fit the 15 characters that Linux allows for a
// thread name.
TEST_F(SchedulerTest, HostThreadsAreNamedAfterTheGuestThread) {
    RUN_SCENARIO({
        entries()[entry_address(1)] = +[](uint8_t*, GuestContext*) {
            EXPECT_EQ(platform::current_thread_name(), "Game Thread -3");
            finish();
        };
        create_thread(rdram, thread_record(1), -3, entry_address(1), 0, stack_top(1), 1);
        start_and_wait(rdram, 1);
    });
    RUN_SCENARIO({
        scenario::hooks().callbacks = {+[](uint32_t) { return std::string("Audio Mgr"); }, nullptr};
        create(rdram, 1, +[](uint8_t*, GuestContext*) {
            EXPECT_EQ(platform::current_thread_name(), "Audio Mgr");
            finish();
        }, 1);
        start_and_wait(rdram, 1);
    });
}

TEST_F(SchedulerTest, GuestThreadsRunWithAnAlternateSignalStack) {
    // So that a stack overflow in guest code still reaches the crash reporter.
    RUN_SCENARIO({
        create(rdram, 1, +[](uint8_t*, GuestContext*) {
            // An alternate signal stack belongs to one thread, so the check has to run in the
            // guest thread itself. The handler for an overflow cannot run on the stack that is
            // full.
            EXPECT_TRUE(platform::has_fatal_signal_stack());
            finish();
        }, 1);
        start_and_wait(rdram, 1);
    });
}

// ---- Thread end ----------------------------------------------------------------------------

TEST_F(SchedulerTest, AnEndingThreadResumesTheHeadOfTheRunningQueue) {
    // Returning from the entry function ends a thread. Main leaves thread 3 (priority 2) and
    // thread 2 (priority 1) in the running queue, so 3 runs; it parks in finish() and does not
    // end, which keeps 2 at the head of the queue.
    RUN_SCENARIO({
        create(rdram, 1, +[](uint8_t* r, GuestContext*) {
            start_thread(r, thread_record(2));
            start_thread(r, thread_record(3));
            note("main ends");
        }, 5);
        create(rdram, 2, +[](uint8_t*, GuestContext*) {
            note("second ends");
        }, 1);
        create(rdram, 3, +[](uint8_t*, GuestContext*) {
            note("third runs");
            finish();
        }, 2);
        start_and_wait(rdram, 1);
        EXPECT_EQ(lines(), (Lines{"main ends", "third runs"}));
        EXPECT_EQ(thread_queue_peek(rdram, kRunningQueue), thread_record(2));
    });
}

TEST_F(SchedulerTest, ThreadTerminatedFromGuestCodeEndsOnlyThatThread) {
    RUN_SCENARIO({
        create(rdram, 1, +[](uint8_t* r, GuestContext*) {
            start_thread(r, thread_record(2));
            note("main back");
            finish();
        }, 5);
        create(rdram, 2, +[](uint8_t*, GuestContext*) {
            note("ending");
            // The exception unwinds the guest code and is taken as the end of this thread; control
            // goes back to main as after a normal return.
            throw thread_terminated{};
        }, 9);
        start_and_wait(rdram, 1);
        EXPECT_EQ(lines(), (Lines{"ending", "main back"}));
    });
}

TEST_F(SchedulerTest, TheLastThreadEndingStopsWithNoThreadsLeftToRun) {
    EXPECT_SCENARIO_DEATH("No threads left to run!", {
        create(rdram, 1, +[](uint8_t*, GuestContext*) {}, 1);
        start_thread(rdram, thread_record(1));
        done().acquire();  // never released: the process ends first
    });
}

// ---- Faults mended ---------------------------------------------------------------------------

TEST_F(SchedulerTest, AHandoffToAThreadWithoutAHostThreadIsAClearError) {
    RUN_SCENARIO({
        create(rdram, 1, +[](uint8_t* r, GuestContext*) {
            // Priority 9 beats main's 5, so the decision picks this record, though create() never
            // gave it a host thread.
            direct_u32(r, thread_record(5) + kThreadPriority) = 9;  // a record nobody created
            schedule_running_thread(r, thread_record(5));
            try {
                // The refusal must come before the queues change, or the failed switch would leave
                // main queued and its target gone.
                check_running_queue(r);
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                note(e.what());
            }
            EXPECT_EQ(thread_queue_peek(r, kRunningQueue), thread_record(5)) << "queues untouched by the refusal";
            thread_queue_pop(r, kRunningQueue);
            finish();
        }, 5);
        start_and_wait(rdram, 1);
        EXPECT_EQ(lines(), (Lines{"Scheduler handoff to a guest thread without a host thread: 0x80100A00"}));
    });
    EXPECT_SCENARIO_DEATH("without a host thread: 0x80100A00", {
        create(rdram, 1, +[](uint8_t* r, GuestContext*) {
            // Ending takes the head whatever its priority. No guest code is left to catch the
            // error at that point, so the process ends with it.
            schedule_running_thread(r, thread_record(5));
            // Ending hands over to the head, which cannot run.
        }, 5);
        start_thread(rdram, thread_record(1));
        done().acquire();
    });
}

// The naming callback is called once for each host thread started, so its count tells whether
// create_thread started one: 2 after the setup, still 2 after the refused call, 3 once the record
// is used again.
TEST_F(SchedulerTest, CreatingALiveThreadAgainKeepsItAndStartsNoSecondHostThread) {
    RUN_SCENARIO_STDERR("0x80100400 is still running", {
        static std::atomic<int> names{0};
        scenario::hooks().callbacks = {+[](uint32_t) {
                                           ++names;
                                           return std::string("named");
                                       },
                                       nullptr};
        create_mesg_queue(rdram, mesg_queue(0), mesg_ring(0), 1);
        create(rdram, 1, +[](uint8_t* r, GuestContext*) {
            // Thread 2 has been created but not started, and already counts as live: it keeps its
            // entry, and the message on stderr names its address, 0x80100400.
            create_thread(r, thread_record(2), 2, entry_address(3), 0, stack_top(3), 1);  // still live
            EXPECT_EQ(names.load(), 2) << "no host thread was started for the live record";
            // Priority 9 preempts main, so the original body has run and ended when this returns,
            // and the record is free for a new thread.
            start_thread(r, thread_record(2));  // the original entry runs, and ends
            note("main back");
            create_thread(r, thread_record(2), 2, entry_address(3), 0, stack_top(3), 1);  // ended: a new thread
            EXPECT_EQ(names.load(), 3);
            start_thread(r, thread_record(2));
            // The new thread 2 has priority 1 and waits behind main; blocking here lets it run,
            // and its message then brings main back to finish.
            recv_mesg(r, mesg_queue(0), 0, 1);
            finish();
        }, 5);
        create(rdram, 2, +[](uint8_t*, GuestContext*) { note("original"); }, 9);
        EXPECT_EQ(names.load(), 2);
        entries()[entry_address(3)] = +[](uint8_t* r, GuestContext*) {
            note("second life");
            send_mesg(r, mesg_queue(0), 2, 1);
        };
        start_and_wait(rdram, 1);
        EXPECT_EQ(lines(), (Lines{"original", "main back", "second life"}));
    });
}

// ---- Callers without a guest thread -----------------------------------------------------------

TEST_F(SchedulerTest, AContextlessHandoffNeedsTheHostHook) {
    // Thread 1 is runnable, so this is not the no-threads-left error: the blocked caller has no
    // guest thread, and without a hook to accept it the handoff is refused.
    RUN_SCENARIO({
        scenario::hooks().contextless_handoff = nullptr;
        mark_game_thread();
        create_mesg_queue(rdram, mesg_queue(0), mesg_ring(0), 1);
        create(rdram, 1, +[](uint8_t*, GuestContext*) { finish(); }, 1);
        schedule_running_thread(rdram, thread_record(1));
        try {
            recv_mesg(rdram, mesg_queue(0), 0, 1);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Contextless scheduler handoff rejected");
        }
    });
}

TEST_F(SchedulerTest, NativeThreadPriorityLevels) {
    for (int level : {0, 1, 2, 3, 4}) EXPECT_NO_THROW(check_native_thread_priority(level)) << level;
    // The accepted range is 0 to 4; -1 and 5 lie just outside its ends.
    for (int level : {-1, 5, 100}) {
        try {
            check_native_thread_priority(level);
            ADD_FAILURE() << level;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid thread priority!");
        }
    }
}

// The flag is an atomic static because the hook is a plain function pointer and the cleaner reads
// it from its own thread. Thread 2 (9) preempts main and ends after the cleaner has been started;
// the flag goes up before the join, which waits for the cleaner to see it.
TEST_F(SchedulerTest, ThreadCleanerEndsOnTheExitFlag) {
    RUN_SCENARIO({
        static std::atomic<bool> exit_flag{false};
        scenario::hooks().exit_flag = +[] { return exit_flag.load(); };
        start_thread_cleaner();
        create(rdram, 1, +[](uint8_t* r, GuestContext*) {
            start_thread(r, thread_record(2));
            finish();
        }, 1);
        create(rdram, 2, +[](uint8_t*, GuestContext*) { note("ended"); }, 9);
        start_and_wait(rdram, 1);
        exit_flag = true;
        join_thread_cleaner();
        EXPECT_EQ(lines(), (Lines{"ended"}));
    });
}

}  // namespace
