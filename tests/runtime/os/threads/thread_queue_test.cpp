// The thread queues and their guest-memory mirror. These tests use queues
// named by their own head words and leave the running queue as they found it,
// so they share the process-wide registry safely.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest_memory_fixture.h"
#include "runtime/contract/guest_contract.h"
#include "runtime/layout/console_records.h"
#include "runtime/os/threads/message_queue.h"
#include "runtime/os/threads/thread_queue.h"

using namespace consoleos;

namespace {

// Hands each test a private 0x4000-byte block of guest addresses: thread records from the block's
// start, queue heads from 0x3000 on. Tests change queues through the runtime's functions, then
// read the guest words back directly, so the host's records and their mirror are checked against
// each other.
class ThreadQueueTest : public GuestMemoryTest {
protected:
    // Every test gets fresh thread and queue addresses.
    void SetUp() override {
        GuestMemoryTest::SetUp();
        // Static, so the blocks keep advancing from test to test in one process. The registry
        // outlives a test and remembers priorities by thread address; a reused address would start
        // with an old one.
        static uint32_t next_base = 0x80200000u;
        base = next_base;
        next_base += 0x4000u;
    }
    // Records are 0x200 apart, so numbers 0 to 23 fit below the heads: thread 23 starts at base +
    // 0x2E00 and ends exactly at base + 0x3000. A higher number would overlap the heads.
    uint32_t thread(int n) const { return base + 0x200u * static_cast<uint32_t>(n); }
    uint32_t head(int n) const { return base + 0x3000u + 0x10u * static_cast<uint32_t>(n); }
    uint32_t word(uint32_t a) const { return direct_u32(rdram, a); }

    // Queued threads in order, read back from guest memory through the links.
    std::vector<uint32_t> guest_order(uint32_t head_word) const {
        std::vector<uint32_t> out;
        // The first word of a thread record is its next link, and 0 ends the list. The limit of 64
        // keeps a link cycle from hanging the test; it then fails on the wrong order instead.
        for (uint32_t t = word(head_word); t != 0 && out.size() < 64; t = word(t)) out.push_back(t);
        return out;
    }
    // Also serves as cleanup: a queue popped until it returns 0 leaves none of its threads behind
    // in the process-wide registry.
    std::vector<uint32_t> pop_all(uint32_t q) {
        std::vector<uint32_t> out;
        while (uint32_t t = thread_queue_pop(rdram, q)) out.push_back(t);
        return out;
    }

    uint32_t base = 0;
};

TEST_F(ThreadQueueTest, InsertOrdersByPriorityAndNewestFirstAmongEquals) {
    struct Case {
        int32_t priority;
        size_t expected_position;
    };
    // Against 5, 3, 3, 1, a newcomer of 3 lands at position 1, ahead of both equals; 0 goes behind
    // everything to position 4; 6 becomes the head at position 0.
    const Case cases[] = {{3, 1}, {0, 4}, {6, 0}};
    // Queue of priorities 5, 3, 3, 1 built once per case.
    for (size_t c = 0; c < std::size(cases); ++c) {
        // Each case has its own head and a stride of eight thread numbers, so nothing has to be
        // reset in between. The last newcomer is 2 * 8 + 7 = 23, the highest number that fits the
        // block.
        uint32_t q = head(static_cast<int>(c));
        const int32_t priorities[] = {5, 3, 3, 1};
        for (int i = 0; i < 4; ++i) {
            uint32_t t = thread(static_cast<int>(c) * 8 + i);
            registry_set_priority(t, priorities[i]);
            thread_queue_insert(rdram, q, t);
        }
        uint32_t newcomer = thread(static_cast<int>(c) * 8 + 7);
        registry_set_priority(newcomer, cases[c].priority);
        thread_queue_insert(rdram, q, newcomer);

        // Has to be read before pop_all below, because popping clears the links this walk follows.
        std::vector<uint32_t> order = guest_order(q);
        ASSERT_EQ(order.size(), 5u) << "case " << c;
        EXPECT_EQ(order[cases[c].expected_position], newcomer) << "priority " << cases[c].priority;
        for (uint32_t t : order) EXPECT_EQ(word(t + kThreadQueue), q) << "queue word";
        EXPECT_EQ(word(order.back()), 0u) << "last next word";
        EXPECT_EQ(thread_queue_head_of(newcomer), q);
        EXPECT_EQ(pop_all(q), order) << "host order matches the mirror";
    }
}

TEST_F(ThreadQueueTest, InsertMovesAThreadOutOfItsOtherQueueAndRewritesBoth) {
    uint32_t q1 = head(0), q2 = head(1);
    uint32_t a = thread(0), b = thread(1), c = thread(2);
    for (uint32_t t : {a, b, c}) registry_set_priority(t, 2);
    thread_queue_insert(rdram, q1, a);
    thread_queue_insert(rdram, q1, b);  // q1: b, a
    thread_queue_insert(rdram, q2, c);
    ASSERT_EQ(guest_order(q1), (std::vector<uint32_t>{b, a}));

    // There is no explicit removal from q1: the insert itself unlinks b, and it must rewrite q1's
    // head word as well as q2's. At equal priority b goes ahead of c.
    thread_queue_insert(rdram, q2, b);  // b leaves q1 for q2: b, c
    EXPECT_EQ(guest_order(q1), (std::vector<uint32_t>{a}));
    EXPECT_EQ(guest_order(q2), (std::vector<uint32_t>{b, c}));
    EXPECT_EQ(word(b + kThreadQueue), q2);
    EXPECT_EQ(word(a), 0u);
    EXPECT_EQ(thread_queue_head_of(b), q2);
    pop_all(q1);
    pop_all(q2);
}

TEST_F(ThreadQueueTest, PopOfAnEmptyQueueReturnsZeroAndWritesOnlyTheHeadWord) {
    uint32_t q = head(0);
    // Nonzero filler makes the write visible: the head word can read 0 afterwards only if the pop
    // of an empty queue stored it, and the word after it shows whether the pop wrote too far.
    direct_u32(rdram, q) = 0xDEADBEEFu;
    direct_u32(rdram, q + 4) = 0x12345678u;
    EXPECT_EQ(thread_queue_pop(rdram, q), 0u);
    EXPECT_EQ(word(q), 0u) << "the empty head word";
    EXPECT_EQ(word(q + 4), 0x12345678u) << "nothing else";
    EXPECT_TRUE(thread_queue_empty(rdram, q));
    // The same rule for one side of a message queue: popping side 1 with nobody waiting returns 0
    // and leaves the senders' head word at 0.
    EXPECT_EQ(mesg_waiters_pop(rdram, head(2), 1), 0u);
    EXPECT_EQ(word(head(2) + 4), 0u);
}

TEST_F(ThreadQueueTest, PopClearsTheLinksOfThePoppedThread) {
    uint32_t q = head(0);
    uint32_t a = thread(0), b = thread(1);
    registry_set_priority(a, 4);
    registry_set_priority(b, 1);
    thread_queue_insert(rdram, q, a);
    thread_queue_insert(rdram, q, b);
    EXPECT_EQ(word(a), b);
    EXPECT_EQ(thread_queue_pop(rdram, q), a);
    // Both the next link and the queue word must go back to 0, or the popped thread would still
    // look queued to code reading guest memory. The head word moves on to b.
    EXPECT_EQ(word(a), 0u);
    EXPECT_EQ(word(a + kThreadQueue), 0u);
    EXPECT_EQ(word(q), b);
    EXPECT_EQ(thread_queue_head_of(a), 0u);
    pop_all(q);
}

TEST_F(ThreadQueueTest, RunningQueueCarriesAllOnesAndHasNoHeadWord) {
    // The running queue is shared by the whole process, so the order checked below holds only if
    // no earlier test left a thread in it.
    ASSERT_TRUE(thread_queue_empty(rdram, kRunningQueue));
    uint32_t a = thread(0), b = thread(1);
    registry_set_priority(a, 1);
    registry_set_priority(b, 9);
    thread_queue_insert(rdram, kRunningQueue, a);
    thread_queue_insert(rdram, kRunningQueue, b);
    EXPECT_EQ(thread_queue_peek(rdram, kRunningQueue), b);
    EXPECT_EQ(word(b), a);
    // With no head word in guest memory to point to, a thread in the running queue carries all
    // ones in its queue word, and the registry gives the same value as its head.
    EXPECT_EQ(word(b + kThreadQueue), 0xFFFFFFFFu);
    EXPECT_EQ(word(a + kThreadQueue), 0xFFFFFFFFu);
    EXPECT_EQ(thread_queue_head_of(a), 0xFFFFFFFFu);
    EXPECT_EQ(queue_head_address(kRunningQueueKey), 0xFFFFFFFFu);
    EXPECT_EQ(thread_queue_pop(rdram, kRunningQueue), b);
    EXPECT_EQ(word(b), 0u);
    EXPECT_EQ(word(b + kThreadQueue), 0u);
    EXPECT_EQ(thread_queue_pop(rdram, kRunningQueue), a);
    EXPECT_TRUE(thread_queue_empty(rdram, kRunningQueue));
}

TEST_F(ThreadQueueTest, RepositionResortsAQueuedThreadAndLeavesOthersAlone) {
    uint32_t q = head(0);
    uint32_t a = thread(0), b = thread(1), c = thread(2), idle = thread(3);
    registry_set_priority(a, 5);
    registry_set_priority(b, 3);
    registry_set_priority(c, 1);
    for (uint32_t t : {a, b, c}) thread_queue_insert(rdram, q, t);
    // Raising c from 1 to 4 places it between 5 and 3, giving a, c, b. The links of all three are
    // read back, so a and b are shown to keep their relative order.
    registry_reposition(rdram, c, 4);
    EXPECT_EQ(guest_order(q), (std::vector<uint32_t>{a, c, b}));
    registry_reposition(rdram, idle, 7);  // in no queue: priority only
    EXPECT_EQ(thread_queue_head_of(idle), 0u);
    // Inserting idle shows that the new priority was kept although the thread was in no queue:
    // with 7 it goes ahead of a's 5.
    thread_queue_insert(rdram, q, idle);
    EXPECT_EQ(guest_order(q).front(), idle);
    pop_all(q);
}

TEST_F(ThreadQueueTest, ThreadZeroInsertsNothingButStillMirrors) {
    uint32_t q = head(0);
    direct_u32(rdram, q) = 0xAAAAAAAAu;
    // Thread 0 means no thread. The call still refreshes the head word, which replaces the filler
    // with 0 for the empty queue.
    thread_queue_insert(rdram, q, 0);
    EXPECT_TRUE(thread_queue_empty(rdram, q));
    EXPECT_EQ(word(q), 0u);
}

// The two queue changes of a handoff, each done under one lock, leave guest
// memory and the registry exactly as the pair of operations they stand for.
// Each case runs twice on twin threads and queues, once each way, and the
// words are compared with the addresses named by their role.
TEST_F(ThreadQueueTest, HandoffQueueChangesMatchTheOperationsTheyStandFor) {
    struct Case {
        const char* name;
        int side;
        std::vector<int32_t> running;  // priorities already in the running queue
        std::vector<int32_t> waiters;  // priorities already waiting on the side
        int32_t mover;                 // the thread that comes to wait
    };
    // In the first case the wake moves the waiter of 3 between the running 4 and 2; the mover,
    // also 3, then waits ahead of the 1 that is left, and 4 runs next. In the fourth case the
    // woken thread is the only runnable one, so it is also the next. The last case must yield 0
    // for both.
    const Case cases[] = {
        {"waiters and runnable threads", 0, {4, 2}, {3, 1}, 3},
        {"senders' side", 1, {2}, {5}, 5},
        {"no waiter to wake", 0, {4}, {}, 1},
        {"nothing left to run after the wake", 1, {}, {2, 2}, 6},
        {"nothing to run and nothing to wake", 0, {}, {}, 0},
    };
    struct World {
        uint32_t mq = 0;
        std::vector<uint32_t> threads;  // running ones, then waiters, then the mover
    };
    for (const Case& c : cases) {
        std::vector<std::string> seen[2];
        for (int way = 0; way < 2; ++way) {
            SCOPED_TRACE(std::string(c.name) + (way == 0 ? ", one lock" : ", two operations"));
            World w;
            // The two ways use separate queues and thread numbers from 0 and from 8, so the second
            // run cannot see words left by the first. The cases reuse these addresses, which is
            // why each run has to end with empty queues.
            w.mq = head(way);
            const std::size_t n = c.running.size() + c.waiters.size() + 1;
            for (std::size_t i = 0; i < n; ++i) w.threads.push_back(thread(way * 8 + static_cast<int>(i)));
            // One index runs through both loops below, so slots are filled in the order running,
            // waiters; afterwards it points at the one slot left, the mover.
            std::size_t i = 0;
            for (int32_t p : c.running) {
                registry_set_priority(w.threads[i], p);
                thread_queue_insert(rdram, kRunningQueue, w.threads[i++]);
            }
            for (int32_t p : c.waiters) {
                registry_set_priority(w.threads[i], p);
                mesg_waiters_insert(rdram, w.mq, c.side, w.threads[i++]);
            }
            const uint32_t mover = w.threads[i];
            registry_set_priority(mover, c.mover);

            // Turns an address into its part in the scene, so that twins at different addresses
            // give equal text. Anything that belongs to neither the threads nor the queue shows up
            // as stray with its value.
            auto role = [&](uint32_t v) -> std::string {
                if (v == 0 || v == kRunningQueue) return std::to_string(v);
                for (std::size_t t = 0; t < w.threads.size(); ++t)
                    if (v == w.threads[t]) return "thread " + std::to_string(t);
                if (v == w.mq) return "receivers";
                if (v == w.mq + kMqSenders) return "senders";
                return "stray " + std::to_string(v);
            };
            std::vector<std::string>& out = seen[way];
            // Records for each thread its next link, its queue word and the registry's view of its
            // queue, then both head words. Taking it after each step catches a difference that the
            // second step would hide.
            auto snapshot = [&](const char* when) {
                out.push_back(when);
                for (uint32_t t : w.threads)
                    out.push_back(role(word(t + kThreadNext)) + " / " + role(word(t + kThreadQueue)) + " / " +
                                  role(thread_queue_head_of(t)));
                out.push_back(role(word(w.mq)) + " / " + role(word(w.mq + kMqSenders)));
            };

            uint32_t woken = 0;
            if (way == 0) {
                woken = mesg_waiters_pop_to_running(rdram, w.mq, c.side);
            } else if (!mesg_waiters_empty(rdram, w.mq, c.side)) {
                woken = mesg_waiters_pop(rdram, w.mq, c.side);
                thread_queue_insert(rdram, kRunningQueue, woken);
            }
            out.push_back("woken " + role(woken));
            snapshot("after the wake");

            uint32_t next = 0;
            if (way == 0) {
                // The mover is in no queue at this point; it joins the waiters and the head of the
                // running queue comes out. With nothing runnable the result is 0.
                next = mesg_waiters_insert_and_pop_running(rdram, w.mq, c.side, mover);
            } else {
                mesg_waiters_insert(rdram, w.mq, c.side, mover);
                next = thread_queue_pop(rdram, kRunningQueue);
            }
            out.push_back("next " + role(next));
            snapshot("after the wait");

            // Leave the running queue as it was found.
            for (uint32_t t : pop_all(kRunningQueue)) out.push_back("then ran " + role(t));
            // The mover is still waiting here. Left in place, it would be among the waiters of the
            // next case, which uses the same queue address.
            mesg_waiters_clear(rdram, w.mq, c.side);
        }
        EXPECT_EQ(seen[0], seen[1]) << c.name;
    }
}

TEST_F(ThreadQueueTest, MesgQueueCreationEmptiesBothWaiterSides) {
    uint32_t mq = head(0), a = thread(0), b = thread(1);
    registry_set_priority(a, 1);
    registry_set_priority(b, 1);
    mesg_waiters_insert(rdram, mq, 0, a);
    mesg_waiters_insert(rdram, mq, 1, b);
    EXPECT_EQ(word(mq), a);
    EXPECT_EQ(word(mq + kMqSenders), b);
    EXPECT_EQ(word(b + kThreadQueue), mq + kMqSenders);

    // Creating a queue over one that has waiters drops them: they end up in no queue at all, with
    // their own links and queue words cleared, rather than being made runnable.
    create_mesg_queue(rdram, mq, 0x80280000u, 4);
    EXPECT_TRUE(mesg_waiters_empty(rdram, mq, 0));
    EXPECT_TRUE(mesg_waiters_empty(rdram, mq, 1));
    EXPECT_EQ(word(mq + kMqReceivers), 0u);
    EXPECT_EQ(word(mq + kMqSenders), 0u);
    for (uint32_t t : {a, b}) {
        EXPECT_EQ(word(t), 0u);
        EXPECT_EQ(word(t + kThreadQueue), 0u);
        EXPECT_EQ(thread_queue_head_of(t), 0u);
    }
    EXPECT_EQ(word(mq + kMqCapacity), 4u);
    EXPECT_EQ(word(mq + kMqRing), 0x80280000u);
}

TEST_F(ThreadQueueTest, MirrorReachesModMemoryAboveEightMiB) {
    uint32_t q = 0x80A00000u + (base & 0xFFFFu);
    uint32_t t = 0x80A10000u + (base & 0xFFFFu);
    registry_set_priority(t, 1);
    thread_queue_insert(rdram, q, t);
    // Reads host memory by physical offset instead of through the accessor the other tests use.
    // For the queue, 0x80A00000 masked with 0x1FFFFFFF is 0xA00000, which is 10 MiB into guest
    // memory.
    uint32_t raw;
    std::memcpy(&raw, rdram + (q & 0x1FFFFFFFu), 4);
    EXPECT_EQ(raw, t);
    std::memcpy(&raw, rdram + ((t + kThreadQueue) & 0x1FFFFFFFu), 4);
    EXPECT_EQ(raw, q);
    EXPECT_EQ(thread_queue_pop(rdram, q), t);
}

TEST_F(ThreadQueueTest, MappedAddressesGoThroughTheTranslator) {
    // The fixed boot mapping shows physical 0 at guest 0x00200000.
    uint32_t q = 0x00200000u + (base & 0x7FFFFu) + 0x3F00u;
    uint32_t t = thread(0);
    registry_set_priority(t, 1);
    thread_queue_insert(rdram, q, t);
    // With base 0x80200000, q is 0x00203F00 and its head word must appear at physical 0x3F00. The
    // thread's queue word, in contrast, keeps the mapped address exactly as the caller gave it.
    EXPECT_EQ(host_word(q - 0x00200000u), t);
    EXPECT_EQ(word(t + kThreadQueue), q);
    EXPECT_EQ(thread_queue_pop(rdram, q), t);
    EXPECT_EQ(host_word(q - 0x00200000u), 0u);
}

}  // namespace
