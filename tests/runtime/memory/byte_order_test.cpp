/*
 * Pins down the layout of guest memory on the host: big-endian data kept as 32-bit words in host
 * order, so a guest byte is found at its address XOR 3. Tests write in one width and read in
 * another, or look at the raw host word. Translated access throws outside RDRAM, while direct
 * access covers a wider window.
 */
#include <gtest/gtest.h>

#include <vector>

#include "guest_memory_fixture.h"

namespace {

TEST_F(GuestMemoryTest, WordsHalfwordsAndBytesFollowTheSwizzle) {
    store_u32(rdram, 0x80000100, 0x11223344u);
    EXPECT_EQ(host_word(0x100), 0x11223344u);
    EXPECT_EQ(load_u8(rdram, 0x80000100), 0x11);
    EXPECT_EQ(load_u8(rdram, 0x80000103), 0x44);
    EXPECT_EQ(load_u16(rdram, 0x80000100), 0x1122);
    EXPECT_EQ(load_u16(rdram, 0x80000102), 0x3344);
    // Replaces 0x22 alone: guest byte 1 is bits 16 to 23 of the word.
    store_u8(rdram, 0x80000101, 0xAB);
    EXPECT_EQ(load_u32(rdram, 0x80000100), 0x11AB3344u);
    store_u16(rdram, 0x80000102, 0xBEEF);
    EXPECT_EQ(load_u32(rdram, 0x80000100), 0x11ABBEEFu);
    EXPECT_EQ(load_s8(rdram, 0x80000101), int8_t(0xAB));
    EXPECT_EQ(load_s16(rdram, 0x80000102), int16_t(0xBEEF));
}

TEST_F(GuestMemoryTest, DoublewordsAreHighWordFirstEachTranslatedAlone) {
    store_u64(rdram, 0x80000200, 0x0102030405060708ull);
    EXPECT_EQ(load_u32(rdram, 0x80000200), 0x01020304u);
    EXPECT_EQ(load_u32(rdram, 0x80000204), 0x05060708u);
    EXPECT_EQ(load_u64(rdram, 0x80000200), 0x0102030405060708ull);
    // Straddling the end of RDRAM: the low word's translation faults on its own.
    EXPECT_THROW(load_u64(rdram, 0x807FFFFC), std::runtime_error);
}

TEST_F(GuestMemoryTest, DirectAccessReachesTheWholeWindow) {
    // 0x81000000 is 16 MiB into the window, past the 8 MiB of RDRAM that the translator accepts.
    direct_u32(rdram, 0x81000000u) = 0xCAFEF00Du;
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(rdram + 0x1000000), 0xCAFEF00Du);
    EXPECT_EQ(direct_u8(rdram, 0x81000000u), 0xCA);
    EXPECT_EQ(direct_u16(rdram, 0x81000002u), 0xF00D);
    direct_u32(rdram, 0x9FFFFFFCu) = 7;  // last word of the 512 MiB window
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(rdram + 0x1FFFFFFC), 7u);
    EXPECT_THROW(translate_guest_address(rdram, 0x81000000u), std::runtime_error);  // the translator does not
}

TEST_F(GuestMemoryTest, BlockCopiesFollowTheByteRuleAtAnyAlignment) {
    // 37 is not a multiple of four, so at each of the four alignments the copy begins or ends
    // inside a word, where copying whole words would go wrong.
    std::vector<uint8_t> src(37);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(0x40 + i);
    for (uint32_t dest : {0x1000u, 0x1001u, 0x1002u, 0x1003u}) {
        recomp::copy_be_to_rdram(rdram, dest, src.data(), src.size());
        for (std::size_t i = 0; i < src.size(); ++i) ASSERT_EQ(guest_byte(dest + uint32_t(i)), src[i]) << dest << " " << i;
        std::vector<uint8_t> back(src.size());
        recomp::copy_rdram_to_be(rdram, dest, back.data(), back.size());
        EXPECT_EQ(back, src);
    }
}

TEST_F(GuestMemoryTest, StackArgumentsAndResults) {
    GuestContext ctx{};
    set_gpr_u32(&ctx, guest_reg::sp, 0x80100000u);
    store_u32(rdram, 0x80100010, 0xAAAA0001u);
    store_u32(rdram, 0x80100014, 0xAAAA0002u);
    // Stack argument 0 is the call's fifth argument, at sp + 0x10.
    EXPECT_EQ(guest_stack_arg(rdram, &ctx, 0), 0xAAAA0001u);
    EXPECT_EQ(guest_stack_arg(rdram, &ctx, 1), 0xAAAA0002u);
    EXPECT_EQ(ctx.gpr[guest_reg::sp], 0xFFFFFFFF80100000ull);  // held sign-extended
    set_v0(&ctx, 0x80000000u);
    // Bit 31 is set, so the upper half fills with ones, as the console does for 32-bit results.
    EXPECT_EQ(ctx.gpr[2], 0xFFFFFFFF80000000ull);
}

}  // namespace
