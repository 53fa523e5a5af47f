// The offline colour mod replacing the test cartridge's triangle colour
// function: the cartridge's function is found by its section and address, the
// mod's option picks the colour, and unloading gives the cartridge's back.
#include <gtest/gtest.h>

#include "mod_code_fixture.h"
#include "testcart/testcart_game.h"
#include "testcart/triangle_colour.h"

using namespace recomp::mods;
using namespace mod_test;

namespace {

class TestcartColourTest : public ModCodeTest {
protected:
    void SetUp() override {
        ModCodeTest::SetUp();
        testcart::register_testcart();
        recomp::reset_code_sections();
    }
};

TEST_F(TestcartColourTest, TheColourModRecoloursTheTriangleByItsOption) {
    GuestFunction* colour = recomp::get_function_by_section_rom(0x1000, testcart::kTriangleColourRam);
    ASSERT_EQ(colour, testcart::triangle_colour_800009C0);
    ASSERT_EQ(call(colour), testcart::kDefaultTriangleColour);

    ModContext c = colour_context();
    c.replacements[0].function_vram = testcart::kTriangleColourRam;
    add(colour_entry(), c, colour_binary());
    backend.colour = 0xFF000000u - 0x10000u;  // the helper library adds 0x10000: red
    std::string error;
    ASSERT_EQ(link_all(error), CodeLoadResult::Good) << error;
    EXPECT_EQ(call(testcart::triangle_colour_800009C0), 0xFF000000u);

    unload_mod_code(state);
    EXPECT_EQ(call(testcart::triangle_colour_800009C0), testcart::kDefaultTriangleColour);
}

}  // namespace
