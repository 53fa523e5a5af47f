/*
 * Lets guest code reach the console's threads, message queues, events and interrupt mask by moving
 * arguments from guest registers to host calls and results back into v0. Two parts work on guest
 * records directly: the dispatcher takes the head of the guest's ready list and runs it from its
 * saved registers, and the VI manager setup writes the queue, message and thread records into
 * RDRAM. The thread record it writes uses the same saved fields that the dispatcher reads.
 */
#include "runtime/natives/os_natives.h"

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "runtime/layout/console_records.h"
#include "runtime/layout/game_addresses.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/memory/guest_trap.h"
#include "runtime/os/events/console_events.h"
#include "runtime/os/threads/guest_threads.h"
#include "runtime/os/threads/message_queue.h"

namespace recomp {

using namespace game_addresses;

namespace {
// Counted by a native the generated code calls through its C ABI, which carries no object.
std::atomic<uint32_t> g_dispatch_calls{0};
// The glue entry address of the calling host thread's guest code; nothing sets
// it, so set_thread_pri_native always changes the priority.
thread_local uint32_t t_glue_entry = 0;
}  // namespace

uint32_t guest_dispatch_count() { return g_dispatch_calls.load(); }

void run_next_guest_ready_thread(uint8_t* rdram) {
    // The count is shared by all host threads and is never reset here. fetch_add returns the old
    // value, so eight calls pass and the ninth traps.
    if (g_dispatch_calls.fetch_add(1) + 1 >= 9) guest_trap(kTrapDispatchFailed, kDispatchTrapValue);
    uint32_t thread = load_u32(rdram, kReadyListHead);
    // An empty list shows either as 0 or as the sentinel record, which must not be run as a
    // thread.
    if (thread == 0 || thread == kReadyListSentinel) guest_trap(kTrapDispatchFailed, kDispatchTrapValue);
    uint32_t pc = load_u32(rdram, thread + consoleos::kThreadSavedPc);
    // Unlinks the thread by making its successor the new head, before any of its code can run and
    // look at the list.
    store_u32(rdram, kReadyListHead, load_u32(rdram, thread + consoleos::kThreadNext));
    store_u32(rdram, kCurrentThreadWord, thread);
    store_u16(rdram, thread + consoleos::kThreadState, 4);

    GuestContext ctx;
    // Only a0, sp, the status and the entry address are restored and every other register starts
    // at zero. This suits a thread that begins at a function's entry, not one resumed in the
    // middle.
    std::memset(&ctx, 0, sizeof(ctx));
    ctx.gpr[guest_reg::a0] = load_u64(rdram, thread + consoleos::kThreadSavedA0);
    ctx.gpr[guest_reg::sp] = load_u64(rdram, thread + consoleos::kThreadSavedSp);
    ctx.status = load_u32(rdram, thread + consoleos::kThreadSavedStatus);
    set_fr1(&ctx);

    GuestFunction* function = find_loaded_function(pc);
    // The fallback, when one is installed, gets a chance to supply a function that the loaded
    // sections do not have. If there is still none, the trap value is the address that was wanted.
    if (function == nullptr) {
        if (GuestLookupFallback fallback = guest_lookup_fallback()) function = fallback(rdram, &ctx, pc);
    }
    if (function == nullptr) guest_trap(kTrapBadRequest, pc);
    // Runs on the calling host thread's stack. A dispatched thread has no caller to go back to, so
    // a return is itself a trap.
    function(rdram, &ctx);
    guest_trap(kTrapThreadReturned, pc);
}

}  // namespace recomp

using namespace recomp;
using namespace consoleos;

void set_tv_type_ntsc_native(uint8_t* rdram, GuestContext* ctx) {
    restore_interrupts_native(rdram, ctx);
    store_u32(rdram, kTvTypeWord, 1);
}

// No interrupt state changes: the result is 1 at any nesting depth, and restore_interrupts_native
// ignores what it is given.
void disable_interrupts_native(uint8_t*, GuestContext* ctx) { set_v0(ctx, 1); }

void restore_interrupts_native(uint8_t*, GuestContext*) {}

void set_int_mask_native(uint8_t*, GuestContext* ctx) {
    uint32_t old = ctx->status;
    // Only the enable bit and the eight mask bits (0xFF01) are replaced. With status 0x0400FF03
    // and argument 0x0401 the new status is 0x04000403 and v0 gets 0xFF01.
    ctx->status = (old & ~0xFF01u) | (guest_arg(ctx, 0) & 0xFF01u);
    set_v0(ctx, old & 0xFF01u);
}

void create_thread_native(uint8_t* rdram, GuestContext* ctx) {
    // The first four arguments arrive in registers; the fifth and sixth, stack and priority, are
    // read from the guest stack.
    uint32_t stack = guest_stack_arg(rdram, ctx, 0);
    int32_t priority = static_cast<int32_t>(guest_stack_arg(rdram, ctx, 1));
    consoleos::create_thread(rdram, guest_arg(ctx, 0), static_cast<int32_t>(guest_arg(ctx, 1)), guest_arg(ctx, 2),
                             guest_arg(ctx, 3), stack, priority);
}

void start_thread_native(uint8_t* rdram, GuestContext* ctx) { consoleos::start_thread(rdram, guest_arg(ctx, 0)); }

void set_thread_pri_native(uint8_t* rdram, GuestContext* ctx) {
    if (t_glue_entry == kIdleThreadEntry && guest_arg(ctx, 0) == 0) consoleos::run_idle_loop(rdram);
    consoleos::set_thread_pri(rdram, guest_arg(ctx, 0), static_cast<int32_t>(guest_arg(ctx, 1)));
}

void get_faulted_thread_native(uint8_t*, GuestContext* ctx) { set_v0(ctx, consoleos::get_faulted_thread()); }

void create_mesg_queue_native(uint8_t* rdram, GuestContext* ctx) {
    consoleos::create_mesg_queue(rdram, guest_arg(ctx, 0), guest_arg(ctx, 1), static_cast<int32_t>(guest_arg(ctx, 2)));
}

void send_mesg_native(uint8_t* rdram, GuestContext* ctx) {
    // The signed result keeps its bits, so -1 would reach the guest as 0xFFFFFFFF.
    set_v0(ctx, static_cast<uint32_t>(consoleos::send_mesg(rdram, guest_arg(ctx, 0), guest_arg(ctx, 1),
                                                           static_cast<int32_t>(guest_arg(ctx, 2)))));
}

void jam_mesg_native(uint8_t* rdram, GuestContext* ctx) {
    set_v0(ctx, static_cast<uint32_t>(consoleos::jam_mesg(rdram, guest_arg(ctx, 0), guest_arg(ctx, 1),
                                                          static_cast<int32_t>(guest_arg(ctx, 2)))));
}

void recv_mesg_native(uint8_t* rdram, GuestContext* ctx) {
    set_v0(ctx, static_cast<uint32_t>(consoleos::recv_mesg(rdram, guest_arg(ctx, 0), guest_arg(ctx, 1),
                                                           static_cast<int32_t>(guest_arg(ctx, 2)))));
}

void set_event_mesg_native(uint8_t*, GuestContext* ctx) {
    consoleos::set_event_mesg(guest_arg(ctx, 0), guest_arg(ctx, 1), guest_arg(ctx, 2));
}

void vi_set_event_native(uint8_t*, GuestContext* ctx) {
    consoleos::vi_set_event(guest_arg(ctx, 0), guest_arg(ctx, 1), guest_arg(ctx, 2));
}

void create_vi_manager_native(uint8_t* rdram, GuestContext* ctx) {
    // A nonzero flag means the setup was already done, so a repeated call changes nothing, not
    // even the priority.
    if (load_u32(rdram, kViManagerFlag) != 0) return;
    if (!consoleos::vi_thread_running()) consoleos::start_vi_thread_only(rdram);
    // Read before the guest setup function runs, because that call shares this context and may
    // overwrite the argument registers.
    int32_t priority = static_cast<int32_t>(guest_arg(ctx, 0));
    resolve_guest_function(rdram, ctx, kViManagerSetup)(rdram, ctx);

    consoleos::create_mesg_queue(rdram, kViManagerQueue, kViManagerRing, kViManagerRingCapacity);
    // The two headers differ only in their type, 13 or 14, which lets a receiver tell the messages
    // apart.
    for (auto [header, type] : {std::pair{kViManagerRetraceMesg, 13u}, std::pair{kViManagerCounterMesg, 14u}}) {
        store_u16(rdram, header + kMesgHdrType, static_cast<uint16_t>(type));
        store_u8(rdram, header + kMesgHdrPriority, 0);
        store_u32(rdram, header + kMesgHdrQueue, 0);
    }
    // The queue has to exist before events are directed at it. The message sent is the address of
    // the matching header.
    consoleos::set_event_mesg(7, kViManagerQueue, kViManagerRetraceMesg);
    consoleos::set_event_mesg(3, kViManagerQueue, kViManagerCounterMesg);

    constexpr uint32_t kThread = kViManagerThread;
    store_u32(rdram, kThread + kThreadNext, 0);
    store_u32(rdram, kThread + kThreadQueue, 0);
    store_u16(rdram, kThread + kThreadState, 1);
    store_u16(rdram, kThread + kThreadHalf12, 0);
    store_u32(rdram, kThread + kThreadId, 0);
    store_u32(rdram, kThread + kThreadWord18, 0);
    store_u32(rdram, kThread + kThreadPriority, static_cast<uint32_t>(priority));
    // Saved registers are 64 bits wide with the high word first. All ones is the sign extension of
    // an address with bit 31 set: 0x80001000 is saved as 0xFFFFFFFF80001000. The dispatcher loads
    // both words as one value.
    store_u32(rdram, kThread + kThreadSavedA0, 0xFFFFFFFFu);
    store_u32(rdram, kThread + kThreadSavedA0 + 4, kViManagerFlag);
    store_u32(rdram, kThread + kThreadSavedSp, 0xFFFFFFFFu);
    store_u32(rdram, kThread + kThreadSavedSp + 4, kViManagerStackTop);
    store_u32(rdram, kThread + kThreadSavedStatus, 0x0400FF03u);
    store_u32(rdram, kThread + kThreadSavedPc, kViManagerEntry);

    store_u32(rdram, kViManagerThreadWord, kThread);
    store_u32(rdram, kViManagerQueueWord, kViManagerQueue);
    store_u32(rdram, kViManagerQueueWord + 4, kViManagerQueue);
    for (uint32_t i = 0; i < kViManagerClearedWordCount; ++i) store_u32(rdram, kViManagerClearedWords + 4 * i, 0);
    // Set last, so a setup that ends early by an exception leaves the flag clear and is not taken
    // for a finished one.
    store_u32(rdram, kViManagerFlag, 1);
}

// Control does not come back to the guest caller: the dispatcher ends in a trap even when the
// dispatched function returns.
void enqueue_and_yield_native(uint8_t* rdram, GuestContext*) { run_next_guest_ready_thread(rdram); }

void dispatch_thread_native(uint8_t* rdram, GuestContext*) { run_next_guest_ready_thread(rdram); }
