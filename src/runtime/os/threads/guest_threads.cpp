#include "runtime/os/threads/guest_threads.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

#include <concurrentqueue/blockingconcurrentqueue.h>
#include <concurrentqueue/lightweightsemaphore.h>

#include "platform/host_thread.h"
#include "platform/thread_name.h"
#include "runtime/os/events/console.h"
#include "runtime/os/threads/guest_words.h"
#include "runtime/os/threads/message_queue.h"
#include "runtime/os/threads/running_semaphore.h"
#include "runtime/os/threads/thread_queue.h"

namespace consoleos {

// Host record of one guest thread. Both semaphores spin before blocking, so a
// handoff between two guest threads usually costs no kernel wait; a release
// before the wait is never lost because they count.
struct UltraThreadContext {
    uint32_t thread = 0;  // guest record address
    // True while this context is the one thread_context_map holds for its
    // record; changed only under the map's mutex, read without it by the
    // thread itself each time it is resumed.
    std::atomic<bool> in_map{false};
    std::thread host_thread;
    detail::RunningSemaphore running;
    detail::RunningSemaphore initialized;
};

namespace {

using namespace detail;

// Process-wide records, allocated once and never freed: guest threads are
// never joined, so what they wait on must outlive static destruction.
//
// Every handoff looks its target up here. The map changes only when a thread
// is created or ends, so each host thread keeps the answers it got, checked
// against `generation` (raised under the mutex by every change): the check
// reads a line that stays shared between the cores, where taking the mutex
// would pass its line from core to core at every handoff.
struct ContextMap {
    std::mutex mutex;
    std::unordered_map<uint32_t, UltraThreadContext*> map;
    std::atomic<uint64_t> generation{0};
};

struct ContextCache {
    static constexpr int kSize = 8;
    uint64_t generation = ~uint64_t{0};
    int used = 0;
    int next = 0;  // the slot a new answer replaces once all are used
    uint32_t thread[kSize] = {};
    UltraThreadContext* context[kSize] = {};
};
// Each host thread's cache of guest-thread contexts: a thread_local scheduler slot.
thread_local ContextCache tl_context_cache;

ContextMap& contexts() {
    static ContextMap* m = new ContextMap;
    return *m;
}

moodycamel::BlockingConcurrentQueue<UltraThreadContext*>& finished_thread_queue() {
    static auto* q = new moodycamel::BlockingConcurrentQueue<UltraThreadContext*>;
    return *q;
}

// The scheduler's hooks: the running console's.
const GuestThreadHooks& hooks() {
    const Console* console = running_console();
    return console != nullptr ? console->thread_hooks() : kNoGuestThreadHooks;
}

// One thread per process joins the ended guest threads; it outlives every scheduler call.
std::mutex g_cleaner_mutex;
std::thread* g_cleaner = nullptr;

// Which guest thread this host thread runs: the thread_local scheduler slots.
thread_local uint32_t tl_current_guest_thread = 0;
thread_local UltraThreadContext* tl_own_context = nullptr;
thread_local bool tl_game_thread = false;
// What this thread's last handoff passes to its next wait: the spin slot it
// took over, and whether it woke its target from a sleep.
thread_local RunningSemaphore::Handover tl_handover;

bool exit_requested() {
    ExitFlagQuery q = hooks().exit_flag;
    return q != nullptr && q();
}

int32_t guest_priority(uint8_t* rdram, uint32_t thread) { return os_load_s32(rdram, thread + kThreadPriority); }
void set_guest_state(uint8_t* rdram, uint32_t thread, uint16_t state) { os_store_u16(rdram, thread + kThreadState, state); }

UltraThreadContext* context_of(uint32_t thread) {
    auto& c = contexts();
    ContextCache& cache = tl_context_cache;
    if (cache.generation == c.generation.load(std::memory_order_acquire)) {
        for (int i = 0; i < cache.used; ++i)
            if (cache.thread[i] == thread) return cache.context[i];
    }
    std::lock_guard lock(c.mutex);
    const uint64_t now = c.generation.load(std::memory_order_relaxed);
    if (cache.generation != now) {
        cache.generation = now;
        cache.used = 0;
        cache.next = 0;
    }
    auto it = c.map.find(thread);
    UltraThreadContext* found = it == c.map.end() ? nullptr : it->second;
    int slot = cache.next;
    if (cache.used < ContextCache::kSize) {
        slot = cache.used++;
    } else {
        cache.next = (cache.next + 1) % ContextCache::kSize;
    }
    cache.thread[slot] = thread;
    cache.context[slot] = found;
    return found;
}

bool context_is_live(UltraThreadContext* context) { return context->in_map.load(std::memory_order_acquire); }

// Removes the context's entry when it is still the live one; true when it was.
bool remove_if_live(UltraThreadContext* context) {
    auto& c = contexts();
    std::lock_guard lock(c.mutex);
    auto it = c.map.find(context->thread);
    if (it == c.map.end() || it->second != context) return false;
    c.map.erase(it);
    c.generation.fetch_add(1, std::memory_order_release);
    context->in_map.store(false, std::memory_order_release);
    return true;
}

UltraThreadContext* own_context() {
    if (tl_own_context != nullptr) return tl_own_context;
    if (tl_current_guest_thread == 0) return nullptr;
    return context_of(tl_current_guest_thread);
}

// A handoff to a thread without a host thread would leave the caller (and
// every other guest thread) waiting for ever; stop with a clear error instead.
UltraThreadContext* require_handoff_target(uint32_t thread) {
    if (UltraThreadContext* context = context_of(thread)) return context;
    char text[96];
    std::snprintf(text, sizeof text, "Scheduler handoff to a guest thread without a host thread: 0x%08X", thread);
    throw std::runtime_error(text);
}

// The head of the running queue, popped, and its context.
UltraThreadContext* pop_running_target(uint8_t* rdram) {
    uint32_t head = thread_queue_pop(rdram, kRunningQueue);
    if (head == 0) throw std::runtime_error("No threads left to run!\n");
    return require_handoff_target(head);
}

// Resumes the target on the way to the caller's own wait_for_resume, which
// takes over the target's spin slot when it was spinning, and spins longer
// when the target was asleep.
void hand_over(UltraThreadContext* target) { tl_handover = target->running.signal_taking_slot(); }

bool contextless_handoff_accepted(uint8_t* rdram, uint32_t target) {
    ContextlessHandoffHook hook = hooks().contextless_handoff;
    return hook != nullptr && hook(record_pointer(rdram, tl_current_guest_thread), record_pointer(rdram, target));
}

std::string make_guest_thread_name(uint8_t* rdram, uint32_t thread) {
    if (auto name = hooks().callbacks.thread_name) return name(thread);
    return "Game Thread " + std::to_string(os_load_s32(rdram, thread + kThreadId));
}

void guest_thread_main(uint8_t* rdram, uint32_t thread, uint32_t entry, uint32_t argument,
                       UltraThreadContext* context) {
    tl_current_guest_thread = thread;
    tl_own_context = context;
    tl_game_thread = true;
    set_native_thread_name(make_guest_thread_name(rdram, thread));
    context->initialized.signal();

    bool resumed = true;
    try {
        wait_for_resume(rdram, context);
    } catch (const thread_terminated&) {
        resumed = false;
    }
    if (resumed && context_is_live(context)) {
        uint64_t sp = static_cast<uint64_t>(sign_extend32(os_load_u32(rdram, thread + kThreadInitialSp)));
        try {
            GuestThreadEntryRunner runner = hooks().entry_runner;
            if (runner == nullptr) throw std::runtime_error("No guest thread entry runner is installed");
            runner(rdram, entry, sp, static_cast<uint64_t>(sign_extend32(argument)));
        } catch (const thread_terminated&) {
        }
    }
    if (remove_if_live(context)) run_next_thread(rdram);
    finished_thread_queue().enqueue(context);
}

void cleaner_thread_main() {
    auto& finished = finished_thread_queue();
    while (!exit_requested()) {
        UltraThreadContext* context = nullptr;
        if (finished.wait_dequeue_timed(context, std::chrono::milliseconds(10))) {
            if (context->host_thread.joinable()) context->host_thread.join();
            delete context;
        }
    }
}

}  // namespace

// ---- Threads ----------------------------------------------------------------------------

void create_thread(uint8_t* rdram, uint32_t thread, int32_t id, uint32_t entry, uint32_t argument,
                   uint32_t stack_pointer, int32_t priority) {
    // A record whose thread is still live keeps that thread. Starting a second
    // host thread here would leave it waiting for a resume that can never
    // come, so nothing of the live thread is touched.
    if (context_of(thread) != nullptr) {
        std::fprintf(stderr, "create_thread: guest thread 0x%08X is still running; it was not created again\n",
                     thread);
        return;
    }
    os_store_u32(rdram, thread + kThreadNext, 0);
    os_store_u32(rdram, thread + kThreadQueue, 0);
    os_store_u32(rdram, thread + kThreadPriority, static_cast<uint32_t>(priority));
    os_store_u32(rdram, thread + kThreadId, static_cast<uint32_t>(id));
    set_guest_state(rdram, thread, 0);
    os_store_u32(rdram, thread + kThreadInitialSp, stack_pointer - 16u);
    registry_set_priority(thread, priority);

    auto* context = new UltraThreadContext;
    context->thread = thread;
    {
        auto& c = contexts();
        std::lock_guard lock(c.mutex);
        if (!c.map.emplace(thread, context).second) {
            delete context;
            return;
        }
        c.generation.fetch_add(1, std::memory_order_release);
        context->in_map.store(true, std::memory_order_release);
    }
    try {
        context->host_thread = platform::start_host_thread(guest_thread_main, rdram, thread, entry, argument, context);
    } catch (...) {
        remove_if_live(context);
        delete context;
        throw;
    }
    context->initialized.wait();
}

void start_thread(uint8_t* rdram, uint32_t thread) {
    if (tl_current_guest_thread != 0) {
        schedule_running_thread(rdram, thread);
        check_running_queue(rdram);
        return;
    }
    // The Game Start Thread starting the game's first thread: it runs at once,
    // alongside the caller, without passing through the running queue.
    set_guest_state(rdram, thread, 1);
    resume_thread(thread);
}

void set_thread_pri(uint8_t* rdram, uint32_t thread, int32_t priority) {
    if (thread == 0) thread = tl_current_guest_thread;
    if (thread == 0) return;
    if (guest_priority(rdram, thread) == priority) return;
    bool queued = thread_queue_head_of(thread) != 0;
    os_store_u32(rdram, thread + kThreadPriority, static_cast<uint32_t>(priority));
    registry_set_priority(thread, priority);
    if (thread != tl_current_guest_thread && os_load_u16(rdram, thread + kThreadState) != 0 && queued) {
        registry_reposition(rdram, thread, priority);
    }
    check_running_queue(rdram);
}

// ---- Scheduling ---------------------------------------------------------------------------

void check_running_queue(uint8_t* rdram) {
    uint32_t current = tl_current_guest_thread;
    if (current == 0) return;
    uint32_t head = thread_queue_peek(rdram, kRunningQueue);
    if (head == 0) return;
    if (guest_priority(rdram, current) < guest_priority(rdram, head)) {
        require_handoff_target(head);
        head = thread_queue_pop(rdram, kRunningQueue);
        thread_queue_insert(rdram, kRunningQueue, current);
        set_guest_state(rdram, current, 1);
        swap_to_thread(rdram, head);
    }
}

void schedule_running_thread(uint8_t* rdram, uint32_t thread) {
    thread_queue_insert(rdram, kRunningQueue, thread);
    set_guest_state(rdram, thread, 1);
}

void swap_to_thread(uint8_t* rdram, uint32_t thread) {
    UltraThreadContext* target = require_handoff_target(thread);
    UltraThreadContext* own = own_context();
    if (own == nullptr) {
        if (!contextless_handoff_accepted(rdram, thread)) throw std::runtime_error("Contextless scheduler handoff rejected");
        target->running.signal();
        return;
    }
    hand_over(target);
    wait_for_resume(rdram, own);
}

void run_next_thread(uint8_t* rdram) { pop_running_target(rdram)->running.signal(); }

void run_next_thread_and_wait(uint8_t* rdram) {
    UltraThreadContext* own = own_context();
    if (own == nullptr) {
        uint32_t head = thread_queue_peek(rdram, kRunningQueue);
        if (!contextless_handoff_accepted(rdram, head)) throw std::runtime_error("Contextless scheduler handoff rejected");
        run_next_thread(rdram);
        return;
    }
    hand_over(pop_running_target(rdram));
    wait_for_resume(rdram, own);
}

void wait_in_mesg_queue(uint8_t* rdram, uint32_t mq, int side) {
    UltraThreadContext* own = own_context();
    if (own == nullptr) {
        mesg_waiters_insert(rdram, mq, side, tl_current_guest_thread);
        run_next_thread_and_wait(rdram);
        return;
    }
    // Both queue changes under one registry lock: on the way to a handoff
    // every lock taken is one more wait for the line the other core wrote.
    uint32_t head = mesg_waiters_insert_and_pop_running(rdram, mq, side, tl_current_guest_thread);
    if (head == 0) throw std::runtime_error("No threads left to run!\n");
    hand_over(require_handoff_target(head));
    wait_for_resume(rdram, own);
}

void wait_for_resume(uint8_t* rdram, UltraThreadContext* context) {
    context->running.wait(std::exchange(tl_handover, {}));
    if (!context_is_live(context)) throw thread_terminated{};
    if (auto resumed = hooks().callbacks.on_thread_resumed) resumed(rdram, tl_current_guest_thread);
}

void resume_thread(uint32_t thread) {
    if (UltraThreadContext* context = context_of(thread)) context->running.signal();
}

void run_idle_loop(uint8_t* rdram) {
    if (IdleLoopHook hook = hooks().idle_loop) {
        hook(rdram);
        return;
    }
    for (;;) {
        wait_for_external_message(rdram);
        check_running_queue(rdram);
    }
}

// ---- Calling host thread ----------------------------------------------------------------

uint32_t current_guest_thread() { return tl_current_guest_thread; }
bool runs_guest_thread() { return tl_current_guest_thread != 0; }
bool is_game_thread() { return tl_game_thread; }
void mark_game_thread() { tl_game_thread = true; }

// ---- Thread cleaner and host threads ----------------------------------------------------

void start_thread_cleaner() {
    std::lock_guard lock(g_cleaner_mutex);
    if (g_cleaner != nullptr) return;
    g_cleaner = new std::thread(platform::start_host_thread(cleaner_thread_main));
}

void join_thread_cleaner() {
    std::thread* cleaner = nullptr;
    {
        std::lock_guard lock(g_cleaner_mutex);
        cleaner = g_cleaner;
        g_cleaner = nullptr;
    }
    if (cleaner == nullptr) return;
    if (cleaner->joinable()) cleaner->join();
    delete cleaner;
}

void set_native_thread_name(const std::string& name) { platform::set_current_thread_name(name); }

void check_native_thread_priority(int level) {
    if (level < 0 || level > 4) throw std::runtime_error("Invalid thread priority!");
}

}  // namespace consoleos
