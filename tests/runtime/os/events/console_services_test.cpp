/*
 * Checks the environment that connects ConsoleEvents to the guest's real message queues and
 * threads. A post is first held as an external message and enters the queue in guest memory when
 * dequeue_external_messages runs.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "guest_memory_fixture.h"
#include "runtime/layout/console_records.h"
#include "runtime/os/events/console_events.h"
#include "runtime/os/events/console_services.h"
#include "runtime/os/threads/message_queue.h"

using namespace consoleos;

namespace {

class ConsoleServicesTest : public GuestMemoryTest {
protected:
    EventEnvironment environment = guest_thread_event_environment({});
};

constexpr uint32_t kQueue = 0x80200000, kRing = 0x80200100;

int32_t queue_count(uint8_t* rdram) { return static_cast<int32_t>(direct_u32(rdram, kQueue + kMqCount)); }

}  // namespace

TEST_F(ConsoleServicesTest, EventPostsReachGuestQueuesThroughTheMessageQueues) {
    ConsoleEvents events(system_clock(), environment);
    create_mesg_queue(rdram, kQueue, kRing, 4);
    events.set_event_mesg(kEventPi, kQueue, 0x55);
    events.post_pi_message();
    dequeue_external_messages(rdram);  // the running guest thread's delivery
    ASSERT_EQ(queue_count(rdram), 1);
    // The ring was empty, so the first message lands in slot 0, which is the ring's start address.
    EXPECT_EQ(direct_u32(rdram, kRing), 0x55u);
    EXPECT_EQ(recv_mesg(rdram, kQueue, 0, 0), 0);
}

TEST_F(ConsoleServicesTest, HostThreadRunsNoGuestThreadSoNoFaultEvent) {
    ConsoleEvents events(system_clock(), environment);
    events.set_event_mesg(kEventFault, kQueue, 1);
    // The event is bound, so the refusal comes from the calling thread alone, for which the
    // environment reports no guest thread.
    EXPECT_FALSE(events.post_guest_fault_event(rdram, 8, 0x1000));
    EXPECT_EQ(events.get_faulted_thread(), 0u);
}

TEST_F(ConsoleServicesTest, ThreadNamingChecksTheLevel) {
    environment.name_thread("Events Test", 4);
    // Level 4 is the highest accepted here; 5 is rejected by an exception.
    EXPECT_THROW(environment.name_thread("Events Test", 5), std::runtime_error);
}
