#include "runtime/os/threads/thread_queue.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "runtime/os/threads/cache_prefetch.h"
#include "runtime/os/threads/guest_words.h"
#include "runtime/os/threads/handoff_lock.h"

namespace consoleos {

namespace {

using namespace detail;

// The head word of a message queue's waiters: receivers (side 0) or senders.
uint32_t mesg_waiters_head(uint32_t mq, int side) { return mq + ((side & 1) ? kMqSenders : kMqReceivers); }

struct QueueRecord;

// One guest thread as the registry knows it. A thread is in at most one
// queue, so the queue order is a list through the entries themselves.
struct ThreadEntry {
    uint32_t thread = 0;
    int32_t priority = 0;
    QueueRecord* queue = nullptr;  // null while in no queue
    ThreadEntry* next = nullptr;   // the following thread of that queue
};

// One queue: its order and the guest head word that mirrors it.
struct QueueRecord {
    uint64_t key = 0;
    uint32_t head_word = 0;  // guest head address; 0 when never registered (and for the running queue)
    ThreadEntry* first = nullptr;
    // The head thread's record address (0 when empty), stored with every
    // change under the mutex and read without it: looking at a queue's head
    // is the most frequent question of a handoff, and answering it without
    // the lock leaves the mutex's line where it is.
    std::atomic<uint32_t> first_thread{0};
    // The head's entry, published with first_thread: a handoff starts
    // fetching it before it takes the lock.
    std::atomic<ThreadEntry*> first_entry{nullptr};
};

// A stored queue record fills a line of its own, so that fetching it ahead
// of a handoff (one line) fetches all of it.
struct alignas(64) StoredQueueRecord {
    QueueRecord record;
};

// The host copy of every guest thread queue and the guest head word of each
// queue that has one. Allocated once and never freed: guest threads are never
// joined, so the records must outlive static destruction.
//
// One mutex guards the changes. A handoff between guest threads on two cores
// passes every line it writes from one core to the other, so the records sit
// close together (deques of entries that never move: a queue record found
// once stays valid for the life of the process), the maps only lead to them
// and change only when a thread or queue is first seen, and a queue change
// allocates nothing.
struct alignas(64) ThreadWaitRegistry {
    // The lock and the running queue share the first line: every queue change
    // of a handoff writes both.
    HandoffLock mutex;
    QueueRecord running;
    std::deque<ThreadEntry> thread_store;
    std::deque<StoredQueueRecord> queue_store;
    std::unordered_map<uint32_t, ThreadEntry*> threads;
    std::unordered_map<uint64_t, QueueRecord*> queues;

    ThreadWaitRegistry() { running.key = kRunningQueueKey; }
};
// The lock takes the running queue's first alignment unit at most.
static_assert(sizeof(HandoffLock) <= alignof(QueueRecord) && alignof(QueueRecord) + sizeof(QueueRecord) <= 64,
              "the lock and the running queue share one line");

// Made once, out of line: every queue operation asks for the registry, and
// the question is a guard check where it is asked.
[[gnu::noinline]] ThreadWaitRegistry* make_registry() { return new ThreadWaitRegistry; }

inline ThreadWaitRegistry& registry() {
    static ThreadWaitRegistry* const r = make_registry();
    return *r;
}

ThreadEntry& entry_locked(ThreadWaitRegistry& r, uint32_t thread) {
    auto [it, inserted] = r.threads.try_emplace(thread, nullptr);
    if (inserted) {
        ThreadEntry& e = r.thread_store.emplace_back();
        e.thread = thread;
        it->second = &e;
    }
    return *it->second;
}

// The calling thread's own entry, kept once found: entries never move, and
// every wait of a handoff inserts its own thread.
thread_local uint32_t tl_own_thread = 0;
thread_local ThreadEntry* tl_own_entry = nullptr;

ThreadEntry& caller_entry_locked(ThreadWaitRegistry& r, uint32_t thread) {
    if (tl_own_entry == nullptr || tl_own_thread != thread) {
        tl_own_entry = &entry_locked(r, thread);
        tl_own_thread = thread;
    }
    return *tl_own_entry;
}

QueueRecord& queue_locked(ThreadWaitRegistry& r, uint64_t key) {
    if (key == kRunningQueueKey) return r.running;
    auto [it, inserted] = r.queues.try_emplace(key, nullptr);
    if (inserted) {
        QueueRecord& q = r.queue_store.emplace_back().record;
        q.key = key;
        it->second = &q;
    }
    return *it->second;
}

// Queue records never move or go away, so each thread keeps the ones it has
// looked up and reaches them again without the mutex or the map.
struct RecordCache {
    static constexpr int kSize = 16;
    uint64_t key[kSize] = {};
    QueueRecord* record[kSize] = {};
};
// Per-thread caches of the scheduler's queue records (thread_local scheduler slots).
thread_local RecordCache tl_records;

// A record not in the cache yet: looked up under the mutex and kept in `slot`.
// Out of line, so that the lookup a handoff makes is a few instructions
// without the register saves the locked path needs.
[[gnu::noinline]] QueueRecord& cache_queue_record(uint64_t key, int slot) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    QueueRecord& q = queue_locked(r, key);
    RecordCache& cache = tl_records;
    cache.key[slot] = key;
    cache.record[slot] = &q;
    return q;
}

inline QueueRecord& queue_record(uint64_t key) {
    if (key == kRunningQueueKey) return registry().running;
    // A cached record is found without asking for the registry at all.
    const int slot = static_cast<int>((key ^ (key >> 7)) & (RecordCache::kSize - 1));
    const RecordCache& cache = tl_records;
    if (cache.key[slot] == key && cache.record[slot] != nullptr) return *cache.record[slot];
    return cache_queue_record(key, slot);
}

uint32_t head_of_locked(const QueueRecord& q) { return q.key == kRunningQueueKey ? kRunningQueue : q.head_word; }

void publish_first(QueueRecord& q) {
    q.first_entry.store(q.first, std::memory_order_relaxed);
    q.first_thread.store(q.first == nullptr ? 0 : q.first->thread, std::memory_order_release);
}

void unlink_locked(QueueRecord& q, ThreadEntry& e) {
    for (ThreadEntry** link = &q.first; *link != nullptr; link = &(*link)->next) {
        if (*link == &e) {
            *link = e.next;
            break;
        }
    }
    e.next = nullptr;
    e.queue = nullptr;
    publish_first(q);
}

// Inserts before the first thread whose priority is lower than or equal to the
// thread's own: the most recently queued of equal priority goes first.
void insert_by_priority_locked(QueueRecord& q, ThreadEntry& e) {
    ThreadEntry** link = &q.first;
    while (*link != nullptr && (*link)->priority > e.priority) link = &(*link)->next;
    e.next = *link;
    *link = &e;
    e.queue = &q;
    publish_first(q);
}

// The order of one queue for its mirror in guest memory. When every word the
// mirror writes is in KSEG0/KSEG1 (the usual case) it is written at once,
// under the registry lock: those words are plain host memory, and only the
// thread holding guest control reads them. Otherwise the order is copied and
// written after the lock is released, since a mapped address goes through
// the translator, whose fault path may run the game's handler. Each thread
// keeps its own buffers, so a handoff allocates nothing once they have grown.
struct QueueCopy {
    uint32_t head = 0;  // the queue's guest head word (kRunningQueue, or 0 for none)
    bool written = false;  // the mirror was written under the lock
    std::vector<uint32_t> threads;
};
// Per-thread copies of the queues being reordered (thread_local scheduler slots).
thread_local QueueCopy tl_copy[3];

bool has_head_word(uint32_t head) { return head != kRunningQueue && head != 0; }

bool in_kseg01(uint32_t address) { return (address >> 30) == 2u; }

// Every word of q's mirror is reached without the translator.
bool mirror_is_direct_locked(const QueueRecord& q, uint32_t head) {
    if (has_head_word(head) && !in_kseg01(head)) return false;
    for (const ThreadEntry* e = q.first; e != nullptr; e = e->next) {
        if (!in_kseg01(e->thread + kThreadNext) || !in_kseg01(e->thread + kThreadQueue)) return false;
    }
    return true;
}

// Out of line: the copy's vector would make every mirror save registers.
[[gnu::noinline]] void copy_order_locked(const QueueRecord& q, QueueCopy& copy) {
    copy.written = false;
    copy.threads.clear();
    for (const ThreadEntry* e = q.first; e != nullptr; e = e->next) copy.threads.push_back(e->thread);
}

void copy_locked(uint8_t* rdram, const QueueRecord& q, QueueCopy& copy) {
    const uint32_t head = head_of_locked(q);
    copy.head = head;
    if (!mirror_is_direct_locked(q, head)) {
        copy_order_locked(q, copy);
        return;
    }
    // Every address is in KSEG0/KSEG1 here: stored as os_store_u32 stores
    // such a word, without its way to the translator.
    const auto store = [rdram](uint32_t address, uint32_t value) {
        std::memcpy(rdram + (address & 0x1FFFFFFCu), &value, 4);
    };
    for (const ThreadEntry* e = q.first; e != nullptr; e = e->next) {
        store(e->thread + kThreadNext, e->next == nullptr ? 0 : e->next->thread);
        store(e->thread + kThreadQueue, head);
    }
    if (has_head_word(head)) store(head, q.first == nullptr ? 0 : q.first->thread);
    copy.written = true;
}

void write_mirror(uint8_t* rdram, const QueueCopy& copy) {
    if (copy.written) return;
    const std::vector<uint32_t>& list = copy.threads;
    const uint32_t head = copy.head;
    for (std::size_t i = 0; i < list.size(); ++i) {
        os_store_u32(rdram, list[i] + kThreadNext, i + 1 < list.size() ? list[i + 1] : 0);
        os_store_u32(rdram, list[i] + kThreadQueue, head);
    }
    if (has_head_word(head)) os_store_u32(rdram, head, list.empty() ? 0 : list.front());
}

// The locked halves of insert and pop: they change the host copy and mirror
// or copy out the orders; the callers write what was copied after the lock.
struct Inserted {
    QueueCopy* left = nullptr;  // the queue the thread left, when another
    QueueCopy* joined = nullptr;
};

// `entry`: the entry of the thread to insert, null to insert none.
Inserted insert_locked(uint8_t* rdram, QueueRecord& q, uint32_t head_address, ThreadEntry* entry, QueueCopy& left,
                       QueueCopy& joined) {
    Inserted out;
    if (head_address != 0) q.head_word = head_address;
    if (entry != nullptr) {
        ThreadEntry& e = *entry;
        QueueRecord* previous = e.queue;
        if (previous != nullptr) unlink_locked(*previous, e);
        insert_by_priority_locked(q, e);
        if (previous != nullptr && previous != &q) {
            copy_locked(rdram, *previous, left);
            out.left = &left;
        }
    }
    copy_locked(rdram, q, joined);
    out.joined = &joined;
    return out;
}

void write_inserted(uint8_t* rdram, const Inserted& done) {
    if (done.left != nullptr) write_mirror(rdram, *done.left);
    write_mirror(rdram, *done.joined);
}

// The popped head's entry, null when the queue was empty.
ThreadEntry* pop_locked(uint8_t* rdram, QueueRecord& q, uint32_t head_address, QueueCopy& rest) {
    ThreadEntry* popped = q.first;
    if (head_address != 0) q.head_word = head_address;
    if (popped != nullptr) unlink_locked(q, *popped);
    copy_locked(rdram, q, rest);
    return popped;
}

uint32_t thread_of(const ThreadEntry* e) { return e == nullptr ? 0 : e->thread; }

void write_popped(uint8_t* rdram, uint32_t thread, const QueueCopy& rest) {
    if (thread != 0) {
        os_store_u32(rdram, thread + kThreadNext, 0);
        os_store_u32(rdram, thread + kThreadQueue, 0);
    }
    write_mirror(rdram, rest);
}

// `head_address` is the queue's head word, registered with the change (0 for
// the running queue, which has none).
void insert_key(uint8_t* rdram, uint64_t key, uint32_t head_address, uint32_t thread) {
    QueueRecord& q = queue_record(key);
    auto& r = registry();
    Inserted done;
    {
        std::lock_guard lock(r.mutex);
        done = insert_locked(rdram, q, head_address, thread == 0 ? nullptr : &entry_locked(r, thread), tl_copy[0],
                             tl_copy[1]);
    }
    write_inserted(rdram, done);
}

uint32_t pop_key(uint8_t* rdram, uint64_t key, uint32_t head_address) {
    QueueRecord& q = queue_record(key);
    uint32_t thread = 0;
    {
        std::lock_guard lock(registry().mutex);
        thread = thread_of(pop_locked(rdram, q, head_address, tl_copy[0]));
    }
    write_popped(rdram, thread, tl_copy[0]);
    return thread;
}

uint32_t peek_key(uint64_t key) { return queue_record(key).first_thread.load(std::memory_order_acquire); }

void clear_key(uint8_t* rdram, uint64_t key, uint32_t head_address) {
    QueueRecord& q = queue_record(key);
    std::vector<uint32_t> listed;
    {
        std::lock_guard lock(registry().mutex);
        if (head_address != 0) q.head_word = head_address;
        for (ThreadEntry* e = q.first; e != nullptr;) {
            ThreadEntry* following = e->next;
            listed.push_back(e->thread);
            e->queue = nullptr;
            e->next = nullptr;
            e = following;
        }
        q.first = nullptr;
        publish_first(q);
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

void prefetch_mesg_waiters(uint32_t mq, int side) {
    prefetch_for_write(&queue_record(mesg_waiters_key(mq, side)));
    prefetch_for_write(&registry());
    if (tl_own_entry != nullptr) prefetch_for_write(tl_own_entry);
}

namespace {
// The thread this host thread last woke, and its entry.
struct LastWoken {
    uint32_t thread = 0;
    ThreadEntry* entry = nullptr;
};
// The thread this one woke last (a thread_local scheduler slot).
thread_local LastWoken tl_last_woken;
}  // namespace

void prefetch_last_woken(uint8_t* rdram) {
    const LastWoken last = tl_last_woken;
    prefetch_guest_word(rdram, last.thread);
    if (last.entry != nullptr) prefetch_for_write(last.entry);
}

uint32_t mesg_waiters_pop_to_running(uint8_t* rdram, uint32_t mq, int side) {
    QueueRecord& waiters = queue_record(mesg_waiters_key(mq, side));
    const uint32_t first = waiters.first_thread.load(std::memory_order_acquire);
    if (first == 0) return 0;
    // The records of the thread about to be woken: the waiter wrote them last.
    ThreadEntry* first_entry = waiters.first_entry.load(std::memory_order_relaxed);
    prefetch_guest_word(rdram, first);
    if (first_entry != nullptr) prefetch_for_write(first_entry);
    tl_last_woken = {first, first_entry};
    auto& r = registry();
    uint32_t thread = 0;
    Inserted done;
    {
        std::lock_guard lock(r.mutex);
        ThreadEntry* popped = pop_locked(rdram, waiters, mesg_waiters_head(mq, side), tl_copy[0]);
        thread = thread_of(popped);
        if (popped != nullptr) done = insert_locked(rdram, r.running, 0, popped, tl_copy[2], tl_copy[1]);
    }
    // The woken thread's own words are written once, by the running queue's
    // mirror: clearing them first, as a plain pop does, would be overwritten
    // before anything else runs (only the running guest thread reads them).
    write_mirror(rdram, tl_copy[0]);
    if (thread != 0) write_inserted(rdram, done);
    return thread;
}

uint32_t mesg_waiters_insert_and_pop_running(uint8_t* rdram, uint32_t mq, int side, uint32_t thread) {
    QueueRecord& waiters = queue_record(mesg_waiters_key(mq, side));
    auto& r = registry();
    uint32_t popped = 0;
    Inserted done;
    {
        std::lock_guard lock(r.mutex);
        done = insert_locked(rdram, waiters, mesg_waiters_head(mq, side),
                             thread == 0 ? nullptr : &caller_entry_locked(r, thread), tl_copy[0], tl_copy[1]);
        popped = thread_of(pop_locked(rdram, r.running, 0, tl_copy[2]));
    }
    write_inserted(rdram, done);
    write_popped(rdram, popped, tl_copy[2]);
    return popped;
}

void registry_set_priority(uint32_t thread, int32_t priority) {
    if (thread == 0) return;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    entry_locked(r, thread).priority = priority;
}

void registry_reposition(uint8_t* rdram, uint32_t thread, int32_t priority) {
    if (thread == 0) return;
    uint64_t key = 0;
    bool queued = false;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        ThreadEntry& e = entry_locked(r, thread);
        e.priority = priority;
        if (QueueRecord* q = e.queue) {
            queued = true;
            key = q->key;
            unlink_locked(*q, e);
            insert_by_priority_locked(*q, e);
        }
    }
    if (queued) mirror_thread_queue(rdram, key);
}

uint32_t thread_queue_head_of(uint32_t thread) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.threads.find(thread);
    return it == r.threads.end() || it->second->queue == nullptr ? 0 : head_of_locked(*it->second->queue);
}

void register_queue_head(uint64_t key, uint32_t head_address) {
    if (key == kRunningQueueKey) return;
    QueueRecord& q = queue_record(key);
    std::lock_guard lock(registry().mutex);
    q.head_word = head_address;
}

uint32_t queue_head_address(uint64_t key) {
    if (key == kRunningQueueKey) return kRunningQueue;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.queues.find(key);
    return it == r.queues.end() ? 0 : it->second->head_word;
}

void mirror_thread_queue(uint8_t* rdram, uint64_t key) {
    QueueRecord& q = queue_record(key);
    QueueCopy& copy = tl_copy[0];
    {
        std::lock_guard lock(registry().mutex);
        copy_locked(rdram, q, copy);
    }
    write_mirror(rdram, copy);
}

}  // namespace consoleos
