/*
 * Keeps the callbacks that mods attach to hooks and events, and runs them when generated code
 * reaches a hook or triggers an event. Loading sizes a table, adds callbacks and then sorts them;
 * running walks one slot's list and restores the guest context after each callback. A running hook
 * also leaves its starting context on a per-thread stack, from which the return-value exports read
 * what the hooked function returned.
 */
#include "mods/code/hook_tables.h"

#include <algorithm>
#include <vector>

#include "runtime/lookup/base_exports.h"
#include "runtime/os/events/runtime_callbacks.h"

namespace recomp::mods {
namespace {

struct Callback {
    // Used just for sorting; running a callback needs the handle alone.
    uint64_t mod_index;
    ModFunctionHandle handle;
};

struct HookSlot {
    std::vector<Callback> callbacks;
    // Decides the sort direction here; run_hook treats both kinds alike.
    bool at_return = false;
};

std::vector<HookSlot>& hook_table() {
    static std::vector<HookSlot> table;
    return table;
}

std::vector<std::vector<Callback>>& event_table() {
    static std::vector<std::vector<Callback>> table;
    return table;
}

// The contexts saved by the running hooks of this thread; entries above
// `depth` are kept so that a thread allocates only when it nests deeper than
// before.
struct HookContextStack {
    std::vector<GuestContext> saved;
    std::size_t depth = 0;
};
// The calling guest thread's saved hook contexts: a per-thread slot of the hook exports (C ABI).
thread_local HookContextStack t_hook_contexts;

void sort_callbacks(std::vector<Callback>& callbacks, const ModOrderPosition& order_position_of, bool descending) {
    // A position of -1 becomes the largest 64-bit value, which puts the callback last in an
    // ascending sort and first in a descending one.
    auto key = [&](const Callback& c) { return static_cast<uint64_t>(order_position_of(c.mod_index)); };
    // Stable, so callbacks of one mod keep the order in which they were added, in a descending
    // sort too.
    std::stable_sort(callbacks.begin(), callbacks.end(), [&](const Callback& a, const Callback& b) {
        return descending ? key(a) > key(b) : key(a) < key(b);
    });
}

const GuestContext* saved_context() {
    if (t_hook_contexts.depth == 0) return nullptr;
    // Points into the vector, so it holds only until a nested hook makes the vector grow; the
    // exports use it at once and don't keep it.
    return &t_hook_contexts.saved[t_hook_contexts.depth - 1];
}

// The saved odd_fpr still points into the live context, so odd registers are
// read from the copy's own slots by its float mode.
uint32_t saved_fpr_word(const GuestContext& saved, int n) {
    if ((n & 1) == 0) return saved.fpr[n].u32[0];
    // With float_mode off, an odd register is the upper word of the even one below it: f1 is
    // fpr[0].u32[1]. With it on, f1 has its own slot.
    return saved.float_mode ? saved.fpr[n].u32[0] : saved.fpr[n - 1].u32[1];
}

}  // namespace

void resize_hook_slots(uint64_t n) { hook_table().resize(n); }

void set_hook_slot_flag(uint64_t slot, bool at_return) {
    // A slot beyond the table is ignored without a report, so resize_hook_slots must come first.
    // The flag must also be set before sorting, which reads it.
    if (slot < hook_table().size()) hook_table()[slot].at_return = at_return;
}

void add_hook_callback(uint64_t slot, uint64_t mod_index, ModFunctionHandle handle) {
    if (slot < hook_table().size()) hook_table()[slot].callbacks.push_back({mod_index, handle});
}

void clear_hooks() { hook_table().clear(); }

void sort_hooks_by_mod_order(const ModOrderPosition& order_position_of) {
    for (HookSlot& slot : hook_table()) sort_callbacks(slot.callbacks, order_position_of, slot.at_return);
}

uint64_t hook_slot_count() { return hook_table().size(); }

void run_hook(uint8_t* rdram, GuestContext* ctx, uint64_t slot) {
    auto& table = hook_table();
    if (slot >= table.size()) {
        consoleos::show_error_message("Encountered an error with loaded mods: hook slot out of bounds");
        consoleos::fatal_exit("runtime/lib/mod_hooks", 34, "run_hook", 1);
    }
    HookContextStack& stack = t_hook_contexts;
    if (stack.depth == stack.saved.size()) stack.saved.emplace_back();
    // The index is this hook's own entry. The first hook on a thread appends entry 0 and raises
    // depth to 1; one nested inside it gets entry 1.
    const std::size_t mine = stack.depth++;
    // Copied before the first callback runs, since this copy serves both the restores below and
    // the return-value exports.
    stack.saved[mine] = *ctx;
    // A guest thread may end by unwinding through the callbacks: pop anyway.
    struct Pop {
        HookContextStack& stack;
        std::size_t depth;
        // Sets the depth back to this hook's index rather than subtracting one, so the stack
        // returns to its state at entry.
        ~Pop() { stack.depth = depth; }
    } pop{stack, mine};
    // A callback may nest deeper and grow the vector: index it afresh each time.
    for (const Callback& callback : table[slot].callbacks) {
        // The callback works on the live context; a value fetched through a return export lasts
        // there until the restore that follows.
        callback.handle.function()(rdram, ctx);
        *ctx = stack.saved[mine];
    }
}

void recomphook_get_return_s32(uint8_t*, GuestContext* ctx) {
    // Reads the saved v0 because the callback may already have overwritten the live one.
    if (const GuestContext* saved = saved_context()) set_v0(ctx, static_cast<uint32_t>(saved->gpr[guest_reg::v0]));
}

void recomphook_get_return_s16(uint8_t*, GuestContext* ctx) {
    // Keeps the low 16 bits and extends their sign to the full register: 0x1234FFFE gives -2,
    // where the u16 form gives 0xFFFE.
    if (const GuestContext* saved = saved_context())
        ctx->gpr[guest_reg::v0] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(saved->gpr[guest_reg::v0])));
}

void recomphook_get_return_u16(uint8_t*, GuestContext* ctx) {
    if (const GuestContext* saved = saved_context()) ctx->gpr[guest_reg::v0] = static_cast<uint16_t>(saved->gpr[guest_reg::v0]);
}

void recomphook_get_return_s8(uint8_t*, GuestContext* ctx) {
    if (const GuestContext* saved = saved_context())
        ctx->gpr[guest_reg::v0] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(saved->gpr[guest_reg::v0])));
}

void recomphook_get_return_u8(uint8_t*, GuestContext* ctx) {
    if (const GuestContext* saved = saved_context()) ctx->gpr[guest_reg::v0] = static_cast<uint8_t>(saved->gpr[guest_reg::v0]);
}

void recomphook_get_return_s64(uint8_t*, GuestContext* ctx) {
    if (const GuestContext* saved = saved_context()) {
        // A 64-bit result spans two registers, high word in v0 and low word in v1:
        // 0x0000000100000002 comes back as 1 and 2.
        set_v0(ctx, static_cast<uint32_t>(saved->gpr[guest_reg::v0]));
        set_v1(ctx, static_cast<uint32_t>(saved->gpr[guest_reg::v1]));
    }
}

void recomphook_get_return_float(uint8_t*, GuestContext* ctx) {
    if (const GuestContext* saved = saved_context()) ctx->fpr[0].u32[0] = saved->fpr[0].u32[0];
}

void recomphook_get_return_double(uint8_t*, GuestContext* ctx) {
    const GuestContext* saved = saved_context();
    if (saved == nullptr) return;
    // With float_mode off, the double is split over f0 and f1, so both words are copied.
    ctx->fpr[0].u32[0] = saved_fpr_word(*saved, 0);
    *fpr_word(ctx, 1) = saved_fpr_word(*saved, 1);
    // Under FR=1 f1 is a register of its own and the double is the whole f0
    // slot; take all of it so the high half is not lost.
    if (saved->float_mode) ctx->fpr[0].u64 = saved->fpr[0].u64;
}

void register_hook_return_exports() {
    add_base_export("recomphook_get_return_s32", recomphook_get_return_s32);
    // Unsigned and pointer results share the s32 function, as they are the same 32 bits in v0; u64
    // shares s64 likewise.
    add_base_export("recomphook_get_return_u32", recomphook_get_return_s32);
    add_base_export("recomphook_get_return_ptr", recomphook_get_return_s32);
    add_base_export("recomphook_get_return_s16", recomphook_get_return_s16);
    add_base_export("recomphook_get_return_u16", recomphook_get_return_u16);
    add_base_export("recomphook_get_return_s8", recomphook_get_return_s8);
    add_base_export("recomphook_get_return_u8", recomphook_get_return_u8);
    add_base_export("recomphook_get_return_s64", recomphook_get_return_s64);
    add_base_export("recomphook_get_return_u64", recomphook_get_return_s64);
    add_base_export("recomphook_get_return_float", recomphook_get_return_float);
    add_base_export("recomphook_get_return_double", recomphook_get_return_double);
}

void resize_event_slots(uint64_t n) { event_table().resize(n); }

void add_event_callback(uint64_t event, uint64_t mod_index, ModFunctionHandle handle) {
    // An event beyond the table is dropped silently, so resize_event_slots must run first.
    if (event < event_table().size()) event_table()[event].push_back({mod_index, handle});
}

void clear_event_callbacks() { event_table().clear(); }

void sort_event_callbacks_by_mod_order(const ModOrderPosition& order_position_of) {
    for (auto& callbacks : event_table()) sort_callbacks(callbacks, order_position_of, false);
}

uint64_t event_slot_count() { return event_table().size(); }

void recomp_trigger_event(uint8_t* rdram, GuestContext* ctx, uint32_t event) {
    auto& table = event_table();
    if (event >= table.size()) {
        consoleos::show_error_message("Encountered an error with loaded mods: event index out of bounds");
        consoleos::fatal_exit("runtime/lib/mod_events", 30, "recomp_trigger_event", 1);
    }
    const auto& callbacks = table[event];
    // Spares the context copy when nothing listens.
    if (callbacks.empty()) return;
    // Held in a local, not on the hook stack: a nested trigger has its own copy, and a return
    // export called from an event callback still reads the innermost running hook.
    const GuestContext saved = *ctx;
    for (const Callback& callback : callbacks) {
        callback.handle.function()(rdram, ctx);
        *ctx = saved;
    }
}

}  // namespace recomp::mods
