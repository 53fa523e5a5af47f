#pragma once
// Hooks on the game's own functions. A mod's hook runs only where code calls
// run_hook; the game's ahead-of-time functions have no such call, so every
// hooked one is rebuilt at load from its MIPS code with the live recompiler,
// with run_hook at entry and before return, and a jump written over the
// original sends its callers to the rebuilt copy. Functions the base program
// replaced with patch code are rebuilt the same way from that code.
//
// Runs on the game start thread inside the load driver, before guest code
// runs. The jumps are saved and undone (unload, a failed rebuild, the next
// rebuild), so a later load never leaves game code jumping into freed code.
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "mods/code/live_recompiler_code_handle.h"
#include "mods/code/mod_code_state.h"
#include "mods/code/mod_linking.h"
#include "mods/code/saved_jumps.h"
#include "runtime/game/mod_registry_interface.h"

namespace recomp::mods {

// One hook slot served by a rebuilt function.
struct HookRequest {
    uint32_t section_rom = 0;    // of the section holding the function
    uint32_t function_vram = 0;
    bool at_return = false;
    uint64_t slot = 0;
};

// By section ROM address, then function address (both unsigned); entry before
// return and then by slot, so that equal functions come out in one order.
void sort_hook_requests(std::vector<HookRequest>& requests);

// The functions of one rebuild, grouped by the section they come from.
struct HookRebuildSet {
    struct Section {
        uint32_t rom = 0;
        uint32_t ram = 0;
        uint16_t source_section = 0;  // its number in the table it came from
        uint64_t first_function = 0;
        uint64_t first_relocation = 0;
        bool relocatable = false;
    };
    struct Function {
        uint32_t offset = 0;  // from its section's start
        uint32_t size = 0;    // bytes
    };
    struct Relocation {
        uint32_t offset = 0;  // of the patched word, from the section's start
        uint16_t target_section = 0;
        uint32_t target_offset = 0;
        uint32_t type = 0;
    };
    // A hook on a base function that the base program replaced with patch
    // code: served by rebuilding the patch function instead.
    struct PatchedHook {
        uint64_t patch_section = 0;
        uint64_t patch_function = 0;
        HookRequest request;
    };

    std::vector<Section> sections;
    std::vector<Function> functions;
    std::vector<Relocation> relocations;
    std::vector<GuestFunction*> static_functions;  // one per function, same order
    std::unordered_map<uint32_t, uint64_t> entry_hooks;   // set function index -> slot
    std::unordered_map<uint32_t, uint64_t> return_hooks;  // set function index -> slot
    std::vector<PatchedHook> patched_hooks;               // base sets only
};

// Walks sorted requests over the game's section table into `set`. The first
// problem ends the walk and is the only one returned: {"", 5, text +
// ":section: 0x<rom> func: 0x<8 hex digits>"} with the text of 15 for a
// section or function the table lacks and of 16 for a function of size 0. A function in
// `patched` is not added; its requests go to the set's patched hooks.
std::vector<ModLoadProblem> collect_hooked_base_functions(const std::vector<HookRequest>& requests,
                                                          const SectionRomMap& base_sections,
                                                          const PatchedFunctionMap& patched, HookRebuildSet& set);

// The same walk over the base program's patch section table (`patch_sections`:
// ROM address -> patch section number); its sections are never relocatable.
std::vector<ModLoadProblem> collect_hooked_patch_functions(const std::vector<HookRequest>& requests,
                                                           const SectionRomMap& patch_sections, HookRebuildSet& set);

// ROM address -> number of each section of the base program's patch table.
SectionRomMap patch_section_rom_map();

// The recompiler context of a set: the code image copied, one section per set
// section (its bytes at its ROM address in the image), one function per set
// function with its own size, every relocation a reference to the game's
// sections.
ModContext build_patch_context(const HookRebuildSet& set, std::span<const uint8_t> code_image);

// Recompiles the set's functions and writes the jump over each static
// function, appending what each write overwrote to `jumps`. Null when the
// code does not recompile (including code outside the image), a call into
// the game has no function, or a jump cannot be written; the jumps written by
// this call are undone then.
std::unique_ptr<LiveRecompilerCodeHandle> build_live_code_handle(const HookRebuildSet& set,
                                                                 std::span<const uint8_t> code_image,
                                                                 std::vector<SavedJump>& jumps);

// The load driver's step for hooks no replacement serves: `requests` sorted
// (sort_hook_requests), rebuilt from `code_image` (the game's code as it was
// compiled, before any ROM patch). Empty on success, with the rebuilt code in
// `state`. Otherwise the one problem of the collection, or {"", 5, "Code mod
// loading internal error"} when nothing could be built; every jump written by
// the call is undone then. What an earlier rebuild left is undone first.
std::vector<ModLoadProblem> rebuild_hooked_functions(ModCodeState& state, const std::vector<HookRequest>& requests,
                                                     const SectionRomMap& base_sections,
                                                     const PatchedFunctionMap& patched,
                                                     std::span<const uint8_t> code_image);

// undo_rebuilt_jumps, then releases both rebuilt handles.
void release_rebuilt_functions(ModCodeState& state);

}  // namespace recomp::mods
