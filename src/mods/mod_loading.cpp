// Loading the enabled mods at game start: the registry's entries are handed
// to the loading driver as it sees mods, with the runtime's ROM image, code
// sections and patch map, and what the driver decided (loaded mods, the
// dependency flags) is kept in the registry.
#include <algorithm>

#include "mods/code/load_driver.h"
#include "mods/mod_registry.h"
#include "runtime/game/game_entry.h"
#include "runtime/game/rom.h"
#include "runtime/lookup/base_exports.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/memory/pi_bus.h"

namespace recomp::mods {
namespace {

DriverVersion driver_version(const VersionNumber& v) { return {v.major, v.minor, v.patch, v.label}; }

bool holds(const std::vector<uint64_t>& kinds, uint64_t kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// The code side's copy of what the manifest says about the mod.
void fill_code_identity(ModEntry& entry) {
    ModCodeEntry& c = entry.code;
    const ModMetadata& m = entry.metadata;
    c.mod_id = m.id;
    c.display_name = m.display_name;
    c.mod_path = m.mod_path;
    c.dependency_index.clear();
    for (const ModDependency& d : m.dependencies) c.dependency_index.emplace(d.mod_id, d.optional);
    c.native_library_specs = m.native_libraries;
}

// The image the ROM patch replaces is gone once the cartridge buffer takes
// the patched one: the PI, whose view the game-init hook took from the old
// buffer, must read the new one (else its DMA reads freed memory, and the
// game never sees the patch).
void replace_rom_and_pi_view(std::vector<uint8_t> image) {
    ::recomp::PiBusState* pi = ::recomp::attached_pi_bus();
    const bool pi_on_old = pi && pi->cartridge_data == ::recomp::current_rom_image().data;
    ::recomp::replace_rom_image(std::move(image));
    if (pi_on_old) {
        const ::recomp::RomImageView rom = ::recomp::current_rom_image();
        ::recomp::set_pi_rom_view(*pi, {rom.data, rom.size});
    }
}

}  // namespace

std::vector<ModLoadProblem> ModRegistry::load_active_mods(const ::recomp::GameEntry& game,
                                                          const std::string& game_mode, uint8_t* rdram,
                                                          uint32_t load_address, uint32_t& ram_used) {
    code_mods.clear();
    uint64_t code_kind = kNoIndex;
    for (uint64_t k = 0; k < content_kinds.size(); ++k)
        if (content_kinds[k].content_file == "mod_syms.bin") code_kind = k;

    std::vector<DriverMod> driver_mods(mods.size());
    for (std::size_t i = 0; i < mods.size(); ++i) {
        ModEntry& entry = *mods[i];
        const ModMetadata& m = entry.metadata;
        fill_code_identity(entry);
        DriverMod& d = driver_mods[i];
        d.code = &entry.code;
        d.game_indices.assign(entry.game_indices.begin(), entry.game_indices.end());
        d.enabled = enabled_ids.contains(m.id) || dependency_enabled_ids.contains(m.id);
        d.custom_gamemode = m.custom_gamemode;
        d.version = driver_version(m.version);
        d.minimum_recomp_version = driver_version(m.minimum_recomp_version);
        for (const ModDependency& dep : m.dependencies)
            d.dependencies.push_back({dep.mod_id, driver_version(dep.minimum_version), dep.optional});
        d.has_patch = holds(entry.content_kinds, patch_kind);
        d.has_code = holds(entry.content_kinds, code_kind);
        d.runtime_toggleable = entry.runtime_toggleable;
        d.read_file = [&entry](const std::string& name) -> std::optional<std::vector<uint8_t>> {
            if (!entry.metadata.file_handle) return std::nullopt;
            bool exists = false;
            std::vector<uint8_t> bytes = entry.metadata.file_handle->read_file(name, exists);
            if (!exists) return std::nullopt;
            return bytes;
        };
        // The content kinds' actions see the mod as loaded (the code kind's
        // appends it to code_mods).
        d.on_enabled = [this, &entry, i] {
            loaded_mods.emplace(entry.metadata.id, i);
            run_actions(entry, true);
        };
    }

    DriverInputs inputs;
    inputs.mod_game_id = game.mod_game_id;
    if (const auto index = game_index_of(game.mod_game_id)) inputs.game_index = *index;
    inputs.game_mode = game_mode;
    inputs.rdram = rdram;
    inputs.load_address = load_address;
    inputs.project_version = driver_version(options_.runtime_version());
    const ::recomp::RomImageView rom = ::recomp::current_rom_image();
    inputs.current_rom = std::span<const uint8_t>(rom.data, rom.size);
    // A copy: the ROM patch replaces the runtime's image, and hooked static
    // functions are rebuilt from the image the game's code was made from.
    if (game.has_compressed_code) {
        if (game.decompress_rom) inputs.code_image = game.decompress_rom(inputs.current_rom, game, game_mode);
    } else {
        inputs.code_image.assign(rom.data, rom.data + rom.size);
    }
    inputs.replace_rom_image = replace_rom_and_pi_view;
    inputs.patched_functions = ::recomp::build_patched_function_map();
    inputs.base_sections = ::recomp::get_section_rom_index_map();
    inputs.order_position_of = [this](uint64_t mod_index) -> int64_t {
        if (mod_index >= load_order_position.size()) return static_cast<int64_t>(mod_index);
        return static_cast<int64_t>(load_order_position[mod_index]);
    };

    std::optional<std::size_t> loaded_game;
    std::vector<ModLoadProblem> problems =
        ::recomp::mods::load_active_mods(code_state, driver_mods, inputs, ram_used, loaded_game);

    for (std::size_t i = 0; i < mods.size(); ++i) mods[i]->runtime_toggleable = driver_mods[i].runtime_toggleable;
    loaded_mods.clear();
    for (const auto& [id, index] : code_state.loaded_mods) loaded_mods.emplace(id, index);
    loaded_game_index = loaded_game ? static_cast<uint64_t>(*loaded_game) : kNoIndex;
    return problems;
}

std::pair<std::string, std::string> ModRegistry::unmet_import_of(uint64_t mod_index, uint64_t import_index) const {
    if (mod_index >= mods.size()) return {};
    const ::recomp::mods::ModContext& context = mods[mod_index]->code.recompiler_context;
    if (import_index >= context.imports.size()) return {};
    const auto& import = context.imports[import_index];
    std::string dependency =
        import.dependency_index < context.dependencies.size() ? context.dependencies[import.dependency_index] : "";
    return {std::move(dependency), import.name};
}

}  // namespace recomp::mods
