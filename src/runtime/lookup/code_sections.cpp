/*
 * Keeps the map from guest address to host function in step with the code the game copies from the
 * cartridge into RAM. A ROM DMA first unloads the sections it overwrites, then records which part
 * of each touched section has arrived; a complete section enters the map at its load address and,
 * through the virtual mappings that overlap it, at alias addresses too. One shared state object
 * holds these lists and the address slots that generated code reads. register_code_sections must
 * come before reset_code_sections, which sorts the table and allocates the slots.
 */
#include "runtime/lookup/code_sections.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "platform/process_exit.h"
#include "runtime/lookup/base_exports.h"
#include "runtime/lookup/function_map.h"

// Named by the generated code through its C ABI: the loaded address of each code section.
uint32_t* section_addresses = nullptr;

namespace recomp {

namespace {

// The lists refer to sections by position in the sorted table, so they lose their meaning if the
// table is sorted or replaced, and a reset clears them. `addresses` owns the array that the global
// section_addresses points to.
struct SectionState {
    CodeSectionTable table;
    OverlaysByIndex overlays;
    std::unique_ptr<uint32_t[]> addresses;
    std::size_t address_count = 0;
    std::unordered_map<uint32_t, uint16_t> rom_index;
    std::vector<LoadedSection> loaded;
    std::vector<PendingSectionLoad> pending;
    std::vector<CodeMapping> mappings;
    std::vector<SectionAlias> aliases;
};

SectionState& state() {
    static SectionState s;
    return s;
}

// Asked by the generated code's function lookup (C ABI, no object) when the map misses; set at start-up.
std::atomic<GuestLookupFallback> g_fallback{nullptr};
std::atomic<UnresolvedFunctionHandler> g_unresolved{nullptr};

constexpr int64_t kU32Max = 0xFFFFFFFFll;

const CodeSection& section(std::size_t index) { return state().table.sections[index]; }

// Writes one section_addresses slot; a slot beyond the allocated array (a
// malformed table) is not written.
void set_slot(const CodeSection& s, uint32_t value) {
    SectionState& st = state();
    if (st.addresses && s.slot < st.address_count) st.addresses[s.slot] = value;
}

// Half-open ranges in 64 bits, so an end of 0x100000000 does not wrap and ranges that merely touch
// do not overlap. A zero-size range strictly inside the other still tests true, so the DMA and
// add-mapping paths turn size 0 away first.
bool overlaps(uint64_t a_start, uint64_t a_size, uint64_t b_start, uint64_t b_size) {
    return a_start < b_start + b_size && b_start < a_start + a_size;
}

void insert_function(uint32_t address, GuestFunction* function) { loaded_function_map().insert(address, function); }

bool same_mapping(const CodeMapping& a, const CodeMapping& b) {
    return a.virtual_address == b.virtual_address && a.physical_address == b.physical_address && a.size == b.size;
}

// The slot falls back to the load address, then to the oldest alias left for the same loaded copy.
// With aliases A and B on one copy, removing B leaves the slot at A's base, and removing A as well
// leaves the load address.
void remove_alias_at(std::size_t position) {
    SectionState& st = state();
    SectionAlias alias = std::move(st.aliases[position]);
    for (const AliasedFunction& f : alias.functions) unregister_function_at_vram(f.address, f.function);
    st.aliases.erase(st.aliases.begin() + static_cast<std::ptrdiff_t>(position));
    const CodeSection& s = section(alias.index);
    set_slot(s, alias.load_address);
    for (const SectionAlias& other : st.aliases) {
        if (other.index == alias.index && other.load_address == alias.load_address) {
            set_slot(s, other.alias_base);
            break;
        }
    }
}

// Makes a loaded section callable through one mapping. A section loaded at 0x200000, seen through
// a mapping of virtual 0x70000000 to physical 0x1FF000, gets base 0x70001000, and its function at
// offset 0x40 is entered at 0x70001040. The load address is compared with the physical address as
// it stands, so both must be in the same form.
void alias_through(const LoadedSection& ls, const CodeMapping& m) {
    SectionState& st = state();
    const CodeSection& s = section(ls.index);
    const int64_t b = ls.load_address, v = m.virtual_address, p = m.physical_address;
    if (ls.load_address == 0xFFFFFFFFu) return;
    if (!overlaps(uint64_t(b), s.size, uint64_t(p), m.size)) return;
    const int64_t base = v + b - p;
    // The base can lie outside the mapping when that starts partway into the section: virtual 0,
    // load 0x1000 and physical 0x2000 give -0x1000. A slot cannot hold this, so no alias is made.
    if (base < 0 || base > kU32Max) return;
    for (const SectionAlias& a : st.aliases)
        if (a.index == ls.index && a.load_address == ls.load_address && same_mapping(a.mapping, m)) return;
    std::vector<AliasedFunction> collected;
    for (uint64_t i = 0; i < s.num_functions; ++i) {
        const CodeFunction& f = s.functions[i];
        const int64_t o = b + f.offset;
        // Only the function's start counts. With physical 0x2000 and size 0x1000, a start at
        // 0x2FF0 is taken and one at 0x3000 is not.
        if (o < p || o >= p + int64_t(m.size)) continue;
        if (o >= b + int64_t(s.size)) continue;
        const int64_t va = o + v - p;
        if (va < 0 || va > kU32Max) continue;
        collected.push_back({static_cast<uint32_t>(va), f.function});
    }
    if (collected.empty()) return;
    for (const AliasedFunction& f : collected) insert_function(f.address, f.function);
    st.aliases.push_back({ls.index, ls.load_address, static_cast<uint32_t>(base), m, std::move(collected)});
    set_slot(s, static_cast<uint32_t>(base));
}

// The slot is set before the mappings are applied, because alias_through replaces it with the
// virtual base; with several matching mappings the last one wins.
void load_section_at(std::size_t index, uint32_t address) {
    SectionState& st = state();
    const CodeSection& s = section(index);
    for (uint64_t i = 0; i < s.num_functions; ++i) insert_function(address + s.functions[i].offset, s.functions[i].function);
    st.loaded.push_back({address, index});
    set_slot(s, address);
    const LoadedSection ls = st.loaded.back();
    for (std::size_t i = 0; i < st.mappings.size(); ++i) alias_through(ls, st.mappings[i]);
}

void unload_at(std::size_t position) {
    SectionState& st = state();
    const LoadedSection ls = st.loaded[position];
    // Runs backwards because remove_alias_at erases from this list; positions still to be visited
    // do not move. Aliases go first since their removal writes the slot, which must end at the
    // table address.
    for (std::size_t i = st.aliases.size(); i-- > 0;)
        if (st.aliases[i].index == ls.index && st.aliases[i].load_address == ls.load_address) remove_alias_at(i);
    const CodeSection& s = section(ls.index);
    for (uint64_t i = 0; i < s.num_functions; ++i)
        unregister_function_at_vram(ls.load_address + s.functions[i].offset, s.functions[i].function);
    set_slot(s, s.ram);
    // Position is unchanged: alias removal does not touch the loaded list.
    st.loaded.erase(st.loaded.begin() + static_cast<std::ptrdiff_t>(position));
}

void remove_mapping_at(std::size_t position) {
    SectionState& st = state();
    const CodeMapping m = st.mappings[position];
    for (std::size_t i = st.aliases.size(); i-- > 0;)
        if (same_mapping(st.aliases[i].mapping, m)) remove_alias_at(i);
    st.mappings.erase(st.mappings.begin() + static_cast<std::ptrdiff_t>(position));
}

void remove_overlapping_mappings(uint32_t virtual_address, uint32_t size) {
    SectionState& st = state();
    for (std::size_t i = 0; i < st.mappings.size();) {
        const CodeMapping& m = st.mappings[i];
        if (overlaps(m.virtual_address, m.size, virtual_address, size)) {
            remove_mapping_at(i);
        } else {
            ++i;
        }
    }
}

// A loaded or pending copy at `load` is stale when the DMA wrote into its RAM
// range from another place in the cartridge.
bool overwritten_by(const CodeSection& s, uint32_t load, uint32_t rom, uint32_t ram, uint32_t size) {
    // Equal differences mean the DMA puts the same cartridge bytes back. For a section from ROM
    // 0x5000 at 0x80205000, a DMA from 0x5800 to 0x80205800 keeps it, while one from 0x9000 to
    // 0x80205000 makes it stale.
    return overlaps(load, s.size, ram, size) && uint32_t(s.rom - load) != uint32_t(rom - ram);
}

void unload_overwritten_sections(uint32_t rom, uint32_t ram, uint32_t size) {
    SectionState& st = state();
    for (std::size_t i = 0; i < st.loaded.size();) {
        if (overwritten_by(section(st.loaded[i].index), st.loaded[i].load_address, rom, ram, size)) {
            unload_at(i);
        } else {
            ++i;
        }
    }
    // Pending sections have no map entries, aliases or slot value yet, so dropping the record is
    // enough.
    std::erase_if(st.pending, [&](const PendingSectionLoad& p) {
        return overwritten_by(section(p.index), p.load_address, rom, ram, size);
    });
}

// Ends the process with code 1 if there is no handler or the handler returns, so callers need no
// return value after it. `ctx` is null when the call comes from get_function.
[[noreturn]] void unresolved(GuestContext* ctx, uint32_t address) {
    if (UnresolvedFunctionHandler handler = g_unresolved.load()) handler(ctx, address);
    platform::quick_exit_process(1);
}

}  // namespace

// ---- Registration ------------------------------------------------------------------------

void register_code_sections(CodeSectionTable table, OverlaysByIndex overlays) {
    state().table = table;
    state().overlays = overlays;
}

void set_guest_lookup_fallback(GuestLookupFallback hook) { g_fallback.store(hook); }
void set_unresolved_function_handler(UnresolvedFunctionHandler hook) { g_unresolved.store(hook); }
GuestLookupFallback guest_lookup_fallback() { return g_fallback.load(); }

// ---- Game start --------------------------------------------------------------------------

void reset_code_sections() {
    SectionState& st = state();
    loaded_function_map().clear();
    st.loaded.clear();
    st.pending.clear();
    st.mappings.clear();
    st.aliases.clear();
    st.address_count = st.table.slot_count;
    // At least one element, so section_addresses is not null even for a table without slots. The
    // array starts zeroed.
    st.addresses = std::make_unique<uint32_t[]>(st.address_count ? st.address_count : 1);
    section_addresses = st.addresses.get();
    st.rom_index.clear();
    CodeSection* begin = st.table.sections;
    if (begin) {
        // Sorts the registered array itself, in place. The resulting positions are the section
        // indexes, so this must come before the ROM index is built and before any load.
        std::sort(begin, begin + st.table.count,
                  [](const CodeSection& a, const CodeSection& b) { return a.rom < b.rom; });
        for (std::size_t i = 0; i < st.table.count; ++i) {
            set_slot(begin[i], begin[i].ram);
            // Indexes are 16 bits wide, which limits the table to 65536 sections. If two sections
            // share a ROM start, the later position wins.
            st.rom_index[begin[i].rom] = static_cast<uint16_t>(i);
        }
    }
    for (const CodeSection& patch : patch_section_table())
        for (uint64_t i = 0; i < patch.num_functions; ++i)
            register_function_at_vram(patch.ram + patch.functions[i].offset, patch.functions[i].function);
}

// Loads whole sections at once, without pending records and without unloading earlier copies. For
// ROM 0x1000, RAM 0x80000400 and size 0x2000, a section at ROM 0x1800 of size 0x800 goes to
// 0x80000C00; one at 0x2800 of size 0x1000 ends past 0x3000 and is skipped.
std::size_t load_code_sections(uint32_t rom, uint32_t ram, uint32_t size) {
    SectionState& st = state();
    if (!st.table.sections) return 0;
    const CodeSection* begin = st.table.sections;
    const CodeSection* end = begin + st.table.count;
    const uint64_t range_end = uint64_t(rom) + size;
    // Sorted by ROM offset, so the candidates are the sections that start inside
    // the range; each must also end inside it (sections may overlap, so their
    // ends do not rise with their starts).
    const CodeSection* first =
        std::lower_bound(begin, end, rom, [](const CodeSection& s, uint32_t r) { return s.rom < r; });
    std::vector<std::size_t> selected;
    for (const CodeSection* s = first; s != end && s->rom <= range_end; ++s)
        if (uint64_t(s->rom) + s->size <= range_end) selected.push_back(static_cast<std::size_t>(s - begin));
    for (std::size_t index : selected) load_section_at(index, ram + (section(index).rom - rom));
    return selected.size();
}

// Lets a section arrive in pieces. For a section at ROM 0x1000 of size 0x800, a DMA of the first
// 0x400 bytes leaves [0, 0x400) pending; the next 0x400 bytes, sent to the following RAM, complete
// it and it is loaded.
void load_sections_for_rom_dma(uint32_t rom, uint32_t ram, uint32_t size) {
    SectionState& st = state();
    if (size == 0 || !st.table.sections) return;
    unload_overwritten_sections(rom, ram, size);
    for (std::size_t index = 0; index < st.table.count; ++index) {
        const CodeSection& s = section(index);
        if (s.size == 0 || !overlaps(s.rom, s.size, rom, size)) continue;
        // Where the section's start would lie, which may be below `ram`: a DMA from ROM 0x1400 to
        // 0x80200000 places a section that starts at 0x1000 at 0x801FFC00. Pieces belong together
        // only if this address agrees.
        const int64_t g = int64_t(ram) + int64_t(s.rom) - int64_t(rom);
        if (g < 0 || g > kU32Max) continue;
        const uint32_t load = static_cast<uint32_t>(g);
        auto it = std::find_if(st.pending.begin(), st.pending.end(),
                               [&](const PendingSectionLoad& p) { return p.index == index && p.load_address == load; });
        if (it == st.pending.end()) it = st.pending.insert(st.pending.end(), PendingSectionLoad{index, load, {}});
        const uint64_t f = s.rom, e = s.size;
        const uint64_t lo = std::max<uint64_t>(rom, f) - f;
        const uint64_t hi = std::min<uint64_t>(f + e, uint64_t(rom) + size) - f;
        add_covered_range(it->covered, {static_cast<uint32_t>(lo), static_cast<uint32_t>(hi)});
        // A single range from 0 to the end proves there is no hole.
        if (it->covered.size() == 1 && it->covered[0].start == 0 && it->covered[0].end >= e) {
            st.pending.erase(it);
            // A repeat DMA of the same bytes does not count as overwriting, so the earlier copy
            // may still be loaded; it is removed to keep the loaded list free of duplicates.
            for (std::size_t i = 0; i < st.loaded.size();) {
                if (st.loaded[i].index == index && st.loaded[i].load_address == load) {
                    unload_at(i);
                } else {
                    ++i;
                }
            }
            load_section_at(index, load);
        }
    }
}

// Keeps the list sorted and joins ranges that overlap or touch: [0, 0x100) and [0x200, 0x300) plus
// [0x100, 0x200) become [0, 0x300).
void add_covered_range(std::vector<CoveredRange>& ranges, CoveredRange range) {
    ranges.push_back(range);
    std::sort(ranges.begin(), ranges.end(), [](const CoveredRange& a, const CoveredRange& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    std::vector<CoveredRange> merged;
    for (const CoveredRange& r : ranges) {
        if (!merged.empty() && r.start <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, r.end);
        } else {
            merged.push_back(r);
        }
    }
    ranges = std::move(merged);
}

// ---- Virtual mappings --------------------------------------------------------------------

void add_code_mapping(uint32_t virtual_address, uint32_t physical_address, uint32_t size) {
    if (size == 0 || physical_address == 0xFFFFFFFFu) return;
    SectionState& st = state();
    // A new mapping displaces the older ones it overlaps in virtual space. It is then stored for
    // sections loaded later and applied to those already loaded.
    remove_overlapping_mappings(virtual_address, size);
    const CodeMapping m{virtual_address, physical_address, size};
    st.mappings.push_back(m);
    for (std::size_t i = 0; i < st.loaded.size(); ++i) alias_through(st.loaded[i], m);
}

// A mapping that overlaps the range even partly is removed whole, not trimmed.
void remove_code_mappings(uint32_t virtual_address, uint32_t size) { remove_overlapping_mappings(virtual_address, size); }

void clear_code_mappings() {
    SectionState& st = state();
    while (!st.aliases.empty()) remove_alias_at(st.aliases.size() - 1);
    st.mappings.clear();
}

// ---- The map -------------------------------------------------------------------------------

void register_function_at_vram(uint32_t address, GuestFunction* function) { insert_function(address, function); }

void unregister_function_at_vram(uint32_t address, GuestFunction* function) {
    loaded_function_map().erase_if_holds(address, function);
}

GuestFunction* find_loaded_function(uint32_t address) { return find_in_loaded_function_map(address); }

// Searches table addresses whether or not the section is loaded. Where sections share an address,
// the first in table order wins.
GuestFunction* find_function_in_sections(uint32_t address) {
    for (const CodeSection& s : code_section_table())
        for (uint64_t i = 0; i < s.num_functions; ++i)
            if (s.ram + s.functions[i].offset == address) return s.functions[i].function;
    return nullptr;
}

// The fallback is asked only on a miss, and its answer is not stored here, so the same address
// asks again unless something else registers it.
GuestFunction* resolve_guest_function(uint8_t* rdram, GuestContext* ctx, uint32_t address) {
    if (GuestFunction* f = find_loaded_function(address)) return f;
    if (GuestLookupFallback fallback = g_fallback.load())
        if (GuestFunction* f = fallback(rdram, ctx, address)) return f;
    unresolved(ctx, address);
}

// ---- State ---------------------------------------------------------------------------------

std::mutex& section_tlb_mutex() {
    static std::mutex m;
    return m;
}

std::span<const CodeSection> code_section_table() {
    const CodeSectionTable& t = state().table;
    if (!t.sections) return {};
    return {t.sections, t.count};
}

std::size_t registered_boot_section_count() {
    // A table registered without a count is the game's own.
    const CodeSectionTable& table = state().table;
    if (table.count == 0) return 0;
    return table.boot_section_count != 0 ? table.boot_section_count : kBootRangeSectionCount;
}
std::size_t section_address_count() { return state().address_count; }
const std::unordered_map<uint32_t, uint16_t>& get_section_rom_index_map() { return state().rom_index; }
OverlaysByIndex registered_overlays_by_index() { return state().overlays; }
// This list and the three after it are returned as copies, so a caller's list does not change with
// later loads; the ROM index above is a live reference.
std::vector<LoadedSection> loaded_sections() { return state().loaded; }
std::vector<PendingSectionLoad> pending_section_loads() { return state().pending; }
std::vector<CodeMapping> code_mappings() { return state().mappings; }
std::vector<SectionAlias> section_aliases() { return state().aliases; }

std::size_t loaded_function_count() { return loaded_function_map().size(); }

}  // namespace recomp

// With no `rdram` or context to pass on, this lookup skips the fallback that
// resolve_guest_function asks. A miss goes straight to the unresolved handler, which must
// therefore accept a null context.
GuestFunction* get_function(uint32_t address) {
    if (GuestFunction* f = recomp::find_in_loaded_function_map(address)) return f;
    recomp::unresolved(nullptr, address);
}
