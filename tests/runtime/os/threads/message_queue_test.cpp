// Guest message queues, posted messages and the idle loop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/entry/message_retry_mask.h"
#include "runtime/layout/console_records.h"
#include "scenario.h"

using namespace consoleos;
using namespace scenario;
using Lines = std::vector<std::string>;

namespace {

// The host's retry choice: timer, SP, SI and DP posts wait for room; AI, VI and PI are dropped.
using qova::kelvane::kHostMessageRetryMask;

// Checks guest message queues at two levels. The ring tests run non-blocking calls on a host
// thread marked as a game thread, then compare the queue record and ring slots word by word in
// guest memory. The posting tests queue messages from outside and use a later receive to make the
// delivery happen, since a post is not stored when it is made. The blocking and idle tests start
// guest threads of chosen priorities and compare the order of their notes, which shows who held
// control after each call.
class MesgQueueTest : public GuestMemoryTest {
protected:
    uint32_t word(uint32_t a) const { return direct_u32(rdram, a); }
    int32_t sword(uint32_t a) const { return static_cast<int32_t>(word(a)); }
    // Writes the four ring fields as given, with no range check, so a test can start from a state
    // that no run of calls would produce. The receivers' and senders' words are left as they were.
    void set_queue(uint32_t mq, uint32_t ring, int32_t count, int32_t first, int32_t capacity) {
        direct_u32(rdram, mq + kMqCount) = static_cast<uint32_t>(count);
        direct_u32(rdram, mq + kMqFirst) = static_cast<uint32_t>(first);
        direct_u32(rdram, mq + kMqCapacity) = static_cast<uint32_t>(capacity);
        direct_u32(rdram, mq + kMqRing) = ring;
    }
    // Runs `f` on a host thread that counts as a game thread but runs no guest
    // thread: non-blocking queue calls there touch nothing but the queue.
    template <class F>
    void on_game_thread(F f) {
        // The lambda captures locals by reference, so the join must come before the return. It
        // also means that everything `f` did to guest memory is visible to the checks that follow.
        // A failed ASSERT inside `f` leaves only `f`, not the test.
        std::thread t([&] {
            mark_game_thread();
            f();
        });
        t.join();
    }
    // Non-blocking receive into a fixed scratch word. `*out` is set even on failure, so a caller
    // must look at the result before trusting the value.
    int32_t recv(uint32_t mq, uint32_t* out) {
        uint32_t dest = 0x80130000u;
        // The marker goes in first: if the receive fails and stores nothing, the caller reads
        // 0xCCCCCCCC back instead of a message left by an earlier call.
        direct_u32(rdram, dest) = 0xCCCCCCCCu;
        int32_t rc = recv_mesg(rdram, mq, dest, 0);
        *out = word(dest);
        return rc;
    }
};

// ---- Ring arithmetic --------------------------------------------------------------------------

TEST_F(MesgQueueTest, JamGoesBeforeTheOldestMessage) {
    uint32_t mq = mesg_queue(0), ring = mesg_ring(0);
    // One message, held in slot 1 of 2. A jam steps first back by one, (1 + 2 - 1) mod 2 = 0, so
    // 0x22 lands in slot 0 and 0x11 stays where it is as the second message.
    set_queue(mq, ring, 1, 1, 2);
    direct_u32(rdram, ring + 4) = 0x11;
    on_game_thread([&] {
        EXPECT_EQ(jam_mesg(rdram, mq, 0x22, 0), 0);
        EXPECT_EQ(word(ring), 0x22u);
        EXPECT_EQ(sword(mq + kMqFirst), 0);
        EXPECT_EQ(sword(mq + kMqCount), 2);
        // Count now equals capacity. Send and jam must both refuse without changing anything,
        // which the two receives below confirm by returning 0x22 and then 0x11.
        EXPECT_EQ(send_mesg(rdram, mq, 0x33, 0), -1) << "full";
        EXPECT_EQ(jam_mesg(rdram, mq, 0x33, 0), -1) << "full";
        uint32_t m = 0;
        EXPECT_EQ(recv(mq, &m), 0);
        EXPECT_EQ(m, 0x22u);
        EXPECT_EQ(recv(mq, &m), 0);
        EXPECT_EQ(m, 0x11u);
        EXPECT_EQ(recv(mq, &m), -1);
        EXPECT_EQ(m, 0xCCCCCCCCu) << "nothing written when empty";
    });
}

TEST_F(MesgQueueTest, SendsWrapAroundTheRing) {
    uint32_t mq = mesg_queue(0), ring = mesg_ring(0);
    create_mesg_queue(rdram, mq, ring, 3);
    on_game_thread([&] {
        uint32_t m = 0;
        // Each round leaves the queue empty but moves first on by one, so message 100 + i goes
        // through slot i mod 3.
        for (uint32_t i = 0; i < 10; ++i) {
            ASSERT_EQ(send_mesg(rdram, mq, 100 + i, 0), 0);
            ASSERT_EQ(recv(mq, &m), 0);
            EXPECT_EQ(m, 100 + i);
        }
        EXPECT_EQ(sword(mq + kMqFirst), 1);  // 10 mod 3
        // The tenth message, 109, was sent when first was 9 mod 3 = 0. It is still in slot 0
        // because a receive does not clear the slot.
        EXPECT_EQ(word(ring + 0), 109u);
    });
}

TEST_F(MesgQueueTest, ReceiveWithoutDestinationConsumesTheMessage) {
    uint32_t mq = mesg_queue(0), ring = mesg_ring(0);
    create_mesg_queue(rdram, mq, ring, 2);
    on_game_thread([&] {
        ASSERT_EQ(send_mesg(rdram, mq, 7, 0), 0);
        ASSERT_EQ(send_mesg(rdram, mq, 8, 0), 0);
        uint32_t before[4];
        // Destination 0 means the message is thrown away. A store that took it as an address would
        // land in the first word of rdram, so the first 16 bytes are kept for comparison.
        std::memcpy(before, rdram, sizeof before);
        EXPECT_EQ(recv_mesg(rdram, mq, 0, 0), 0);
        EXPECT_EQ(std::memcmp(before, rdram, sizeof before), 0) << "guest address 0 untouched";
        EXPECT_EQ(sword(mq + kMqCount), 1);
        // The message left must be the second one, 8: the receive without a destination still
        // moved first past the 7.
        uint32_t m = 0;
        EXPECT_EQ(recv(mq, &m), 0);
        EXPECT_EQ(m, 8u);
    });
}

TEST_F(MesgQueueTest, CreateWritesAnEmptyQueue) {
    uint32_t mq = mesg_queue(0);
    // Fills the whole record with a non-zero pattern, so a zero found below was written by the
    // create call and not left over from fresh memory.
    for (uint32_t off = 0; off < kMqSize; off += 4) direct_u32(rdram, mq + off) = 0x5A5A5A5Au;
    create_mesg_queue(rdram, mq, 0x80123400u, 5);
    EXPECT_EQ(word(mq + kMqReceivers), 0u);
    EXPECT_EQ(word(mq + kMqSenders), 0u);
    EXPECT_EQ(word(mq + kMqCount), 0u);
    EXPECT_EQ(word(mq + kMqFirst), 0u);
    EXPECT_EQ(word(mq + kMqCapacity), 5u);
    EXPECT_EQ(word(mq + kMqRing), 0x80123400u);
}

// Records read from guest memory are brought into range before any index is taken.
struct CorruptCase {
    const char* name;
    int32_t count, first, capacity;
    // The jam that follows the send is expected to give this same result.
    int32_t send_result;       // non-blocking send
    // Counted after first is brought into range: (first + count) mod capacity, using the corrected
    // values.
    int32_t slot_written;      // ring slot that send stored into, -1 none
    int32_t recv_result;       // non-blocking receive on the original record
    int32_t slot_read;         // ring slot that receive returned, -1 none
    // A failed receive leaves the raw fields alone, so these repeat the bad input. A successful
    // one writes back corrected values.
    int32_t count_after_recv, first_after_recv;
};

TEST_F(MesgQueueTest, CorruptRecordsNeverIndexOutsideTheirRing) {
    // In the fourth case count 77 is cut to 4 and first 1001 becomes 1001 mod 4 = 1, so the
    // receive reads slot 1 and leaves count 3, first 2, while a send finds the queue full. In the
    // fifth, count -3 counts as 0 and first -3 becomes 1, so a send stores in slot 1. In the last,
    // first 4 becomes 0: the receive reads slot 0 and a send stores in slot 1.
    const CorruptCase cases[] = {
        {"capacity 0", 0, 0, 0, -1, -1, -1, -1, 0, 0},
        {"capacity 0 with a count", 3, 1, 0, -1, -1, -1, -1, 3, 1},
        {"negative capacity", 2, 5, -4, -1, -1, -1, -1, 2, 5},
        {"count above capacity, first far out", 77, 1001, 4, -1, -1, 0, 1, 3, 2},
        {"negative count and first", -3, -3, 4, 0, 1, -1, -1, -3, -3},
        {"first at capacity", 1, 4, 4, 0, 1, 0, 0, 0, 1},
    };
    for (const CorruptCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t mq = mesg_queue(1), ring = mesg_ring(1);
        // The fill runs from 0x40 bytes below the ring to 0xC0 above its start. The four slots are
        // then overwritten by the next line, leaving guard words on both sides. The mask turns the
        // guest address into an offset in rdram.
        std::memset(rdram + (ring & 0x7FFFFF) - 0x40, 0xEE, 0x100);  // guard words around a 4-slot ring
        // Each slot holds 0x100 plus its own index, so the value received tells which slot was
        // read.
        for (int i = 0; i < 4; ++i) direct_u32(rdram, ring + 4u * i) = 0x100u + static_cast<uint32_t>(i);
        on_game_thread([&] {
            set_queue(mq, ring, c.count, c.first, c.capacity);
            uint32_t m = 0;
            EXPECT_EQ(recv(mq, &m), c.recv_result);
            if (c.slot_read >= 0) { EXPECT_EQ(m, 0x100u + static_cast<uint32_t>(c.slot_read)); }
            EXPECT_EQ(sword(mq + kMqCount), c.count_after_recv);
            EXPECT_EQ(sword(mq + kMqFirst), c.first_after_recv);

            // The receive may have changed count and first, so the bad record is written again
            // before the send is tried on it.
            set_queue(mq, ring, c.count, c.first, c.capacity);
            EXPECT_EQ(send_mesg(rdram, mq, 0xABCD, 0), c.send_result);
            // Runs on the record the send has just updated. Where both succeed, the jam takes a
            // different slot: with first 1 and count 1 after the send, it goes to slot 0, so
            // 0xABCD in slot 1 survives for the check below.
            EXPECT_EQ(jam_mesg(rdram, mq, 0xABCE, 0), c.send_result) << "jam";
            for (int i = 0; i < 4; ++i) {
                uint32_t v = word(ring + 4u * i);
                if (i == c.slot_written) {
                    EXPECT_EQ(v, 0xABCDu) << "slot " << i;
                }
            }
            // Covers the 0x40 bytes below slot 0, where an uncorrected negative index would store.
            for (uint32_t off = 4; off <= 0x40; off += 4) {
                EXPECT_EQ(word(ring - off), 0xEEEEEEEEu) << "guard below the ring";
            }
            // Starts at 16, just past the four slots of 4 bytes, and ends where the fill ended.
            for (uint32_t off = 16; off < 0xC0; off += 4) {
                EXPECT_EQ(word(ring + off), 0xEEEEEEEEu) << "guard above the ring";
            }
        });
    }
}

TEST_F(MesgQueueTest, QueuesWorkInModMemoryAndInMappedSegments) {
    struct Where {
        const char* name;
        uint32_t mq, ring;
        // Where the ring's first word must appear as an offset in rdram, written out by hand so
        // that the test does not depend on the translation it checks.
        uint32_t ring_physical;
    };
    // The first ring lies past offset 0x800000, the second is the same kind of memory seen through
    // another segment, and the third has an address that is not simply masked: 0x00260000 maps to
    // 0x00060000.
    const Where places[] = {
        {"above 8 MiB", 0x80A00000u, 0x80A00100u, 0x00A00100u},
        {"KSEG1", 0xA0140000u, 0xA0140100u, 0x00140100u},
        {"ring in the boot mapping", 0x80150000u, 0x00260000u, 0x00060000u},
    };
    for (const Where& w : places) {
        SCOPED_TRACE(w.name);
        create_mesg_queue(rdram, w.mq, w.ring, 2);
        on_game_thread([&] {
            ASSERT_EQ(send_mesg(rdram, w.mq, 0x1234, 0), 0);
            uint32_t raw;
            // Reads host memory directly instead of through `direct_u32`. If both sides used the
            // same translation, a wrong mapping would agree with itself and pass.
            std::memcpy(&raw, rdram + w.ring_physical, 4);
            EXPECT_EQ(raw, 0x1234u);
            std::memcpy(&raw, rdram + (w.mq & 0x1FFFFFFFu) + kMqCount, 4);
            EXPECT_EQ(raw, 1u) << "count";
            // Destination 0 is enough here, since the stored value has already been checked.
            EXPECT_EQ(recv_mesg(rdram, w.mq, 0, 0), 0);
        });
    }
}

// ---- Posted messages ----------------------------------------------------------------------------

TEST_F(MesgQueueTest, RetryMaskFollowsTheSource) {
    struct SourceCase {
        int32_t source;
        bool kept;
    };
    // Source -1 lies outside the numbered sources and must count as not kept, whatever the mask
    // holds.
    const SourceCase cases[] = {{0, true},  {1, true},  {2, true},   {3, false},
                                {4, false}, {5, false}, {6, true}, {-1, false}};
    for (const SourceCase& c : cases) {
        SCOPED_TRACE("source " + std::to_string(c.source));
        RUN_SCENARIO({
            set_message_retry_mask(kHostMessageRetryMask);
            uint32_t full = mesg_queue(0), other = mesg_queue(1);
            create_mesg_queue(rdram, full, mesg_ring(0), 1);
            create_mesg_queue(rdram, other, mesg_ring(1), 1);
            on_game_thread([&] {
                ASSERT_EQ(send_mesg(rdram, full, 1, 0), 0);
                enqueue_external_message(full, 2, false, c.source);
                // A receive on a different, empty queue is enough to trigger delivery of posts for
                // `full`. It returns -1 because `other` itself has nothing.
                EXPECT_EQ(recv_mesg(rdram, other, 0, 0), -1);  // delivery meets a full queue
                EXPECT_EQ(posted_delivery_attempts(), 1u);
                uint32_t m = 0;
                EXPECT_EQ(recv(full, &m), 0);
                EXPECT_EQ(m, 1u);
                EXPECT_EQ(recv(full, &m), c.kept ? 0 : -1);
                if (c.kept) { EXPECT_EQ(m, 2u); }
                // A kept post is tried three times: in the receive on `other`, at the start of the
                // first receive on `full` while message 1 is still there, and at the start of the
                // second, when it fits. A dropped post is tried once.
                EXPECT_EQ(posted_delivery_attempts(), c.kept ? 3u : 1u);
            });
        });
    }
}

TEST_F(MesgQueueTest, ARetriedPostComesAfterPostsMadeMeanwhile) {
    RUN_SCENARIO({
        set_message_retry_mask(kHostMessageRetryMask);
        uint32_t full = mesg_queue(0), room = mesg_queue(1);
        create_mesg_queue(rdram, full, mesg_ring(0), 1);
        create_mesg_queue(rdram, room, mesg_ring(1), 4);
        on_game_thread([&] {
            // Fills the only slot of `full`, so the posts to it below cannot be stored at the
            // first try, while `room` can take its own.
            ASSERT_EQ(send_mesg(rdram, full, 0x10, 0), 0);
            enqueue_external_message(full, 0x5B, false, MessageSource::sp);
            enqueue_external_message(full, 0x5C, false, MessageSource::vi);
            enqueue_external_message(room, 0x70, false, MessageSource::timer);
            enqueue_external_message(full, 0xD0, false, MessageSource::dp);
            uint32_t m = 0;
            ASSERT_EQ(recv(room, &m), 0);  // SP and DP set aside, VI dropped, timer stored
            EXPECT_EQ(m, 0x70u);
            enqueue_external_message(room, 0x71, false, MessageSource::timer);
            ASSERT_EQ(recv(full, &m), 0);  // retries fail again first; then the old message
            EXPECT_EQ(m, 0x10u);
            ASSERT_EQ(recv(room, &m), 0);  // SP takes the room in full; DP waits again
            EXPECT_EQ(m, 0x71u);
            // Delivery is tried before the message is taken, so DP still finds 0x5B in the slot
            // and waits for one more call.
            ASSERT_EQ(recv(full, &m), 0);
            EXPECT_EQ(m, 0x5Bu);
            ASSERT_EQ(recv(full, &m), 0);
            EXPECT_EQ(m, 0xD0u);
            // The VI message 0x5C never turns up: it was dropped at its first try and not set
            // aside with the other two.
            EXPECT_EQ(recv(full, &m), -1);
        });
    });
}

TEST_F(MesgQueueTest, PostedJamsGoToTheFront) {
    RUN_SCENARIO({
        uint32_t mq = mesg_queue(0);
        create_mesg_queue(rdram, mq, mesg_ring(0), 3);
        on_game_thread([&] {
            ASSERT_EQ(send_mesg(rdram, mq, 1, 0), 0);
            // The third argument asks for a jam. It is carried out on delivery, at the start of
            // the next receive, which turns the queue from {1} into {2, 1}.
            enqueue_external_message(mq, 2, true, MessageSource::si);
            uint32_t m = 0;
            ASSERT_EQ(recv(mq, &m), 0);
            EXPECT_EQ(m, 2u);
            ASSERT_EQ(recv(mq, &m), 0);
            EXPECT_EQ(m, 1u);
        });
    });
}

TEST_F(MesgQueueTest, ASendFromANonGameHostThreadIsPostedAndDroppedWhenFull) {
    RUN_SCENARIO({
        set_message_retry_mask(kHostMessageRetryMask);
        uint32_t mq = mesg_queue(0);
        create_mesg_queue(rdram, mq, mesg_ring(0), 1);
        on_game_thread([&] { ASSERT_EQ(send_mesg(rdram, mq, 1, 0), 0); });
        EXPECT_EQ(send_mesg(rdram, mq, 2, 1), 0) << "a host thread's send reports success";
        EXPECT_EQ(jam_mesg(rdram, mq, 3, 0), 0);
        EXPECT_EQ(sword(mq + 8), 1) << "not stored by the host thread";
        on_game_thread([&] {
            uint32_t m = 0;
            // Each post is tried once, before message 1 is taken out. Neither is kept, so the
            // second receive has nothing to deliver, and the attempts stay at 2.
            ASSERT_EQ(recv(mq, &m), 0);  // both posts meet the full queue and are dropped
            EXPECT_EQ(m, 1u);
            EXPECT_EQ(recv(mq, &m), -1);
            EXPECT_EQ(posted_delivery_attempts(), 2u);
        });
    });
}

TEST_F(MesgQueueTest, ViPostsGoToTheViHookWhenSet) {
    RUN_SCENARIO({
        static int context_tag = 0;
        set_vi_message_hook(+[](void* context, uint32_t queue, uint32_t message) {
            // The hook is a plain function pointer and can capture nothing, so its state comes
            // through the context pointer. The tag is static so that the lambda can name it for
            // the comparison.
            EXPECT_EQ(context, &context_tag);
            // Queue 5 is no real queue address. Getting it back unchanged shows that the post went
            // straight to the hook, without a queue being read.
            note(std::to_string(queue) + ":" + std::to_string(message));
        }, &context_tag);
        enqueue_external_message(5, 6, false, MessageSource::vi);
        enqueue_external_message(mesg_queue(0), 7, false, MessageSource::ai);
        EXPECT_EQ(lines(), (Lines{"5:6"}));
        create_mesg_queue(rdram, mesg_queue(0), mesg_ring(0), 1);
        on_game_thread([&] {
            uint32_t m = 0;
            // The AI message was posted before this queue was created, and still arrives: the post
            // was held elsewhere and touches the record only now. A store at posting time would
            // have been wiped by the create call.
            ASSERT_EQ(recv(mesg_queue(0), &m), 0);
            EXPECT_EQ(m, 7u);
        });
    });
}

// ---- Blocking and handoffs ----------------------------------------------------------------------

TEST_F(MesgQueueTest, ANonBlockingReceiveOnAnEmptyQueueStillTakesADecision) {
    RUN_SCENARIO({
        create_mesg_queue(rdram, mesg_queue(0), mesg_ring(0), 1);
        create(rdram, 1, +[](uint8_t* r, GuestContext*) {
            // Makes the priority 9 thread ready without switching to it, so the switch has to come
            // from the receive. Its note comes before this thread's, although the receive fails at
            // once.
            schedule_running_thread(r, thread_record(2));
            int32_t rc = recv_mesg(r, mesg_queue(0), 0, 0);
            note("main got " + std::to_string(rc));
            finish();
        }, 5);
        create(rdram, 2, +[](uint8_t*, GuestContext*) { note("high thread"); }, 9);
        start_and_wait(rdram, 1);
        EXPECT_EQ(lines(), (Lines{"high thread", "main got -1"}));
    });
}

TEST_F(MesgQueueTest, ABlockingSendToAFullQueueParksTheSenderUntilAReceive) {
    RUN_SCENARIO({
        create_mesg_queue(rdram, mesg_queue(0), mesg_ring(0), 1);
        create(rdram, 1, +[](uint8_t* r, GuestContext*) {
            // The blocking flag has no effect while there is room. This send fills the single slot
            // so that the next one must park.
            ASSERT_EQ(send_mesg(r, mesg_queue(0), 1, 1), 0);
            start_thread(r, thread_record(2));  // lower: waits
            note("main sends");
            ASSERT_EQ(send_mesg(r, mesg_queue(0), 2, 1), 0);  // parks; the lower thread runs
            note("main sent");
            uint32_t dest = 0x80130000u;
            ASSERT_EQ(recv_mesg(r, mesg_queue(0), dest, 1), 0);
            note("main got " + std::to_string(direct_u32(r, dest)));
            finish();
        }, 5);
        create(rdram, 2, +[](uint8_t* r, GuestContext*) {
            EXPECT_EQ(direct_u32(r, mesg_queue(0) + 4), thread_record(1)) << "senders' head word";
            // The link runs both ways: the queue's word names the waiting thread, and the thread's
            // record names the queue word it waits on.
            EXPECT_EQ(direct_u32(r, thread_record(1) + 8), mesg_queue(0) + 4) << "the sender's queue word";
            uint32_t dest = 0x80130010u;
            // Priority 5 beats 3, so the woken sender runs before this call returns. It then
            // finishes the scenario, which is why "low got" is missing from the expected lines.
            ASSERT_EQ(recv_mesg(r, mesg_queue(0), dest, 1), 0);  // wakes the sender, which takes over
            note("low got " + std::to_string(direct_u32(r, dest)));
        }, 3);
        start_and_wait(rdram, 1);
        EXPECT_EQ(lines(), (Lines{"main sends", "main sent", "main got 2"}));
        EXPECT_EQ(direct_u32(rdram, mesg_queue(0) + 4), 0u);
    });
}

TEST_F(MesgQueueTest, ABlockingReceiveHandsOffWithoutComparingPriorities) {
    RUN_SCENARIO({
        create_mesg_queue(rdram, mesg_queue(0), mesg_ring(0), 1);
        create(rdram, 1, +[](uint8_t* r, GuestContext*) {
            start_thread(r, thread_record(2));
            note("high waits");
            // The queue is empty, so this thread parks and the priority 1 thread runs, though it
            // would lose any comparison with priority 9.
            EXPECT_EQ(recv_mesg(r, mesg_queue(0), 0, 1), 0);
            EXPECT_EQ(direct_u32(r, mesg_queue(0)), 0u) << "receivers' head word cleared";
            note("high received");
            finish();
        }, 9);
        create(rdram, 2, +[](uint8_t* r, GuestContext*) {
            EXPECT_EQ(direct_u32(r, mesg_queue(0)), thread_record(1)) << "receivers' head word";
            note("low sends");
            // Wakes the priority 9 receiver, which takes control inside this call and ends the
            // scenario, so the note after it is not among the expected lines.
            send_mesg(r, mesg_queue(0), 1, 1);
            note("low after send");
        }, 1);
        start_and_wait(rdram, 1);
        EXPECT_EQ(lines(), (Lines{"high waits", "low sends", "high received"}));
    });
}

TEST_F(MesgQueueTest, SendAndYieldGivesUpControlUntilStartedAgain) {
    RUN_SCENARIO({
        create_mesg_queue(rdram, mesg_queue(0), mesg_ring(0), 1);
        create(rdram, 1, +[](uint8_t* r, GuestContext*) {
            start_thread(r, thread_record(2));  // lower: waits in the running queue
            note("yielding");
            // The message is stored and control goes to the lower thread. Nothing brings this
            // thread back until that thread starts it explicitly: emptying the queue does not.
            EXPECT_TRUE(send_mesg_and_yield(r, mesg_queue(0), 0xF0));
            note("started again");
            EXPECT_FALSE(send_mesg_and_yield(r, mesg_queue(0), 0xF1)) << "full: no handoff";
            note("still running");
            finish();
        }, 9);
        create(rdram, 2, +[](uint8_t* r, GuestContext*) {
            uint32_t dest = 0x80130000u;
            EXPECT_EQ(recv_mesg(r, mesg_queue(0), dest, 0), 0);
            note("low got " + std::to_string(direct_u32(r, dest)));
            // Leaves the queue full for the second yield, which must then return false and keep
            // control.
            send_mesg(r, mesg_queue(0), 1, 0);  // fill the queue
            // The restarted thread has priority 9 against 1 and takes over here.
            start_thread(r, thread_record(1));
        }, 1);
        start_and_wait(rdram, 1);
        EXPECT_EQ(lines(), (Lines{"yielding", "low got 240", "started again", "still running"}));
    });
}

// ---- The idle loop ------------------------------------------------------------------------------

consoleos::HostSemaphore& idle_entered() {
    static consoleos::HostSemaphore s;
    return s;
}

// Two attempts must succeed, one for 0x77 and one for 0x5B. The upper bound of five therefore
// leaves at most three failed retries, which a loop that kept retrying against the full queue
// would soon pass.
TEST_F(MesgQueueTest, TheIdleLoopWaitsForANewPostInsteadOfSpinningOnAFailedRetry) {
    RUN_SCENARIO({
        set_message_retry_mask(kHostMessageRetryMask);
        set_retry_wait_limit(std::chrono::hours(1));  // a spin would show as extra attempts
        create_mesg_queue(rdram, mesg_queue(0), mesg_ring(0), 1);  // F: full
        create_mesg_queue(rdram, mesg_queue(1), mesg_ring(1), 4);  // R
        create(rdram, 1, +[](uint8_t* r, GuestContext*) {
            // Keeps the SP post from being stored until thread 2 takes 0x10 out, which it does
            // only after the timer post has woken it.
            ASSERT_EQ(send_mesg(r, mesg_queue(0), 0x10, 0), 0);
            start_thread(r, thread_record(2));  // blocks on R
            enqueue_external_message(mesg_queue(0), 0x5B, false, MessageSource::sp);
            // Must come before the idle loop is entered, since the test's host thread waits for
            // this release before it makes the post that wakes thread 2.
            idle_entered().release();
            run_idle_loop(r);
        }, 0);
        create(rdram, 2, +[](uint8_t* r, GuestContext*) {
            uint32_t dest = 0x80130000u;
            for (int i = 0; i < 3; ++i) {
                // First R, then F twice: 0x77 wakes this thread, taking 0x10 makes room in F, and
                // the last receive gets the retried 0x5B. The notes show them in decimal as 119,
                // 16 and 91.
                recv_mesg(r, i == 0 ? mesg_queue(1) : mesg_queue(0), dest, 1);
                note("got " + std::to_string(direct_u32(r, dest)));
            }
            finish();
        }, 10);
        consoleos::start_thread(rdram, thread_record(1));
        idle_entered().acquire();
        enqueue_external_message(mesg_queue(1), 0x77, false, MessageSource::timer);
        done().acquire();
        EXPECT_EQ(lines(), (Lines{"got 119", "got 16", "got 91"}));
        EXPECT_LE(posted_delivery_attempts(), 5u);
        EXPECT_GE(posted_delivery_attempts(), 4u);
    });
}

TEST_F(MesgQueueTest, TheIdleLoopHookReplacesTheLoop) {
    RUN_SCENARIO({
        scenario::hooks().idle_loop = +[](uint8_t*) { note("hook"); };
        run_idle_loop(rdram);
        EXPECT_EQ(lines(), (Lines{"hook"}));
    });
}

}  // namespace
