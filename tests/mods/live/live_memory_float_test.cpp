/*
 * Runs short sequences of guest instructions through live-made functions and checks the registers
 * and guest memory they leave behind. Each test encodes instructions with the kit's helpers, fills
 * a context and hands both to the fixture's run(), which decodes, calls and returns the changed
 * context. Memory tests lay bytes out around kData in guest order and compare loads, stores and
 * unaligned pairs with values worked out by hand. The later tests cover coprocessor 1 under both
 * float register modes: arithmetic, conversions, comparisons and branches on the condition.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "guest_memory_fixture.h"
#include "live_kit.h"

namespace {

using namespace livekit;

// Gives a 32-bit value the form it has in a 64-bit guest register, with bit 31 copied upward:
// 0x80100000 becomes 0xFFFFFFFF80100000.
constexpr uint64_t sx(uint32_t v) { return uint64_t(int64_t(int32_t(v))); }
constexpr uint32_t kVram = 0x81000000u;
constexpr uint32_t kData = 0x80100000u;

// Takes words and context by value, so one prepared context can serve several runs while guest
// memory carries over between them. The caller sees register changes only in the returned copy.
class LiveMemory : public GuestMemoryTest {
protected:
    // Runs `words` (then jr ra) with a0 = kData and the given registers.
    GuestContext run(std::vector<uint32_t> words, GuestContext ctx) {
        Calls calls;
        // The test runtime's callbacks record into whatever this points at, so it has to be set
        // before the entry point is called.
        current_calls() = &calls;
        words.push_back(kReturn);
        // The jump has a delay slot that executes before the return takes effect, so a harmless
        // instruction must follow it.
        words.push_back(kNop);
        Made m;
        std::string error;
        EXPECT_TRUE(make(m, words, kVram, error)) << error;
        // ctx is a copy, and its pointer to the odd float registers still leads into the caller's
        // context. Without this step, odd registers under FR=0 would be read and written in the
        // wrong object.
        rebind(ctx);
        // Set after the copy, so a value a test puts in a0 is overwritten; tests pass their own
        // operands in a1 to a3.
        ctx.gpr[a0] = sx(kData);
        m.entry()(rdram, &ctx);
        current_calls() = nullptr;
        return ctx;
    }
    void put_bytes(uint32_t address, std::vector<uint8_t> bytes) {
        // Guest words are kept in the host's little-endian order, so a byte's index within its
        // word is flipped: guest byte 0x80100000 sits at rdram[0x100003]. The flip comes after
        // adding i, which lets a run of bytes cross word boundaries. The mask keeps only offsets
        // within the first 8 MiB.
        for (std::size_t i = 0; i < bytes.size(); ++i) rdram[((address & 0x7FFFFFu) + i) ^ 3] = bytes[i];
    }
    uint8_t byte_at(uint32_t address) const { return rdram[(address & 0x7FFFFFu) ^ 3]; }
};

TEST_F(LiveMemory, LoadsFollowTheGuestByteOrderAndExtendAsTheyShould) {
    // Each byte has its top bit set, so sign and zero extension give different results: byte 1
    // reads as 0xFFFFFFFFFFFFFF82 with lb but as 0x82 with lbu.
    put_bytes(kData, {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88});
    struct Case {
        const char* name;
        uint32_t word;
        uint64_t expected;
    };
    const Case cases[] = {
        {"lb", I(32, a0, v0, 1), sx(0xFFFFFF82u)},
        {"lbu", I(36, a0, v0, 1), 0x82},
        {"lh", I(33, a0, v0, 2), sx(0xFFFF8384u)},
        {"lhu", I(37, a0, v0, 2), 0x8384},
        {"lw", I(35, a0, v0, 4), sx(0x85868788u)},
        {"lwu", I(39, a0, v0, 4), 0x85868788u},
        {"ld", I(55, a0, v0, 0), 0x8182838485868788ull},
        {"ll", I(48, a0, v0, 0), sx(0x81828384u)},
    };
    for (const Case& c : cases) EXPECT_EQ(run({c.word}, fresh_context(false)).gpr[v0], c.expected) << c.name;
}

TEST_F(LiveMemory, StoresWriteTheGuestByteOrder) {
    GuestContext ctx = fresh_context(false);
    ctx.gpr[a1] = 0x1122334455667788ull;
    run({I(40, a0, a1, 0), I(41, a0, a1, 2), I(43, a0, a1, 4), I(63, a0, a1, 8), I(56, a0, a1, 16)}, ctx);
    // Nothing stores to byte 1, between the sb at 0 and the sh at 2, so its expected 0 relies on
    // guest memory starting out zeroed.
    const uint8_t expected[] = {0x88, 0, 0x77, 0x88, 0x55, 0x66, 0x77, 0x88,
                                0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x55, 0x66, 0x77, 0x88};
    for (uint32_t i = 0; i < sizeof expected; ++i) EXPECT_EQ(byte_at(kData + i), expected[i]) << i;
    EXPECT_EQ(run({I(56, a0, a1, 16)}, ctx).gpr[a1], 1u);  // sc always succeeds
}

TEST_F(LiveMemory, UnalignedPairsLoadAndStoreEveryOffset) {
    // Byte i holds 0x10 + i, so the expected value follows from the offset alone: at offset 1 the
    // word pair must give 0x11121314, with lwl supplying 0x111213 and lwr the final 0x14.
    put_bytes(kData, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F});
    for (uint32_t offset = 0; offset < 4; ++offset) {
        // lwl at offset, lwr at offset + 3: the word starting at that byte.
        const GuestContext out = run({I(34, a0, v0, int32_t(offset)), I(38, a0, v0, int32_t(offset + 3))}, fresh_context(false));
        uint32_t want = 0;
        for (uint32_t k = 0; k < 4; ++k) want = (want << 8) | (0x10 + offset + k);
        EXPECT_EQ(out.gpr[v0], sx(want)) << offset;
    }
    for (uint32_t offset = 0; offset < 8; ++offset) {
        const GuestContext out = run({I(26, a0, v0, int32_t(offset)), I(27, a0, v0, int32_t(offset + 7))}, fresh_context(false));
        uint64_t want = 0;
        for (uint32_t k = 0; k < 8; ++k) want = (want << 8) | (0x10 + offset + k);
        EXPECT_EQ(out.gpr[v0], want) << offset;
    }
    for (uint32_t offset = 0; offset < 4; ++offset) {
        // The filler is renewed for each offset, so a store that spills to either side of its word
        // shows up as a changed 0xEE.
        put_bytes(kData + 0x40, std::vector<uint8_t>(8, 0xEE));
        GuestContext ctx = fresh_context(false);
        ctx.gpr[a1] = 0xA1B2C3D4u;
        run({I(42, a0, a1, int32_t(0x40 + offset)), I(46, a0, a1, int32_t(0x40 + offset + 3))}, ctx);
        for (uint32_t k = 0; k < 8; ++k) {
            // At offset 1, byte 1 takes a shift of 24 and must be 0xA1, while byte 4 takes a shift
            // of 0 and must be 0xD4. The range test comes first because k - offset would wrap for
            // smaller k.
            const uint8_t want = k >= offset && k < offset + 4 ? uint8_t(0xA1B2C3D4u >> (8 * (3 - (k - offset)))) : 0xEE;
            EXPECT_EQ(byte_at(kData + 0x40 + k), want) << offset << " " << k;
        }
    }
    for (uint32_t offset = 0; offset < 8; ++offset) {
        put_bytes(kData + 0x80, std::vector<uint8_t>(16, 0xEE));
        GuestContext ctx = fresh_context(false);
        // The register's bytes count 1 to 8 from the top, so the byte at k must be k - offset + 1.
        ctx.gpr[a1] = 0x0102030405060708ull;
        run({I(44, a0, a1, int32_t(0x80 + offset)), I(45, a0, a1, int32_t(0x80 + offset + 7))}, ctx);
        for (uint32_t k = 0; k < 16; ++k) {
            const uint8_t want = k >= offset && k < offset + 8 ? uint8_t(k - offset + 1) : 0xEE;
            EXPECT_EQ(byte_at(kData + 0x80 + k), want) << offset << " " << k;
        }
    }
}

TEST_F(LiveMemory, ModMemoryAboveRdramIsReachedDirectlyAndKseg1ThroughTheTranslator) {
    constexpr uint32_t kModMemory = 0x81000000u;  // beyond the first 8 MiB, inside the window
    GuestContext ctx = fresh_context(false);
    ctx.gpr[a2] = sx(kModMemory);
    ctx.gpr[a1] = 0xCAFEF00Du;
    ctx.gpr[a3] = sx(0xA0100000u);  // KSEG1 view of kData
    // The second store goes through the KSEG1 address and is read back through a0, which shows
    // that both views reach the same memory.
    const GuestContext out = run({I(43, a2, a1, 0), I(35, a2, v0, 0), I(43, a3, a1, 0x10), I(35, a0, v1, 0x10)}, ctx);
    EXPECT_EQ(out.gpr[v0], sx(0xCAFEF00Du));
    EXPECT_EQ(out.gpr[v1], sx(0xCAFEF00Du));
    uint32_t host;
    // byte_at cannot be used here, as its mask would fold this 16 MiB offset back to 0. An aligned
    // word lies in host order, so a plain copy gives its value.
    std::memcpy(&host, rdram + (kModMemory - 0x80000000u), 4);
    EXPECT_EQ(host, 0xCAFEF00Du);
}

TEST_F(LiveMemory, AnUnmappedAddressThrowsAsTheTranslatorDoes) {
    GuestContext ctx = fresh_context(false);
    ctx.gpr[a1] = sx(0x10000000u);
    // The exception has to travel out of the live-made code and through run() to be seen here.
    EXPECT_THROW(run({I(35, a1, v0, 0)}, ctx), std::runtime_error);
}

// ---- Coprocessor 1 -----------------------------------------------------------------

double as_double(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
uint64_t bits_of(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}
uint32_t bits_of(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST_F(LiveMemory, DoublesUseRegisterPairsUnderFr0AndOwnRegistersUnderFr1) {
    const uint64_t x = bits_of(1.5), y = bits_of(2.25);
    for (bool fr1 : {false, true}) {
        GuestContext ctx = fresh_context(fr1);
        // f2 <- (a1 high, a2 low) as words, f4 <- 64 bits of a3; f6 = f2 + f4; v0 <- f6 as 64 bits
        ctx.gpr[a1] = sx(uint32_t(x >> 32));
        ctx.gpr[a2] = sx(uint32_t(x));
        ctx.gpr[a3] = y;
        std::vector<uint32_t> words;
        if (fr1) {
            // Under FR=1 f3 is a register of its own and cannot supply f2's upper half, so the
            // double is assembled in memory, high word at the lower address, and loaded with ldc1.
            words = {C1(5, a3, 4), I(63, a0, a1, 0x100), I(43, a0, a1, 0x100), I(43, a0, a2, 0x104), I(53, a0, 2, 0x100)};
        } else {
            words = {C1(5, a3, 4), C1(4, a2, 2), C1(4, a1, 3)};  // FR=0: f3 is f2's high half
        }
        words.push_back(F(D, 0, 6, 2, 4));  // add.d f6, f2, f4
        words.push_back(C1(1, v0, 6));      // dmfc1 v0, f6
        words.push_back(I(61, a0, 6, 0x200));  // sdc1 f6
        words.push_back(I(35, a0, v1, 0x200));  // lw v1: the high word
        const GuestContext out = run(words, ctx);
        EXPECT_EQ(as_double(out.gpr[v0]), 3.75) << fr1;
        EXPECT_EQ(out.gpr[v1], sx(uint32_t(bits_of(3.75) >> 32))) << fr1;
        if (fr1) {
            EXPECT_EQ(out.fpr[6].d, 3.75);
        } else {
            EXPECT_EQ(out.fpr[6].d, 3.75);
            EXPECT_EQ(out.fpr[2].d, 1.5);
        }
    }
}

TEST_F(LiveMemory, OddSingleRegistersFollowTheContextsView) {
    for (bool fr1 : {false, true}) {
        GuestContext ctx = fresh_context(fr1);
        ctx.gpr[a1] = bits_of(2.0f);
        const GuestContext out = run({C1(4, a1, 3), F(S, 2, 5, 3, 3), C1(0, v0, 5)}, ctx);  // mul.s f5, f3, f3
        EXPECT_EQ(out.gpr[v0], bits_of(4.0f)) << fr1;
        if (fr1) {
            // With FR=1 f5 has its own slot and f4's upper word must stay untouched; with FR=0 the
            // same result lands in that upper word instead.
            EXPECT_EQ(out.fpr[5].u32[0], bits_of(4.0f));
            EXPECT_EQ(out.fpr[4].u32[1], 0u);
        } else {
            EXPECT_EQ(out.fpr[4].u32[1], bits_of(4.0f));
        }
    }
}

TEST_F(LiveMemory, FloatArithmeticConversionsAndComparisons) {
    struct Case {
        const char* name;
        float in;      // goes to f2 as single
        uint32_t op;   // reads f2 (and f4 = 0.5f), writes f6
        bool single_out;
        // Negative words are stored zero-extended, -2 as 0xFFFFFFFE, and cut back to 32 bits for
        // the comparison when single_out is set.
        uint64_t expected;  // f6's word (or 64 bits)
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"add.s", 1.0f, F(S, 0, 6, 2, 4), true, bits_of(1.5f)},
        {"sub.s", 1.0f, F(S, 1, 6, 2, 4), true, bits_of(0.5f)},
        {"div.s", 1.0f, F(S, 3, 6, 2, 4), true, bits_of(2.0f)},
        {"sqrt.s", 9.0f, F(S, 4, 6, 2), true, bits_of(3.0f)},
        {"abs.s", -2.0f, F(S, 5, 6, 2), true, bits_of(2.0f)},
        {"mov.s", 7.0f, F(S, 6, 6, 2), true, bits_of(7.0f)},
        {"neg.s", 7.0f, F(S, 7, 6, 2), true, bits_of(-7.0f)},
        {"round.w.s ties to even", 2.5f, F(S, 12, 6, 2), true, 2},
        {"round.w.s negative", -1.5f, F(S, 12, 6, 2), true, uint32_t(-2)},
        {"trunc.w.s", -1.75f, F(S, 13, 6, 2), true, uint32_t(-1)},
        {"ceil.w.s", 1.25f, F(S, 14, 6, 2), true, 2},
        {"floor.w.s", -1.25f, F(S, 15, 6, 2), true, uint32_t(-2)},
        {"cvt.w.s rounds to nearest", 3.5f, F(S, 36, 6, 2), true, 4},
        {"trunc.w.s of NaN", nan, F(S, 13, 6, 2), true, 0x80000000u},
        {"trunc.w.s out of range", 3e9f, F(S, 13, 6, 2), true, 0x80000000u},
        {"trunc.l.s", -3e9f, F(S, 9, 6, 2), false, uint64_t(-3000000000ll)},
        {"cvt.d.s", 0.1f, F(S, 33, 6, 2), false, bits_of(double(0.1f))},
    };
    for (const Case& c : cases) {
        GuestContext ctx = fresh_context(true);
        ctx.gpr[a1] = bits_of(c.in);
        ctx.gpr[a2] = bits_of(0.5f);
        const GuestContext out = run({C1(4, a1, 2), C1(4, a2, 4), c.op}, ctx);
        if (c.single_out) {
            EXPECT_EQ(out.fpr[6].u32[0], uint32_t(c.expected)) << c.name;
        } else {
            EXPECT_EQ(out.fpr[6].u64, c.expected) << c.name;
        }
    }
    // Word and long sources.
    GuestContext ctx = fresh_context(true);
    ctx.gpr[a1] = sx(uint32_t(-5));
    ctx.gpr[a2] = uint64_t(-6ll);
    // Each conversion writes a different register, so all three results survive to be checked: f6
    // and f8 from the word in f2, f12 from the long in f10.
    const GuestContext out = run({C1(4, a1, 2), F(W, 32, 6, 2), F(W, 33, 8, 2), C1(5, a2, 10), F(L, 33, 12, 10)}, ctx);
    EXPECT_EQ(out.fpr[6].u32[0], bits_of(-5.0f));
    EXPECT_EQ(out.fpr[8].d, -5.0);
    EXPECT_EQ(out.fpr[12].d, -6.0);
}

TEST_F(LiveMemory, ComparisonsSetTheConditionThatFloatBranchesTest) {
    // c.<cond>.s f2, f4; bc1t +2 with v0 += 1 in the slot, v0 += 10 skipped.
    struct Case {
        const char* name;
        uint32_t cond;
        float x, y;
        bool holds;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The condition's low bits select less (4), equal (2) and unordered (1). A NaN therefore
    // satisfies 5, which includes unordered, but not 12, which does not.
    const Case cases[] = {
        {"c.eq equal", 2, 1.0f, 1.0f, true}, {"c.eq not", 2, 1.0f, 2.0f, false},
        {"c.lt", 12, 1.0f, 2.0f, true},      {"c.lt not", 12, 2.0f, 1.0f, false},
        {"c.le equal", 14, 1.0f, 1.0f, true}, {"c.un NaN", 1, nan, 1.0f, true},
        {"c.ult NaN", 5, nan, 1.0f, true},   {"c.lt NaN", 12, nan, 1.0f, false},
        {"c.f never", 0, 1.0f, 1.0f, false},
    };
    for (const Case& c : cases) {
        // Bit 0 picks the condition value that takes the branch, and bit 1 makes it a likely
        // branch.
        for (uint32_t branch : {1u, 0u, 3u}) {  // bc1t, bc1f, bc1tl
            GuestContext ctx = fresh_context(true);
            ctx.gpr[a1] = bits_of(c.x);
            ctx.gpr[a2] = bits_of(c.y);
            const GuestContext out = run({C1(4, a1, 2), C1(4, a2, 4), F(S, 48 + c.cond, 0, 2, 4), BC1(branch, 2),
                                          I(9, v0, v0, 1), I(9, v0, v0, 10)},
                                         ctx);
            const bool taken = (branch & 1) ? c.holds : !c.holds;
            const bool likely = branch & 2;
            // A taken branch runs only the slot, giving 1. An ordinary branch not taken runs both
            // additions, giving 11; a likely one cancels its slot, leaving 10.
            const uint64_t want = taken ? 1 : (likely ? 10 : 11);
            EXPECT_EQ(out.gpr[v0], want) << c.name << " branch " << branch;
        }
    }
    // cfc1 shows the condition in bit 23; ctc1 sets it.
    GuestContext ctx = fresh_context(true);
    ctx.gpr[a1] = 1u << 23;
    // No comparison runs here, so the branch can only see what ctc1 wrote. If it were not taken,
    // v1 would end as 1.
    const GuestContext out = run({C1(6, a1, 31), C1(2, v0, 31), BC1(1, 2), kNop, I(9, v1, v1, 1)}, ctx);
    EXPECT_EQ(out.gpr[v0], 1u << 23);
    EXPECT_EQ(out.gpr[v1], 0u);
}

}  // namespace
