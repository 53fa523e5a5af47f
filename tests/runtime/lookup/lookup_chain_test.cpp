/*
 * Checks guest function lookup in stages: the chain's outcome table on scripted slots, its
 * re-entry guard, then the real chain over a small synthetic section table. The scripted slots
 * share one global script, whose count of TLB calls switches them from their before answers to
 * their after answers. The later fixtures stack up: sections, cartridge and fallback are installed
 * first, then fault hooks that record posts in globals. Tests on the real chain plant RDRAM bytes
 * and TLB entries, run a lookup, and check the outcome with its side effects.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "lookup_fixture.h"
#include "runtime/lookup/guest_calls.h"
#include "runtime/lookup/lookup_chain.h"
#include "runtime/lookup/tlb_natives.h"
#include "runtime/memory/guest_tlb.h"

namespace {

using namespace recomp;

// ---- The outcome table, on a chain of scripted slots -----------------------------------

struct Script {
    bool in_map = false;            // slot 0 before the TLB step
    bool in_map_after_tlb = false;  // slot 0 after a successful TLB step
    bool overridden = false;        // slot 2
    bool candidate = false;         // slot 1
    bool accept_before = false;     // slot 3 before the TLB step
    bool accept_after = false;      // slot 3 after it
    bool tlb_ok = false;            // slot 4's answer
    int tlb_calls = 0;
};
Script g_script;

// The switch follows the call count, not success. After a failed TLB step this would answer from
// in_map_after_tlb, so tlb_failed_nothing, which sets that flag and expects NotFound, proves the
// map is not asked again.
GuestFunction* scripted_map(uint32_t) {
    const bool after = g_script.tlb_calls > 0;
    return (after ? g_script.in_map_after_tlb : g_script.in_map) ? guest_fn<10> : nullptr;
}
GuestFunction* scripted_scan(uint32_t) { return g_script.candidate ? guest_fn<11> : nullptr; }
GuestFunction* scripted_override(uint32_t) { return g_script.overridden ? guest_fn<12> : nullptr; }
bool scripted_accept(uint8_t*, uint32_t, GuestFunction*) {
    return g_script.tlb_calls > 0 ? g_script.accept_after : g_script.accept_before;
}
bool scripted_tlb(uint8_t*, GuestContext*, uint32_t) {
    ++g_script.tlb_calls;
    return g_script.tlb_ok;
}

// Slots stand in number order, not in order of precedence: slot 2, the override, beats slot 1's
// candidate in override_before_section.
const GuestLookupChain kScripted{scripted_map, scripted_scan, scripted_override, scripted_accept, scripted_tlb};
const GuestLookupChain kNoTlbSlot{scripted_map, scripted_scan, scripted_override, scripted_accept, nullptr};

struct OutcomeCase {
    const char* name;
    Script script;
    uint32_t address;
    bool with_tlb_slot;
    bool with_context;
    LookupKind kind;
    uint32_t function_id;  // 0: none
    int tlb_calls;
};

class LookupOutcomeTable : public LookupTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(LookupOutcomeTable, GivesTheKindAndFunction) {
    const OutcomeCase& c = GetParam();
    g_script = c.script;
    GuestContext ctx{};
    const LookupOutcome out = run_guest_lookup_chain(c.with_tlb_slot ? kScripted : kNoTlbSlot, rdram,
                                                     c.with_context ? &ctx : nullptr, c.address);
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.function ? call_id(out.function, rdram) : 0u, c.function_id);
    EXPECT_EQ(g_script.tlb_calls, c.tlb_calls);
}

constexpr uint32_t kTlbVa = 0x00400000u;
// In kseg0, which the console maps straight to physical memory, so the chain leaves the TLB step
// out for it.
constexpr uint32_t kKseg = 0x80100000u;

Script S(bool in_map, bool in_map_after, bool overridden, bool candidate, bool accept_before, bool accept_after,
         bool tlb_ok) {
    return Script{in_map, in_map_after, overridden, candidate, accept_before, accept_after, tlb_ok, 0};
}

// Many rows set flags the expected path must not consult. In kseg_rejected slot 3 refuses, and
// since the address skips slot 4, the 1s for accept_after and tlb_ok change nothing. In
// tlb_then_accepted slot 0 misses, slot 1 offers function 11, slot 3 refuses, slot 4 succeeds and
// slot 3, asked again, accepts. RejectedAfterTlb also covers a successful TLB step with no
// candidate, as in tlb_ok_no_candidate, while a failed step with no candidate gives NotFound.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, LookupOutcomeTable,
    ::testing::Values(
        OutcomeCase{"map_hit", S(1, 0, 1, 1, 1, 0, 0), kTlbVa, true, true, LookupKind::Registered, 10, 0},
        OutcomeCase{"override_before_section", S(0, 0, 1, 1, 1, 0, 0), kTlbVa, true, true, LookupKind::NativeOverride, 12, 0},
        OutcomeCase{"section_accepted", S(0, 0, 0, 1, 1, 0, 0), kTlbVa, true, true, LookupKind::AcceptedSection, 11, 0},
        OutcomeCase{"kseg_nothing", S(0, 0, 0, 0, 0, 0, 1), kKseg, true, true, LookupKind::NotFound, 0, 0},
        OutcomeCase{"kseg_rejected", S(0, 0, 0, 1, 0, 1, 1), kKseg, true, true, LookupKind::RejectedAfterTlb, 0, 0},
        OutcomeCase{"kseg_accepted", S(0, 0, 0, 1, 1, 0, 0), kKseg, true, true, LookupKind::AcceptedSection, 11, 0},
        OutcomeCase{"tlb_then_map", S(0, 1, 0, 0, 0, 0, 1), kTlbVa, true, true, LookupKind::RegisteredAfterTlb, 10, 1},
        OutcomeCase{"tlb_then_accepted", S(0, 0, 0, 1, 0, 1, 1), kTlbVa, true, true, LookupKind::AcceptedSection, 11, 1},
        OutcomeCase{"tlb_ok_still_rejected", S(0, 0, 0, 1, 0, 0, 1), kTlbVa, true, true, LookupKind::RejectedAfterTlb, 0, 1},
        OutcomeCase{"tlb_ok_no_candidate", S(0, 0, 0, 0, 0, 0, 1), kTlbVa, true, true, LookupKind::RejectedAfterTlb, 0, 1},
        OutcomeCase{"tlb_failed_candidate", S(0, 1, 0, 1, 0, 1, 0), kTlbVa, true, true, LookupKind::RejectedNoTlb, 0, 1},
        OutcomeCase{"tlb_failed_nothing", S(0, 1, 0, 0, 0, 0, 0), kTlbVa, true, true, LookupKind::NotFound, 0, 1},
        OutcomeCase{"no_tlb_slot_candidate", S(0, 0, 0, 1, 0, 1, 1), kTlbVa, false, true, LookupKind::RejectedNoTlb, 0, 0},
        OutcomeCase{"no_tlb_slot_nothing", S(0, 0, 0, 0, 0, 0, 1), kTlbVa, false, true, LookupKind::NotFound, 0, 0},
        OutcomeCase{"no_context_candidate", S(0, 1, 0, 1, 0, 1, 1), kTlbVa, true, false, LookupKind::RejectedNoTlb, 0, 0},
        OutcomeCase{"no_context_nothing", S(0, 1, 0, 0, 0, 0, 1), kTlbVa, true, false, LookupKind::NotFound, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LookupChainEmpty, AnEmptyChainFindsNothing) {
    GuestContext ctx{};
    uint8_t byte = 0;
    const LookupOutcome out = run_guest_lookup_chain(GuestLookupChain{}, &byte, &ctx, 0x00400000);
    EXPECT_EQ(out.kind, LookupKind::NotFound);
    EXPECT_EQ(out.function, nullptr);
}

// ---- Re-entry guard ------------------------------------------------------------------

const GuestLookupChain* g_reentry_chain = nullptr;
LookupOutcome g_inner{};
// Starts the same chain again from inside its own slot 4, which would recurse without end if
// nothing stopped it. False then lets the outer lookup finish as a plain miss.
bool reenter_from_tlb(uint8_t* rdram, GuestContext* ctx, uint32_t address) {
    g_inner = run_guest_lookup_chain(*g_reentry_chain, rdram, ctx, address);
    return false;
}
bool throw_from_tlb(uint8_t*, GuestContext*, uint32_t) { throw std::runtime_error("fault in slot 4"); }
int g_count_calls = 0;
bool count_tlb(uint8_t*, GuestContext*, uint32_t) {
    ++g_count_calls;
    return false;
}

TEST(LookupChainGuard, ALookupFromInsideTheTlbStepYieldsKind7) {
    static const GuestLookupChain chain{nullptr, nullptr, nullptr, nullptr, reenter_from_tlb};
    g_reentry_chain = &chain;
    GuestContext ctx{};
    uint8_t byte = 0;
    const LookupOutcome out = run_guest_lookup_chain(chain, &byte, &ctx, 0x00400000);
    EXPECT_EQ(g_inner.kind, LookupKind::ReenteredTlbStep);
    EXPECT_EQ(g_inner.function, nullptr);
    EXPECT_EQ(out.kind, LookupKind::NotFound);
}

TEST(LookupChainGuard, TheGuardIsRestoredWhenTheTlbStepThrows) {
    static const GuestLookupChain throwing{nullptr, nullptr, nullptr, nullptr, throw_from_tlb};
    GuestContext ctx{};
    uint8_t byte = 0;
    // The first throw leaves the chain by unwinding, so only a guard restored on that path lets
    // the second call reach slot 4 and throw again.
    EXPECT_THROW(run_guest_lookup_chain(throwing, &byte, &ctx, 0x00400000), std::runtime_error);
    EXPECT_THROW(run_guest_lookup_chain(throwing, &byte, &ctx, 0x00400000), std::runtime_error);  // not kind 7
    static const GuestLookupChain counting{nullptr, nullptr, nullptr, nullptr, count_tlb};
    g_count_calls = 0;
    run_guest_lookup_chain(counting, &byte, &ctx, 0x00400000);
    EXPECT_EQ(g_count_calls, 1);
}

// ---- The real chain on a synthetic table ----------------------------------------------

// Section A starts a page pair (first page at physical 0x2000, cartridge 0x2C00);
// section B spans two pages.
class RealChainTest : public LookupTest {
protected:
    void SetUp() override {
        LookupTest::SetUp();
        // Each function is listed with its offset and size. Function 7 begins 0x10 bytes before
        // the end of B's first page and is 0x20 long, so it runs from 0x00410FF0 to 0x00411010,
        // across the page border.
        install({
            {0x2C00, 0x00400000, 0x800, {{guest_fn<1>, 0, 8}, {guest_fn<2>, 0x400, 8}}, 0},
            {0x5C00, 0x00410000, 0x1800, {{guest_fn<5>, 0, 8}, {guest_fn<6>, 0x1400, 8}, {guest_fn<7>, 0xFF0, 0x20}}, 1},
            {0x8000, 0x80300000, 0x100, {{guest_fn<8>, 0, 8}}, 2},
        });
        install_cartridge(0x20000);
        // Has to follow LookupTest::SetUp, which clears the fallback; without it
        // resolve_guest_function would stop at the map.
        install_guest_lookup_fallback();
        std::memset(&ctx, 0, sizeof ctx);
        set_fr1(&ctx);
    }
    // Writes the TLB entry directly, bypassing map_tlb_native, so no code mapping is recorded and
    // the function map learns nothing. With page mask 0 the entry covers two 4 KiB pages: even at
    // vaddr, odd at vaddr + 0x1000.
    void map_entry(int index, uint32_t vaddr, uint32_t even, uint32_t odd) {
        native_glue_state().tlb[std::size_t(index)] = GuestTlbEntry{1, 0, vaddr, even, odd, 0};
    }
    LookupOutcome run(uint32_t address) { return run_guest_lookup_chain(guest_lookup_chain(), rdram, &ctx, address); }
    GuestContext ctx;
};

TEST_F(RealChainTest, NativeOverrideIsFoundByTheMapAndAfterTheMapLosesItBySlot2) {
    register_native_override(0x002A70F0, guest_fn<20>);
    EXPECT_EQ(call_id(resolve_guest_function(rdram, &ctx, 0x002A70F0), rdram), 20u);
    EXPECT_EQ(run(0x002A70F0).kind, LookupKind::Registered);
    unregister_function_at_vram(0x002A70F0, guest_fn<20>);
    const LookupOutcome out = run(0x002A70F0);
    EXPECT_EQ(out.kind, LookupKind::NativeOverride);
    EXPECT_EQ(out.function, guest_fn<20>);
    register_native_override(0x002A70F0, guest_fn<21>);  // replaces
    EXPECT_EQ(lookup_native_override(0x002A70F0), guest_fn<21>);
}

TEST_F(RealChainTest, Kseg0AddressTheScanDoesNotAcceptReturnsNothingWithoutTheTlbStep) {
    int posted = 0;
    static int* counter = nullptr;
    counter = &posted;
    // The first hook says a guest thread is running, so the missing post is due to the address and
    // not to the thread.
    set_guest_fault_hooks({[] { return true; }, [](uint32_t, uint32_t) { ++*counter; }});
    const LookupOutcome out = run(0x80300000);
    EXPECT_EQ(out.kind, LookupKind::RejectedAfterTlb);  // candidate, but not a TLB address
    // This lies inside function 8 but is not its start, so the scan has no candidate to reject.
    EXPECT_EQ(run(0x80300004).kind, LookupKind::NotFound);
    EXPECT_EQ(posted, 0);
    EXPECT_TRUE(code_mappings().empty());
}

TEST_F(RealChainTest, MappedFunctionIsAcceptedWhenPhysicalBytesMatchTheCartridge) {
    copy_to_rdram(0x5C00, 0x6000, 0x1800);  // placed elsewhere by the game and mapped by it
    // 0x00411400 lies 0x1400 into the pair, so it takes the odd page at offset 0x400, physical
    // 0x7400. The copy put cartridge byte 0x7000 there, which is section B's offset 0x1400, so the
    // bytes agree.
    map_entry(0, 0x00410000, 0x6000, 0x7000);
    // 0x00411400 is past section B's first page: the on-miss mapping would
    // refuse it, the acceptance test takes it.
    const LookupOutcome out = run(0x00411400);
    EXPECT_EQ(out.kind, LookupKind::AcceptedSection);
    EXPECT_EQ(out.function, guest_fn<6>);
    // The fallback's answer is not cached: the map still does not know it.
    EXPECT_EQ(find_loaded_function(0x00411400), nullptr);
    EXPECT_EQ(resolve_guest_function(rdram, &ctx, 0x00411400), guest_fn<6>);
}

TEST_F(RealChainTest, MappedPageWithOtherBytesIsRefused) {
    copy_to_rdram(0x5C00, 0x6000, 0x1800);
    // Function 6 sits at physical 0x7400, so this flips a bit in its sixth byte. The XOR with 3
    // finds a guest byte inside a word stored in host order.
    rdram[(0x7400 + 5) ^ 3] ^= 0x40;
    map_entry(0, 0x00410000, 0x6000, 0x7000);
    EXPECT_FALSE(accept_mapped_function(rdram, 0x00411400, guest_fn<6>));
    // The TLB step cannot help: past the first page, and no guest thread to fault.
    EXPECT_EQ(run(0x00411400).kind, LookupKind::RejectedNoTlb);
}

TEST_F(RealChainTest, AcceptanceComparesOnlyToTheEndOfTheCurrentPages) {
    copy_to_rdram(0x5C00, 0x6000, 0x1800);
    map_entry(0, 0x00410000, 0x6000, 0x7000);
    // Function 7 at 0x00410FF0 spans into the next page; bytes there differ.
    rdram[(0x7000 + 4) ^ 3] ^= 0x01;
    // Only 0x10 bytes remain in the page at 0x00410FF0, so physical 0x6FF0 to 0x6FFF is compared
    // and the changed byte at 0x7004 is not reached.
    EXPECT_TRUE(accept_mapped_function(rdram, 0x00410FF0, guest_fn<7>));
    rdram[(0x6FF8) ^ 3] ^= 0x01;
    EXPECT_FALSE(accept_mapped_function(rdram, 0x00410FF0, guest_fn<7>));
}

TEST_F(RealChainTest, AcceptanceStopsAtThePhysicalPageEndToo) {
    // Virtual 0x00410000 shows physical 0x6800: 0x800 bytes are left in that page.
    map_entry(0, 0x00410000, 0x6800, kTlbPageNone);
    copy_to_rdram(0x5C00, 0x6800, 0x800);
    rdram[(0x7000 + 1) ^ 3] ^= 0x01;  // just past the physical page end
    EXPECT_TRUE(accept_mapped_function(rdram, 0x00410000, guest_fn<5>));
    // Function 5 is 8 bytes long, yet a change 0x7FF bytes past its start must refuse it: the
    // comparison runs on to the page end instead of stopping with the function.
    rdram[0x6FFF ^ 3] ^= 0x01;  // the physical page's last byte
    EXPECT_FALSE(accept_mapped_function(rdram, 0x00410000, guest_fn<5>));
}

TEST_F(RealChainTest, AcceptanceRefusesWrongFunctionKsegAndMissingPieces) {
    copy_to_rdram(0x5C00, 0x6000, 0x1800);
    map_entry(0, 0x00410000, 0x6000, 0x7000);
    EXPECT_FALSE(accept_mapped_function(rdram, 0x00411400, guest_fn<5>));  // not the function listed there
    EXPECT_FALSE(accept_mapped_function(nullptr, 0x00411400, guest_fn<6>));
    EXPECT_FALSE(accept_mapped_function(rdram, 0x00411400, nullptr));
    EXPECT_FALSE(accept_mapped_function(rdram, 0x80300000, guest_fn<8>));
    map_entry(0, 0x00410000, 0x6000, kTlbPageNone);
    EXPECT_FALSE(accept_mapped_function(rdram, 0x00411400, guest_fn<6>));  // none page
    // The odd page at offset 0x400 gives 0x7FFC00 + 0x400 = 0x800000, the first address past
    // RDRAM.
    map_entry(0, 0x00410000, 0x6000, 0x7FFC00);
    EXPECT_FALSE(accept_mapped_function(rdram, 0x00411400, guest_fn<6>));  // physical at the end of RDRAM
}

// Section A's bytes lie where the on-miss mapping expects them, so slot 4 fills entry 0 and loads
// the page's functions. Slot 0, asked again, finds function 2, hence RegisteredAfterTlb and not
// AcceptedSection.
TEST_F(RealChainTest, TlbStepMapsTheFirstPageOnAMissAndTheMapAnswers) {
    copy_to_rdram(0x2C00, 0x2000, 0x800);
    const LookupOutcome out = run(0x00400400);
    EXPECT_EQ(out.kind, LookupKind::RegisteredAfterTlb);
    EXPECT_EQ(out.function, guest_fn<2>);
    EXPECT_EQ(native_glue_state().tlb[0].even_page, 0x2000u);
}

TEST_F(RealChainTest, ResolveIndirectCallIgnoresFileAndLine) {
    register_function_at_vram(0x80300000, guest_fn<8>);
    EXPECT_EQ(resolve_indirect_call(rdram, &ctx, 0x80300000, "funcs_3.c", 120), guest_fn<8>);
    EXPECT_EQ(resolve_indirect_call(rdram, &ctx, 0x80300000, nullptr, -1), guest_fn<8>);
}

// ---- The mapped-address step and the guest fault event ------------------------------------

bool g_runs_guest = true;
int g_posts = 0;
uint32_t g_post_code = 0, g_post_address = 0;
bool g_map_in_handler = true;
// Starts true so that a refused nested call can be told from a handler that never ran.
bool g_nested_result = true;
uint8_t* g_rdram = nullptr;

void fault_handler(uint32_t code, uint32_t address) {
    ++g_posts;
    g_post_code = code;
    g_post_address = address;
    // A fault raised while this event is being handled must not post again.
    g_nested_result = translate_mapped_address(g_rdram, nullptr, 0x00500000);
    // Rounds down to the start of the 0x2000-byte page pair: 0x00600010 gives 0x00600000, and
    // 0x00411400 gives 0x00410000.
    if (g_map_in_handler) native_glue_state().tlb[4] = GuestTlbEntry{1, 0, address & ~0x1FFFu, 0x9000, 0xA000, 0};
}

class MappedAddressStepTest : public RealChainTest {
protected:
    // Globals outlive a test, so the switches and the post count are put back here. The hooks come
    // last because LookupTest::SetUp clears them.
    void SetUp() override {
        RealChainTest::SetUp();
        g_runs_guest = true;
        g_posts = 0;
        g_map_in_handler = true;
        g_nested_result = true;
        g_rdram = rdram;
        set_guest_fault_hooks({[] { return g_runs_guest; }, fault_handler});
    }
};

TEST_F(MappedAddressStepTest, PostsTheFaultEventAndSucceedsWhenTheHandlerMapsThePage) {
    EXPECT_TRUE(translate_mapped_address(rdram, &ctx, 0x00600010));
    EXPECT_EQ(g_posts, 1);
    EXPECT_EQ(g_post_code, 8u);
    EXPECT_EQ(g_post_address, 0x00600010u);
    EXPECT_FALSE(g_nested_result);
    EXPECT_EQ(g_posts, 1);  // the nested call posted nothing
}

TEST_F(MappedAddressStepTest, FailsWhenTheHandlerDoesNotMap) {
    g_map_in_handler = false;
    EXPECT_FALSE(translate_mapped_address(rdram, &ctx, 0x00600010));
    EXPECT_EQ(g_posts, 1);
}

TEST_F(MappedAddressStepTest, DoesNothingForKsegAlreadyMappedOrOffGuestThreads) {
    EXPECT_FALSE(translate_mapped_address(rdram, &ctx, 0x80600010));
    map_entry(1, 0x00600000, 0x9000, 0xA000);
    EXPECT_FALSE(translate_mapped_address(rdram, &ctx, 0x00600010));
    // Emptied so that the last refusal comes from the thread check and not from this mapping.
    native_glue_state().tlb[1] = GuestTlbEntry{};
    g_runs_guest = false;
    EXPECT_FALSE(translate_mapped_address(rdram, &ctx, 0x00600010));
    EXPECT_EQ(g_posts, 0);
}

TEST_F(MappedAddressStepTest, AFaultHandlerThatMapsLetsTheChainAcceptTheCandidate) {
    // The handler maps pair 0x00410000 -> even 0x9000, odd 0xA000: put B's pages there.
    copy_to_rdram(0x5C00, 0x9000, 0x1000);
    copy_to_rdram(0x6C00, 0xA000, 0x800);
    // 0x00411400 is past B's first page, so only the fault event can map it. Its odd page gives
    // 0xA400, holding cartridge 0x7000, function 6's first byte. The handler wrote the entry
    // directly, so the map still misses and slot 3 accepts the candidate.
    const LookupOutcome out = run(0x00411400);
    EXPECT_EQ(g_posts, 1);
    EXPECT_EQ(out.kind, LookupKind::AcceptedSection);
    EXPECT_EQ(out.function, guest_fn<6>);
}

bool g_external_flag = false;

TEST_F(MappedAddressStepTest, UsesTheInstalledFaultFlagWhenOneIsGiven) {
    set_fault_flag_access({[] { return g_external_flag; }, [](bool v) { g_external_flag = v; }});
    g_external_flag = true;  // the translator is posting a fault event on this thread
    EXPECT_FALSE(translate_mapped_address(rdram, &ctx, 0x00600010));
    EXPECT_EQ(g_posts, 0);
    g_external_flag = false;
    EXPECT_TRUE(translate_mapped_address(rdram, &ctx, 0x00600010));
    EXPECT_EQ(g_posts, 1);
    EXPECT_FALSE(g_external_flag);  // cleared after the post
    // LookupTest's teardown does not reset this access, so a later test would otherwise keep using
    // the flag here.
    set_fault_flag_access({});
}

void report_unresolved_call(GuestContext* ctx, uint32_t address) {
    std::fprintf(stderr, "unresolved call %s %08X\n", ctx ? "ctx" : "noctx", address);
}

using RealChainDeathTest = RealChainTest;

// The lookup runs in a child process. The handler returns normally, and the call must still exit
// with status 1, because there is no function to give the caller.
TEST_F(RealChainDeathTest, AnIndirectCallNothingResolvesEndsTheProcessAfterTheHandler) {
    set_unresolved_function_handler(report_unresolved_call);
    EXPECT_EXIT(resolve_indirect_call(rdram, &ctx, 0x00700000, "funcs_1.c", 10), ::testing::ExitedWithCode(1),
                "unresolved call ctx 00700000");
}

}  // namespace
