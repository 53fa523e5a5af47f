#pragma once
// The code section table of the generated guest code and the loaded-function
// map: which host function implements the guest code that is present at a
// guest address right now.
//
// The game copies overlays into RAM by PI DMA and maps code through the TLB,
// so the answer changes at run time. Sections are loaded once all their bytes
// have arrived, unloaded when other cartridge bytes overwrite them, and
// aliased at the virtual addresses that TLB mappings give them.
//
// Locking: the function map (function_map.h) has its own writer lock, taken
// by every write; KSEG0 look-ups read its flat table without a lock, every
// other look-up takes the lock shared. The section lists and section_addresses are changed only by
// the game start sequence (before guest threads exist) and by natives on the
// one running guest thread; PI DMA and the TLB-miss path also hold the
// section/TLB mutex (section_tlb_mutex). Lock order: the section/TLB mutex may
// be held while the function-map lock is taken, never the other way round.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "runtime/contract/guest_contract.h"
#include "runtime/lookup/guest_calls.h"

namespace recomp {

// The table the host registers: sections (sorted in place at every game start),
// their count, the number of section_addresses slots, and how many of the
// sections lie wholly in the boot range (cartridge 0x1000, 1 MiB). That last
// number is the game's, kept by hand beside its GameEntry rather than taken
// from the generated table: the game start compares it with what the boot load
// really loaded and refuses to start on a difference, since a build pointed at
// the wrong generated code would otherwise boot with functions missing.
struct CodeSectionTable {
    CodeSection* sections = nullptr;
    std::size_t count = 0;
    std::size_t slot_count = 0;
    std::size_t boot_section_count = 0;  // 0: the game's kBootRangeSectionCount
};

// Overlays-by-index table; stored with the section table, consulted by nothing.
struct OverlaysByIndex {
    const int32_t* entries = nullptr;
    std::size_t count = 0;
};

using GuestLookupFallback = GuestFunction* (*)(uint8_t* rdram, GuestContext* ctx, uint32_t address);
using UnresolvedFunctionHandler = void (*)(GuestContext* ctx, uint32_t address);

// ---- Registration (host start-up) ---------------------------------------------------

void register_code_sections(CodeSectionTable table, OverlaysByIndex overlays);
void set_guest_lookup_fallback(GuestLookupFallback hook);
void set_unresolved_function_handler(UnresolvedFunctionHandler hook);
GuestLookupFallback guest_lookup_fallback();

// ---- Game start -----------------------------------------------------------------------

// Empties the map and every list, allocates a zeroed section_addresses array,
// sorts the table by ROM offset and refills section_addresses and the ROM index.
void reset_code_sections();

// Loads every section that lies wholly inside the ROM range [rom, rom + size),
// each at ram + (its ROM offset - rom). Returns the number of sections loaded,
// so that callers with a known range (the boot segment) can check the count.
std::size_t load_code_sections(uint32_t rom, uint32_t ram, uint32_t size);

// The boot range (cartridge 0x1000, 1 MiB), and how many sections of Kelvane's
// own table lie wholly in it (the boot_section_count its registration passes);
// a different count from the boot load means the registered table is not the
// one the game was built with.
inline constexpr uint32_t kBootRangeRom = 0x1000;
inline constexpr uint32_t kBootRangeSize = 0x100000;
inline constexpr std::size_t kBootRangeSectionCount = 2579;

// The boot_section_count of the registered table: 0 when no sections are
// registered, kBootRangeSectionCount when the registration names no count
// (the generated game's own glue need not).
std::size_t registered_boot_section_count();

// Called by the PI DMA native (under the section/TLB mutex) after each
// cartridge-to-RAM copy.
void load_sections_for_rom_dma(uint32_t rom, uint32_t ram, uint32_t size);

// Mirrors of guest TLB mappings (called by the TLB natives).
void add_code_mapping(uint32_t virtual_address, uint32_t physical_address, uint32_t size);
void remove_code_mappings(uint32_t virtual_address, uint32_t size);
void clear_code_mappings();

// One function at one address (native overrides, mod functions). Replaces
// what the address held.
void register_function_at_vram(uint32_t address, GuestFunction* function);
// Removes the address only while it still holds `function`.
void unregister_function_at_vram(uint32_t address, GuestFunction* function);

// ---- Lookups ------------------------------------------------------------------------

GuestFunction* find_loaded_function(uint32_t address);
// The first function (table order) whose section table address + offset equals
// the address; no loading involved.
GuestFunction* find_function_in_sections(uint32_t address);
// The map, then the fallback; an address neither resolves ends the process with
// status 1 after the unresolved-function handler. Never returns null.
GuestFunction* resolve_guest_function(uint8_t* rdram, GuestContext* ctx, uint32_t address);

// ---- State, for the lookup chain, the TLB natives, the mod interface and tests -----

// The section/TLB mutex shared by PI DMA section loading, the TLB-miss mapping
// and the code acceptance test.
std::mutex& section_tlb_mutex();

// The registered table in its current order (sorted from the first game start on).
std::span<const CodeSection> code_section_table();
std::size_t section_address_count();
// ROM offset -> section index (position in the sorted table); the last section
// with a given ROM offset wins.
const std::unordered_map<uint32_t, uint16_t>& get_section_rom_index_map();
OverlaysByIndex registered_overlays_by_index();

struct LoadedSection {
    uint32_t load_address;
    std::size_t index;
};
struct CoveredRange {
    uint32_t start;
    uint32_t end;
};
struct PendingSectionLoad {
    std::size_t index;
    uint32_t load_address;
    std::vector<CoveredRange> covered;  // sorted and merged
};
struct CodeMapping {
    uint32_t virtual_address;
    uint32_t physical_address;
    uint32_t size;
};
struct AliasedFunction {
    uint32_t address;
    GuestFunction* function;
};
struct SectionAlias {
    std::size_t index;
    uint32_t load_address;
    uint32_t alias_base;
    CodeMapping mapping;
    std::vector<AliasedFunction> functions;
};

// Copies of the lists (for tests and diagnostics).
std::vector<LoadedSection> loaded_sections();
std::vector<PendingSectionLoad> pending_section_loads();
std::vector<CodeMapping> code_mappings();
std::vector<SectionAlias> section_aliases();
std::size_t loaded_function_count();

// Appends [start, end) to sorted, merged ranges and merges again.
void add_covered_range(std::vector<CoveredRange>& ranges, CoveredRange range);

}  // namespace recomp
