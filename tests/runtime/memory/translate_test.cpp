/*
 * Checks how a guest address becomes a host pointer: direct segments, the boot map, TLB entries,
 * the PI status word and the cartridge window, with a runtime_error for the rest. The table test
 * writes TLB entries straight into the shared glue state and compares the translation with an
 * offset from rdram. The fault-event tests install hooks whose state lives in FaultProbe, so a
 * miss can be counted and even repaired before the lookup is repeated. The last test feeds in
 * malformed page masks and accepts either a fault or a pointer inside RDRAM.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "guest_memory_fixture.h"
#include "runtime/memory/guest_fault_seam.h"
#include "runtime/memory/translate.h"
#include "test_console.h"

namespace {

using recomp::GuestTlbEntry;
using recomp::kTlbPageNone;

// Cannot clash with a real result, since the offsets expected from rdram are zero or more.
constexpr int64_t kFault = -1;

// Overwrites one slot of the shared TLB. The mask selects the page size and even and odd are the
// physical bases of the page pair: with mask 0 the pages are 4 KiB and address bit 12 picks
// between them.
void map_entry(int index, uint32_t mask, uint32_t vaddr, uint32_t even, uint32_t odd) {
    GuestTlbEntry& e = recomp::native_glue_state().tlb[static_cast<std::size_t>(index)];
    e = GuestTlbEntry{1, mask, vaddr, even, odd, 0};
}

// A small cartridge of 0x1006 bytes (a final partial word) whose byte i is i * 7 + 1.
std::vector<uint8_t> make_cartridge() {
    // 0x1006 bytes are 1025 full words and two bytes over, which gives the window tests a tail
    // that no whole word covers.
    std::vector<uint8_t> cart(0x1006);
    // Since 7 is odd, 256 neighbouring bytes all differ, so a byte fetched from a nearby wrong
    // offset is noticed.
    for (std::size_t i = 0; i < cart.size(); ++i) cart[i] = static_cast<uint8_t>(i * 7 + 1);
    return cart;
}

struct TranslateCase {
    const char* name;
    uint32_t address;
    int64_t rdram_offset;  // expected host offset from rdram, or kFault
};

class TranslateTable : public GuestMemoryTest, public ::testing::WithParamInterface<TranslateCase> {};

// With mask 0x6000 bit 14 picks the page and the low 14 bits are the offset: 0x00404010 takes the
// odd page and gives 0x200000 + 0x10.
TEST_P(TranslateTable, MapsOrFaults) {
    const TranslateCase& c = GetParam();
    // A 16 KiB-page entry at 0x00400000: even page -> 0x100000, odd page -> 0x200000.
    map_entry(0, 0x6000, 0x00400000, 0x100000, 0x200000);
    // Odd page none at 0x00600000 (a later entry would map it, but is never tried).
    map_entry(1, 0, 0x00600000, 0x300000, kTlbPageNone);
    // Covers the same pair as slot 1. If the search went on after the empty odd page, 0x00601020
    // would translate to 0x301020 instead of faulting.
    map_entry(2, 0, 0x00600000, 0x300000, 0x301000);
    // A mapping that leaves RDRAM.
    map_entry(3, 0, 0x00700000, 0x7FF000, 0x800000);
    if (c.rdram_offset == kFault) {
        try {
            translate_guest_address(rdram, c.address);
            FAIL() << "no fault for " << c.name;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), recomp::unmapped_access_message(c.address));
        }
    } else {
        EXPECT_EQ(translate_guest_address(rdram, c.address) - rdram, c.rdram_offset) << c.name;
        // The slow path has to agree with the ordinary entry point, also for the addresses that
        // need no TLB.
        EXPECT_EQ(translate_guest_address_slow(rdram, c.address) - rdram, c.rdram_offset) << c.name << " (slow path)";
    }
}

// The name field becomes part of the test name, so a new case needs a unique one made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, TranslateTable,
    ::testing::Values(
        TranslateCase{"kseg0_start", 0x80000000, 0},
        TranslateCase{"kseg0_last_byte", 0x807FFFFF, 0x7FFFFF},
        TranslateCase{"kseg0_past_rdram", 0x80800000, kFault},
        TranslateCase{"kseg0_heap_region", 0x81000000, kFault},
        TranslateCase{"kseg1_start", 0xA0000010, 0x10},
        TranslateCase{"kseg1_last_byte", 0xA07FFFFF, 0x7FFFFF},
        TranslateCase{"kseg1_past_rdram", 0xA0800000, kFault},
        TranslateCase{"kseg2", 0xC0000000, kFault},
        TranslateCase{"mmio_other", 0xA4400010, kFault},
        TranslateCase{"fault_text_address", 0x90000000, kFault},
        TranslateCase{"boot_map_start", 0x00200000, 0},
        TranslateCase{"boot_map_end", 0x003FFFFF, 0x1FFFFF},
        TranslateCase{"below_boot_map_unmapped", 0x001FFFFF, kFault},
        TranslateCase{"after_boot_map_goes_to_tlb", 0x00400010, 0x100010},
        TranslateCase{"tlb_16k_odd_page", 0x00404010, 0x200010},
        TranslateCase{"tlb_16k_even_end", 0x00403FFF, 0x103FFF},
        TranslateCase{"tlb_even_page", 0x00600020, 0x300020},
        TranslateCase{"tlb_odd_page_none", 0x00601020, kFault},
        TranslateCase{"tlb_last_rdram_byte", 0x00700FFF, 0x7FFFFF},
        TranslateCase{"tlb_outside_rdram", 0x00701000, kFault},
        TranslateCase{"no_tlb_entry", 0x12345678, kFault}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GuestMemoryTest, FaultTextCarriesTheUnsignedDecimalAddress) {
    try {
        translate_guest_address(rdram, 0x90000000);
        FAIL();
    } catch (const std::runtime_error& e) {
        // The address has its top bit set, so signed formatting would print a negative number
        // here.
        EXPECT_STREQ(e.what(), "unmapped or MMIO guest memory access at 2415919104");
    }
}

TEST_F(GuestMemoryTest, PiStatusWordIsTheBusStateWord) {
    TestConsole console;
    recomp::PiBusState& bus = console.console().pi_bus();
    EXPECT_EQ(load_u32(rdram, 0xA4600010), 0u);
    // Changes the word from the host side; the guest load must see it at once because both reach
    // the same storage.
    recomp::set_pi_busy(bus.status);
    EXPECT_EQ(load_u32(rdram, 0xA4600010), 1u);
    recomp::clear_pi_busy(bus.status);
    EXPECT_EQ(load_u32(rdram, 0xA4600010), 0u);
    store_u32(rdram, 0xA4600010, 5);
    EXPECT_EQ(bus.status, 5u);
    // Takes no bus argument, yet the word of this test's console is the one that reads zero
    // afterwards.
    recomp::reset_pi_status();
    EXPECT_EQ(load_u32(rdram, 0xA4600010), 0u);
}

TEST_F(GuestMemoryTest, CartridgeWindowReadsBigEndianWordsAndBytes) {
    TestConsole console;
    std::vector<uint8_t> cart = make_cartridge();
    recomp::set_pi_rom_view(console.console().pi_bus(), {cart.data(), cart.size()});
    // The cartridge holds its bytes in big-endian order, so byte 0 is the top byte of the loaded
    // word.
    uint32_t first = (uint32_t(cart[0]) << 24) | (uint32_t(cart[1]) << 16) | (uint32_t(cart[2]) << 8) | cart[3];
    EXPECT_EQ(load_u32(rdram, 0xB0000000), first);
    // Byte loads flip the low two address bits to suit host word order: 1 ^ 3 = 2. The window
    // therefore has to supply the whole word around the address.
    EXPECT_EQ(load_u8(rdram, 0xB0000001), cart[1]);  // translated as 0xB0000002
    EXPECT_EQ(load_u16(rdram, 0xB0000002), uint16_t((cart[2] << 8) | cart[3]));
    // The last full word is readable; the final partial word and beyond fault.
    EXPECT_EQ(load_u8(rdram, 0xB0001003), cart[0x1003]);
    // Byte 0x1004 exists in the cartridge, but its word would need bytes up to 0x1007 and the data
    // ends at 0x1005.
    EXPECT_THROW(load_u8(rdram, 0xB0001004), std::runtime_error);
    EXPECT_THROW(load_u32(rdram, 0xB0001004), std::runtime_error);
    EXPECT_THROW(load_u32(rdram, 0xB0002000), std::runtime_error);
    // Writes land in the scratch word and are lost.
    store_u32(rdram, 0xB0000000, 0);
    EXPECT_EQ(load_u32(rdram, 0xB0000000), first);
}

TEST_F(GuestMemoryTest, CartridgeWindowWithoutACartridgeFaults) {
    TestConsole console;
    EXPECT_THROW(load_u32(rdram, 0xB0000000), std::runtime_error);
}

// Fault-event hooks that count posts and can map the page while "handling" the fault.
struct FaultProbe {
    // Static, because the hooks are plain function pointers and carry no object. SetUp puts the
    // counters and switches back before each test.
    static inline int posts = 0;
    static inline bool guest_thread = true;
    static inline bool map_on_fault = false;
    static inline uint32_t last_code = 0, last_address = 0;
    static inline uint8_t* rdram = nullptr;
    static inline bool nested_fault_seen = false;
    static bool runs_guest_thread() { return guest_thread; }
    static void post(uint32_t code, uint32_t address) {
        ++posts;
        last_code = code;
        last_address = address;
        // Clearing the low 13 bits aligns to a page pair: 0x00A01234 gives 0x00A00000, and bit 12
        // then selects the odd page, so the retry lands at 0x11000 + 0x234.
        if (map_on_fault) map_entry(5, 0, address & ~0x1FFFu, 0x10000, 0x11000);
        // A nested fault on the same thread skips the event and faults.
        try {
            // This address must stay unmapped in these tests. If the nested fault posted an event
            // too, post would call itself without end.
            translate_guest_address(rdram, 0x00C00000);
        } catch (const std::runtime_error&) {
            nested_fault_seen = true;
        }
    }
};

class FaultEventTest : public GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        FaultProbe::posts = 0;
        FaultProbe::guest_thread = true;
        FaultProbe::map_on_fault = false;
        FaultProbe::nested_fault_seen = false;
        FaultProbe::rdram = rdram;
        // Installed last, once the probe has its rdram pointer and cleared counters.
        recomp::set_guest_fault_hooks({&FaultProbe::runs_guest_thread, &FaultProbe::post});
    }
    // Empty hooks keep later tests in this process from posting into the probe.
    void TearDown() override { recomp::set_guest_fault_hooks({}); }
};

TEST_F(FaultEventTest, HandlerThatMapsThePageLetsTheAccessSucceed) {
    FaultProbe::map_on_fault = true;
    EXPECT_EQ(translate_guest_address(rdram, 0x00A01234) - rdram, 0x11234);
    EXPECT_EQ(FaultProbe::posts, 1);  // the nested fault inside the handler posted nothing
    EXPECT_EQ(FaultProbe::last_code, 8u);
    EXPECT_EQ(FaultProbe::last_address, 0x00A01234u);
    EXPECT_TRUE(FaultProbe::nested_fault_seen);
}

TEST_F(FaultEventTest, UnhandledFaultPostsOnceThenThrows) {
    EXPECT_THROW(translate_guest_address(rdram, 0x00A00000), std::runtime_error);
    EXPECT_EQ(FaultProbe::posts, 1);
}

TEST_F(FaultEventTest, OddPageNoneGoesOnToTheFaultEvent) {
    // An empty odd page counts as a miss, which a handler might repair, unlike the entry in the
    // next test that matches but points outside RDRAM.
    map_entry(0, 0, 0x00600000, 0x300000, kTlbPageNone);
    EXPECT_THROW(translate_guest_address(rdram, 0x00601000), std::runtime_error);
    EXPECT_EQ(FaultProbe::posts, 1);
}

TEST_F(FaultEventTest, MappingOutsideRdramFaultsWithoutTheEvent) {
    // The odd page starts at 0x800000, the first byte past RDRAM. The entry matches, so there is
    // no miss to report and the access faults directly.
    map_entry(0, 0, 0x00700000, 0x7FF000, 0x800000);
    EXPECT_THROW(translate_guest_address(rdram, 0x00701000), std::runtime_error);
    EXPECT_EQ(FaultProbe::posts, 0);
}

TEST_F(FaultEventTest, HostThreadWithoutAGuestThreadSkipsTheEventButLooksAgain) {
    FaultProbe::guest_thread = false;
    EXPECT_THROW(translate_guest_address(rdram, 0x00A00000), std::runtime_error);
    EXPECT_EQ(FaultProbe::posts, 0);
}

TEST_F(FaultEventTest, KernelSegmentAddressesFaultWithoutTheEvent) {
    // Direct segments do not go through the TLB, so no handler could make this address valid.
    EXPECT_THROW(translate_guest_address(rdram, 0x80800000), std::runtime_error);
    EXPECT_EQ(FaultProbe::posts, 0);
}

TEST_F(GuestMemoryTest, MalformedPageMasksNeverLeaveRdram) {
    // None of these is a proper run of page-size bits: 0x4000 leaves a gap below it and the others
    // reach far too high or too low.
    for (uint32_t mask : {0x4000u, 0xFFFFE000u, 0xFFFFF000u, 0xFFFFFFFFu, 0x7FFFE000u}) {
        // Starts each mask from an empty TLB, so slot 0 alone decides the result.
        recomp::native_glue_state() = recomp::NativeGlueState{};
        // Both pages point at the last 4 KiB of RDRAM, so a page offset above 0xFFF would already
        // run past the end.
        map_entry(0, mask, 0x00400000, 0x7FF000, 0x7FF000);
        for (uint32_t a : {0x00000000u, 0x00400000u, 0x00401FFFu, 0x00403000u, 0x00405000u, 0x7FFFFFFFu, 0x12345678u}) {
            try {
                uint8_t* p = translate_guest_address(rdram, a);
                EXPECT_GE(p, rdram);
                EXPECT_LT(p, rdram + kGuestRdramSize) << std::hex << mask << " " << a;
            } catch (const std::runtime_error&) {
            }
        }
    }
}

}  // namespace
