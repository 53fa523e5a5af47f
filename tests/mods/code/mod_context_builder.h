/*
 * Small builders that fill in mod sections, relocations and functions and serialise a context into
 * the two files the blob loader reads, so that tests can state only the values they care about.
 */
#pragma once
// Building mod symbol data and code files for tests.
#include <cstdint>
#include <string>
#include <vector>

#include "mods/code/code_blob.h"
#include "mods/code/mod_symbols.h"

namespace mod_test {

using namespace recomp::mods;

// Without the last two arguments the section has no zero-filled tail and may be placed at another
// address than the one given.
inline ModSection section(uint32_t file_offset, uint32_t ram, uint32_t size, uint32_t bss = 0, bool fixed = false) {
    ModSection s;
    s.file_offset = file_offset;
    s.ram_addr = ram;
    s.size = size;
    s.bss_size = bss;
    s.fixed_address = fixed;
    return s;
}

inline ModRelocation word_reloc(uint32_t address, uint16_t target_section) {
    ModRelocation r;
    r.address = address;
    r.target_section = target_section;
    r.type = kRelocMips32;
    return r;
}

inline ModFunction function(uint32_t vram, uint16_t section_index, std::string name = "") {
    return ModFunction{vram, section_index, std::move(name)};
}

// The code file bytes 0, 1, 2, ... (as many as `size`).
inline std::vector<uint8_t> counting_binary(std::size_t size) {
    std::vector<uint8_t> v(size);
    for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i + 1);
    return v;
}

// Pass the section map that the load will use, since the symbols are written against it.
inline ModCodeFiles files_of(const ModContext& context, std::vector<uint8_t> binary,
                             const SectionRomMap& base = {}) {
    ModCodeFiles files;
    files.symbols = write_mod_symbols(context, base);
    files.binary = std::move(binary);
    return files;
}

}  // namespace mod_test
