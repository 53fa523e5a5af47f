/*
 * Takes the registry's mod list to placed, linked and ordered mod code. The steps pass data on
 * through the shared state: selection fills the loaded-mod map that dependency checks read, and
 * blob loading settles the event and hook counts that size the tables before linking. Selection,
 * dependency checks, blob loading and linking each gather the problems of all their mods before
 * the load stops. From selection on, a failure leaves through one exit that unloads the mod code.
 */
#include "mods/code/load_driver.h"

#include <algorithm>
#include <exception>

#include "mods/code/bps_patch.h"
#include "mods/code/code_blob.h"
#include "mods/code/code_handles.h"
#include "mods/code/mod_linking.h"
#include "mods/code/static_hooks.h"

namespace recomp::mods {
namespace {

// Orders by major, then minor, then patch, as numbers: 1.2.9 is below 1.10.0 because 2 < 10.
// Labels are not compared, so versions that differ only there count as equal.
int compare(const DriverVersion& a, const DriverVersion& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    return 0;
}

// Components are printed as unsigned, so -1 reads 4294967295, and the label is left out.
std::string unsigned_triple(const DriverVersion& v) {
    return std::to_string(static_cast<uint32_t>(v.major)) + "." + std::to_string(static_cast<uint32_t>(v.minor)) +
           "." + std::to_string(static_cast<uint32_t>(v.patch));
}

std::string with_error(CodeLoadResult r, const std::string& error) {
    return error.empty() ? describe_code_load_result(r) : describe_code_load_result(r) + ":" + error;
}

}  // namespace

std::string format_driver_version(const DriverVersion& v) {
    // Nothing is put before the label, so it must bring its own separator: 1, 2, 0 and "-dev" give
    // "1.2.0-dev".
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch) + v.label;
}

ModLoadResult check_minimum_version(DriverMod& mod, const DriverVersion& project_version, std::string& detail) {
    // Cleared before the check, so a mod that fails it keeps no section addresses either.
    if (mod.code) mod.code->section_addresses.clear();
    if (compare(project_version, mod.minimum_recomp_version) < 0) {
        detail = format_driver_version(mod.minimum_recomp_version);
        return ModLoadResult::MinimumVersionNotMet;
    }
    // Runs only after the check has passed, and before dependencies are looked at.
    if (mod.on_enabled) mod.on_enabled();
    return ModLoadResult::Good;
}

void check_dependency_versions(DriverMod& mod, std::vector<DriverMod>& mods, const ModCodeState& state,
                               std::vector<std::pair<ModLoadResult, std::string>>& out) {
    out.clear();
    // Having any dependency, even an optional one, rules out toggling the mod at runtime.
    if (!mod.dependencies.empty()) mod.runtime_toggleable = false;
    for (const DriverDependency& d : mod.dependencies) {
        if (d.optional) continue;
        // The map must already hold the whole selection. Checked during selection, a dependency
        // later in the list would be reported missing.
        auto loaded = state.loaded_mods.find(d.mod_id);
        if (loaded == state.loaded_mods.end()) {
            out.emplace_back(ModLoadResult::MissingDependency, d.mod_id);
            continue;
        }
        DriverMod& other = mods[loaded->second];
        if (compare(other.version, d.minimum_version) < 0)
            out.emplace_back(ModLoadResult::WrongDependencyVersion, "requires mod \"" + d.mod_id + "\" " +
                                                                        unsigned_triple(d.minimum_version) + ", got " +
                                                                        unsigned_triple(other.version));
        // A mod that others require cannot be toggled either; this is set even when its version is
        // too low.
        other.runtime_toggleable = false;
    }
}

std::vector<ModLoadProblem> load_active_mods(ModCodeState& state, std::vector<DriverMod>& mods,
                                             const DriverInputs& inputs, uint32_t& ram_used,
                                             std::optional<std::size_t>& loaded_game_index) {
    std::vector<ModLoadProblem> problems;
    // Common exit for a failed step: unloads the mod code, clears the game index and returns the
    // problems gathered so far.
    auto fail = [&] {
        unload_mod_code(state);
        loaded_game_index.reset();
        return problems;
    };
    auto id_of = [&](std::size_t i) { return mods[i].code ? mods[i].code->mod_id : std::string(); };

    // 1-4.
    ram_used = 0;
    // Counting starts at the base game's events, so mod events are numbered after them.
    state.event_total = recomp::base_event_count();
    // Nothing has been loaded at this point, so this returns without unloading.
    if (!inputs.game_index) return {{inputs.mod_game_id, ModLoadResult::InvalidGame, ""}};
    if (!state.replaced_functions.empty() || !state.rebuilt_jumps.empty()) {
        // The earlier load's sections are still live: the heap must start above them.
        ram_used = state.ram_in_place;
        return {};
    }

    // 5. Select and check.
    std::vector<std::size_t> active, code_mods;
    for (std::size_t i = 0; i < mods.size(); ++i) {
        DriverMod& mod = mods[i];
        if (!mod.code) continue;
        const auto& games = mod.game_indices;
        if (std::find(games.begin(), games.end(), *inputs.game_index) == games.end() || !mod.enabled) continue;
        // A custom game mode takes part only while it is the chosen mode, matched by its mod id.
        if (mod.custom_gamemode && inputs.game_mode != mod.code->mod_id) continue;
        active.push_back(i);
        // Recorded before the version check. emplace keeps an existing entry, so with a repeated
        // id the first mod's index stays.
        state.loaded_mods.emplace(mod.code->mod_id, i);
        std::string detail;
        const ModLoadResult r = check_minimum_version(mod, inputs.project_version, detail);
        if (r != ModLoadResult::Good) {
            problems.push_back({mod.code->mod_id, r, detail});
            continue;
        }
        if (mod.has_code) code_mods.push_back(i);
    }
    if (!problems.empty()) return fail();

    // 6. ROM patch conflicts.
    std::optional<std::size_t> patch_mod;
    // The first mod with a patch is kept and each later one is reported against it, so three such
    // mods give two problems.
    for (std::size_t i : active) {
        if (!mods[i].has_patch) continue;
        if (!patch_mod) {
            patch_mod = i;
            continue;
        }
        problems.push_back({id_of(i), ModLoadResult::RomPatchConflict, "conflicts with " + mods[*patch_mod].code->display_name});
    }
    if (!problems.empty()) return fail();

    // 7. The ROM patch. The code image was copied before, so hooks are still
    // rebuilt from the image the game's code was compiled from.
    if (patch_mod) {
        std::optional<std::vector<uint8_t>> patch;
        // A missing reader and a missing file both leave the patch empty and report "Internal
        // error"; a patch that does not apply has no detail.
        if (mods[*patch_mod].read_file) patch = mods[*patch_mod].read_file("patch.bps");
        if (!patch) {
            problems.push_back({id_of(*patch_mod), ModLoadResult::FailedToLoadPatch, "Internal error"});
            return fail();
        }
        std::vector<uint8_t> patched;
        // The result goes to a separate buffer, and the ROM image is replaced only once the patch
        // has applied.
        if (apply_bps_patch(inputs.current_rom, *patch, patched) != BpsResult::Applied) {
            problems.push_back({id_of(*patch_mod), ModLoadResult::FailedToLoadPatch, ""});
            return fail();
        }
        if (inputs.replace_rom_image) inputs.replace_rom_image(std::move(patched));
    }

    // 8. Dependencies.
    for (std::size_t i : active) {
        std::vector<std::pair<ModLoadResult, std::string>> found;
        check_dependency_versions(mods[i], mods, state, found);
        for (auto& [result, detail] : found) problems.push_back({id_of(i), result, std::move(detail)});
    }
    if (!problems.empty()) return fail();

    // 9. Code blobs, one after another from the load address.
    std::vector<uint32_t> base_events(mods.size(), 0);
    uint32_t next = inputs.load_address;
    const bool hooks_available = !inputs.code_image.empty();
    for (std::size_t m : code_mods) {
        // Read before the blob is loaded, so it is the event count this mod starts from.
        const uint64_t base = state.event_total;
        ModCodeFiles files;
        if (mods[m].read_file) {
            files.symbols = mods[m].read_file("mod_syms.bin");
            files.binary = mods[m].read_file("mod_binary.bin");
        }
        uint32_t used = 0;
        const CodeLoadResult c = load_mod_code_blob(state, inputs.rdram, inputs.base_sections, *mods[m].code, files,
                                                    next, hooks_available, used);
        if (c != CodeLoadResult::Good) {
            problems.push_back({id_of(m), ModLoadResult::FailedToLoadCode, describe_code_load_result(c)});
            continue;
        }
        // Example: a first blob at 0x81000000 that uses 0x2000 bytes puts the next at 0x81002000.
        // A failed blob does not move the address, but the remaining mods are still tried so that
        // their problems are reported too.
        next += used;
        ram_used += used;
        base_events[m] = static_cast<uint32_t>(base);
    }
    if (!problems.empty()) return fail();

    // 10. Tables.
    resize_event_slots(state.event_total);
    // Sized only now, because the event total and hook slots are final once all blobs are loaded.
    // The served flags start out false for this load.
    resize_hook_slots(state.hook_slots.size());
    state.replacement_served_slots.assign(state.hook_slots.size(), false);

    // 11-12. Code handles, then links. A path that cannot be made absolute
    // fails this mod's code like any other load fault.
    auto run = [&](std::size_t m, auto&& step) {
        std::string error;
        CodeLoadResult c;
        try {
            c = step(error);
        } catch (const std::exception& e) {
            c = CodeLoadResult::InternalError;
            error = e.what();
        }
        if (c != CodeLoadResult::Good) problems.push_back({id_of(m), ModLoadResult::FailedToLoadCode, with_error(c, error)});
    };
    // All handles are made before any linking starts, so links between mods do not depend on their
    // order in the list.
    for (std::size_t m : code_mods)
        run(m, [&](std::string& error) { return create_code_handle(state, *mods[m].code, base_events[m], error); });
    if (!problems.empty()) return fail();
    const ModEntryLookup entry_of = [&](uint64_t i) { return i < mods.size() ? mods[i].code : nullptr; };
    for (std::size_t m : code_mods)
        run(m, [&](std::string& error) {
            return resolve_imports_and_hooks(state, *mods[m].code, m, inputs.patched_functions, entry_of, error);
        });
    if (!problems.empty()) return fail();

    // 13. Hooks no replacement serves: their static functions are rebuilt
    // from the code image with the hook calls in them.
    std::vector<HookRequest> requests;
    for (const auto& [definition, slot] : state.hook_slots) {
        // A slot still false was not served by a replacement during linking, so its function has
        // to be rebuilt.
        if (slot >= state.replacement_served_slots.size() || !state.replacement_served_slots[slot])
            requests.push_back({definition.section_rom, definition.function_vram, definition.at_return, slot});
        // Set for every slot, served or not: it tells entry hooks from return hooks.
        set_hook_slot_flag(slot, definition.at_return);
    }
    if (!requests.empty()) {
        sort_hook_requests(requests);
        problems = rebuild_hooked_functions(state, requests, inputs.base_sections, inputs.patched_functions,
                                            inputs.code_image);
        if (!problems.empty()) return fail();
    }

    // 14. Without an order every mod is at its index.
    const ModOrderPosition order =
        inputs.order_position_of ? inputs.order_position_of : [](uint64_t i) { return static_cast<int64_t>(i); };
    // Sorting waits until linking and rebuilding are done.
    sort_event_callbacks_by_mod_order(order);
    sort_hooks_by_mod_order(order);
    loaded_game_index = inputs.game_index;
    // Kept so that a later call, made while this code is still in place, can report the same size
    // without loading again.
    state.ram_in_place = ram_used;
    return {};
}

}  // namespace recomp::mods
