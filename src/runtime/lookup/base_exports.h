#pragma once
// What the runtime offers mod code to link against the base game: natives by
// name, base events, the game's functions by section and offset, the patch
// section table with its patch data, and the symbol map for the live
// recompiler. Only the export registries and the section lookups carry
// content in this game; the other tables stay empty and answer "none".
//
// No lock: the registries are filled on the main thread during runtime start,
// before any reader runs, and nothing removes an entry.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "runtime/contract/guest_contract.h"

namespace recomp {

// A native that also receives the index of the calling mod.
using GuestFunctionWithModIndex = void(uint8_t* rdram, GuestContext* ctx, uint64_t mod_index);

// ---- Registries (a name already present keeps its first native) -------------------

void add_base_export(const std::string& name, GuestFunction* native);
void add_base_export_with_mod_index(const std::string& name, GuestFunctionWithModIndex* native);
GuestFunction* find_base_export(const std::string& name);
GuestFunctionWithModIndex* find_base_export_with_mod_index(const std::string& name);

// -1 when absent (always here: the game offers no events).
int64_t find_base_event_index(const std::string& name);
// The mod system numbers the mods' own events after these.
std::size_t base_event_count();

// ---- The game's functions by section ---------------------------------------------------

// Section indexes are positions in the sorted section table.
inline constexpr uint16_t kSpecialSectionIndex = 0xFFFE;

GuestFunction* get_function_by_section_offset(uint16_t section_index, uint32_t offset);
GuestFunction* get_function_by_section_rom(uint32_t section_rom, uint32_t address);
bool find_section_function(uint16_t section_index, uint32_t offset, CodeFunction& out);
// The section's table address, or 0xFFFFFFFF for an index beyond the table.
uint32_t get_section_ram(uint16_t section_index);

struct RelocationView {
    const CodeRelocation* relocations = nullptr;
    uint64_t count = 0;
};
RelocationView get_section_relocs(uint16_t section_index);

// ---- Patch sections and data (none in this game) --------------------------------------

std::span<const CodeSection> patch_section_table();
bool find_patch_section_function(uint16_t patch_index, uint32_t offset, CodeFunction& out);
const CodeFunction* get_patch_section_function(uint16_t patch_index, uint64_t function_index);
uint32_t get_patch_section_ram(uint16_t patch_index);  // 0xFFFFFFFF when out of range
uint32_t get_patch_section_rom(uint16_t patch_index);  // 0xFFFFFFFF when out of range
RelocationView get_patch_section_relocs(uint16_t patch_index);

struct PatchedFunction {
    uint64_t patch_section_index;
    uint64_t function_index;
};
// Host function -> the patch function that replaces it (empty here).
std::unordered_map<GuestFunction*, PatchedFunction> build_patched_function_map();

struct PatchDataView {
    const uint8_t* data = nullptr;
    std::size_t size = 0;
};
PatchDataView get_patch_data();
// Copies the patch data to `guest_address` in RDRAM byte order; returns the
// bytes copied.
std::size_t copy_patch_data(uint8_t* rdram, uint32_t guest_address);

// Symbol name -> guest address, handed to the live recompiler (empty here).
using BaseSymbolMap = std::unordered_map<std::string, uint32_t>;
const BaseSymbolMap& get_base_symbol_map();

}  // namespace recomp
