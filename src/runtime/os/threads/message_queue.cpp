#include "runtime/os/threads/message_queue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/os/threads/guest_threads.h"
#include "runtime/os/threads/guest_words.h"
#include "runtime/os/threads/thread_queue.h"

namespace consoleos {

namespace {

using namespace detail;

constexpr int kReceivers = 0;
constexpr int kSenders = 1;

// A guest message queue as read from guest memory, brought into range so that
// a corrupt record can never index outside its ring or divide by zero.
struct QueueView {
    uint32_t address;
    int32_t count;
    int32_t first;
    int32_t capacity;
    uint32_t ring;

    bool full() const { return capacity <= 0 || count >= capacity; }
    bool empty() const { return capacity <= 0 || count <= 0; }
    uint32_t slot(int64_t index) const { return ring + 4u * static_cast<uint32_t>(index); }
};

// `index` brought into [0, capacity) (capacity > 0). The indices of a queue
// operation are almost always in range or one ring past it, and a division
// on every handoff is a wait of its own.
int32_t wrap(int64_t index, int32_t capacity) {
    if (index >= 0 && index < capacity) return static_cast<int32_t>(index);
    if (index >= capacity && index < 2 * static_cast<int64_t>(capacity)) return static_cast<int32_t>(index - capacity);
    return static_cast<int32_t>(((index % capacity) + capacity) % capacity);
}

// The record's words, read through one host pointer when the whole record
// lies in one stretch of KSEG0/KSEG1 (each word on its own otherwise).
QueueView load_queue(uint8_t* rdram, uint32_t mq) {
    const uint32_t offset = mq & 0x1FFFFFFCu;
    if ((mq >> 30) == 2u && offset <= 0x20000000u - kMqSize) {
        const uint8_t* p = rdram + offset;
        int32_t count, first, capacity;
        uint32_t ring;
        std::memcpy(&count, p + kMqCount, 4);
        std::memcpy(&first, p + kMqFirst, 4);
        std::memcpy(&capacity, p + kMqCapacity, 4);
        std::memcpy(&ring, p + kMqRing, 4);
        return {mq, count, first, capacity, ring};
    }
    return {mq, os_load_s32(rdram, mq + kMqCount), os_load_s32(rdram, mq + kMqFirst),
            os_load_s32(rdram, mq + kMqCapacity), os_load_u32(rdram, mq + kMqRing)};
}

QueueView read_queue(uint8_t* rdram, uint32_t mq) {
    QueueView v = load_queue(rdram, mq);
    if (v.capacity <= 0) {
        v.count = 0;
        v.first = 0;
        return v;
    }
    v.count = std::clamp(v.count, 0, v.capacity);
    v.first = wrap(v.first, v.capacity);
    return v;
}

// Starts fetching, all at once, the lines an operation on `queue` that may
// change the waiters of `side` goes on to write: on the way to and from a
// handoff, the core that ran before wrote each of them last.
void prefetch_queue_change(uint8_t* rdram, uint32_t queue, int side) {
    prefetch_guest_word(rdram, queue);
    prefetch_guest_word(rdram, queue + kMqSize - 4);
    if (uint32_t self = current_guest_thread()) prefetch_guest_word(rdram, self);
    prefetch_mesg_waiters(queue, side);
}

// The queue this host thread last sent to and the ring slot after that
// message: a thread woken from a receive most often sends to it next.
struct LastSend {
    uint32_t queue = 0;
    uint32_t next_slot = 0;
    // Set when a receive wait has just started fetching `queue`'s change for
    // the send that most often follows: that send need not ask again.
    bool prefetched = false;
};
// The calling thread's last send, a per-thread cache of the message natives.
thread_local LastSend tl_last_send;

// What a thread woken from waiting for a message on `queue` goes on to touch:
// that queue (whose receivers it most often joins again at its next
// receive), the slot the message most likely is in, and the queue it sent to
// last, where it will wake a receiver.
void prefetch_after_receive_wait(uint8_t* rdram, uint32_t queue, uint32_t expected_slot) {
    prefetch_queue_change(rdram, queue, kReceivers);
    prefetch_guest_word(rdram, expected_slot);
    const LastSend last = tl_last_send;
    if (last.queue != 0 && last.queue != queue) {
        prefetch_queue_change(rdram, last.queue, kReceivers);
        prefetch_guest_word(rdram, last.next_slot);
        prefetch_last_woken(rdram);
        tl_last_send.prefetched = true;
    }
}

void write_count_first(uint8_t* rdram, const QueueView& v) {
    os_store_u32(rdram, v.address + kMqCount, static_cast<uint32_t>(v.count));
    os_store_u32(rdram, v.address + kMqFirst, static_cast<uint32_t>(v.first));
}

// The first waiter of that side goes to the running queue, runnable (state 1).
void wake_first(uint8_t* rdram, uint32_t mq, int side) {
    if (uint32_t thread = mesg_waiters_pop_to_running(rdram, mq, side)) os_store_u16(rdram, thread + kThreadState, 1);
}

// Counts every message taken out of a guest queue (and every queue reset): a
// post that failed for want of room is worth trying again only after it moved.
alignas(64) std::atomic<uint64_t> g_room_epoch{0};
// Failed posts that are pending or about to be posted again. Only they compare
// epochs, so a receive moves the epoch only while there is one: otherwise the
// receive of every handoff would write a line that the last receive's core
// holds, and wait for it.
alignas(64) std::atomic<std::size_t> g_failed_posts{0};

void note_room() {
    if (g_failed_posts.load() != 0) g_room_epoch.fetch_add(1);
}

// ---- Posted messages ------------------------------------------------------------------------
//
// The posts live in a mutex-guarded deque rather than a lock-free queue: their
// order across producers matters (a retried post goes behind everything posted
// in the meantime), and the idle wait has to see whether anything but failed
// retries is pending, which a concurrent queue cannot tell. Posts are rare
// (tens per frame); the common "nothing pending" check is one atomic load.

struct PendingPost {
    QueuedMessage message;
    bool failed = false;        // already failed for want of room
    uint64_t failed_epoch = 0;  // g_room_epoch when it failed
};

struct ExternalMessageQueue {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<PendingPost> posts;
    uint64_t new_posts = 0;  // posts that are not retries, ever
    std::atomic<std::size_t> size{0};
};

ExternalMessageQueue& external_message_queue() {
    static auto* q = new ExternalMessageQueue;  // never freed: producers may outlive statics
    return *q;
}

// The queues' hooks and limits, read by the message natives the generated code calls (C ABI).
std::atomic<uint8_t> g_retry_mask{0};
std::atomic<ViMessageHook> g_vi_hook{nullptr};
std::atomic<void*> g_vi_hook_context{nullptr};
std::atomic<int64_t> g_retry_wait_ns{10'000'000};
std::atomic<uint64_t> g_delivery_attempts{0};

void post(const QueuedMessage& message) {
    auto& q = external_message_queue();
    {
        std::lock_guard lock(q.mutex);
        q.posts.push_back(PendingPost{message});
        ++q.new_posts;
        q.size.fetch_add(1, std::memory_order_release);
    }
    q.posted.notify_all();
}

void repost_failed(const QueuedMessage* messages, std::size_t n) {
    auto& q = external_message_queue();
    g_failed_posts.fetch_add(n);  // before the epoch is read: a receive from now on moves it
    uint64_t epoch = g_room_epoch.load();
    {
        std::lock_guard lock(q.mutex);
        for (std::size_t i = 0; i < n; ++i) q.posts.push_back(PendingPost{messages[i], true, epoch});
        q.size.fetch_add(n, std::memory_order_release);
    }
    q.posted.notify_all();
}

bool take_without_waiting(PendingPost& out) {
    auto& q = external_message_queue();
    std::lock_guard lock(q.mutex);
    if (q.posts.empty()) return false;
    out = q.posts.front();
    q.posts.pop_front();
    q.size.fetch_sub(1, std::memory_order_relaxed);
    if (out.failed) g_failed_posts.fetch_sub(1);
    return true;
}

// Every pending post failed already and no room has appeared since.
bool only_stale_retries_locked(const ExternalMessageQueue& q) {
    uint64_t epoch = g_room_epoch.load();
    return std::all_of(q.posts.begin(), q.posts.end(),
                       [&](const PendingPost& p) { return p.failed && p.failed_epoch == epoch; });
}

bool deliver_posted(uint8_t* rdram, const QueuedMessage& m) {
    g_delivery_attempts.fetch_add(1, std::memory_order_relaxed);
    return deliver_mesg(rdram, m.queue, m.message, m.jam, false);
}

}  // namespace

// ---- Guest operations ---------------------------------------------------------------------------

void create_mesg_queue(uint8_t* rdram, uint32_t queue, uint32_t ring, int32_t capacity) {
    mesg_waiters_clear(rdram, queue, kReceivers);
    mesg_waiters_clear(rdram, queue, kSenders);
    os_store_u32(rdram, queue + kMqCapacity, static_cast<uint32_t>(capacity));
    for (uint32_t off = kMqReceivers; off < kMqCapacity; off += 4) os_store_u32(rdram, queue + off, 0);
    os_store_u32(rdram, queue + kMqRing, ring);
    g_room_epoch.fetch_add(1);
}

bool deliver_mesg(uint8_t* rdram, uint32_t queue, uint32_t message, bool jam, bool block) {
    LastSend& last = tl_last_send;
    if (!std::exchange(last.prefetched, false) || last.queue != queue) prefetch_queue_change(rdram, queue, kReceivers);
    QueueView v = read_queue(rdram, queue);
    while (v.full()) {
        if (!block) return false;
        wait_in_mesg_queue(rdram, queue, kSenders);
        v = read_queue(rdram, queue);
    }
    int64_t slot;
    if (jam) {
        v.first = wrap(static_cast<int64_t>(v.first) + v.capacity - 1, v.capacity);
        slot = v.first;
    } else {
        slot = wrap(static_cast<int64_t>(v.first) + v.count, v.capacity);
    }
    os_store_u32(rdram, v.slot(slot), message);
    last = {queue, v.slot(wrap(slot + 1, v.capacity))};
    v.count += 1;
    write_count_first(rdram, v);
    wake_first(rdram, queue, kReceivers);
    return true;
}

namespace {
int32_t send_or_jam(uint8_t* rdram, uint32_t queue, uint32_t message, int32_t flag, bool jam) {
    if (is_game_thread()) {
        dequeue_external_messages(rdram);
        bool stored = deliver_mesg(rdram, queue, message, jam, flag == 1);
        check_running_queue(rdram);
        return stored ? 0 : -1;
    }
    // A host thread that is not a game thread never touches guest queues; its
    // message is posted without retry and dropped at delivery when there is no room.
    post(QueuedMessage{queue, message, jam, false, static_cast<int32_t>(MessageSource::host_thread)});
    return 0;
}
}  // namespace

int32_t send_mesg(uint8_t* rdram, uint32_t queue, uint32_t message, int32_t flag) {
    return send_or_jam(rdram, queue, message, flag, false);
}

int32_t jam_mesg(uint8_t* rdram, uint32_t queue, uint32_t message, int32_t flag) {
    return send_or_jam(rdram, queue, message, flag, true);
}

int32_t recv_mesg(uint8_t* rdram, uint32_t queue, uint32_t destination, int32_t flag) {
    dequeue_external_messages(rdram);
    QueueView v = read_queue(rdram, queue);
    if (v.empty()) {
        if (flag != 1) {
            check_running_queue(rdram);
            return -1;
        }
        do {
            const uint32_t expected_slot = v.capacity > 0 ? v.slot(v.first) : 0;
            wait_in_mesg_queue(rdram, queue, kReceivers);
            prefetch_after_receive_wait(rdram, queue, expected_slot);
            v = read_queue(rdram, queue);
        } while (v.empty());
    }
    uint32_t message = os_load_u32(rdram, v.slot(v.first));
    if (destination != 0) os_store_u32(rdram, destination, message);
    v.count -= 1;
    v.first = wrap(static_cast<int64_t>(v.first) + 1, v.capacity);
    write_count_first(rdram, v);
    note_room();
    wake_first(rdram, queue, kSenders);
    check_running_queue(rdram);
    return 0;
}

bool send_mesg_and_yield(uint8_t* rdram, uint32_t queue, uint32_t message) {
    QueueView v = read_queue(rdram, queue);
    if (v.full()) return false;
    os_store_u32(rdram, v.slot(wrap(static_cast<int64_t>(v.first) + v.count, v.capacity)), message);
    v.count += 1;
    write_count_first(rdram, v);
    wake_first(rdram, queue, kReceivers);
    run_next_thread_and_wait(rdram);
    return true;
}

// ---- Posted messages ------------------------------------------------------------------------------

void enqueue_external_message(uint32_t queue, uint32_t message, bool jam, int32_t source) {
    if (source == static_cast<int32_t>(MessageSource::vi)) {
        if (ViMessageHook hook = g_vi_hook.load()) {
            hook(g_vi_hook_context.load(), queue, message);
            return;
        }
    }
    bool retry = source >= 0 && source < 7 && ((g_retry_mask.load() >> source) & 1u) != 0;
    post(QueuedMessage{queue, message, jam, retry, source});
}

void dequeue_external_messages(uint8_t* rdram) {
    auto& q = external_message_queue();
    if (q.size.load(std::memory_order_acquire) == 0) return;
    std::vector<QueuedMessage> set_aside;
    PendingPost p;
    while (take_without_waiting(p)) {
        if (!deliver_posted(rdram, p.message) && p.message.retry) set_aside.push_back(p.message);
    }
    if (!set_aside.empty()) repost_failed(set_aside.data(), set_aside.size());
}

void wait_for_external_message(uint8_t* rdram) {
    auto& q = external_message_queue();
    PendingPost p;
    {
        std::unique_lock lock(q.mutex);
        q.posted.wait(lock, [&] { return !q.posts.empty(); });
        // Only retries that failed and nothing has made room since: trying
        // them again at once would spin. Wait for a new post, bounded, since
        // room can also appear outside the scheduler's view.
        if (only_stale_retries_locked(q)) {
            uint64_t seen = q.new_posts;
            q.posted.wait_for(lock, std::chrono::nanoseconds(g_retry_wait_ns.load()),
                              [&] { return q.new_posts != seen; });
        }
        p = q.posts.front();
        q.posts.pop_front();
        q.size.fetch_sub(1, std::memory_order_relaxed);
        if (p.failed) g_failed_posts.fetch_sub(1);
    }
    if (!deliver_posted(rdram, p.message) && p.message.retry) repost_failed(&p.message, 1);
}

void set_message_retry_mask(const uint8_t retry[7]) {
    uint8_t mask = 0;
    for (int i = 0; i < 7; ++i) {
        if (retry[i] != 0) mask |= static_cast<uint8_t>(1u << i);
    }
    g_retry_mask.store(mask);
}

void set_vi_message_hook(ViMessageHook hook, void* context) {
    g_vi_hook_context.store(context);
    g_vi_hook.store(hook);
}

void set_retry_wait_limit(std::chrono::nanoseconds limit) { g_retry_wait_ns.store(limit.count()); }

uint64_t posted_delivery_attempts() { return g_delivery_attempts.load(); }

}  // namespace consoleos
