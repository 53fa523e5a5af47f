#pragma once
// What the code side of the mod system keeps: per mod (ModCodeEntry, held by
// the registry's mod entry) and for the whole load (ModCodeState, held by the
// registry). The registry owns both; everything here runs on the game start
// thread under the runtime's mod lock.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mods/code/mod_code_handle.h"
#include "mods/code/mod_symbols.h"
#include "mods/code/native_library.h"
#include "runtime/contract/guest_contract.h"

namespace recomp::mods {

// The key of a hook: which function of which section, at entry or before return.
struct HookDefinition {
    uint32_t section_rom = 0;
    uint32_t function_vram = 0;
    bool at_return = false;
    bool operator==(const HookDefinition&) const = default;
};
struct HookDefinitionHash {
    std::size_t operator()(const HookDefinition& d) const {
        return std::hash<uint64_t>{}((static_cast<uint64_t>(d.section_rom) << 32) ^ d.function_vram ^
                                     (d.at_return ? 0x8000000000000000ull : 0));
    }
};

struct ModCodeEntry {
    // From the manifest.
    std::string mod_id;
    std::string display_name;
    std::filesystem::path mod_path;  // the package (file or folder)
    // Declared dependencies (required and optional) by id -> optional.
    std::unordered_map<std::string, bool> dependency_index;
    std::vector<NativeLibrarySpec> native_library_specs;

    // Filled by loading.
    ModContext recompiler_context;
    std::vector<uint32_t> section_addresses;
    std::unordered_map<std::string, uint32_t> code_exports;  // name -> function index
    std::unordered_map<std::string, uint32_t> events;        // name -> event index within the mod
    std::unique_ptr<ModCodeHandle> code_handle;
    std::vector<NativeLibrary> native_libraries;
    std::unordered_map<std::string, GuestFunction*> native_exports;

    // The mod's export `name`: a code export through the code handle, else a
    // native export; an empty handle when neither.
    ModFunctionHandle find_export(const std::string& name) const;
};

struct ReplacedFunction {
    std::array<uint8_t, 16> original{};  // the first 16 bytes before the jump
    std::string mod_id;                  // the mod that replaced it
};

class CallShim;
class LiveRecompilerCodeHandle;

// A game function whose first bytes were overwritten with a jump into its
// rebuilt copy, with those bytes as they were.
struct SavedJump {
    GuestFunction* function = nullptr;
    std::array<uint8_t, 16> original{};
};

struct ModCodeState {
    std::unordered_map<HookDefinition, uint64_t, HookDefinitionHash> hook_slots;
    std::vector<bool> replacement_served_slots;
    uint64_t event_total = 0;
    std::unordered_map<std::string, uint64_t> loaded_mods;  // mod id -> mod index
    std::vector<std::unique_ptr<CallShim>> call_shims;
    std::unordered_map<GuestFunction*, ReplacedFunction> replaced_functions;
    // Guest bytes the loaded mods' sections take above the load address; what
    // a second load reports while their code is still in place.
    uint32_t ram_in_place = 0;
    // The game's hooked functions rebuilt with their hook calls, from the
    // game's code and from the base program's patch code, and the jumps
    // written over the originals (in write order). Unloading undoes the
    // jumps before the rebuilt code goes.
    std::unique_ptr<ModCodeHandle> rebuilt_base_functions;
    std::unique_ptr<ModCodeHandle> rebuilt_patch_functions;
    std::vector<SavedJump> rebuilt_jumps;

    ModCodeState();
    ~ModCodeState();
    ModCodeState(const ModCodeState&) = delete;
    ModCodeState& operator=(const ModCodeState&) = delete;
};

}  // namespace recomp::mods
