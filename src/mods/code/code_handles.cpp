/*
 * Turns a mod whose blob is already placed into callable code. create_code_handle gathers the hook
 * slots of the functions the mod replaces, builds a handle from either a prebuilt library or the
 * live recompiler, opens the native libraries and registers each mod function at its guest
 * address. The path helpers decide which handle is built and where libraries are sought. The first
 * failure ends the sequence, and what earlier steps stored in the mod and the state stays there.
 */
#include "mods/code/code_handles.h"

#include "mods/code/dynamic_library_code_handle.h"
#include "mods/code/live_recompiler_code_handle.h"
#include "platform/dynamic_library.h"
#include "runtime/game/save_store.h"
#include "runtime/lookup/code_sections.h"

namespace recomp::mods {
namespace {

constexpr std::string_view kOfflineSuffix = ".offline.nrm";

// The folder that holds the package, for a file or a folder (with or without
// a trailing separator).
std::filesystem::path package_parent(const std::filesystem::path& mod_path) {
    std::filesystem::path p = mod_path;
    // "mods/sky/" has an empty file name, so this first step yields "mods/sky" and the next
    // "mods"; without it the package folder itself would be returned.
    if (!p.has_filename()) p = p.parent_path();
    return p.parent_path();
}

}  // namespace

bool is_offline_mod(const std::filesystem::path& mod_path) {
    std::filesystem::path p = mod_path;
    if (!p.has_filename()) p = p.parent_path();
    const std::string name = p.filename().string();
    // The length test must come first: the suffix has 12 characters, so for a shorter name the
    // subtraction would wrap and compare would throw.
    return name.size() >= kOfflineSuffix.size() &&
           name.compare(name.size() - kOfflineSuffix.size(), kOfflineSuffix.size(), kOfflineSuffix) == 0;
}

std::filesystem::path offline_library_path(const std::filesystem::path& mod_path) {
    std::filesystem::path p = mod_path;
    // With a trailing separator left on, the new suffix would be added after the separator instead
    // of replacing ".nrm".
    if (!p.has_filename()) p = p.parent_path();
    return p.replace_extension(platform::library_file_suffix());
}

CodeLoadResult create_code_handle(ModCodeState& state, ModCodeEntry& mod, uint32_t base_event_index,
                                  std::string& error) {
    const ModContext& context = mod.recompiler_context;
    std::unordered_map<uint32_t, uint64_t> entry_hooks, return_hooks;
    for (const ModReplacement& r : context.replacements) {
        for (bool at_return : {false, true}) {
            // A replaced function may be hooked at entry, at return or both, so each is looked up
            // separately. Slots found are keyed by the index of the replacing function, which is
            // how the live recompiler receives them.
            auto slot = state.hook_slots.find(HookDefinition{r.section_rom, r.function_vram, at_return});
            if (slot == state.hook_slots.end()) continue;
            (at_return ? return_hooks : entry_hooks).try_emplace(r.function_index, slot->second);
            // The list grows just far enough: slot 5 in an empty list makes six entries, with 0 to
            // 4 false.
            if (slot->second >= state.replacement_served_slots.size())
                state.replacement_served_slots.resize(slot->second + 1, false);
            state.replacement_served_slots[slot->second] = true;
        }
    }

    if (is_offline_mod(mod.mod_path)) {
        // A prebuilt library is given no hook maps, so a hook on one of its replacements is
        // refused before the library is opened.
        if (!entry_hooks.empty() || !return_hooks.empty()) return CodeLoadResult::OfflineModHooked;
        const std::filesystem::path library = offline_library_path(mod.mod_path);
        auto handle = std::make_unique<DynamicLibraryCodeHandle>(library, context, runtime_entry_points(base_event_index));
        if (!handle->is_loaded()) {
            mod.code_handle.reset();
            error = library.string();
            return CodeLoadResult::FailedToLoadOfflineLibrary;
        }
        std::string detail;
        const CodeLoadResult version = check_mod_api_version(static_cast<int32_t>(handle->get_api_version()), detail);
        // Stored before the version is judged, so after a version failure the mod still owns the
        // handle.
        mod.code_handle = std::move(handle);
        if (version != CodeLoadResult::Good) {
            error = detail.empty() ? library.string() : library.string() + ":" + detail;
            return version;
        }
    } else {
        auto handle = std::make_unique<LiveRecompilerCodeHandle>(context, runtime_entry_points(base_event_index),
                                                                 entry_hooks, return_hooks,
                                                                 std::vector<uint16_t>{}, false);
        if (!handle->is_loaded()) {
            mod.code_handle.reset();
            error.clear();
            return CodeLoadResult::FailedToRecompile;
        }
        mod.code_handle = std::move(handle);
    }

    // Starts empty because load_native_library reports a name already present as a duplicate; a
    // second load would otherwise collide with the first. The map then covers all the mod's
    // libraries, so two of them cannot supply the same export.
    mod.native_exports.clear();
    for (const NativeLibrarySpec& library : mod.native_library_specs) {
        const CodeLoadResult r = load_native_library(mod, library, error);
        if (r != CodeLoadResult::Good) return r;
    }

    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        const ModFunction& f = context.functions[i];
        if (f.section_index >= context.sections.size() || f.section_index >= mod.section_addresses.size())
            return CodeLoadResult::FailedToParseSyms;
        // Moves the function from its linked address to where its section was placed: a section
        // linked at 0x80400000 and placed at 0x81000000 turns vram 0x80400120 into 0x81000120.
        const uint32_t address =
            mod.section_addresses[f.section_index] - context.sections[f.section_index].ram_addr + f.vram;
        recomp::register_function_at_vram(address, mod.code_handle->get_function_handle(i).function());
    }
    return CodeLoadResult::Good;
}

CodeLoadResult load_native_library(ModCodeEntry& mod, const NativeLibrarySpec& library, std::string& error) {
    const std::string file_name = library.name + platform::library_file_suffix();
    // The name must stay one file beside the package: an absolute name or one
    // with separators or dots only would leave that folder.
    if (!recomp::is_safe_save_path_component(library.name)) {
        // An empty entry stands for the refused library, so the list still grows by one per
        // attempt.
        mod.native_libraries.emplace_back();
        error = file_name;
        return CodeLoadResult::FailedToLoadLibrary;
    }
    mod.native_libraries.push_back(open_native_library(package_parent(mod.mod_path) / file_name));
    const NativeLibrary& loaded = mod.native_libraries.back();
    if (!loaded.loaded()) {
        error = file_name;
        return CodeLoadResult::FailedToLoadLibrary;
    }
    std::string detail;
    const CodeLoadResult version = check_mod_api_version(loaded.api_version(), detail);
    if (version != CodeLoadResult::Good) {
        error = detail.empty() ? file_name : file_name + ":" + detail;
        return version;
    }
    for (const std::string& name : library.exports) {
        if (mod.native_exports.contains(name)) {
            error = name;
            return CodeLoadResult::DuplicateExport;
        }
        // The address lies inside the library, so it is usable only while the mod keeps that
        // library loaded. Exports taken before a failure stay in the map.
        void* function = loaded.find(name);
        if (!function) {
            error = library.name + ":" + name;
            return CodeLoadResult::FailedToFindNativeExport;
        }
        mod.native_exports.emplace(name, reinterpret_cast<GuestFunction*>(function));
    }
    return CodeLoadResult::Good;
}

}  // namespace recomp::mods
