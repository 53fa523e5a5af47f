#pragma once
// Thread queues of the console OS: the running queue and the waiters of every
// guest message queue, kept on the host in one registry and written back into
// guest memory (the console's linked-list layout) after every change.
//
// Threads are named by the guest addresses of their records. A guest word in
// KSEG0/KSEG1 is reached at physical offset (address AND 0x1FFFFFFF) from
// rdram, so records in heap and mod memory above the first 8 MiB work too;
// addresses in the mapped segments go through the translator.
#include <cstdint>

namespace consoleos {

// Guest address that names the running queue (it has no head word in guest memory).
inline constexpr uint32_t kRunningQueue = 0xFFFFFFFFu;
// Registry key of the running queue.
inline constexpr uint64_t kRunningQueueKey = 0xFFFFFFFFFFFFFFFFull;

// Registry key of a thread queue named by the guest address of its head word.
inline constexpr uint64_t thread_queue_key(uint32_t head_address) {
    return head_address == kRunningQueue ? kRunningQueueKey : static_cast<uint64_t>(head_address);
}
// Registry key of one waiter side of guest message queue mq (0 = receivers
// waiting for a message, 1 = senders waiting for room).
inline constexpr uint64_t mesg_waiters_key(uint32_t mq, int side) {
    return 0x8000000000000000ull | (static_cast<uint64_t>(mq & 0x1FFFFFFFu) << 2) | static_cast<uint64_t>(side & 1);
}

// ---- Thread queues named by a head word (0xFFFFFFFF = the running queue) -------------

// Inserts `thread` before the first queued thread of lower or equal priority
// (so it goes first among equals), removing it from any queue it was in; both
// queues are mirrored. Thread 0 inserts nothing (the queue is still mirrored).
void thread_queue_insert(uint8_t* rdram, uint32_t queue, uint32_t thread);
// Pops the head (0 when empty); its next and queue words become 0.
uint32_t thread_queue_pop(uint8_t* rdram, uint32_t queue);
uint32_t thread_queue_peek(uint8_t* rdram, uint32_t queue);
bool thread_queue_empty(uint8_t* rdram, uint32_t queue);

// ---- Waiters of guest message queues ------------------------------------------------

void mesg_waiters_insert(uint8_t* rdram, uint32_t mq, int side, uint32_t thread);
uint32_t mesg_waiters_pop(uint8_t* rdram, uint32_t mq, int side);
bool mesg_waiters_empty(uint8_t* rdram, uint32_t mq, int side);
// Removes every waiter of that side; their links and the side's head word become 0.
void mesg_waiters_clear(uint8_t* rdram, uint32_t mq, int side);

// Starts fetching what a change of one side's waiters of mq touches on the
// host: that side's record, the registry's lock and running queue, and the
// calling thread's own entry. The other side is left alone: a side that is
// only looked at stays shared between the cores, where fetching it to write
// would move it to this core and back at every handoff.
void prefetch_mesg_waiters(uint32_t mq, int side);
// Starts fetching the guest record and the entry of the thread that this
// host thread last woke from a message queue: a thread that hands control
// back and forth mostly wakes the same one again.
void prefetch_last_woken(uint8_t* rdram);

// The two queue changes of a handoff, each done as the pair of operations it
// names would do it (the same order, the same guest words), under one lock.
//
// mesg_waiters_pop, then thread_queue_insert of the popped thread into the
// running queue; returns the thread (0, and nothing changed, when the side
// has no waiter).
uint32_t mesg_waiters_pop_to_running(uint8_t* rdram, uint32_t mq, int side);
// mesg_waiters_insert of `thread`, then thread_queue_pop of the running
// queue; returns the popped thread (0 when the running queue is empty).
uint32_t mesg_waiters_insert_and_pop_running(uint8_t* rdram, uint32_t mq, int side, uint32_t thread);

// ---- Registry priorities and membership ---------------------------------------------

// Sets the registry priority without moving the thread (nothing for thread 0).
void registry_set_priority(uint32_t thread, int32_t priority);
// Sets the registry priority and, when the thread is queued, re-inserts it in
// the same queue by the new priority and mirrors that queue.
void registry_reposition(uint8_t* rdram, uint32_t thread, int32_t priority);
// Guest head address of the queue the thread is in: 0xFFFFFFFF for the running
// queue, 0 when it is in none.
uint32_t thread_queue_head_of(uint32_t thread);

// ---- Head words -----------------------------------------------------------------------

void register_queue_head(uint64_t key, uint32_t head_address);
// 0xFFFFFFFF for the running queue; 0 for a key never registered.
uint32_t queue_head_address(uint64_t key);

// Writes the queue's order into guest memory: every queued thread's next and
// queue words, and the head word when the queue has one.
void mirror_thread_queue(uint8_t* rdram, uint64_t key);

}  // namespace consoleos
