/*
 * Maps cartridge ranges into guest address space through map_rom_range_native and reads the bytes
 * back through the ordinary guest loads. Refused requests run first, while the region count is
 * still zero, and the two accepted calls follow in an order that fixes the addresses they return.
 * A trap handler that throws turns each refusal into an exception whose code and value can be
 * compared. The closing death test needs the opposite state, with no handler set.
 */
#include <gtest/gtest.h>

#include <vector>

#include "guest_memory_fixture.h"
#include "runtime/memory/guest_trap.h"
#include "runtime/memory/rom_regions.h"
#include "test_console.h"

namespace {

struct TrapSeen {
    uint32_t code, value;
};
// Throwing unwinds out of the native, so the lambda that made the call never reads v0 after a
// refusal.
void throwing_trap_handler(uint32_t code, uint32_t value) { throw TrapSeen{code, value}; }

// Regions are process-wide and never removed, so one test walks the whole sequence.
TEST_F(GuestMemoryTest, RomRangesBecomeRegionsOnEightKibBoundaries) {
    std::vector<uint8_t> cart(0x10000);
    // Folding in the high byte makes equal offsets in different pages differ: cart[0] is 0x00 but
    // cart[0x1000] is 0x10, so a wrong page shows.
    for (std::size_t i = 0; i < cart.size(); ++i) cart[i] = static_cast<uint8_t>(i ^ (i >> 8));
    TestConsole console;
    recomp::set_pi_rom_view(console.console().pi_bus(), {cart.data(), cart.size()});
    recomp::set_guest_trap_handler(&throwing_trap_handler);

    GuestContext ctx{};
    auto call = [&](uint32_t length, uint32_t cart_address) {
        ctx.gpr[4] = length;
        set_gpr_u32(&ctx, 6, cart_address);
        map_rom_range_native(rdram, &ctx);
        return gpr_u32(&ctx, 2);
    };
    auto expect_trap = [&](uint32_t length, uint32_t cart_address, uint32_t value) {
        try {
            call(length, cart_address);
            ADD_FAILURE() << "no trap for length " << length;
        } catch (const TrapSeen& t) {
            EXPECT_EQ(t.code, 3u);
            EXPECT_EQ(t.value, value);
            EXPECT_EQ(recomp::native_glue_state().trap_code, 3u);
            EXPECT_EQ(recomp::native_glue_state().trap_value, value);
        }
    };

    expect_trap(0, 0x1000, 0x0023C76C);
    expect_trap(0x80000000u, 0, 0x0023C76C);        // more pages than the synthetic space
    expect_trap(0x1000, 0x10001, 0x10001);          // starts past the cartridge
    expect_trap(0x2000, 0xF000, 0xF000);            // runs past the cartridge end
    EXPECT_EQ(recomp::rom_backed_region_count(), 0u);

    EXPECT_THROW(translate_guest_address(rdram, 0x00800000), std::runtime_error);  // not yet created
    // The KSEG1-style cartridge address is masked to 28 bits.
    EXPECT_EQ(call(3 * 4096 - 100, 0xB0001000u), 0x00800000u);
    EXPECT_EQ(load_u8(rdram, 0x00800000), cart[0x1000]);
    // The request of 12188 bytes rounds up to three pages, so the last byte of the third page is
    // readable although it lies past the requested length.
    EXPECT_EQ(load_u8(rdram, 0x00802FFF), cart[0x3FFF]);
    uint32_t w = (uint32_t(cart[0x1004]) << 24) | (uint32_t(cart[0x1005]) << 16) | (uint32_t(cart[0x1006]) << 8) | cart[0x1007];
    EXPECT_EQ(load_u32(rdram, 0x00800004), w);
    EXPECT_THROW(translate_guest_address(rdram, 0x00803000), std::runtime_error);

    // After 3 pages (2048..2050) the next region starts at the next even page, 2052.
    EXPECT_EQ(call(1, 0x0), 0x00804000u);
    EXPECT_EQ(load_u8(rdram, 0x00804000), cart[0]);
    EXPECT_EQ(recomp::rom_backed_region_count(), 2u);
    // A handler left in place would throw where the death test expects the process to exit.
    recomp::set_guest_trap_handler(nullptr);
}

TEST(GuestTrapDeathTest, WithoutAHandlerTheProcessEndsWithStatusOne) {
    EXPECT_EXIT(recomp::guest_trap(3, 0x0023C76C), ::testing::ExitedWithCode(1), "guest trap 3 at 0x0023C76C");
}

}  // namespace
