/*
 * Turns hook requests on ahead-of-time functions into recompiled copies that the originals jump
 * to. Sorted requests are walked into a HookRebuildSet, which becomes a ModContext, then a live
 * code handle, then jumps over the static functions. This runs once for the game's sections and,
 * when some hooked functions were replaced by patch code, a second time for the patch sections.
 * Both passes append to the one jump list in the state, and those jumps must be undone before the
 * handles they lead into are released.
 */
#include "mods/code/static_hooks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>

#include "mods/code/dynamic_library_code_handle.h"
#include "mods/code/saved_jumps.h"
#include "runtime/lookup/base_exports.h"

namespace recomp::mods {
namespace {

// The longest text, with eight hex digits in both numbers, is 36 characters and fits the buffer.
ModLoadProblem problem(CodeLoadResult result, uint32_t section_rom, uint32_t vram) {
    char where[64];
    std::snprintf(where, sizeof where, "section: 0x%x func: 0x%08x", section_rom, vram);
    return {"", ModLoadResult::FailedToLoadCode, describe_code_load_result(result) + ":" + where};
}

ModLoadProblem nothing_built() {
    return {"", ModLoadResult::FailedToLoadCode, describe_code_load_result(CodeLoadResult::InternalError)};
}

// Where one walk takes its sections and functions from: the game's section
// table or the base program's patch table.
struct SectionSource {
    uint32_t (*ram)(uint16_t section);
    RelocationView (*relocations)(uint16_t section);
    bool (*find_function)(uint16_t section, uint32_t offset, CodeFunction& out);
    bool relocatable;  // false: never, whatever the table holds
    const PatchedFunctionMap* patched;  // null: no function is patched
};

// Depends on sorted requests: section and function changes are noticed only by comparing with the
// request before, and the relocation scan only moves forward. On a problem the set stays partly
// filled, so the caller must discard it.
std::vector<ModLoadProblem> collect(const std::vector<HookRequest>& requests, const SectionRomMap& sections,
                                    const SectionSource& source, HookRebuildSet& set) {
    // Flags rather than a reserved value, since a first request with ROM address 0 or function
    // address 0 must still open its section and function.
    bool in_section = false, in_function = false;
    uint32_t section_rom = 0, vram = 0;
    uint16_t section = 0;
    uint32_t section_ram = 0;
    RelocationView relocations;
    uint64_t scan = 0;
    std::optional<recomp::PatchedFunction> patched_function;
    for (const HookRequest& request : requests) {
        if (!in_section || request.section_rom != section_rom) {
            auto found = sections.find(request.section_rom);
            if (found == sections.end()) return {problem(CodeLoadResult::InvalidHook, request.section_rom, request.function_vram)};
            section = found->second;
            section_ram = source.ram(section);
            relocations = source.relocations(section);
            // Stores where this section's functions and relocations begin; they end where the next
            // section's begin, or at the end of the list. It must therefore be pushed before
            // anything of the section is added.
            set.sections.push_back({request.section_rom, section_ram, section, set.functions.size(),
                                    set.relocations.size(), source.relocatable && relocations.count != 0});
            // Offsets count from the section's start, so the scan restarts for a new table but
            // carries on between functions of the same one.
            scan = 0;
            in_section = true;
            in_function = false;
            section_rom = request.section_rom;
        }
        // Requests for the same function, such as one at entry and one at return, share a single
        // lookup and a single rebuilt copy.
        if (!in_function || request.function_vram != vram) {
            CodeFunction function{};
            // The tables are searched by offset: 0x80001040 in a section at 0x80001000 becomes
            // 0x40.
            if (!source.find_function(section, request.function_vram - section_ram, function))
                return {problem(CodeLoadResult::InvalidHook, request.section_rom, request.function_vram)};
            if (function.size == 0)
                return {problem(CodeLoadResult::CannotBeHooked, request.section_rom, request.function_vram)};
            // Without the reset, a function that follows a patched one would be sent to that one's
            // patch code.
            patched_function.reset();
            if (source.patched) {
                if (auto p = source.patched->find(function.function); p != source.patched->end()) patched_function = p->second;
            }
            if (!patched_function) {
                // Both lists grow together, so one index names the function in the set and the
                // game code that will be overwritten.
                set.functions.push_back({function.offset, function.size});
                set.static_functions.push_back(function.function);
            }
            // The table is in ascending offset order and so are the requests.
            while (scan < relocations.count && relocations.relocations[scan].offset < function.offset) ++scan;
            // Takes the relocations inside the function: offset 0x40 with size 0x20 covers 0x40 up
            // to but not including 0x60. The sum is 64-bit so that an end beyond 32 bits does not
            // wrap to a small number and cut the range short.
            for (; scan < relocations.count && uint64_t(relocations.relocations[scan].offset) <
                                                   uint64_t(function.offset) + function.size;
                 ++scan) {
                const CodeRelocation& r = relocations.relocations[scan];
                set.relocations.push_back({r.offset, r.target_section, r.target_offset, r.type});
            }
            in_function = true;
            vram = request.function_vram;
        }
        if (patched_function) {
            set.patched_hooks.push_back({patched_function->patch_section_index, patched_function->function_index, request});
        } else {
            // The function added last is the one this request names, because equal functions are
            // neighbours in the sorted list.
            const auto index = static_cast<uint32_t>(set.functions.size() - 1);
            (request.at_return ? set.return_hooks : set.entry_hooks)[index] = request.slot;
        }
    }
    return {};
}

// These wrappers give both tables' lookups one shape, so that SectionSource can hold them as plain
// function pointers.
uint32_t base_ram(uint16_t section) { return recomp::get_section_ram(section); }
RelocationView base_relocations(uint16_t section) { return recomp::get_section_relocs(section); }
bool base_function(uint16_t section, uint32_t offset, CodeFunction& out) {
    return recomp::find_section_function(section, offset, out);
}
uint32_t patch_ram(uint16_t section) { return recomp::get_patch_section_ram(section); }
RelocationView patch_relocations(uint16_t section) { return recomp::get_patch_section_relocs(section); }
bool patch_function(uint16_t section, uint32_t offset, CodeFunction& out) {
    return recomp::find_patch_section_function(section, offset, out);
}

}  // namespace

// collect needs this order: if requests for one function were apart, it would be added to the set
// twice.
void sort_hook_requests(std::vector<HookRequest>& requests) {
    std::sort(requests.begin(), requests.end(), [](const HookRequest& a, const HookRequest& b) {
        return std::tie(a.section_rom, a.function_vram, a.at_return, a.slot) <
               std::tie(b.section_rom, b.function_vram, b.at_return, b.slot);
    });
}

std::vector<ModLoadProblem> collect_hooked_base_functions(const std::vector<HookRequest>& requests,
                                                          const SectionRomMap& base_sections,
                                                          const PatchedFunctionMap& patched, HookRebuildSet& set) {
    return collect(requests, base_sections, {base_ram, base_relocations, base_function, true, &patched}, set);
}

// No patch map is passed, so this walk cannot redirect a hook again and leaves patched_hooks
// empty.
std::vector<ModLoadProblem> collect_hooked_patch_functions(const std::vector<HookRequest>& requests,
                                                           const SectionRomMap& patch_sections, HookRebuildSet& set) {
    return collect(requests, patch_sections, {patch_ram, patch_relocations, patch_function, false, nullptr}, set);
}

SectionRomMap patch_section_rom_map() {
    SectionRomMap map;
    const std::span<const CodeSection> table = recomp::patch_section_table();
    // If two sections share a ROM address, the later number stays.
    for (std::size_t i = 0; i < table.size(); ++i) map[table[i].rom] = static_cast<uint16_t>(i);
    return map;
}

ModContext build_patch_context(const HookRebuildSet& set, std::span<const uint8_t> code_image) {
    ModContext context;
    context.code_image.assign(code_image.begin(), code_image.end());
    for (std::size_t i = 0; i < set.sections.size(); ++i) {
        const HookRebuildSet::Section& s = set.sections[i];
        // With first_relocation 0 and 3 and five relocations in all, the first section takes 0 to
        // 2 and the second 3 and 4. Functions are split the same way below.
        const uint64_t relocations_end = i + 1 < set.sections.size() ? set.sections[i + 1].first_relocation
                                                                      : set.relocations.size();
        const uint64_t functions_end =
            i + 1 < set.sections.size() ? set.sections[i + 1].first_function : set.functions.size();
        ModSection section;
        section.file_offset = s.rom;  // the image is the cartridge: a section's bytes sit at its ROM address
        section.ram_addr = s.ram;
        for (uint64_t r = s.first_relocation; r < relocations_end; ++r) {
            const HookRebuildSet::Relocation& from = set.relocations[r];
            ModRelocation to;
            to.address = s.ram + from.offset;
            to.target_offset = from.target_offset;  // an event symbol's number, for section 0xFFFC
            to.target_section = from.target_section;
            to.type = static_cast<uint8_t>(from.type);
            // The target is a section number of the game's table, not an index into this context's
            // sections, which are numbered by their place in the set.
            to.reference_symbol = true;
            section.relocs.push_back(to);
        }
        context.sections.push_back(std::move(section));
        for (uint64_t k = s.first_function; k < functions_end; ++k) {
            const HookRebuildSet::Function& f = set.functions[k];
            // The section index is the place in this context, not the source table's number.
            // Functions are appended in set order, so function k here is function k of the set,
            // which the hook maps and the jump loop rely on.
            context.functions.push_back(
                ModFunction{s.ram + f.offset, static_cast<uint16_t>(i), "patch_function_" + std::to_string(k), f.size});
        }
    }
    return context;
}

std::unique_ptr<LiveRecompilerCodeHandle> build_live_code_handle(const HookRebuildSet& set,
                                                                 std::span<const uint8_t> code_image,
                                                                 std::vector<SavedJump>& jumps) {
    ModContext context = build_patch_context(set, code_image);
    context.all_base_sections_relocatable = true;
    context.resolve_unrelocated_calls_at_run_time = true;
    // Maps each context section, by position, back to its number in the table it came from.
    std::vector<uint16_t> sources;
    for (const HookRebuildSet::Section& s : set.sections) sources.push_back(s.source_section);
    auto handle = std::make_unique<LiveRecompilerCodeHandle>(context, runtime_entry_points(0), set.entry_hooks,
                                                             set.return_hooks, std::move(sources), true);
    // Both checks come before the first jump is written, so a failure here leaves the game's code
    // untouched.
    if (!handle->is_loaded()) return nullptr;
    std::string error;
    if (handle->resolve_reference_symbols(context, error) != CodeLoadResult::Good) return nullptr;
    // The list may already hold the jumps of the base pass; a rollback in the patch pass must stop
    // at this index.
    const std::size_t first = jumps.size();
    for (std::size_t k = 0; k < set.static_functions.size(); ++k) {
        SavedJump saved;
        saved.function = set.static_functions[k];
        // The bytes have to be copied before the jump replaces them, as they are what the undo
        // writes back.
        std::memcpy(saved.original.data(), reinterpret_cast<const void*>(saved.function), saved.original.size());
        if (!write_function_jump(saved.function, handle->get_function_handle(k).function(), saved.original, error)) {
            undo_saved_jumps(jumps, first);
            return nullptr;
        }
        // Added only after a successful write, so a rollback covers just the functions before the
        // one that failed.
        jumps.push_back(saved);
    }
    return handle;
}

std::vector<ModLoadProblem> rebuild_hooked_functions(ModCodeState& state, const std::vector<HookRequest>& requests,
                                                     const SectionRomMap& base_sections,
                                                     const PatchedFunctionMap& patched,
                                                     std::span<const uint8_t> code_image) {
    // Comes first because a function still carrying an old jump would have that jump saved as its
    // original bytes.
    release_rebuilt_functions(state);
    // A failure in the patch pass also takes back the base pass, so the state never keeps half a
    // rebuild.
    auto failed = [&](std::vector<ModLoadProblem> problems) {
        release_rebuilt_functions(state);
        return problems;
    };

    HookRebuildSet base;
    if (auto problems = collect_hooked_base_functions(requests, base_sections, patched, base); !problems.empty())
        return failed(std::move(problems));
    // Empty when there are no requests or when every hooked function was replaced by patch code.
    if (!base.functions.empty()) {
        state.rebuilt_base_functions = build_live_code_handle(base, code_image, state.rebuilt_jumps);
        if (!state.rebuilt_base_functions) return failed({nothing_built()});
    }

    if (!base.patched_hooks.empty()) {
        std::vector<HookRequest> on_patches;
        for (const HookRebuildSet::PatchedHook& hook : base.patched_hooks) {
            const auto section = static_cast<uint16_t>(hook.patch_section);
            const CodeFunction* function = recomp::get_patch_section_function(section, hook.patch_function);
            HookRequest request = hook.request;
            request.section_rom = recomp::get_patch_section_rom(section);
            // Restates the hook in patch addresses: a patch section at 0x80400000 and a function
            // at offset 0x120 give 0x80400120. An index without a function gets 0xFFFFFFFF and is
            // passed on to the lookup in collect instead of being dropped here.
            request.function_vram = function ? recomp::get_patch_section_ram(section) + function->offset : 0xFFFFFFFFu;
            on_patches.push_back(request);
        }
        // The hooks arrive in the order of the game functions, which need not be the order of
        // their patch functions.
        sort_hook_requests(on_patches);
        HookRebuildSet patches;
        if (auto problems = collect_hooked_patch_functions(on_patches, patch_section_rom_map(), patches);
            !problems.empty())
            return failed(std::move(problems));
        const recomp::PatchDataView data = recomp::get_patch_data();
        const std::span<const uint8_t> patch_image =
            data.data ? std::span<const uint8_t>(data.data, data.size) : std::span<const uint8_t>();
        state.rebuilt_patch_functions = build_live_code_handle(patches, patch_image, state.rebuilt_jumps);
        if (!state.rebuilt_patch_functions) return failed({nothing_built()});
    }
    return {};
}

void release_rebuilt_functions(ModCodeState& state) {
    // Undone while both handles still exist; released first, they would leave game functions
    // jumping into freed code.
    undo_rebuilt_jumps(state);
    state.rebuilt_base_functions.reset();
    state.rebuilt_patch_functions.reset();
}

}  // namespace recomp::mods
