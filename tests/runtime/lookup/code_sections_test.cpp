/*
 * Covers the path from the section table to callable functions. A reset sorts the table by ROM
 * offset and empties the loaded state; after that, range loads and DMAs place sections at RAM
 * addresses and enter their functions in the address map. Code mappings add aliases of loaded
 * sections at virtual addresses. section_addresses follows these steps slot by slot, and falls
 * back to an earlier address when an alias or a load goes away. The last tests check how a lookup
 * that finds nothing ends the process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "lookup_fixture.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/lookup/guest_calls.h"

namespace {

using namespace recomp;

constexpr uint32_t kBootRam = 0x80000400u;

class CodeSectionsTest : public LookupTest {};

// The last number of a section is its slot in section_addresses, which is independent of its
// sorted position. The sorted ROM order is 0x1000, 0x2000, 0x2000, 0x3000, so the twins sit at
// positions 1 and 2 and the ROM index must name 2.
TEST_F(CodeSectionsTest, ResetSortsByRomAndFillsAddressesAndRomIndex) {
    install({
        {0x3000, 0x80100000, 0x100, {{guest_fn<1>, 0, 8}}, 2},
        {0x1000, 0x80000400, 0x200, {{guest_fn<2>, 0, 8}}, 0},
        {0x2000, 0x80050000, 0x80, {}, 4},
        {0x2000, 0x80060000, 0x80, {}, 3},  // same ROM offset: the later one in sorted order wins
    }, 6);
    auto table = code_section_table();
    ASSERT_EQ(table.size(), 4u);
    for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LE(table[i - 1].rom, table[i].rom);
    // The count comes from the 6 given to install, not from the four sections. Slots 1 and 5 have
    // no owner.
    ASSERT_EQ(section_address_count(), 6u);
    EXPECT_EQ(section_addresses[0], 0x80000400u);
    EXPECT_EQ(section_addresses[1], 0u);  // a slot no section owns stays zero
    EXPECT_EQ(section_addresses[2], 0x80100000u);
    EXPECT_EQ(section_addresses[5], 0u);
    const auto& index = get_section_rom_index_map();
    ASSERT_TRUE(index.count(0x2000));
    EXPECT_EQ(table[index.at(0x2000)].rom, 0x2000u);
    EXPECT_EQ(index.at(0x2000), 2u);
    EXPECT_EQ(loaded_function_count(), 0u);
}

TEST_F(CodeSectionsTest, ResetDiscardsFunctionsRegisteredBeforeIt) {
    install({{0x1000, kBootRam, 0x100, {{guest_fn<1>, 0, 8}}, 0}});
    // Puts one function in the map directly and the next line brings one in through a section
    // load, so the reset is checked against both ways in.
    register_function_at_vram(0x80001000, guest_fn<9>);
    load_code_sections(0x1000, kBootRam, 0x100000);
    reset_code_sections();
    EXPECT_EQ(find_loaded_function(0x80001000), nullptr);
    EXPECT_EQ(find_loaded_function(kBootRam), nullptr);
    EXPECT_TRUE(loaded_sections().empty());
}

// Overlapping, zero-size and twin sections: exactly the sections wholly inside
// the range are loaded, whatever order their ends are in.
TEST_F(CodeSectionsTest, RangeLoadSelectsExactlyTheSectionsWhollyInside) {
    install({
        {0x0000, 0x80000000, 4, {}, 0},                           // before the range
        {0x1000, 0x80000400, 0x2000, {{guest_fn<1>, 0, 4}}, 1},   // inside
        {0x1100, 0x80000500, 0x10000, {{guest_fn<2>, 0, 4}}, 2},  // starts inside, ends past the range
        {0x1200, 0x80000600, 0x100, {{guest_fn<3>, 0, 4}}, 3},    // inside, after one that ends outside
        {0x1800, 0x80000C00, 0, {{guest_fn<4>, 0, 0}}, 4},        // zero size, inside
        {0x1800, 0x80000C00, 0x40, {{guest_fn<5>, 0, 4}}, 5},     // twin start, inside
        {0x4FF0, 0x800043F0, 0x10, {{guest_fn<6>, 0, 4}}, 6},     // ends exactly at the range end
        {0x4FF8, 0x800043F8, 0x10, {{guest_fn<7>, 0, 4}}, 7},     // crosses the range end
        {0x5000, 0x80004400, 0x10, {{guest_fn<8>, 0, 4}}, 8},     // after the range
    });
    // The range covers ROM 0x1000 up to but not including 0x5000. A section ending exactly at
    // 0x5000 still counts as inside, as 0x4FF0 + 0x10 does.
    const uint32_t rom = 0x1000, ram = 0x80000400, size = 0x4000;
    std::set<uint64_t> expected;
    // Works out the answer with a plain scan and 64-bit sums, to compare with the loader's count.
    // Slots are collected because they name a section whatever place the sort gave it.
    for (const CodeSection& s : code_section_table())
        if (s.rom >= rom && uint64_t(s.rom) + s.size <= uint64_t(rom) + size) expected.insert(s.slot);
    EXPECT_EQ(load_code_sections(rom, ram, size), expected.size());
    std::set<uint64_t> loaded;
    for (const LoadedSection& l : loaded_sections()) {
        // index is a position in the sorted table, so it has to be turned into a slot before it
        // can be compared with the expected set.
        const CodeSection& s = code_section_table()[l.index];
        loaded.insert(s.slot);
        EXPECT_EQ(l.load_address, ram + (s.rom - rom));
    }
    EXPECT_EQ(loaded, (std::set<uint64_t>{1, 3, 4, 5, 6}));
    // id_at gives the number of the guest_fn found at the address, and 0 where nothing is loaded.
    EXPECT_EQ(id_at(0x80000400), 1u);
    EXPECT_EQ(id_at(0x80000500), 0u);
    EXPECT_EQ(id_at(0x80000600), 3u);
    EXPECT_EQ(id_at(0x800043F0), 6u);
    EXPECT_EQ(id_at(0x800043F8), 0u);
}

// The range end is 0xFFFFF000 + 0x2000 = 0x100001000, which would be 0x1000 in 32 bits. The first
// two sections must load and the one at 0x100 must not, although a wrapped range would seem to
// reach it.
TEST_F(CodeSectionsTest, RangeLoadNearTheTopOfThe32BitRangeDoesNotWrap) {
    install({
        {0xFFFFF000u, 0x80000000, 0x800, {{guest_fn<1>, 0, 4}}, 0},
        {0xFFFFFF00u, 0x80001000, 0x100, {{guest_fn<2>, 0, 4}}, 1},  // ends at 2^32
        {0x00000100u, 0x80002000, 0x100, {{guest_fn<3>, 0, 4}}, 2},
    });
    // rom + size passes 2^32: in 32 bits the range would look empty or tiny.
    EXPECT_EQ(load_code_sections(0xFFFFF000u, 0x80100000u, 0x2000), 2u);
    EXPECT_EQ(id_at(0x80100000u), 1u);
    // The section starts 0xF00 after the range start in ROM, so it lands 0xF00 after the RAM
    // address given.
    EXPECT_EQ(id_at(0x80100F00u), 2u);
    EXPECT_EQ(id_at(0x80002000u), 0u);
}

TEST_F(CodeSectionsTest, BootSegmentLoadsAtTheBootMappingAndKseg0AsSeparateKeys) {
    install({
        {0x1000, 0x80000400, 0x100, {{guest_fn<1>, 0, 8}, {guest_fn<2>, 0x40, 8}}, 0},
        {0x1100, 0x80000500, 0x100, {{guest_fn<3>, 0x10, 8}}, 1},
    });
    // The same ROM range is loaded twice at different addresses. The second load adds entries and
    // leaves the first ones: section 1 lands at 0x00200400 + 0x100, so its function at offset 0x10
    // answers at 0x00200510.
    EXPECT_EQ(load_code_sections(0x1000, 0x80000400, 0x100000), 2u);
    EXPECT_EQ(load_code_sections(0x1000, 0x00200400, 0x100000), 2u);
    EXPECT_EQ(id_at(0x80000440), 2u);
    EXPECT_EQ(id_at(0x00200440), 2u);
    EXPECT_EQ(id_at(0x00200510), 3u);
    EXPECT_EQ(loaded_sections().size(), 4u);  // one section loaded at two addresses
    // The slot holds one address, and the latest load wins.
    EXPECT_EQ(section_addresses[0], 0x00200400u);
    // Exact keys: removing one address leaves the other.
    unregister_function_at_vram(0x00200400, guest_fn<1>);
    EXPECT_EQ(id_at(0x00200400), 0u);
    EXPECT_EQ(id_at(0x80000400), 1u);
}

TEST_F(CodeSectionsTest, UnregisterRemovesOnlyTheFunctionItWasGiven) {
    install({});
    register_function_at_vram(0x80001000, guest_fn<1>);
    register_function_at_vram(0x80001000, guest_fn<2>);  // last writer wins
    // The address now holds guest_fn<2>, so this call must change nothing. Otherwise unloading an
    // old section could remove the functions of a newer one at the same address.
    unregister_function_at_vram(0x80001000, guest_fn<1>);
    EXPECT_EQ(id_at(0x80001000), 2u);
    unregister_function_at_vram(0x80001000, guest_fn<2>);
    EXPECT_EQ(find_loaded_function(0x80001000), nullptr);
}

// Searches the table's own RAM addresses, 0x80100000 + 0x20 here, and must not enter what it finds
// in the loaded map.
TEST_F(CodeSectionsTest, FindFunctionInSectionsUsesTableAddressesWithoutLoading) {
    install({{0x2000, 0x80100000, 0x100, {{guest_fn<1>, 0x20, 8}}, 0}});
    EXPECT_EQ(find_function_in_sections(0x80100020), guest_fn<1>);
    EXPECT_EQ(find_function_in_sections(0x80100000), nullptr);
    EXPECT_EQ(find_loaded_function(0x80100020), nullptr);
}

// ---- DMA tracking ---------------------------------------------------------------------------

class DmaTest : public LookupTest {
protected:
    void SetUp() override {
        LookupTest::SetUp();
        // Two sections share a RAM address but come from different ROM offsets, so the DMA's ROM
        // offset has to decide which one is being loaded.
        install({
            {0x10000, 0x80200000, 0x100, {{guest_fn<1>, 0, 8}, {guest_fn<2>, 0x80, 8}}, 0},
            {0x20000, 0x80200000, 0x100, {{guest_fn<3>, 0, 8}}, 1},  // compiled for the same address
            {0x30000, 0x80300000, 0, {{guest_fn<4>, 0, 0}}, 2},      // zero size: never loaded by DMA
        });
    }
};

// The first DMA brings 0x80 of the section's 0x100 bytes, so it stays pending and none of its
// functions can be found. The second completes it.
TEST_F(DmaTest, SectionCopiedInTwoPartsLoadsAfterTheSecond) {
    load_sections_for_rom_dma(0x10000, 0x00180000, 0x80);
    EXPECT_EQ(find_loaded_function(0x80180000), nullptr);
    ASSERT_EQ(pending_section_loads().size(), 1u);
    load_sections_for_rom_dma(0x10080, 0x00180080, 0x80);
    EXPECT_TRUE(pending_section_loads().empty());
    // The load address is the DMA's RAM address (physical here).
    EXPECT_EQ(id_at(0x00180000), 1u);
    EXPECT_EQ(id_at(0x00180080), 2u);
    EXPECT_EQ(section_addresses[0], 0x00180000u);
}

// In section offsets the pieces are 0x40 to 0x100, 0x20 to 0x60 and 0 to 0x30. After two of them
// the first 0x20 bytes are still missing; the third fills the gap, and the overlaps must not be
// counted twice.
TEST_F(DmaTest, PartsInReverseOrderAndOverlappingPiecesStillLoadOnce) {
    load_sections_for_rom_dma(0x10040, 0x80200040, 0xC0);
    load_sections_for_rom_dma(0x10020, 0x80200020, 0x40);
    EXPECT_EQ(find_loaded_function(0x80200000), nullptr);
    load_sections_for_rom_dma(0x10000, 0x80200000, 0x30);
    EXPECT_EQ(id_at(0x80200000), 1u);
    EXPECT_EQ(loaded_sections().size(), 1u);
}

// Pieces combine when they imply the same load address. The first implies 0x80200000 and the
// second 0x80400080 - 0x80 = 0x80400000, so each stays as its own half-filled pending load.
TEST_F(DmaTest, PiecesToDifferentPlacesDoNotCombine) {
    load_sections_for_rom_dma(0x10000, 0x80200000, 0x80);
    load_sections_for_rom_dma(0x10080, 0x80400080, 0x80);
    EXPECT_TRUE(loaded_sections().empty());
    EXPECT_EQ(pending_section_loads().size(), 2u);
}

TEST_F(DmaTest, SizeZeroChangesNothing) {
    load_sections_for_rom_dma(0x10000, 0x80200000, 0x100);
    // Neither loads section 1 nor unloads section 0, though it names the start of both.
    load_sections_for_rom_dma(0x20000, 0x80200000, 0);
    EXPECT_EQ(id_at(0x80200000), 1u);
    EXPECT_EQ(loaded_sections().size(), 1u);
}

// The section was loaded at 0x80210000, away from its table address. Sixteen foreign bytes are
// enough to unload the whole section, including the function at offset 0 that they did not touch.
TEST_F(DmaTest, OverwriteWithOtherBytesUnloadsAndRestoresTheSlot) {
    load_sections_for_rom_dma(0x10000, 0x80210000, 0x100);
    ASSERT_EQ(section_addresses[0], 0x80210000u);
    // Other cartridge bytes over the second half of section 0 (not a section's start).
    load_sections_for_rom_dma(0x50000, 0x80210080, 0x10);
    EXPECT_EQ(find_loaded_function(0x80210000), nullptr);
    EXPECT_EQ(find_loaded_function(0x80210080), nullptr);
    EXPECT_EQ(section_addresses[0], 0x80200000u);  // its table address
    EXPECT_TRUE(loaded_sections().empty());
}

TEST_F(DmaTest, OverwriteAlsoDropsAPendingLoad) {
    load_sections_for_rom_dma(0x10000, 0x80250000, 0x80);
    ASSERT_EQ(pending_section_loads().size(), 1u);
    load_sections_for_rom_dma(0x50000, 0x80250010, 0x10);
    EXPECT_TRUE(pending_section_loads().empty());
    // Supplies just the second half. Had the pending load kept its first half, this would complete
    // a section whose bytes are partly overwritten.
    load_sections_for_rom_dma(0x10080, 0x80250080, 0x80);
    EXPECT_TRUE(loaded_sections().empty());  // the first half must come again
}

// The same ROM bytes at the same place do not make the section stale, and the repeat must not add
// a second record.
TEST_F(DmaTest, RepeatingTheSameDmaLeavesItLoadedOnce) {
    load_sections_for_rom_dma(0x10000, 0x80200000, 0x100);
    load_sections_for_rom_dma(0x10000, 0x80200000, 0x100);
    EXPECT_EQ(id_at(0x80200000), 1u);
    EXPECT_EQ(loaded_sections().size(), 1u);
}

TEST_F(DmaTest, TwoSectionsAtOneAddressTheLaterAnswersAndUnloadingTheEarlierKeepsIt) {
    load_sections_for_rom_dma(0x10000, 0x80200000, 0x100);
    EXPECT_EQ(id_at(0x80200000), 1u);
    // Section 1's bytes to the same place: section 0 is unloaded (other ROM
    // offset), section 1 answers.
    load_sections_for_rom_dma(0x20000, 0x80200000, 0x100);
    EXPECT_EQ(id_at(0x80200000), 3u);
    EXPECT_EQ(find_loaded_function(0x80200080), nullptr);
    ASSERT_EQ(loaded_sections().size(), 1u);
}

TEST_F(DmaTest, UnloadingTheEarlierOfTwoAtOneAddressKeepsTheLatersEntries) {
    // Range loads are used to get both sections to one address, since a DMA of section 1 would
    // unload section 0 on the way.
    load_code_sections(0x10000, 0x80600000, 0x100);
    load_code_sections(0x20000, 0x80600000, 0x100);
    EXPECT_EQ(id_at(0x80600000), 3u);
    // The first bytes of section 1 again: section 0 is stale there and goes,
    // section 1 keeps its place and its entry at the shared address.
    load_sections_for_rom_dma(0x20000, 0x80600000, 0x10);
    EXPECT_EQ(id_at(0x80600000), 3u);
    EXPECT_EQ(find_loaded_function(0x80600080), nullptr);
    ASSERT_EQ(loaded_sections().size(), 1u);
    EXPECT_EQ(code_section_table()[loaded_sections()[0].index].rom, 0x20000u);
}

// The section start would be 0x10 + 0x10000 - 0x10080, which is -0x70. It must be skipped, not
// wrapped to a high address, and must leave no pending load either.
TEST_F(DmaTest, LoadAddressOutside32BitsIsSkipped) {
    // ram + f - rom below zero.
    load_sections_for_rom_dma(0x10080, 0x00000010, 0x10);
    EXPECT_TRUE(loaded_sections().empty());
    EXPECT_TRUE(pending_section_loads().empty());
}

// ---- Virtual mappings --------------------------------------------------------------------

class MappingTest : public LookupTest {
protected:
    void SetUp() override {
        LookupTest::SetUp();
        // The table address is a virtual one, while the DMA below puts the section in physical
        // memory at 0x00100000. The functions sit at 0 and 0x1800, in different 0x1000 pages, so
        // the tests can map one without the other.
        install({
            {0x10000, 0x00400000, 0x2000, {{guest_fn<1>, 0, 8}, {guest_fn<2>, 0x1800, 8}}, 0},
        });
        load_sections_for_rom_dma(0x10000, 0x00100000, 0x2000);  // loaded in physical memory
        // A fatal failure in SetUp skips the test body, so the mapping tests do not run on a
        // section that failed to load.
        ASSERT_EQ(id_at(0x00100000), 1u);
    }
};

TEST_F(MappingTest, LoadedSectionIsFoundAtTheMappedVirtualAddress) {
    add_code_mapping(0x00400000, 0x00100000, 0x1000);
    EXPECT_EQ(id_at(0x00400000), 1u);
    EXPECT_EQ(find_loaded_function(0x00401800), nullptr);  // outside the mapped page
    EXPECT_EQ(section_addresses[0], 0x00400000u);
    ASSERT_EQ(section_aliases().size(), 1u);
    // The second page gets its own alias, although its base, 0x00401000 - 0x1000, is the same
    // 0x00400000. It makes the function at 0x1800 reachable.
    add_code_mapping(0x00401000, 0x00101000, 0x1000);
    EXPECT_EQ(id_at(0x00401800), 2u);
    EXPECT_EQ(section_aliases().size(), 2u);
}

// A mapping is replaced by its virtual address. The new physical page holds no section, so the
// alias goes, while the entry at the physical load address must survive.
TEST_F(MappingTest, MappingAgainReplacesTheOldMappingAndItsAliases) {
    add_code_mapping(0x00400000, 0x00100000, 0x1000);
    add_code_mapping(0x00400000, 0x00300000, 0x1000);  // other physical memory
    EXPECT_EQ(find_loaded_function(0x00400000), nullptr);
    EXPECT_EQ(code_mappings().size(), 1u);
    EXPECT_TRUE(section_aliases().empty());
    EXPECT_EQ(section_addresses[0], 0x00100000u);  // back to the load address
    EXPECT_EQ(id_at(0x00100000), 1u);
}

// Here the mapping exists before the bytes arrive, so loading a section has to check the present
// mappings, just as adding a mapping checks the loaded sections.
TEST_F(MappingTest, SectionLoadedAfterTheMappingIsAliasedToo) {
    add_code_mapping(0x00500000, 0x00200000, 0x1000);
    load_sections_for_rom_dma(0x10000, 0x00200000, 0x2000);
    EXPECT_EQ(id_at(0x00500000), 1u);
}

TEST_F(MappingTest, RemoveAndClearDropAliasesAndRestoreSlots) {
    add_code_mapping(0x00400000, 0x00100000, 0x1000);
    add_code_mapping(0x00601000, 0x00101000, 0x1000);
    // The base is where offset 0 of the section would be: 0x00601000 - 0x1000. It need not lie in
    // a mapped page itself.
    EXPECT_EQ(section_addresses[0], 0x00600000u);  // the latest alias base
    // Four bytes inside the page are enough to remove its whole mapping. The slot then falls back
    // in steps, first to the remaining alias and, after the clear, to the load address.
    remove_code_mappings(0x00601800, 4);
    EXPECT_EQ(find_loaded_function(0x00601800), nullptr);
    EXPECT_EQ(section_addresses[0], 0x00400000u);  // the remaining alias
    clear_code_mappings();
    EXPECT_EQ(find_loaded_function(0x00400000), nullptr);
    EXPECT_TRUE(code_mappings().empty());
    EXPECT_EQ(section_addresses[0], 0x00100000u);
    EXPECT_EQ(id_at(0x00100000), 1u);
}

TEST_F(MappingTest, UnloadingASectionDropsItsAliases) {
    add_code_mapping(0x00400000, 0x00100000, 0x1000);
    load_sections_for_rom_dma(0x70000, 0x00100000, 0x10);  // other bytes
    EXPECT_EQ(find_loaded_function(0x00400000), nullptr);
    EXPECT_TRUE(section_aliases().empty());
    // With the section unloaded there is no load address to go back to, so the slot takes the
    // table's.
    EXPECT_EQ(section_addresses[0], 0x00400000u);  // the table address
}

// A zero size or a physical address of 0xFFFFFFFF records no mapping at all. A mapping whose alias
// base would be 0 - 0x800 is recorded but gets no alias.
TEST_F(MappingTest, EmptyAndNonePagesAndOutOfRangeAliasesRecordNothing) {
    add_code_mapping(0x00400000, 0x00100000, 0);
    add_code_mapping(0x00400000, 0xFFFFFFFFu, 0x1000);
    EXPECT_TRUE(code_mappings().empty());
    add_code_mapping(0x00000000, 0x00100800, 0x800);  // alias base would be below 0
    EXPECT_EQ(code_mappings().size(), 1u);
    EXPECT_TRUE(section_aliases().empty());
    add_code_mapping(0xFFFFF000u, 0x00101000, 0x1000);  // function at 0x1800 -> 0xFFFFF800, base fits
    // The alias base is 0xFFFFF000 - 0x1000 = 0xFFFFE000, and adding 0x1800 gives 0xFFFFF800,
    // still within 32 bits.
    EXPECT_EQ(id_at(0xFFFFF800u), 2u);
}

// ---- Ending the process -----------------------------------------------------------------

void report_unresolved(GuestContext* ctx, uint32_t address) {
    // Writes to stderr because EXPECT_EXIT matches its pattern against what the dying process
    // writes there. The word for ctx shows whether the lookup passed a context on.
    std::fprintf(stderr, "unresolved %s %08X\n", ctx ? "ctx" : "noctx", address);
}

GuestFunction* fallback_finds_0x1234(uint8_t*, GuestContext*, uint32_t address) {
    return address == 0x1234 ? guest_fn<7> : nullptr;
}

using CodeSectionsDeathTest = CodeSectionsTest;

TEST_F(CodeSectionsDeathTest, GetFunctionOfAnUnknownAddressExitsWithStatus1AfterTheHandler) {
    install({});
    set_unresolved_function_handler(report_unresolved);
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run.
    // get_function has no context to give, hence "noctx".
    EXPECT_EXIT(get_function(0x80123450), ::testing::ExitedWithCode(1), "unresolved noctx 80123450");
}

TEST_F(CodeSectionsDeathTest, GetFunctionWithoutAHandlerStillExitsWithStatus1) {
    install({});
    // The empty pattern matches any output, so this checks the exit status alone.
    EXPECT_EXIT(get_function(0x80123450), ::testing::ExitedWithCode(1), "");
}

TEST_F(CodeSectionsDeathTest, ResolveAsksTheFallbackThenExitsWithTheContext) {
    install({});
    set_unresolved_function_handler(report_unresolved);
    set_guest_lookup_fallback(fallback_finds_0x1234);
    GuestContext ctx{};
    // The map has no entry, so the fallback answers. It knows just 0x1234, which leaves 0x5678 to
    // go on to the handler and the exit.
    EXPECT_EQ(resolve_guest_function(rdram, &ctx, 0x1234), guest_fn<7>);
    EXPECT_EQ(find_loaded_function(0x1234), nullptr);  // not added to the map
    EXPECT_EXIT(resolve_guest_function(rdram, &ctx, 0x5678), ::testing::ExitedWithCode(1), "unresolved ctx 00005678");
}

TEST_F(CodeSectionsDeathTest, AnEmptyEntryInTheMapCountsAsMissing) {
    install({});
    // A null function can be stored under an address. The lookup must treat it as missing instead
    // of returning a null pointer for the caller to jump to.
    register_function_at_vram(0x80000800, nullptr);
    set_unresolved_function_handler(report_unresolved);
    EXPECT_EXIT(get_function(0x80000800), ::testing::ExitedWithCode(1), "unresolved noctx 80000800");
}

TEST_F(CodeSectionsTest, GetFunctionReturnsRegisteredFunction) {
    install({});
    register_function_at_vram(0x80000900, guest_fn<5>);
    // Calls the returned function through call_id, so the check covers a usable native and not
    // just a non-null pointer.
    EXPECT_EQ(call_id(get_function(0x80000900), rdram), 5u);
}

}  // namespace
