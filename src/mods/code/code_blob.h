#pragma once
// Loading a code mod's blob: its symbol file is parsed into the mod's
// recompiler context, checked against the manifest, and its sections are
// placed in guest memory (from the load address up) and relocated. The mod's
// events are counted and its hooks get slots.
#include <cstdint>
#include <optional>
#include <vector>

#include "mods/code/code_load_result.h"
#include "mods/code/mod_code_state.h"

namespace recomp::mods {

// The two files of a code mod as read from its package; nullopt when the
// package lacks the file.
struct ModCodeFiles {
    std::optional<std::vector<uint8_t>> symbols;  // "mod_syms.bin"
    std::optional<std::vector<uint8_t>> binary;   // "mod_binary.bin"
};

// Sections start at multiples of 16 and leave this many bytes after each.
inline constexpr uint32_t kModSectionGap = 0x400;

// Loads `files` into `mod` with its sections from `load_address` upwards
// (mod memory above RDRAM, reached by direct access); `ram_used` receives the
// bytes taken. Results: 2 symbols without binary, 3 binary without symbols,
// 4 unreadable symbol data or a memory fault (section bytes beyond the code
// file, a section ending beyond the 512 MiB guest window, a 32-bit relocation
// unaligned, outside its section or naming no section), 14 hooks while hooks
// are unavailable, 5 a dependency the manifest does not declare. Every check
// is made before guest memory is written.
CodeLoadResult load_mod_code_blob(ModCodeState& state, uint8_t* rdram, const SectionRomMap& base_sections,
                                  ModCodeEntry& mod, const ModCodeFiles& files, uint32_t load_address,
                                  bool hooks_available, uint32_t& ram_used);

}  // namespace recomp::mods
