/*
 * Runs the status register accessors, the break and switch-error routines and the memory size
 * native on small hand-made contexts. A status write may change only bit 26, and doing so switches
 * odd_fpr and float_mode along with it. Changes to other bits, a break with no handler and a
 * switch error end the process, so those cases run as death tests.
 */
#include <gtest/gtest.h>

#include "runtime/contract/guest_contract.h"
#include "runtime/memory/support_routines.h"

namespace {

GuestContext fr0_context(uint32_t status) {
    GuestContext ctx{};
    set_fr0(&ctx);
    ctx.status = status;
    return ctx;
}

TEST(StatusRegister, ReadSignExtends) {
    GuestContext ctx = fr0_context(0x80000000u);
    // Bit 31 is copied into the upper half of the 64-bit result; the second value has it clear and
    // stays positive.
    EXPECT_EQ(cop0_status_read(&ctx), int64_t(0xFFFFFFFF80000000ull));
    ctx.status = 0x24000001u;
    EXPECT_EQ(cop0_status_read(&ctx), int64_t(0x24000001));
}

TEST(StatusRegister, WritingTheSameValueChangesNothing) {
    GuestContext ctx = fr0_context(0x20000001u);
    cop0_status_write(&ctx, 0x20000001u);
    EXPECT_EQ(ctx.status, 0x20000001u);
    EXPECT_EQ(ctx.odd_fpr, &ctx.fpr[0].u32[1]);
    EXPECT_EQ(ctx.float_mode, 0);
}

TEST(StatusRegister, FlippingFrSwitchesTheRegisterViewAndBack) {
    GuestContext ctx = fr0_context(0x20000001u);
    cop0_status_write(&ctx, 0x20000001u | (1u << 26));
    EXPECT_EQ(ctx.status, 0x24000001u);
    // With FR=1 the odd registers start at the low word of slot 1, so f3 has slot 3 to itself.
    EXPECT_EQ(ctx.odd_fpr, &ctx.fpr[1].u32[0]);
    EXPECT_EQ(ctx.float_mode, 1);
    *fpr_word(&ctx, 3) = 0x11223344u;
    EXPECT_EQ(ctx.fpr[3].u32[0], 0x11223344u);
    cop0_status_write(&ctx, 0x20000001u);
    EXPECT_EQ(ctx.status, 0x20000001u);
    EXPECT_EQ(ctx.odd_fpr, &ctx.fpr[0].u32[1]);
    EXPECT_EQ(ctx.float_mode, 0);
    *fpr_word(&ctx, 3) = 0x55667788u;  // FR=0: f3 is the upper half of slot 2
    EXPECT_EQ(ctx.fpr[2].u32[1], 0x55667788u);
}

TEST(StatusRegisterDeathTest, ChangingAnyOtherBitExitsWithStatusOne) {
    GuestContext ctx = fr0_context(0x20000000u);
    EXPECT_EXIT(cop0_status_write(&ctx, 0x20000001u), ::testing::ExitedWithCode(1), "");
    // This value also sets bit 26, showing that a permitted FR change does not excuse a change of
    // bit 0 in the same write.
    EXPECT_EXIT(cop0_status_write(&ctx, 0x24000001u), ::testing::ExitedWithCode(1), "");
}

TEST(SupportRoutinesDeathTest, BreakWithoutAHandlerAndSwitchErrorExitWithStatusOne) {
    EXPECT_EXIT(do_break(0x80001234u), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(switch_error("func_80001000", 0x80001010u, 0x800F0000u), ::testing::ExitedWithCode(1), "");
}

// At namespace scope because the handler is a lambda without captures.
uint32_t g_break_seen = 0;
TEST(SupportRoutines, BreakCallsTheHandlerWhenOneIsSet) {
    recomp::set_break_handler([](uint32_t vram) { g_break_seen = vram; });
    do_break(0x80001234u);
    EXPECT_EQ(g_break_seen, 0x80001234u);
    recomp::set_break_handler(nullptr);
}

TEST(SupportRoutines, MemorySizeIsEightMibAsA64BitValue) {
    GuestContext ctx{};
    // All ones beforehand, so a write of just the low 32 bits would leave the upper half set and
    // fail.
    ctx.gpr[2] = ~0ull;
    get_memory_size_native(nullptr, &ctx);
    EXPECT_EQ(ctx.gpr[2], 0x800000ull);
}

}  // namespace
