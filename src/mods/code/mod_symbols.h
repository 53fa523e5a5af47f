#pragma once
// A code mod's symbol data ("mod_syms.bin") as the loader reads it: sections
// with their relocations, functions, dependencies, imports, events,
// callbacks, exports, replacements and hooks. The file format is the
// project's own; mod_syms_format.md beside this header describes it
// byte by byte.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace recomp::mods {

// Target section numbers with a meaning of their own.
inline constexpr uint16_t kSectionImport = 0xFFFD;  // an imported symbol
inline constexpr uint16_t kSectionEvent = 0xFFFC;   // an event symbol

inline constexpr uint8_t kRelocMips32 = 2;   // a whole 32-bit word
inline constexpr uint8_t kRelocMips26 = 4;   // a 26-bit jump target

struct ModRelocation {
    uint32_t address = 0;         // link-time address of the patched word
    uint32_t target_offset = 0;
    uint16_t target_section = 0;  // a mod section, a base section (reference), or one of the two above
    uint8_t type = 0;
    bool reference_symbol = false;  // target_section is a base-game section number
};

struct ModSection {
    uint32_t file_offset = 0;  // of its bytes within "mod_binary.bin"
    uint32_t ram_addr = 0;     // link-time address
    uint32_t size = 0;
    uint32_t bss_size = 0;     // zero-filled tail
    bool fixed_address = false;
    std::vector<ModRelocation> relocs;
};

struct ModFunction {
    uint32_t vram = 0;
    uint16_t section_index = 0;
    std::string name;  // may be empty
    // Bytes of code; 0 (symbol files): up to the next function of its section
    // or the section's end. Rebuilt game functions carry their own length.
    uint32_t size = 0;
};

struct ModImport {
    std::string name;
    uint32_t dependency_index = 0;
};

struct ModDependencyEvent {
    uint32_t dependency_index = 0;
    std::string event_name;
};

struct ModCallback {
    uint32_t function_index = 0;
    uint32_t dependency_event_index = 0;
};

struct ModReplacement {
    uint32_t function_index = 0;
    uint32_t section_rom = 0;
    uint32_t function_vram = 0;
    uint32_t flags = 0;  // bit 0: force
};
inline constexpr uint32_t kReplacementForce = 1;

struct ModHook {
    uint32_t function_index = 0;
    uint32_t section_rom = 0;
    uint32_t function_vram = 0;
    uint8_t flags = 0;  // bit 0: run before return rather than at entry
};
inline constexpr uint8_t kHookAtReturn = 1;

// The recompiler context of one mod.
struct ModContext {
    std::vector<ModSection> sections;
    std::vector<ModFunction> functions;
    std::vector<std::string> dependencies;  // by dependency index
    std::vector<ModImport> imports;
    std::vector<ModDependencyEvent> dependency_events;
    std::vector<ModCallback> callbacks;
    std::vector<std::string> event_symbols;
    std::vector<uint32_t> exported_functions;
    std::vector<ModReplacement> replacements;
    std::vector<ModHook> hooks;

    std::vector<uint8_t> code_image;  // the code file, once loaded
    bool all_base_sections_relocatable = false;
    bool skip_reference_validation = false;
    bool resolve_unrelocated_calls_at_run_time = false;
};

// Base-game section ROM address -> section number.
using SectionRomMap = std::unordered_map<uint32_t, uint16_t>;

// Parses a symbol file. References to base-game sections, stored by section
// ROM address, become section numbers through `base_sections`. Every index
// (sections, functions, dependencies, dependency events) must lie within its
// list, and the file must end exactly after the last record. Nullopt for any
// fault.
std::optional<ModContext> parse_mod_symbols(std::span<const uint8_t> bytes, const SectionRomMap& base_sections);

// Writes a context in the same format (mod build tools and tests). Reference
// relocations are written with the section ROM address found for their
// section number in `base_sections` (0 when none maps to it).
std::vector<uint8_t> write_mod_symbols(const ModContext& context, const SectionRomMap& base_sections);

}  // namespace recomp::mods
