#include "runtime/os/threads/thread_queue.h"

#include <algorithm>
#include <deque>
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

// The host copy of every guest thread queue. Allocated once and never freed:
// guest threads are never joined, so the records must outlive static destruction.
struct ThreadWaitRegistry {
    std::mutex mutex;
    std::unordered_map<uint32_t, ThreadEntry> threads;
    std::unordered_map<uint64_t, std::deque<uint32_t>> queues;
};

struct QueueHeadMap {
    std::mutex mutex;
    std::unordered_map<uint64_t, uint32_t> heads;
};

ThreadWaitRegistry& registry() {
    static ThreadWaitRegistry* r = new ThreadWaitRegistry;
    return *r;
}

QueueHeadMap& head_map() {
    static QueueHeadMap* m = new QueueHeadMap;
    return *m;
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
    std::vector<uint32_t> threads;
};
thread_local QueueCopy tl_copy[2];

void copy_locked(ThreadWaitRegistry& r, uint64_t key, QueueCopy& copy) {
    copy.key = key;
    copy.threads.clear();
    auto it = r.queues.find(key);
    if (it != r.queues.end()) copy.threads.assign(it->second.begin(), it->second.end());
}

void write_mirror(uint8_t* rdram, const QueueCopy& copy) {
    const std::vector<uint32_t>& list = copy.threads;
    uint32_t head = queue_head_address(copy.key);
    for (std::size_t i = 0; i < list.size(); ++i) {
        os_store_u32(rdram, list[i] + kThreadNext, i + 1 < list.size() ? list[i + 1] : 0);
        os_store_u32(rdram, list[i] + kThreadQueue, head);
    }
    if (head != kRunningQueue && head != 0) os_store_u32(rdram, head, list.empty() ? 0 : list.front());
}

void insert_key(uint8_t* rdram, uint64_t key, uint32_t thread) {
    uint64_t previous = kNoQueue;
    QueueCopy& left = tl_copy[0];
    QueueCopy& joined = tl_copy[1];
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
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

uint32_t pop_key(uint8_t* rdram, uint64_t key) {
    uint32_t thread = 0;
    QueueCopy& rest = tl_copy[0];
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.queues.find(key);
        if (it != r.queues.end() && !it->second.empty()) {
            thread = it->second.front();
            it->second.pop_front();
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

void clear_key(uint8_t* rdram, uint64_t key) {
    std::deque<uint32_t> listed;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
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
    if (key != kRunningQueueKey) register_queue_head(key, queue);
    insert_key(rdram, key, thread);
}

uint32_t thread_queue_pop(uint8_t* rdram, uint32_t queue) {
    uint64_t key = thread_queue_key(queue);
    if (key != kRunningQueueKey) register_queue_head(key, queue);
    return pop_key(rdram, key);
}

uint32_t thread_queue_peek(uint8_t*, uint32_t queue) { return peek_key(thread_queue_key(queue)); }

bool thread_queue_empty(uint8_t* rdram, uint32_t queue) { return thread_queue_peek(rdram, queue) == 0; }

void mesg_waiters_insert(uint8_t* rdram, uint32_t mq, int side, uint32_t thread) {
    uint64_t key = mesg_waiters_key(mq, side);
    register_queue_head(key, mesg_waiters_head(mq, side));
    insert_key(rdram, key, thread);
}

uint32_t mesg_waiters_pop(uint8_t* rdram, uint32_t mq, int side) {
    uint64_t key = mesg_waiters_key(mq, side);
    register_queue_head(key, mesg_waiters_head(mq, side));
    return pop_key(rdram, key);
}

bool mesg_waiters_empty(uint8_t*, uint32_t mq, int side) { return peek_key(mesg_waiters_key(mq, side)) == 0; }

void mesg_waiters_clear(uint8_t* rdram, uint32_t mq, int side) {
    uint64_t key = mesg_waiters_key(mq, side);
    register_queue_head(key, mesg_waiters_head(mq, side));
    clear_key(rdram, key);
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
    uint64_t key = kNoQueue;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.threads.find(thread);
        if (it != r.threads.end()) key = it->second.queue;
    }
    return key == kNoQueue ? 0 : queue_head_address(key);
}

void register_queue_head(uint64_t key, uint32_t head_address) {
    if (key == kRunningQueueKey) return;
    auto& m = head_map();
    std::lock_guard lock(m.mutex);
    m.heads[key] = head_address;
}

uint32_t queue_head_address(uint64_t key) {
    if (key == kRunningQueueKey) return kRunningQueue;
    auto& m = head_map();
    std::lock_guard lock(m.mutex);
    auto it = m.heads.find(key);
    return it == m.heads.end() ? 0 : it->second;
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
