#pragma once
// Linking a code mod once every mod has its code handle: its calls into the
// base game, its imports, its event and hook callbacks, its section addresses,
// and its function replacements (a jump written over the replaced function).
// Everything runs on the game start thread while no guest code runs.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "mods/code/code_load_result.h"
#include "mods/code/mod_code_state.h"
#include "runtime/lookup/base_exports.h"

namespace recomp::mods {

// The mod entry of a mod index (null for none).
using ModEntryLookup = std::function<ModCodeEntry*(uint64_t mod_index)>;
using PatchedFunctionMap = std::unordered_map<GuestFunction*, recomp::PatchedFunction>;

// The jump over a replaced function: mov rax, imm64; jmp rax (12 bytes). A
// replaceable function must be at least 16 bytes long.
inline constexpr std::size_t kReplacementJumpSize = 12;
inline constexpr std::size_t kReplacementWindow = 16;

// Writes the jump to `to` over the first 12 bytes of `at`; the window's last
// four bytes stay as `original` has them. False (and `error`) when the code
// cannot be made writable.
bool write_function_jump(GuestFunction* at, GuestFunction* to, const std::array<uint8_t, kReplacementWindow>& original,
                         std::string& error);

// Links `mod` (registry index `mod_index`). The first failure returns its
// result and text: 10 (reference symbols), 1 "Failed to find import dependency
// while loading code: <d>", 11 "<d>:<import>", 1 "Failed to find callback
// dependency while loading code: <d>", 12 "<d>:<event>", 1 "Failed to register
// hook", 13 "section: 0x<rom> func: 0x<8 hex digits>", 18 the same text for an
// unforced replacement of a function the base program patched, 19 the id of
// the mod that replaced the function first. Nothing is undone here.
CodeLoadResult resolve_imports_and_hooks(ModCodeState& state, ModCodeEntry& mod, uint64_t mod_index,
                                         const PatchedFunctionMap& patched, const ModEntryLookup& entry_of,
                                         std::string& error);

// Restores every replaced function's first 16 bytes and every function
// rebuilt for its hooks (releasing the rebuilt code), empties the replaced
// functions, the loaded mods, the hook slots and served bits, the shims and
// both callback tables, and sets the event total back to the base events.
void unload_mod_code(ModCodeState& state);

// Bound to calls into an absent optional dependency: argument = mod index
// (low 32 bits) + import index (high 32 bits). Shows "Fatal error in mod
// "<name>": Called function "<function>" in unmet optional dependency
// "<dependency>".\n" and ends the process with status 1.
[[noreturn]] void unmet_dependency_handler(uint8_t* rdram, GuestContext* ctx, uint64_t argument);

}  // namespace recomp::mods
