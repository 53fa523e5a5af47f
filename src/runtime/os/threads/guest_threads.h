#pragma once
// Guest threads on host threads, and the priority scheduler.
//
// Every guest thread runs on a host thread of its own, but exactly one of them
// executes guest code at a time: each waits on its own semaphore, and control
// changes hands only inside the console OS services (thread start, priority
// change, message send and receive, thread end, fault events, the idle loop).
// A scheduling decision switches to the head of the running queue only when
// its priority is strictly higher than the running thread's; blocking
// operations and the end of a thread hand over without a comparison.
//
// A host thread that runs no guest thread (the Game Start Thread) keeps
// running alongside the thread it starts; when it must hand control over it
// asks the contextless handoff hook and continues.
//
// Guest thread record fields used (offsets from the record's guest address;
// KSEG0/KSEG1 words reached at physical offset address AND 0x1FFFFFFF):
//   +0x00 next, +0x04 priority (i32), +0x08 queue, +0x10 state (u16),
//   +0x14 id (i32), +0x1C initial stack pointer.
#include <cstdint>
#include <string>

#include "runtime/os/threads/thread_terminated.h"

namespace consoleos {

struct UltraThreadContext;  // host record of one guest thread (opaque)

// ---- Callbacks and hooks --------------------------------------------------------------
//
// The scheduler's hooks are the running console's (runtime/os/events/console.h),
// handed to it by its constructor: with no console running, or an entry left
// empty, each reads as absent.

struct ThreadCallbacks {
    // Host thread name for a guest thread record; absent: "Game Thread <id>".
    std::string (*thread_name)(uint32_t thread) = nullptr;
    // Called on the guest thread each time it is given control (its first start too).
    void (*on_thread_resumed)(uint8_t* rdram, uint32_t thread) = nullptr;
};

// (host pointer of the caller's current thread record, host pointer of the
// target record) -> true to accept. Both pointers are never null.
using ContextlessHandoffHook = bool (*)(uint8_t* current_thread, uint8_t* target_thread);

// Replaces run_idle_loop when set.
using IdleLoopHook = void (*)(uint8_t* rdram);

// The start of every guest thread's code, called on that thread's host thread
// with the entry address, the initial stack pointer and the argument (both
// sign-extended). The runtime start's is run_guest_thread_entry.
using GuestThreadEntryRunner = void (*)(uint8_t* rdram, uint32_t entry, uint64_t stack_pointer, uint64_t argument);

// The runtime's exit flag (set once by quit_game); ends the thread cleaner.
// Absent: the flag reads as clear.
using ExitFlagQuery = bool (*)();

struct GuestThreadHooks {
    ThreadCallbacks callbacks;                          // names and resumption
    ContextlessHandoffHook contextless_handoff = nullptr;
    IdleLoopHook idle_loop = nullptr;
    GuestThreadEntryRunner entry_runner = nullptr;      // absent: a guest thread's start throws
    ExitFlagQuery exit_flag = nullptr;
};
inline const GuestThreadHooks kNoGuestThreadHooks{};

// ---- Threads ----------------------------------------------------------------------------

// Initialises the guest record (next 0, queue 0, priority, id, state 0,
// initial sp = stack_pointer - 16), sets the registry priority, creates the
// host thread and waits until it has named itself. A record whose earlier
// thread is still live keeps that thread; no second host thread is started.
void create_thread(uint8_t* rdram, uint32_t thread, int32_t id, uint32_t entry, uint32_t argument,
                   uint32_t stack_pointer, int32_t priority);
// Makes the thread runnable. On a guest thread: into the running queue, then a
// scheduling decision. On any other host thread: resumed at once, alongside the caller.
void start_thread(uint8_t* rdram, uint32_t thread);
// thread 0 = the caller's own guest thread.
void set_thread_pri(uint8_t* rdram, uint32_t thread, int32_t priority);

// ---- Scheduling ---------------------------------------------------------------------------

// The scheduling decision: switches to the running queue's head only when its
// priority is strictly higher than the caller's.
void check_running_queue(uint8_t* rdram);
// Inserts into the running queue and sets state 1; no decision.
void schedule_running_thread(uint8_t* rdram, uint32_t thread);
// Resumes the target and waits to be resumed.
void swap_to_thread(uint8_t* rdram, uint32_t thread);
// Resumes the head of the running queue. Empty: std::runtime_error "No threads left to run!\n".
void run_next_thread(uint8_t* rdram);
// Resumes the head of the running queue and waits to be resumed.
void run_next_thread_and_wait(uint8_t* rdram);
// Joins the waiters of side `side` of guest message queue mq (0 = receivers,
// 1 = senders) and hands control to the head of the running queue until
// resumed: mesg_waiters_insert of the caller's thread, then
// run_next_thread_and_wait.
void wait_in_mesg_queue(uint8_t* rdram, uint32_t mq, int side);
// Blocks until resumed; throws thread_terminated when the context has ended.
void wait_for_resume(uint8_t* rdram, UltraThreadContext* context);
// Releases the thread's running semaphore once (nothing when it has no context).
void resume_thread(uint32_t thread);

// Waits for posted messages and hands control to runnable threads; never
// returns (unless the idle loop hook is set, which it calls instead).
void run_idle_loop(uint8_t* rdram);

// ---- Calling host thread ----------------------------------------------------------------

// Guest record of the guest thread the calling host thread runs, 0 when none.
uint32_t current_guest_thread();
// The calling host thread runs a guest thread (the guest fault seam's query).
bool runs_guest_thread();
bool is_game_thread();
void mark_game_thread();

// ---- Thread cleaner and host threads ----------------------------------------------------

// Joins and frees ended guest threads until the exit flag is set.
void start_thread_cleaner();
void join_thread_cleaner();

void set_native_thread_name(const std::string& name);
// Accepts levels 0 to 4; any other throws std::runtime_error "Invalid thread priority!".
void check_native_thread_priority(int level);

}  // namespace consoleos
