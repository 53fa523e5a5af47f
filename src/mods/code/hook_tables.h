#pragma once
// The process-wide hook and event tables, the entry points generated and mod
// code call (run_hook, recomp_trigger_event) and the return-value exports of
// return hooks.
//
// The tables are written only while mods load (on the game start thread,
// before guest code runs) and read without locks while the game runs. Each
// host thread has its own stack of saved contexts, so nested hooks and hooks
// on different threads never share a copy.
#include <cstdint>
#include <functional>

#include "mods/code/mod_function_handle.h"
#include "runtime/contract/guest_contract.h"

namespace recomp::mods {

// A mod's position in the mod order, or -1 when it has none (it then sorts
// last, as the largest unsigned number). The registry supplies it.
using ModOrderPosition = std::function<int64_t(uint64_t mod_index)>;

// ---- Hooks --------------------------------------------------------------------------

// A smaller n drops the slots from n on; a larger one appends empty slots
// (no callbacks, at_return false).
void resize_hook_slots(uint64_t n);
void set_hook_slot_flag(uint64_t slot, bool at_return);
// Appends at the end of the slot's list.
void add_hook_callback(uint64_t slot, uint64_t mod_index, ModFunctionHandle handle);
void clear_hooks();
// Each slot's callbacks by mod order position: ascending for an entry hook
// (the first mod runs first), descending before return (it runs last).
void sort_hooks_by_mod_order(const ModOrderPosition& order_position_of);
uint64_t hook_slot_count();

// Runs every callback of `slot` on ctx, restoring ctx after each, so ctx is
// unchanged afterwards. A slot beyond the table shows "Encountered an error
// with loaded mods: hook slot out of bounds" and ends the process (status 1).
void run_hook(uint8_t* rdram, GuestContext* ctx, uint64_t slot);

// The return-value exports: read the context saved when the innermost running
// hook of this thread started and write the caller's registers. With no hook
// running they leave the caller's registers alone.
void recomphook_get_return_s32(uint8_t* rdram, GuestContext* ctx);  // also u32 and ptr
void recomphook_get_return_s16(uint8_t* rdram, GuestContext* ctx);
void recomphook_get_return_u16(uint8_t* rdram, GuestContext* ctx);
void recomphook_get_return_s8(uint8_t* rdram, GuestContext* ctx);
void recomphook_get_return_u8(uint8_t* rdram, GuestContext* ctx);
void recomphook_get_return_s64(uint8_t* rdram, GuestContext* ctx);  // also u64
void recomphook_get_return_float(uint8_t* rdram, GuestContext* ctx);
void recomphook_get_return_double(uint8_t* rdram, GuestContext* ctx);

// Adds the eleven "recomphook_get_return_*" names to the base exports, in the
// order s32, u32, ptr, s16, u16, s8, u8, s64, u64, float, double.
void register_hook_return_exports();

// ---- Events -------------------------------------------------------------------------

void resize_event_slots(uint64_t n);
void add_event_callback(uint64_t event, uint64_t mod_index, ModFunctionHandle handle);
void clear_event_callbacks();
// Each event's callbacks in ascending mod order position.
void sort_event_callbacks_by_mod_order(const ModOrderPosition& order_position_of);
uint64_t event_slot_count();

// Runs every callback of `event` on ctx, restoring ctx after each. An event
// beyond the table shows "Encountered an error with loaded mods: event index
// out of bounds" and ends the process (status 1).
void recomp_trigger_event(uint8_t* rdram, GuestContext* ctx, uint32_t event);

}  // namespace recomp::mods
