/*
 * Exercises the guest heap through its host calls and its register-based guest entry points,
 * checking returned pointers, block headers and the running statistics. The heap keeps its state
 * with the guest memory at rdram, so init_guest_heap has to succeed before an allocation can. One
 * fixture does that in its setup, while the placement tests start from bare guest memory because
 * the init call is what they test. The expected numbers follow from 160 bytes kept at the heap
 * start, a 16-byte header per block and power-of-two block sizes.
 */
#include <gtest/gtest.h>

#include "guest_memory_fixture.h"
#include "runtime/heap/guest_heap.h"

namespace {

constexpr uint32_t kHeapBase = 0x81000000u;  // where the heap goes when no mod uses memory

class GuestHeapTest : public GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        // A fatal failure here makes gtest skip the test body, so no test runs on a heap that was
        // not set up.
        ASSERT_TRUE(recomp::init_guest_heap(rdram, kHeapBase));
    }
    // Guest address 0x80000000 corresponds to rdram + 0, so the default heap starts 0x1000000
    // bytes into the host buffer.
    uint8_t* heap_start() { return rdram + (kHeapBase - 0x80000000u); }
    // The size field lies 8 bytes into the 16-byte header before the payload, and it counts that
    // header. Some tests also call this on a freed pointer, which works while that block still
    // starts at the same place.
    uint32_t block_size(void* p) { return *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(p) - 16 + 8); }
};

TEST_F(GuestHeapTest, FirstAllocationSplitsTheSingleBlock) {
    recomp::GuestHeapStats s = recomp::guest_heap_stats(rdram);
    EXPECT_EQ(s.offset, 0x1000000u);
    // Gives 0x1EFFFF60, already a multiple of 32, so the mask drops nothing for this base.
    EXPECT_EQ(s.capacity, (0x20000000u - 0x1000000u - 160u) & ~31u);
    void* p = recomp::guest_heap_alloc(rdram, 100);
    ASSERT_NE(p, nullptr);
    // 160 reserved bytes plus the first block's 16-byte header put the payload at 176.
    EXPECT_EQ(static_cast<uint8_t*>(p), heap_start() + 176);
    EXPECT_EQ(block_size(p), 128u);
    void* q = recomp::guest_heap_alloc(rdram, 100);
    EXPECT_EQ(static_cast<uint8_t*>(q), heap_start() + 176 + 128);  // the rest stayed free
}

struct SizeCase {
    uint32_t request, block;
};
// The block is the request plus 16, rounded up to a power of two: 16 becomes 32 exactly, while 17
// becomes 33 and so takes 64. The pairs sit on both sides of such steps.
class HeapBlockSizes : public GuestHeapTest, public ::testing::WithParamInterface<SizeCase> {};
TEST_P(HeapBlockSizes, RequestTakesThePowerOfTwoBlock) {
    void* p = recomp::guest_heap_alloc(rdram, GetParam().request);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(block_size(p), GetParam().block);
    EXPECT_EQ(recomp::guest_heap_stats(rdram).allocated, GetParam().block);
}
INSTANTIATE_TEST_SUITE_P(Sizes, HeapBlockSizes,
                         ::testing::Values(SizeCase{1, 32}, SizeCase{16, 32}, SizeCase{17, 64}, SizeCase{48, 64},
                                           SizeCase{49, 128}, SizeCase{4080, 4096}, SizeCase{4081, 8192}));

TEST_F(GuestHeapTest, FreeingNeighboursInEitherOrderLeavesOneBlock) {
    for (bool forward : {true, false}) {
        // Starts each pass from an empty heap, since the previous pass ends with its large block
        // still allocated.
        ASSERT_TRUE(recomp::init_guest_heap(rdram, kHeapBase));
        uint32_t capacity = recomp::guest_heap_stats(rdram).capacity;
        void* a = recomp::guest_heap_alloc(rdram, 40);
        void* b = recomp::guest_heap_alloc(rdram, 40);
        void* c = recomp::guest_heap_alloc(rdram, 40);  // keeps b away from the free rest
        recomp::guest_heap_free(rdram, forward ? a : b);
        // The second free has to join with the block before it in one pass and the block after it
        // in the other. Each 40-byte request took 64 bytes, so the joined block is 128.
        recomp::guest_heap_free(rdram, forward ? b : a);
        EXPECT_EQ(block_size(a), 128u) << forward;
        EXPECT_EQ(recomp::guest_heap_stats(rdram).allocated, 64u);
        // The merged block is reused whole for a request of its size.
        void* d = recomp::guest_heap_alloc(rdram, 100);
        EXPECT_EQ(d, a);
        recomp::guest_heap_free(rdram, d);
        recomp::guest_heap_free(rdram, c);
        EXPECT_EQ(recomp::guest_heap_stats(rdram).allocated, 0u);
        // Everything coalesced back: the whole area can be taken again.
        void* whole = recomp::guest_heap_alloc(rdram, 0x08000000u);
        EXPECT_EQ(static_cast<uint8_t*>(whole), heap_start() + 176);
        (void)capacity;
    }
}

TEST_F(GuestHeapTest, FreeMergesBothNeighbours) {
    void* a = recomp::guest_heap_alloc(rdram, 16);
    void* b = recomp::guest_heap_alloc(rdram, 16);
    void* c = recomp::guest_heap_alloc(rdram, 16);
    // Keeps c from joining the free rest, which would make the merged size larger than 3 * 32 =
    // 96.
    void* guard = recomp::guest_heap_alloc(rdram, 16);
    recomp::guest_heap_free(rdram, a);
    recomp::guest_heap_free(rdram, c);
    recomp::guest_heap_free(rdram, b);
    EXPECT_EQ(block_size(a), 96u);
    EXPECT_EQ(recomp::guest_heap_alloc(rdram, 48), a);  // the 96-byte block sits in the 64..96 bin
    (void)guard;
}

TEST_F(GuestHeapTest, OversizedRequestFailsCountsAndRaisesThePeak) {
    uint32_t capacity = recomp::guest_heap_stats(rdram).capacity;
    // With the header this needs capacity + 1 bytes, one too many.
    EXPECT_EQ(recomp::guest_heap_alloc(rdram, capacity - 15), nullptr);
    recomp::GuestHeapStats s = recomp::guest_heap_stats(rdram);
    EXPECT_EQ(s.out_of_memory, 1u);
    EXPECT_EQ(s.peak_request, capacity - 15);
    // Adding the 16-byte header in 32 bits would wrap to 15, so a tiny block must not be handed
    // out here.
    EXPECT_EQ(recomp::guest_heap_alloc(rdram, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(recomp::guest_heap_stats(rdram).out_of_memory, 2u);
    EXPECT_EQ(recomp::guest_heap_alloc(rdram, 0), nullptr);  // size 0 fails without counting
    EXPECT_EQ(recomp::guest_heap_stats(rdram).out_of_memory, 2u);
    // A request that fits the area but whose power-of-two block does not.
    EXPECT_EQ(recomp::guest_heap_alloc(rdram, capacity - 16), nullptr);
    // That request plus its header is 0x1EFFFF60, which rounds up to 0x20000000 and exceeds the
    // capacity.
    EXPECT_EQ(recomp::guest_heap_stats(rdram).out_of_memory, 3u);
}

TEST_F(GuestHeapTest, PeaksFollowTheLargestUse) {
    void* a = recomp::guest_heap_alloc(rdram, 1000);
    void* b = recomp::guest_heap_alloc(rdram, 10);
    recomp::guest_heap_free(rdram, a);
    recomp::guest_heap_free(rdram, b);
    recomp::GuestHeapStats s = recomp::guest_heap_stats(rdram);
    EXPECT_EQ(s.allocated, 0u);
    // The allocation peak counts whole blocks (1000 + 16 gives 1024, 10 + 16 gives 32), whereas
    // the request peak keeps the size as asked. Both survive the frees.
    EXPECT_EQ(s.peak_allocated, 1024u + 32u);
    EXPECT_EQ(s.peak_request, 1000u);
}

TEST_F(GuestHeapTest, GuestExportsUseKseg0Addresses) {
    // Under the MIPS calling convention register 4 carries the first argument and register 2 the
    // result.
    GuestContext ctx{};
    set_gpr_u32(&ctx, 4, 64);
    recomp_alloc(rdram, &ctx);
    EXPECT_EQ(ctx.gpr[2], 0xFFFFFFFF810000B0ull);  // heap start + 176, sign-extended
    direct_u32(rdram, 0x810000B0u) = 42;
    set_gpr_u32(&ctx, 4, 0x810000B0u);
    recomp_free(rdram, &ctx);
    EXPECT_EQ(recomp::guest_heap_stats(rdram).allocated, 0u);
    set_gpr_u32(&ctx, 4, 0);
    recomp_free(rdram, &ctx);  // 0 is ignored
    EXPECT_EQ(recomp::guest_heap_stats(rdram).allocated, 0u);
    set_gpr_u32(&ctx, 4, 0xFFFFFFFFu);
    recomp_alloc(rdram, &ctx);
    // A failed allocation reaches the guest as address 0.
    EXPECT_EQ(ctx.gpr[2], 0u);
}

struct PlacementCase {
    uint32_t address;
    bool accepted;
};
class HeapPlacement : public GuestMemoryTest, public ::testing::WithParamInterface<PlacementCase> {};
TEST_P(HeapPlacement, RefusesStartsThatLeaveTheWindow) {
    EXPECT_EQ(recomp::init_guest_heap(rdram, GetParam().address), GetParam().accepted) << std::hex << GetParam().address;
    // A refused start must leave the heap not ready, and allocation then returns null.
    EXPECT_EQ(recomp::guest_heap_stats(rdram).ready, GetParam().accepted);
    if (!GetParam().accepted) {
        EXPECT_EQ(recomp::guest_heap_alloc(rdram, 1), nullptr);
    }
}
// The smallest accepted start leaves 192 bytes: 160 reserved plus one 32-byte block. At -176 only
// 16 bytes remain after the reserve, which the rounding to 32 turns into no capacity.
INSTANTIATE_TEST_SUITE_P(Starts, HeapPlacement,
                         ::testing::Values(PlacementCase{0x81000000u, true},
                                           PlacementCase{0x81000001u, true},               // rounded up to 16
                                           PlacementCase{0xA0000000u - 192u, true},        // exactly room for one block
                                           PlacementCase{0xA0000000u - 191u, false},       // rounds to -176
                                           PlacementCase{0xA0000000u - 100u, false},
                                           PlacementCase{0xA0000000u, false},              // 0x20000000 - offset would be 0
                                           PlacementCase{0xF0000000u, false},              // would wrap
                                           PlacementCase{0x7FFFFFF0u, false}));            // below the RDRAM base

TEST_F(GuestMemoryTest, SmallestHeapHoldsOneBlock) {
    ASSERT_TRUE(recomp::init_guest_heap(rdram, 0xA0000000u - 192u));
    EXPECT_EQ(recomp::guest_heap_stats(rdram).capacity, 32u);
    // 16 bytes plus the header fill the only 32-byte block, so the next request finds nothing
    // left.
    EXPECT_NE(recomp::guest_heap_alloc(rdram, 16), nullptr);
    EXPECT_EQ(recomp::guest_heap_alloc(rdram, 1), nullptr);
}

// The used count is signed, and both a negative count and a sum past 32 bits give no address
// instead of a wrapped one.
TEST(HeapAfterMods, RefusesANegativeUsedCountAndOverflow) {
    EXPECT_EQ(recomp::heap_address_after_mods(0x81000000u, 0), 0x81000000u);
    EXPECT_EQ(recomp::heap_address_after_mods(0x81000000u, 0x2000), 0x81002000u);
    EXPECT_EQ(recomp::heap_address_after_mods(0x81000000u, -1), std::nullopt);
    EXPECT_EQ(recomp::heap_address_after_mods(0xFFFFFFF0u, 0x100), std::nullopt);
}

}  // namespace
