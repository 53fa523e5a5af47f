// A return hook on the test cartridge's scene mover (0x002F0000): the mover
// is rebuilt from its MIPS code in the cartridge image, the game's calls of
// the static function reach the rebuilt one, and the hook moves the scene on
// after the mover did; unloading gives the game its own mover back.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "mod_code_fixture.h"
#include "mods/code/static_hooks.h"
#include "testcart/testcart_game.h"
#include "testcart/testcart_layout.h"

using namespace recomp::mods;
using namespace mod_test;

namespace {

constexpr int32_t kShift = 12;

uint32_t word_at(uint8_t* rdram, uint32_t kseg0) {
    uint32_t v;
    std::memcpy(&v, rdram + (kseg0 - 0x80000000u), 4);
    return v;
}

// Stands in for a mod's return hook: shifts the scene the mover placed.
void shift_scene(uint8_t* rdram, GuestContext*) {
    const uint32_t x = word_at(rdram, testcart::kSceneX) + uint32_t(kShift);
    std::memcpy(rdram + (testcart::kSceneX - 0x80000000u), &x, 4);
}

class TestcartSceneHookTest : public ModCodeTest {
protected:
    void SetUp() override {
        ModCodeTest::SetUp();
        testcart::register_testcart();
        recomp::reset_code_sections();
    }
    int32_t move(uint32_t frame) {
        GuestContext ctx{};
        set_fr1(&ctx);
        ctx.gpr[guest_reg::sp] = uint64_t(int64_t(int32_t(0x80200000u)));
        ctx.gpr[guest_reg::a0] = frame;
        GuestFunction* mover = recomp::get_function_by_section_rom(testcart::kOverlayRom, testcart::kOverlayRam);
        mover(rdram, &ctx);
        return int32_t(word_at(rdram, testcart::kSceneX));
    }
};

TEST_F(TestcartSceneHookTest, AReturnHookOnTheSceneMoverShiftsTheScene) {
    std::ifstream in(KV_TESTCART_IMAGE_PATH, std::ios::binary);
    const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(image.size(), testcart::kImageSize);
    ASSERT_EQ(recomp::get_function_by_section_rom(testcart::kOverlayRom, testcart::kOverlayRam),
              testcart::overlay_move_scene_002F0000);
    resize_hook_slots(1);
    set_hook_slot_flag(0, true);
    add_hook_callback(0, 0, ModFunctionHandle(shift_scene));
    ASSERT_EQ(rebuild_hooked_functions(state, {{testcart::kOverlayRom, testcart::kOverlayRam, true, 0}},
                                       recomp::get_section_rom_index_map(), recomp::build_patched_function_map(), image)
                  .size(),
              0u);

    for (uint32_t frame : {0u, 1u, 39u, 41u, 1000u}) {
        const uint32_t calls = word_at(rdram, testcart::kOverlayCalls);
        EXPECT_EQ(move(frame), int32_t(frame << 2) % 160 - 80 + kShift) << frame;
        EXPECT_EQ(word_at(rdram, testcart::kOverlayCalls), calls + 1);
    }
    unload_mod_code(state);
    EXPECT_EQ(move(41), int32_t(41u << 2) % 160 - 80);
}

}  // namespace
