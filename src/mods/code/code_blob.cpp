/*
 * Loads a mod's symbols and binary into guest memory and registers its events and hooks. It parses
 * the symbols, rebuilds the mod's export and event tables, lays out the sections from the load
 * address, and checks the relocations it will apply. Only then does it copy bytes, clear bss and
 * patch words. A failure therefore leaves guest memory, the shared state and ram_used unchanged,
 * though the mod's own context and tables may already be replaced.
 */
#include "mods/code/code_blob.h"

#include <cstring>

#include "runtime/contract/guest_contract.h"
#include "runtime/layout/console_records.h"

namespace recomp::mods {
namespace {

// Kept in 64 bits, like the addresses compared with it, so a section running past the 32-bit range
// fails the comparison instead of wrapping.
constexpr uint64_t kWindowEnd = uint64_t{consoleos::kKseg0Base} + kGuestWindowSize;

uint64_t align16(uint64_t v) { return (v + 15) & ~uint64_t{15}; }

// Zeroes guest bytes [at, at + count): the whole words between the edges at
// once (a word's four bytes stay within it under the byte rule), the edges
// byte by byte.
void zero_guest_bytes(uint8_t* rdram, uint32_t at, uint32_t count) {
    uint32_t a = at;
    const uint32_t end = at + count;
    while (a < end && (a & 3) != 0) direct_u8(rdram, a++) = 0;
    // With at = 0x80000003 and count = 10, one byte is cleared singly, the eight from 0x80000004
    // as two words, and the one at 0x8000000C singly.
    const uint32_t words_end = a + ((end - a) & ~3u);
    if (words_end > a) std::memset(direct_guest_pointer(rdram, a), 0, words_end - a);
    for (a = words_end; a < end; ++a) direct_u8(rdram, a) = 0;
}

}  // namespace

CodeLoadResult load_mod_code_blob(ModCodeState& state, uint8_t* rdram, const SectionRomMap& base_sections,
                                  ModCodeEntry& mod, const ModCodeFiles& files, uint32_t load_address,
                                  bool hooks_available, uint32_t& ram_used) {
    if (files.symbols && !files.binary) return CodeLoadResult::HasSymsButNoBinary;
    if (files.binary && !files.symbols) return CodeLoadResult::HasBinaryButNoSyms;
    static const std::vector<uint8_t> kNothing;
    const std::vector<uint8_t>& symbols = files.symbols ? *files.symbols : kNothing;
    const std::vector<uint8_t>& binary = files.binary ? *files.binary : kNothing;

    std::optional<ModContext> parsed = parse_mod_symbols(symbols, base_sections);
    if (!parsed) return CodeLoadResult::FailedToParseSyms;
    mod.recompiler_context = std::move(*parsed);
    ModContext& context = mod.recompiler_context;

    if (!hooks_available && !context.hooks.empty()) return CodeLoadResult::HooksUnavailable;
    context.all_base_sections_relocatable = true;
    context.skip_reference_validation = true;

    // Clearing first keeps names from an earlier load of the same mod out of the tables.
    mod.code_exports.clear();
    for (uint32_t index : context.exported_functions) mod.code_exports.emplace(context.functions[index].name, index);
    mod.events.clear();
    for (std::size_t i = 0; i < context.event_symbols.size(); ++i)
        mod.events.emplace(context.event_symbols[i], static_cast<uint32_t>(i));

    for (const std::string& name : context.dependencies) {
        if (name == "*" || name == ".") continue;
        if (!mod.dependency_index.contains(name)) return CodeLoadResult::MissingDependencyInManifest;
    }

    // Place every section and check every write before any byte is written.
    const std::size_t count = context.sections.size();
    std::vector<uint64_t> addresses(count);
    uint64_t cursor = load_address;
    for (std::size_t i = 0; i < count; ++i) {
        const ModSection& s = context.sections[i];
        // A fixed section keeps its own address, takes no room at the cursor and has no bytes
        // copied or cleared.
        if (s.fixed_address) {
            addresses[i] = s.ram_addr;
            continue;
        }
        if (static_cast<uint64_t>(s.file_offset) + s.size > binary.size()) return CodeLoadResult::FailedToParseSyms;
        const uint64_t end = cursor + s.size + s.bss_size;
        if (cursor < consoleos::kKseg0Base || end > kWindowEnd) return CodeLoadResult::FailedToParseSyms;
        addresses[i] = cursor;
        // A section at 0x80400000 with size 0x14 and bss 8 ends at 0x8040001C, so the next one
        // starts at 0x80400020 plus the gap.
        cursor = align16(end) + kModSectionGap;
    }
    for (std::size_t j = 0; j < count; ++j) {
        const ModSection& s = context.sections[j];
        for (const ModRelocation& r : s.relocs) {
            if (r.type != kRelocMips32 || r.reference_symbol) continue;
            if (r.target_section >= count) return CodeLoadResult::FailedToParseSyms;
            // An address below the section start wraps to a huge offset, which the size check then
            // rejects: 4 bytes below gives 0xFFFFFFFC. The sum is 64-bit, so adding 4 does not
            // wrap back to 0.
            const uint64_t offset = static_cast<uint32_t>(r.address - s.ram_addr);
            const uint64_t word = addresses[j] + offset;
            if (offset + 4 > s.size || (word & 3) != 0 || word < consoleos::kKseg0Base || word + 4 > kWindowEnd)
                return CodeLoadResult::FailedToParseSyms;
        }
    }

    mod.section_addresses.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const ModSection& s = context.sections[i];
        const auto address = static_cast<uint32_t>(addresses[i]);
        mod.section_addresses[i] = address;
        if (s.fixed_address) continue;
        // Bytes go through direct_u8 one at a time because the byte rule decides where each sits
        // within its word. A block clear can ignore that, as its bytes are all zero.
        for (uint32_t b = 0; b < s.size; ++b) direct_u8(rdram, address + b) = binary[s.file_offset + b];
        zero_guest_bytes(rdram, address + s.size, s.bss_size);
    }
    // Runs after all sections are copied, because each patch adds to the word already loaded and
    // may need the address of a later section.
    for (std::size_t j = 0; j < count; ++j) {
        const ModSection& s = context.sections[j];
        for (const ModRelocation& r : s.relocs) {
            if (r.type != kRelocMips32 || r.reference_symbol) continue;
            const uint32_t word = r.address - s.ram_addr + mod.section_addresses[j];
            const ModSection& t = context.sections[r.target_section];
            // Adds the distance the target section moved. If it was linked at 0x80100000 and
            // placed at 0x80400000, a word of 0x80100010 becomes 0x80400010. A move downwards
            // works too, through unsigned wraparound.
            direct_u32(rdram, word) += mod.section_addresses[r.target_section] - t.ram_addr;
        }
    }

    // Includes the alignment and the gap after the last placed section, and is 0 when every
    // section is fixed.
    ram_used = static_cast<uint32_t>(cursor - load_address);
    state.event_total += context.event_symbols.size();
    for (const ModHook& h : context.hooks) {
        const HookDefinition definition{h.section_rom, h.function_vram, (h.flags & kHookAtReturn) != 0};
        // A hook definition already present keeps its slot, so mods hooking the same point share
        // one. A new one takes the next number: with three slots filled, it gets 3.
        state.hook_slots.try_emplace(definition, state.hook_slots.size());
    }
    context.code_image = binary;
    return CodeLoadResult::Good;
}

}  // namespace recomp::mods
