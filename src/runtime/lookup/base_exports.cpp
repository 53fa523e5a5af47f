/*
 * Links mod code to the base game by two routes: a name is looked up in a hash map that the add
 * calls fill, and a section index with an offset is looked up by a scan of the registered section
 * table. A lookup by ROM address first becomes an index through the map that reset_code_sections
 * builds, so it finds nothing before that has run. The patch queries follow the same patterns over
 * an empty span and so end in their not-found answers.
 */
#include "runtime/lookup/base_exports.h"

#include "runtime/lookup/code_sections.h"

namespace recomp {

namespace {

// Built on first use, so a registration made during another file's static initialisation still
// finds a constructed map.
std::unordered_map<std::string, GuestFunction*>& exports() {
    static std::unordered_map<std::string, GuestFunction*> m;
    return m;
}

// Separate from exports() because the function type differs. A name can stand in both maps, and a
// search in one does not see the other.
std::unordered_map<std::string, GuestFunctionWithModIndex*>& exports_with_mod_index() {
    static std::unordered_map<std::string, GuestFunctionWithModIndex*> m;
    return m;
}

// Tables that no part of this game fills; kept so that the mod interface
// answers its questions the same way it would with content.
const std::unordered_map<std::string, uint64_t>& base_events() {
    static const std::unordered_map<std::string, uint64_t> m;
    return m;
}

const std::unordered_map<uint32_t, GuestFunction*>& special_section_functions() {
    static const std::unordered_map<uint32_t, GuestFunction*> m;
    return m;
}

constexpr uint32_t kSpecialSectionFirst = 0x8F000000u;
constexpr uint32_t kSpecialSectionLast = 0x8FFFFFFFu;

// Matches only an exact function start: an offset inside a function's body gives null. In a
// section of size 0x100, offset 0x100 is refused before the scan.
const CodeFunction* function_at_offset(std::span<const CodeSection> table, uint16_t index, uint32_t offset) {
    if (index >= table.size()) return nullptr;
    const CodeSection& s = table[index];
    if (offset >= s.size) return nullptr;
    for (uint64_t i = 0; i < s.num_functions; ++i)
        if (s.functions[i].offset == offset) return &s.functions[i];
    return nullptr;
}

}  // namespace

void add_base_export(const std::string& name, GuestFunction* native) { exports().emplace(name, native); }

void add_base_export_with_mod_index(const std::string& name, GuestFunctionWithModIndex* native) {
    exports_with_mod_index().emplace(name, native);
}

GuestFunction* find_base_export(const std::string& name) {
    // find, not operator[], so that a miss does not insert a null entry; readers run without a
    // lock and must leave the map as it is.
    auto it = exports().find(name);
    return it == exports().end() ? nullptr : it->second;
}

GuestFunctionWithModIndex* find_base_export_with_mod_index(const std::string& name) {
    auto it = exports_with_mod_index().find(name);
    return it == exports_with_mod_index().end() ? nullptr : it->second;
}

int64_t find_base_event_index(const std::string& name) {
    auto it = base_events().find(name);
    return it == base_events().end() ? -1 : static_cast<int64_t>(it->second);
}

std::size_t base_event_count() { return base_events().size(); }

GuestFunction* get_function_by_section_offset(uint16_t section_index, uint32_t offset) {
    std::span<const CodeSection> table = code_section_table();
    if (section_index < table.size() && offset < table[section_index].size) {
        const CodeFunction* f = function_at_offset(table, section_index, offset);
        return f ? f->function : nullptr;
    }
    // Reached when the index is beyond the table or the offset is at or past the section's size;
    // the branch above returns even when no function starts there. Here the offset itself is the
    // key, and both bounds are inclusive.
    if (section_index == kSpecialSectionIndex && offset >= kSpecialSectionFirst && offset <= kSpecialSectionLast) {
        auto it = special_section_functions().find(offset);
        return it == special_section_functions().end() ? nullptr : it->second;
    }
    return nullptr;
}

GuestFunction* get_function_by_section_rom(uint32_t section_rom, uint32_t address) {
    const auto& index = get_section_rom_index_map();
    auto it = index.find(section_rom);
    if (it == index.end()) return nullptr;
    // Unsigned distance from the section's table address: 0x80100040 in a section at 0x80100000
    // gives 0x40. An address below the start, such as 0x800FFFF0, wraps to 0xFFFFFFF0 and fails
    // the size check of an ordinary section.
    return get_function_by_section_offset(it->second, address - get_section_ram(it->second));
}

bool find_section_function(uint16_t section_index, uint32_t offset, CodeFunction& out) {
    const CodeFunction* f = function_at_offset(code_section_table(), section_index, offset);
    if (!f) return false;
    out = *f;
    return true;
}

// This is the address in the table, not the place of a loaded copy; load_section_at puts that in
// the section's section_addresses slot.
uint32_t get_section_ram(uint16_t section_index) {
    std::span<const CodeSection> table = code_section_table();
    return section_index < table.size() ? table[section_index].ram : 0xFFFFFFFFu;
}

RelocationView get_section_relocs(uint16_t section_index) {
    std::span<const CodeSection> table = code_section_table();
    if (section_index >= table.size()) return {};
    return {table[section_index].relocations, table[section_index].num_relocations};
}

std::span<const CodeSection> patch_section_table() { return {}; }

bool find_patch_section_function(uint16_t patch_index, uint32_t offset, CodeFunction& out) {
    const CodeFunction* f = function_at_offset(patch_section_table(), patch_index, offset);
    if (!f) return false;
    out = *f;
    return true;
}

// `function_index` is a position in the section's function array, unlike the offset that
// find_patch_section_function takes.
const CodeFunction* get_patch_section_function(uint16_t patch_index, uint64_t function_index) {
    std::span<const CodeSection> table = patch_section_table();
    if (patch_index >= table.size() || function_index >= table[patch_index].num_functions) return nullptr;
    return &table[patch_index].functions[function_index];
}

uint32_t get_patch_section_ram(uint16_t patch_index) {
    std::span<const CodeSection> table = patch_section_table();
    return patch_index < table.size() ? table[patch_index].ram : 0xFFFFFFFFu;
}

uint32_t get_patch_section_rom(uint16_t patch_index) {
    std::span<const CodeSection> table = patch_section_table();
    return patch_index < table.size() ? table[patch_index].rom : 0xFFFFFFFFu;
}

RelocationView get_patch_section_relocs(uint16_t patch_index) {
    std::span<const CodeSection> table = patch_section_table();
    if (patch_index >= table.size()) return {};
    return {table[patch_index].relocations, table[patch_index].num_relocations};
}

// Works by host pointer: patch functions are indexed first, then the base table is walked and the
// pointers found in both are kept. If patches share a pointer, emplace keeps the first.
std::unordered_map<GuestFunction*, PatchedFunction> build_patched_function_map() {
    std::unordered_map<GuestFunction*, PatchedFunction> patch_functions;
    std::span<const CodeSection> patches = patch_section_table();
    for (std::size_t p = 0; p < patches.size(); ++p)
        for (uint64_t i = 0; i < patches[p].num_functions; ++i)
            patch_functions.emplace(patches[p].functions[i].function, PatchedFunction{p, i});
    std::unordered_map<GuestFunction*, PatchedFunction> result;
    if (patch_functions.empty()) return result;
    for (const CodeSection& s : code_section_table())
        for (uint64_t i = 0; i < s.num_functions; ++i) {
            auto it = patch_functions.find(s.functions[i].function);
            if (it != patch_functions.end()) result[it->first] = it->second;
        }
    return result;
}

PatchDataView get_patch_data() { return {}; }

std::size_t copy_patch_data(uint8_t* rdram, uint32_t guest_address) {
    PatchDataView data = get_patch_data();
    for (std::size_t i = 0; i < data.size; ++i)
        direct_u8(rdram, guest_address + static_cast<uint32_t>(i)) = data.data[i];
    return data.size;
}

const BaseSymbolMap& get_base_symbol_map() {
    static const BaseSymbolMap m;
    return m;
}

}  // namespace recomp
