#include "runtime/os/threads/thread_queue.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "runtime/os/threads/guest_words.h"

namespace consoleos {

namespace {

using namespace detail;

constexpr uint64_t kNoQueue = 0;

// The head word of a message queue's waiters: receivers (side 0) or senders.
uint32_t mesg_waiters_head(uint32_t mq, int side) { return mq + ((side & 1) ? kMqSenders : kMqReceivers); }

struct ThreadEntry {
    int32_t priority = 0;
    uint64_t queue = kNoQueue;
};

// The host copy of every guest thread queue and the guest head word of each
// queue that has one. Allocated once and never freed: guest threads are never
// joined, so the records must outlive static destruction.
//
// One mutex guards it all, and a queue operation registers its head and
// copies the order out in the same locked section: a handoff between guest
// threads on two cores takes this lock several times, and every separate lock
// is one more cache line passed between the cores. The queues are vectors
// (they hold a few threads) so a queue change allocates nothing once grown.
struct ThreadWaitRegistry {
    std::mutex mutex;
    std::unordered_map<uint32_t, ThreadEntry> threads;
    std::unordered_map<uint64_t, std::vector<uint32_t>> queues;
    std::unordered_map<uint64_t, uint32_t> heads;
};

ThreadWaitRegistry& registry() {
    static ThreadWaitRegistry* r = new ThreadWaitRegistry;
    return *r;
}

void register_head_locked(ThreadWaitRegistry& r, uint64_t key, uint32_t head_address) {
    if (key == kRunningQueueKey) return;
    auto [it, inserted] = r.heads.try_emplace(key, head_address);
    if (!inserted) it->second = head_address;
}

uint32_t head_locked(const ThreadWaitRegistry& r, uint64_t key) {
    if (key == kRunningQueueKey) return kRunningQueue;
    auto it = r.heads.find(key);
    return it == r.heads.end() ? 0 : it->second;
}

// Removes every occurrence of `thread` from queue `key`, keeping the others' order.
void remove_from_locked(ThreadWaitRegistry& r, uint64_t key, uint32_t thread) {
    auto it = r.queues.find(key);
    if (it == r.queues.end()) return;
    auto& q = it->second;
    q.erase(std::remove(q.begin(), q.end(), thread), q.end());
}

// Inserts before the first thread whose priority is lower than or equal to the
// thread's own: the most recently queued of equal priority goes first.
void insert_by_priority_locked(ThreadWaitRegistry& r, uint64_t key, uint32_t thread, int32_t priority) {
    auto& q = r.queues[key];
    auto pos = std::find_if(q.begin(), q.end(), [&](uint32_t other) {
        auto e = r.threads.find(other);
        int32_t p = e == r.threads.end() ? 0 : e->second.priority;
        return p <= priority;
    });
    q.insert(pos, thread);
}

// The order of one queue, copied under the registry mutex for a mirror that
// writes guest memory after the lock is released. Each thread keeps its own
// buffers, so a handoff allocates nothing once they have grown.
struct QueueCopy {
    uint64_t key = kNoQueue;
    uint32_t head = 0;  // the queue's guest head word (kRunningQueue, or 0 for none)
    std::vector<uint32_t> threads;
};
thread_local QueueCopy tl_copy[2];

void copy_locked(ThreadWaitRegistry& r, uint64_t key, QueueCopy& copy) {
    copy.key = key;
    copy.head = head_locked(r, key);
    copy.threads.clear();
    auto it = r.queues.find(key);
    if (it != r.queues.end()) copy.threads.assign(it->second.begin(), it->second.end());
}

void write_mirror(uint8_t* rdram, const QueueCopy& copy) {
    const std::vector<uint32_t>& list = copy.threads;
    const uint32_t head = copy.head;
    for (std::size_t i = 0; i < list.size(); ++i) {
        os_store_u32(rdram, list[i] + kThreadNext, i + 1 < list.size() ? list[i + 1] : 0);
        os_store_u32(rdram, list[i] + kThreadQueue, head);
    }
    if (head != kRunningQueue && head != 0) os_store_u32(rdram, head, list.empty() ? 0 : list.front());
}

// `head_address` is the queue's head word, registered with the change (0 for
// the running queue, which has none).
void insert_key(uint8_t* rdram, uint64_t key, uint32_t head_address, uint32_t thread) {
    uint64_t previous = kNoQueue;
    QueueCopy& left = tl_copy[0];
    QueueCopy& joined = tl_copy[1];
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        if (head_address != 0) register_head_locked(r, key, head_address);
        if (thread != 0) {
            ThreadEntry& entry = r.threads[thread];
            previous = entry.queue;
            if (previous != kNoQueue) remove_from_locked(r, previous, thread);
            insert_by_priority_locked(r, key, thread, entry.priority);
            entry.queue = key;
        }
        if (previous != kNoQueue && previous != key) copy_locked(r, previous, left);
        copy_locked(r, key, joined);
    }
    if (previous != kNoQueue && previous != key) write_mirror(rdram, left);
    write_mirror(rdram, joined);
}

uint32_t pop_key(uint8_t* rdram, uint64_t key, uint32_t head_address) {
    uint32_t thread = 0;
    QueueCopy& rest = tl_copy[0];
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        if (head_address != 0) register_head_locked(r, key, head_address);
        auto it = r.queues.find(key);
        if (it != r.queues.end() && !it->second.empty()) {
            thread = it->second.front();
            it->second.erase(it->second.begin());
            r.threads[thread].queue = kNoQueue;
        }
        copy_locked(r, key, rest);
    }
    if (thread != 0) {
        os_store_u32(rdram, thread + kThreadNext, 0);
        os_store_u32(rdram, thread + kThreadQueue, 0);
    }
    write_mirror(rdram, rest);
    return thread;
}

uint32_t peek_key(uint64_t key) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.queues.find(key);
    return it == r.queues.end() || it->second.empty() ? 0 : it->second.front();
}

void clear_key(uint8_t* rdram, uint64_t key, uint32_t head_address) {
    std::vector<uint32_t> listed;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        if (head_address != 0) register_head_locked(r, key, head_address);
        auto it = r.queues.find(key);
        if (it != r.queues.end()) {
            listed = std::move(it->second);
            r.queues.erase(it);
        }
        for (uint32_t t : listed) {
            auto e = r.threads.find(t);
            if (e != r.threads.end() && e->second.queue == key) e->second.queue = kNoQueue;
        }
    }
    for (uint32_t t : listed) {
        os_store_u32(rdram, t + kThreadNext, 0);
        os_store_u32(rdram, t + kThreadQueue, 0);
    }
    mirror_thread_queue(rdram, key);
}

}  // namespace

void thread_queue_insert(uint8_t* rdram, uint32_t queue, uint32_t thread) {
    uint64_t key = thread_queue_key(queue);
    insert_key(rdram, key, key == kRunningQueueKey ? 0 : queue, thread);
}

uint32_t thread_queue_pop(uint8_t* rdram, uint32_t queue) {
    uint64_t key = thread_queue_key(queue);
    return pop_key(rdram, key, key == kRunningQueueKey ? 0 : queue);
}

uint32_t thread_queue_peek(uint8_t*, uint32_t queue) { return peek_key(thread_queue_key(queue)); }

bool thread_queue_empty(uint8_t* rdram, uint32_t queue) { return thread_queue_peek(rdram, queue) == 0; }

void mesg_waiters_insert(uint8_t* rdram, uint32_t mq, int side, uint32_t thread) {
    insert_key(rdram, mesg_waiters_key(mq, side), mesg_waiters_head(mq, side), thread);
}

uint32_t mesg_waiters_pop(uint8_t* rdram, uint32_t mq, int side) {
    return pop_key(rdram, mesg_waiters_key(mq, side), mesg_waiters_head(mq, side));
}

bool mesg_waiters_empty(uint8_t*, uint32_t mq, int side) { return peek_key(mesg_waiters_key(mq, side)) == 0; }

void mesg_waiters_clear(uint8_t* rdram, uint32_t mq, int side) {
    clear_key(rdram, mesg_waiters_key(mq, side), mesg_waiters_head(mq, side));
}

void registry_set_priority(uint32_t thread, int32_t priority) {
    if (thread == 0) return;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.threads[thread].priority = priority;
}

void registry_reposition(uint8_t* rdram, uint32_t thread, int32_t priority) {
    if (thread == 0) return;
    uint64_t key = kNoQueue;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        ThreadEntry& entry = r.threads[thread];
        entry.priority = priority;
        key = entry.queue;
        if (key != kNoQueue) {
            remove_from_locked(r, key, thread);
            insert_by_priority_locked(r, key, thread, priority);
        }
    }
    if (key != kNoQueue) mirror_thread_queue(rdram, key);
}

uint32_t thread_queue_head_of(uint32_t thread) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.threads.find(thread);
    return it == r.threads.end() || it->second.queue == kNoQueue ? 0 : head_locked(r, it->second.queue);
}

void register_queue_head(uint64_t key, uint32_t head_address) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    register_head_locked(r, key, head_address);
}

uint32_t queue_head_address(uint64_t key) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return head_locked(r, key);
}

void mirror_thread_queue(uint8_t* rdram, uint64_t key) {
    QueueCopy& copy = tl_copy[0];
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        copy_locked(r, key, copy);
    }
    write_mirror(rdram, copy);
}

}  // namespace consoleos
