// The test cartridge's overlay at 0x002F0000 is real MIPS code in the image
// (C built by clang, placed by the image tool). Its host function must do
// exactly what that code does: both run on one guest state, the code through
// the live interpreter, and leave the same memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "guest_memory_fixture.h"
#include "live_kit.h"
#include "testcart/testcart_game.h"
#include "testcart/testcart_layout.h"

namespace {

using namespace livekit;

class TestcartOverlay : public GuestMemoryTest {
protected:
    static uint32_t physical(uint32_t kseg0) { return kseg0 - 0x80000000u; }
    void put_word(uint32_t kseg0, uint32_t value) { std::memcpy(rdram + physical(kseg0), &value, 4); }
    uint32_t word(uint32_t kseg0) const { return host_word(physical(kseg0)); }

    // Runs the overlay on the current memory with `frame` in a0, then puts
    // memory back as it was and returns what the run left (and its v0).
    template <typename Run>
    std::vector<uint8_t> after(Run run, uint32_t frame, uint64_t& returned) {
        const std::vector<uint8_t> before(rdram, rdram + kGuestRdramSize);
        GuestContext ctx = fresh_context(false);
        rebind(ctx);
        ctx.gpr[a0] = uint64_t(int64_t(int32_t(frame)));
        run(&ctx);
        returned = ctx.gpr[v0];
        std::vector<uint8_t> result(rdram, rdram + kGuestRdramSize);
        std::memcpy(rdram, before.data(), before.size());
        return result;
    }
};

TEST_F(TestcartOverlay, TheImagesCodeAndTheHostFunctionLeaveTheSameMemory) {
    std::ifstream in(KV_TESTCART_IMAGE_PATH, std::ios::binary);
    const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(image.size(), testcart::kImageSize);
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < testcart::kOverlaySize; i += 4) {
        const uint8_t* b = image.data() + testcart::kOverlayRom + i;
        words.push_back(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
    }
    ASSERT_NE(words[0], testcart::kOverlayRam);  // real code, not the stand-in words
    Made code;
    std::string error;
    ASSERT_TRUE(make(code, words, testcart::kOverlayRam, error)) << error;
    Calls calls;
    current_calls() = &calls;

    struct Case {
        uint32_t frame;
        int32_t stick_x, stick_y;
        uint32_t calls_before;
    };
    const Case cases[] = {
        {0, 0, 0, 0},          {1, 0, 0, 5},          {39, 80, -80, 1},        {40, -81, 127, 2},
        {41, -1, -128, 0},     {1000, 127, 3, 9},     {0x3FFFFFFFu, 7, 1, 0},   {0x80000000u, -7, 0, 0},
        {0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu}, {0x12345678u, int32_t(0x80000000u), 0x7FFFFFFF, 3},
    };
    for (const Case& c : cases) {
        put_word(testcart::kStickX, uint32_t(c.stick_x));
        put_word(testcart::kStickY, uint32_t(c.stick_y));
        put_word(testcart::kOverlayCalls, c.calls_before);
        put_word(testcart::kSceneX, 0xDEADBEEFu);
        uint64_t live_v0 = 0, host_v0 = 0;
        const auto live = after([&](GuestContext* ctx) { code.entry()(rdram, ctx); }, c.frame, live_v0);
        const auto host =
            after([&](GuestContext* ctx) { testcart::overlay_move_scene_002F0000(rdram, ctx); }, c.frame, host_v0);
        EXPECT_TRUE(live == host) << "frame " << c.frame << " stick " << c.stick_x << "," << c.stick_y;
        // And what both did is the scene's move.
        uint32_t scene_x;
        std::memcpy(&scene_x, host.data() + physical(testcart::kSceneX), 4);
        const int32_t scaled = int32_t(c.frame << 2);
        EXPECT_EQ(int32_t(scene_x), scaled % 160 - 80 + c.stick_x / 2) << c.frame;
        // Both return the scene's x, sign-extended as the console's registers hold it.
        EXPECT_EQ(live_v0, uint64_t(int64_t(int32_t(scene_x)))) << c.frame;
        EXPECT_EQ(host_v0, live_v0) << c.frame;
        uint32_t count;
        std::memcpy(&count, host.data() + physical(testcart::kOverlayCalls), 4);
        EXPECT_EQ(count, c.calls_before + 1);
    }
    EXPECT_TRUE(calls.looked_up.empty());  // it calls nothing
    current_calls() = nullptr;
}

}  // namespace
