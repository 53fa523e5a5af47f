#pragma once
// Guest message queues, and the path by which host threads hand messages to them.
//
// Guest queues live in guest memory in the console's layout and are touched
// only by the running guest thread. Host threads (event threads, timers,
// natives reporting DMA and RSP completion) never touch them: they post a
// QueuedMessage with enqueue_external_message, which never blocks, and the
// running guest thread delivers it at the start of its next receive, send or
// jam, or in the idle loop. A post also wakes an idle loop that waits for one.
//
// Guest message queue (offsets from the queue's guest address; KSEG0/KSEG1
// words reached at physical offset address AND 0x1FFFFFFF, mapped addresses
// through the translator):
//   +0x00 head word of the receivers waiting for a message
//   +0x04 head word of the senders waiting for room
//   +0x08 valid count (i32), +0x0C first (i32), +0x10 capacity (i32)
//   +0x14 guest address of the ring of `capacity` 32-bit messages
// A record read from guest memory is brought into range before use: a
// capacity of 0 or below counts as both full and empty, the count is clamped
// to 0..capacity and first is reduced into 0..capacity-1. Ring slot i is the
// guest word at ring + 4 * i (aligned down to a word), so a KSEG0 ring never
// reaches outside the guest window.
#include <chrono>
#include <cstdint>

namespace consoleos {

// Where a posted message comes from; decides whether it is posted again when
// its guest queue is full at delivery (see set_message_retry_mask).
enum class MessageSource : int32_t {
    timer = 0,
    sp = 1,
    si = 2,
    ai = 3,
    vi = 4,
    pi = 5,
    dp = 6,
    host_thread = -1,  // a host thread that is not a game thread
};

struct QueuedMessage {
    uint32_t queue = 0;    // guest address of the queue
    uint32_t message = 0;
    bool jam = false;      // put at the front
    bool retry = false;    // post again when the queue is full at delivery
    int32_t source = -1;   // a MessageSource value
};

// ---- Guest operations (run on the running guest thread) ----------------------------------

void create_mesg_queue(uint8_t* rdram, uint32_t queue, uint32_t ring, int32_t capacity);
// 0 received, -1 empty and not blocking (flag 1 = block). destination 0 discards.
int32_t recv_mesg(uint8_t* rdram, uint32_t queue, uint32_t destination, int32_t flag);
// 0 sent (or posted, from a host thread that is not a game thread), -1 full and not blocking.
int32_t send_mesg(uint8_t* rdram, uint32_t queue, uint32_t message, int32_t flag);
// As send_mesg; the message goes to the front.
int32_t jam_mesg(uint8_t* rdram, uint32_t queue, uint32_t message, int32_t flag);
// Stores the message (blocking for room when `block`); true when stored.
bool deliver_mesg(uint8_t* rdram, uint32_t queue, uint32_t message, bool jam, bool block);
// Stores at the back and gives up control without a priority comparison until
// the caller is resumed; false (and no handoff) when the queue is full.
bool send_mesg_and_yield(uint8_t* rdram, uint32_t queue, uint32_t message);

// ---- Posted messages (any host thread) -------------------------------------------------------

// Posts {queue, message, jam, retry bit of `source`, source}; never blocks or
// fails. VI posts go to the VI message hook instead when one is set.
void enqueue_external_message(uint32_t queue, uint32_t message, bool jam, int32_t source);
inline void enqueue_external_message(uint32_t queue, uint32_t message, bool jam, MessageSource source) {
    enqueue_external_message(queue, message, jam, static_cast<int32_t>(source));
}
// Delivers every post that can be taken without waiting; failed posts with
// their retry flag set are posted again at the tail, in their order.
void dequeue_external_messages(uint8_t* rdram);
// Waits for one post and delivers it (posting it again when it failed and may
// retry). While only posts that already failed are pending and no room has
// appeared since, it waits at most the retry wait limit for a new post.
void wait_for_external_message(uint8_t* rdram);

// Bit n set for the sources n (0..6) whose byte is non-zero.
void set_message_retry_mask(const uint8_t retry[7]);

using ViMessageHook = void (*)(void* context, uint32_t queue, uint32_t message);
void set_vi_message_hook(ViMessageHook hook, void* context);

// How long an idle thread waits for a new post while only failed retries are
// pending, before trying them again (10 ms unless changed).
void set_retry_wait_limit(std::chrono::nanoseconds limit);
// Delivery attempts of posted messages so far (each take-and-deliver counts one).
uint64_t posted_delivery_attempts();

}  // namespace consoleos
