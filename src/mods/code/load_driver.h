#pragma once
// Loading the enabled mods of a game when it starts: select them, check the
// runtime version each needs, apply the one ROM patch, check dependencies,
// place each code mod's blob in guest memory, make code handles, link,
// rebuild the hooked static functions, and order the hook and event tables by
// the mod order.
//
// The registry (mods.json, packages, manifests) supplies the mods through
// DriverMod; its ModRegistry::load_active_mods calls this under the
// runtime's mod lock on the game start thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mods/code/hook_tables.h"
#include "mods/code/mod_code_state.h"
#include "runtime/lookup/base_exports.h"
#include "runtime/game/mod_registry_interface.h"

namespace recomp::mods {

struct DriverVersion {
    int32_t major = 0, minor = 0, patch = 0;
    std::string label;
};
// major.minor.patch (signed decimal) followed by the label unchanged.
std::string format_driver_version(const DriverVersion& v);

struct DriverDependency {
    std::string mod_id;
    DriverVersion minimum_version;
    bool optional = false;
};

// One mod of the registry, by mod index (its position in the list).
struct DriverMod {
    ModCodeEntry* code = nullptr;  // the code side: id, display name, package path, loading state
    std::vector<std::size_t> game_indices;
    bool enabled = false;  // enabled, or enabled as a dependency of an enabled mod
    bool custom_gamemode = false;
    DriverVersion version;
    DriverVersion minimum_recomp_version;
    std::vector<DriverDependency> dependencies;
    bool has_patch = false;  // "patch.bps" content
    bool has_code = false;   // code content
    bool runtime_toggleable = true;
    // Reads a file of the package; nullopt when it has none.
    std::function<std::optional<std::vector<uint8_t>>(const std::string& name)> read_file;
    // The content kinds' other on_enabled actions, run when the version check passes.
    std::function<void()> on_enabled;
};

struct DriverInputs {
    std::string mod_game_id;
    std::optional<std::size_t> game_index;  // of mod_game_id, when registered
    std::string game_mode;
    uint8_t* rdram = nullptr;
    uint32_t load_address = 0x81000000u;
    DriverVersion project_version;
    // The image hooked static functions are rebuilt from (the ROM transform's
    // output, or the current ROM image before any patch); empty: no hooks.
    std::vector<uint8_t> code_image;
    std::span<const uint8_t> current_rom;
    std::function<void(std::vector<uint8_t>)> replace_rom_image;
    std::unordered_map<GuestFunction*, recomp::PatchedFunction> patched_functions;
    SectionRomMap base_sections;
    ModOrderPosition order_position_of;
};

// The registry's load. Returns the problems of the first step that had any
// (after unloading what was linked), or an empty list with ram_used = the
// guest bytes the mods' sections take. While an earlier load's replacements
// or rebuilt functions are still in place nothing is loaded and ram_used is
// the bytes that load placed. `loaded_game_index` is set on success.
std::vector<ModLoadProblem> load_active_mods(ModCodeState& state, std::vector<DriverMod>& mods,
                                             const DriverInputs& inputs, uint32_t& ram_used,
                                             std::optional<std::size_t>& loaded_game_index);

// Step 5's version check: 0, or 2 with the minimum version as detail.
ModLoadResult check_minimum_version(DriverMod& mod, const DriverVersion& project_version, std::string& detail);
// Step 8's dependency check of one mod: (3, id) for a required dependency
// not loaded, (4, "requires mod \"<id>\" <min>, got <version>") for one loaded
// below its minimum.
void check_dependency_versions(DriverMod& mod, std::vector<DriverMod>& mods, const ModCodeState& state,
                               std::vector<std::pair<ModLoadResult, std::string>>& out);

}  // namespace recomp::mods
