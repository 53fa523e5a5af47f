/*
 * Checks the guest-callable TLB routines and the on-miss mapping of a section's first page. The
 * helpers place arguments the way guest code does, in registers and stack words, and then call the
 * routine. Tests watch two states that have to agree, the entry table in native_glue_state and the
 * ranges in code_mappings; unmapping everything is where they part, for entry 31. The miss tests
 * need the section table, the cartridge and matching RDRAM bytes in place before a page can be
 * mapped.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "lookup_fixture.h"
#include "runtime/lookup/lookup_chain.h"
#include "runtime/lookup/tlb_natives.h"
#include "runtime/memory/guest_tlb.h"

namespace {

using namespace recomp;

constexpr uint32_t kStack = 0x80100000u;

class TlbNativesTest : public LookupTest {
protected:
    void SetUp() override {
        LookupTest::SetUp();
        // An empty table keeps sections registered by an earlier test from being found.
        install({});
        std::memset(&ctx, 0, sizeof ctx);
        set_fr1(&ctx);
        set_gpr_u32(&ctx, guest_reg::sp, kStack);
    }

    // Follows the o32 convention: four arguments in a0 to a3, the fifth and sixth on the stack at
    // sp + 16 and sp + 20, past the 16 bytes kept for the register arguments.
    void map(uint32_t index, uint32_t mask, uint32_t vaddr, uint32_t even, uint32_t odd, uint32_t attribute = 0x1F) {
        set_gpr_u32(&ctx, guest_reg::a0, index);
        set_gpr_u32(&ctx, guest_reg::a1, mask);
        set_gpr_u32(&ctx, guest_reg::a2, vaddr);
        set_gpr_u32(&ctx, guest_reg::a3, even);
        store_u32(rdram, kStack + 16, odd);
        store_u32(rdram, kStack + 20, attribute);
        map_tlb_native(rdram, &ctx);
    }
    void unmap(uint32_t index) {
        set_gpr_u32(&ctx, guest_reg::a0, index);
        unmap_tlb_native(rdram, &ctx);
    }
    // Returns the whole 64-bit register, since the low half alone could not show sign extension.
    uint64_t v2p(uint32_t address) {
        set_gpr_u32(&ctx, guest_reg::a0, address);
        virtual_to_physical_native(rdram, &ctx);
        return ctx.gpr[guest_reg::v0];
    }
    const GuestTlbEntry& entry(int i) { return native_glue_state().tlb[std::size_t(i)]; }

    GuestContext ctx;
};

TEST_F(TlbNativesTest, MapWritesTheEntryFromRegistersAndStack) {
    map(3, 0x6000, 0x00400000, 0x00100000, 0x00200000, 0x1F);
    const GuestTlbEntry& e = entry(3);
    EXPECT_EQ(e.valid, 1);
    EXPECT_EQ(e.page_mask, 0x6000u);
    EXPECT_EQ(e.virtual_address, 0x00400000u);
    EXPECT_EQ(e.even_page, 0x00100000u);
    EXPECT_EQ(e.odd_page, 0x00200000u);
    EXPECT_EQ(e.attribute, 7u);
    // Mask 0x6000 means 16 KiB pages, so the odd range starts 0x4000 after the even one.
    ASSERT_EQ(code_mappings().size(), 2u);
    EXPECT_EQ(code_mappings()[0].virtual_address, 0x00400000u);
    EXPECT_EQ(code_mappings()[0].size, 0x4000u);
    EXPECT_EQ(code_mappings()[1].virtual_address, 0x00404000u);
    EXPECT_EQ(code_mappings()[1].physical_address, 0x00200000u);
}

TEST_F(TlbNativesTest, IndexOf32OrMoreChangesNothing) {
    map(32, 0, 0x00400000, 0x1000, 0x2000);
    // As a signed number this index is -1 and would slip under a signed check against 32.
    map(0xFFFFFFFFu, 0, 0x00400000, 0x1000, 0x2000);
    for (int i = 0; i < kTlbEntryCount; ++i) EXPECT_EQ(entry(i).valid, 0);
    EXPECT_TRUE(code_mappings().empty());
    unmap(32);  // ignored as well
}

TEST_F(TlbNativesTest, MappingOverAValidEntryRemovesTheOldRangeFirst) {
    map(0, 0, 0x00400000, 0x1000, 0x2000);
    map(0, 0, 0x00600000, 0x3000, kTlbPageNone);
    ASSERT_EQ(code_mappings().size(), 1u);
    EXPECT_EQ(code_mappings()[0].virtual_address, 0x00600000u);
}

TEST_F(TlbNativesTest, SixteenKibPagesUseTheOddPageForTheUpperHalf) {
    map(0, 0x6000, 0x00400000, 0x00100000, 0x00200000);
    // Bit 0x4000 picks the odd page: 0x00404010 becomes 0x00200000 + 0x10, while 0x00403FFC stays
    // in the even page.
    EXPECT_EQ(v2p(0x00404010), 0x00200010u);
    EXPECT_EQ(v2p(0x00403FFC), 0x00103FFCu);
    EXPECT_EQ(translate_guest_address(rdram, 0x00404010), rdram + 0x00200010);
}

TEST_F(TlbNativesTest, ANoneOddPageDecidesEvenIfALaterEntryMapsIt) {
    map(0, 0, 0x00400000, 0x1000, kTlbPageNone);
    map(1, 0, 0x00400000, 0x5000, 0x6000);
    EXPECT_EQ(v2p(0x00400010), 0x1010u);
    // Entry 0 covers this address, so the search ends at its none page and does not get to entry
    // 1's 0x6000.
    EXPECT_EQ(v2p(0x00401010), ~uint64_t(0));
}

TEST_F(TlbNativesTest, VirtualToPhysicalIsMinusOneOrZeroExtended) {
    EXPECT_EQ(v2p(0x00400000), ~uint64_t(0));
    // A page with bit 31 set, the case where sign extension would show in the upper half.
    map(0, 0, 0x00400000, 0x90000000u, kTlbPageNone);
    EXPECT_EQ(v2p(0x00400123), 0x90000123ull);  // upper 32 bits zero, not sign-extended
}

TEST_F(TlbNativesTest, UnmapResetsTheEntryAndItsMappings) {
    map(5, 0, 0x00400000, 0x1000, 0x2000);
    unmap(5);
    EXPECT_EQ(entry(5).valid, 0);
    EXPECT_EQ(entry(5).even_page, kTlbPageNone);
    EXPECT_EQ(entry(5).odd_page, kTlbPageNone);
    EXPECT_TRUE(code_mappings().empty());
}

TEST_F(TlbNativesTest, UnmapAllKeepsEntry31TranslatingButDropsItsCodeMappings) {
    map(0, 0, 0x00400000, 0x1000, 0x2000);
    map(31, 0, 0x00600000, 0x3000, 0x4000);
    unmap_tlb_all_native(rdram, &ctx);
    EXPECT_EQ(entry(0).valid, 0);
    EXPECT_EQ(entry(31).valid, 1);
    EXPECT_EQ(v2p(0x00600010), 0x3010u);
    EXPECT_EQ(translate_guest_address(rdram, 0x00601010), rdram + 0x4010);
    EXPECT_TRUE(code_mappings().empty());
}

// Malformed masks (not of the console's form, or so large that the page size
// wraps in 32 bits) must never lead anything to a pointer outside RDRAM.
class MalformedMaskTest : public TlbNativesTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(MalformedMaskTest, NeverYieldsAPointerOutsideRdram) {
    const uint32_t mask = GetParam();
    install_cartridge(0x10000);
    // Both halves show the last 4 KiB page of RDRAM, so an offset above 0xFFF taken from a bad
    // mask would point outside it.
    map(0, mask, 0x00400000, 0x007FF000, 0x007FF000);
    map(1, mask, 0x10000000, 0x00000000, 0x7FFFF000u);
    const uint32_t probes[] = {0x00000000, 0x00000FFC, 0x00400000, 0x00401FFC, 0x00403000, 0x00405FFC,
                               0x007FFFFC, 0x10000000, 0x10001000, 0x1FFFFFFC, 0x7FFFFFFC, 0x00800000};
    for (uint32_t a : probes) {
        // A thrown error is as good as a pointer inside RDRAM; the upper bound leaves room for a
        // four-byte access.
        try {
            uint8_t* p = translate_guest_address(rdram, a);
            EXPECT_GE(p, rdram) << std::hex << a;
            EXPECT_LE(p + 4, rdram + kGuestRdramSize) << std::hex << a;
        } catch (const std::runtime_error&) {
        }
        const uint64_t physical = v2p(a);
        EXPECT_TRUE(physical == ~uint64_t(0) || physical <= 0xFFFFFFFFull);
        EXPECT_FALSE(accept_mapped_function(rdram, a, guest_fn<1>));  // no section: refused, no stray read
    }
    unmap(0);
    unmap(1);
    EXPECT_TRUE(code_mappings().empty());
}

// The console's masks fill bits upward from bit 13 without gaps. 0x4000 lacks bit 13, 0x12345 has
// bits below it, and the others reach far above the largest real mask.
INSTANTIATE_TEST_SUITE_P(Masks, MalformedMaskTest,
                         ::testing::Values(0x4000u, 0x12345u, 0xFFFFE000u, 0xFFFFF000u, 0xFFFFFFFEu, 0xFFFFFFFFu));

// ---- The on-miss mapping of a section's first page -------------------------------------

// The game keeps cartridge offset c at physical c - 0xC00, so a section's page
// offset in RAM is its cartridge page offset minus 0xC00.
class MissMappingTest : public TlbNativesTest {
protected:
    void SetUp() override {
        TlbNativesTest::SetUp();
        install({
            {0x2C00, 0x00400000, 0x800, {{guest_fn<1>, 0, 8}, {guest_fn<2>, 0x400, 8}}, 0},  // physical 0x2000
            {0x3C00, 0x00401000, 0x100, {{guest_fn<3>, 0, 8}}, 1},                        // odd page, physical 0x3000
            {0x5C00, 0x00410000, 0x1800, {{guest_fn<5>, 0, 8}, {guest_fn<6>, 0x1400, 8}}, 2},  // two pages
        });
        install_cartridge(0x20000);
    }
};

TEST_F(MissMappingTest, MapsTheFirstPageLoadsItsSectionsAndLeavesTheStackWords) {
    copy_to_rdram(0x2C00, 0x2000, 0x800);
    ASSERT_TRUE(map_section_page_on_miss(rdram, 0x00400010));
    const GuestTlbEntry& e = entry(0);
    EXPECT_EQ(e.valid, 1);
    EXPECT_EQ(e.page_mask, 0u);
    EXPECT_EQ(e.virtual_address, 0x00400000u);
    EXPECT_EQ(e.even_page, 0x2000u);
    EXPECT_EQ(e.odd_page, kTlbPageNone);
    EXPECT_EQ(e.attribute, 7u);
    // The odd page and the attribute stay behind in RDRAM four bytes apart, in the order in which
    // a map call takes them from its stack.
    EXPECT_EQ(host_word(0x3FF010), kTlbPageNone);
    EXPECT_EQ(host_word(0x3FF014), 7u);
    // The page's sections are loaded at their physical place, and aliased.
    EXPECT_EQ(id_at(0x2400), 2u);
    EXPECT_EQ(id_at(0x00400000), 1u);
    EXPECT_EQ(id_at(0x00400400), 2u);
    EXPECT_EQ(translate_guest_address(rdram, 0x00400010), rdram + 0x2010);
}

TEST_F(MissMappingTest, OddPageReusesTheEntryOfItsPairKeepingTheEvenPage) {
    copy_to_rdram(0x2C00, 0x2000, 0x800);
    copy_to_rdram(0x3C00, 0x3000, 0x100);
    ASSERT_TRUE(map_section_page_on_miss(rdram, 0x00400010));
    // Shares the 0x2000-byte pair at 0x00400000 with the first call, so entry 0 is completed and
    // entry 1 stays free.
    ASSERT_TRUE(map_section_page_on_miss(rdram, 0x00401000));
    EXPECT_EQ(entry(0).even_page, 0x2000u);
    EXPECT_EQ(entry(0).odd_page, 0x3000u);
    EXPECT_EQ(entry(1).valid, 0);
    EXPECT_EQ(host_word(0x3FF010), 0x3000u);
    EXPECT_EQ(id_at(0x00401000), 3u);
    EXPECT_EQ(id_at(0x00400000), 1u);
}

TEST_F(MissMappingTest, ASectionLongerThanItsPageIsMappedButNotLoaded) {
    copy_to_rdram(0x5C00, 0x5000, 0x1800);
    ASSERT_TRUE(map_section_page_on_miss(rdram, 0x00410000));
    EXPECT_EQ(find_loaded_function(0x00410000), nullptr);  // not wholly inside the page
}

TEST_F(MissMappingTest, RefusesAnAddressPastTheSectionsFirstPage) {
    copy_to_rdram(0x5C00, 0x5000, 0x1800);
    EXPECT_FALSE(map_section_page_on_miss(rdram, 0x00411400));
    EXPECT_EQ(entry(0).valid, 0);
}

TEST_F(MissMappingTest, RefusesWhenTheBytesInRdramDiffer) {
    copy_to_rdram(0x2C00, 0x2000, 0x800);
    rdram[(0x2000 + 0x7FF) ^ 3] ^= 0xFF;  // the last byte of the section
    // The address asks for the first byte, but the comparison covers the section through physical
    // 0x27FF.
    EXPECT_FALSE(map_section_page_on_miss(rdram, 0x00400000));
    EXPECT_EQ(entry(0).valid, 0);
}

TEST_F(MissMappingTest, RefusesWithoutCartridgeOrFreeEntry) {
    copy_to_rdram(0x2C00, 0x2000, 0x800);
    // Clears the cartridge view. It is installed again below so that the second refusal comes from
    // the full table.
    pi_bus() = PiBusState{};
    EXPECT_FALSE(map_section_page_on_miss(rdram, 0x00400000));
    install_cartridge(0x20000);
    // Fills all 32 entries with pairs from 0x10000000 up. None covers 0x00400000, so there is no
    // entry to reuse either.
    for (uint32_t i = 0; i < 32; ++i) map(i, 0, 0x10000000u + i * 0x2000u, 0x5000, 0x6000);
    EXPECT_FALSE(map_section_page_on_miss(rdram, 0x00400000));
}

TEST_F(MissMappingTest, RefusesAnAddressNoSectionHoldsOrAMisplacedSection) {
    EXPECT_FALSE(map_section_page_on_miss(rdram, 0x00500000));
    // A section whose page offset does not fit the code placement.
    install({{0x2000, 0x00400000, 0x100, {{guest_fn<1>, 0, 8}}, 0}});
    // Placement gives 0x2000 - 0xC00 = 0x1400, page offset 0x400, while the virtual address has
    // offset 0. A page mapping cannot bridge that, even with the right bytes in RDRAM.
    copy_to_rdram(0x2000, 0x1400, 0x100);
    EXPECT_FALSE(map_section_page_on_miss(rdram, 0x00400000));
}

class OddPageMissTest : public TlbNativesTest {};

TEST_F(OddPageMissTest, OddPageKeepsTheEvenPageOfAReusedEntry) {
    install({{0x3C00, 0x00401000, 0x100, {{guest_fn<4>, 0, 8}}, 0}});
    install_cartridge(0x20000);
    copy_to_rdram(0x3C00, 0x3000, 0x100);
    // Entry 2 holds the pair's even page. Taking free entry 0 instead would put a none even page
    // ahead of it, and the first covering entry decides.
    map(2, 0, 0x00400000, 0x7000, kTlbPageNone);
    ASSERT_TRUE(map_section_page_on_miss(rdram, 0x00401000));
    EXPECT_EQ(entry(2).even_page, 0x7000u);
    EXPECT_EQ(entry(2).odd_page, 0x3000u);
    EXPECT_EQ(host_word(0x3FF010), 0x3000u);
    EXPECT_EQ(id_at(0x00401000), 4u);
}

}  // namespace
