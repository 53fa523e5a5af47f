/*
 * Gives each test a guest machine in a known state, with every outside source of the weapon hooks
 * replaced by a scripted one. The suite first points the option and asset paths at a folder of its
 * own; SetUp then installs the sources, clears what earlier tests left in the hooks, writes the
 * files and guest memory, and runs one player frame. A test steers the hooks through g_script, the
 * files and guest memory, and drives guest functions through ctx. The helpers work out the
 * expected muzzle from the same view matrix and script that the hooks read, so a test can compare
 * it with the flash point found in guest memory.
 */
#pragma once
// The test cartridge's player and weapons laid out in the real guest
// reservation, one frame of the player run so that its view matrix is the
// game's, scripted controller records and clock, options set through the
// store, and the weapon files of weapon 4 in a private folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "environment_values.h"
#include "game/hooks/hook_clock.h"
#include "game/hooks/hook_input_sources.h"
#include "game/hooks/look_hooks.h"
#include "game/hooks/player_view_slots.h"
#include "game/weapons/weapon_aim.h"
#include "game/weapons/weapon_hook_sources.h"
#include "game/weapons/weapon_muzzle_point.h"
#include "guest_memory_fixture.h"
#include "options/options_store.h"
#include "weapons/xr_pose_math.h"
#include "runtime/launch/launch_environment.h"
#include "runtime/layout/game_addresses.h"
#include "testcart/testcart_layout.h"
#include "testcart/testcart_player.h"
#include "testcart/testcart_weapons.h"
#include "platform/process_identity.h"

namespace weapon_fixture {

using namespace game_addresses;
using namespace game_addresses::vr_weapon;
namespace rc = qova::kelvane::recomp;
namespace tw = testcart::weapons;
namespace fs = std::filesystem;

// The clock stands still at ten seconds in nanoseconds, so the age of a pose is exactly what the
// test gives it.
inline constexpr uint64_t kNow = 10'000'000'000ull;
inline constexpr uint32_t kRecord = testcart::kPlayerActor + kWeaponRecord;

// The display and now snapshots feed two separate sources, so a test can make them disagree.
// switches_taken counts the polls, including those that find no request.
struct Script {
    rc::XrInputSnapshot display;
    rc::XrInputSnapshot now;
    uint8_t switch_request = 0;
    int switches_taken = 0;
};
// The source functions take no arguments, so the state they serve has to be global. SetUp replaces
// it whole before each test.
inline Script g_script;

// The snapshot is returned by value at each call, so a change a test makes to g_script shows at
// the next read.
inline rc::XrInputSnapshot scripted_display() { return g_script.display; }
inline rc::XrInputSnapshot scripted_now() { return g_script.now; }
inline uint64_t test_clock() { return kNow; }
inline rc::LookInputSample no_look() { return rc::LookInputSample{}; }
// Reading a request uses it up: the first poll returns it and later polls return 0 until a test
// sets another.
inline uint8_t scripted_switch() {
    ++g_script.switches_taken;
    const uint8_t r = g_script.switch_request;
    g_script.switch_request = 0;
    return r;
}

// Both hands tracked, the right one ahead of the head and a little right.
inline rc::XrInputSnapshot tracked(int64_t age_ns, bool present_moment) {
    rc::XrInputSnapshot s;
    s.actions_ready = s.input_active = true;
    // An age of 10'000'000 puts the pose at 9'990'000'000, which is 10 ms before the fixed clock.
    s.pose_ns = int64_t(kNow) - age_ns;
    s.head.valid = true;
    s.right.grip_pose.valid = true;
    s.right.grip_pose.position[0] = 0.2f;
    s.right.grip_pose.position[1] = -0.3f;
    s.right.grip_pose.position[2] = -0.4f;
    s.right.aim_pose.valid = true;
    s.right.aim_pose.position[0] = 0.2f;
    s.right.aim_pose.position[1] = -0.25f;
    s.right.aim_pose.position[2] = -0.5f;
    // A snapshot for the present moment leaves the two display times at their defaults; one for a
    // displayed frame sets them equal to the target time. Both kinds share the epoch and the
    // target time.
    if (present_moment) {
        s.target_time_source = 2;
        s.target_time = 1234;
        s.space_epoch = 1;
    } else {
        s.target_time_source = 1;
        s.target_time = s.display_time = s.predicted_display_time = 1234;
        s.space_epoch = 1;
    }
    return s;
}

class WeaponHooksTest : public GuestMemoryTest {
public:
    using GuestMemoryTest::rdram;

    static fs::path folder() {
        // The process id keeps test processes that run at the same time out of each other's files.
        return fs::temp_directory_path() / ("kv-weapon-hooks-" + std::to_string(platform::current_process_id()));
    }
    static void SetUpTestSuite() {
        fs::create_directories(folder() / "assets");
        // The paths are set before the reload below, so that the reloaded launch environment holds
        // them.
        kvtest::set_environment_value("QOVA_PORT_OPTIONS_CONFIG", folder() / "port-options.json");
        kvtest::set_environment_value("QOVA_WEAPON_ASSETS", folder() / "assets");
        ::recomp::reload_launch_environment();
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // The error code overload reports a failed removal without throwing, so leftover files
        // cannot fail the suite.
        fs::remove_all(folder(), ec);
    }

    void SetUp() override {
        GuestMemoryTest::SetUp();
        // The script is reset before the sources are installed, so no hook can read a snapshot or
        // a switch request from the test before.
        g_script = Script{};
        g_script.display = tracked(10'000'000, false);
        g_script.now = tracked(10'000'000, true);
        rc::set_weapon_hook_xr_sources({scripted_display, scripted_now});
        rc::set_player_hook_input_sources({no_look, scripted_switch});
        rc::set_player_hook_clock(test_clock);
        // The look, the views and the weapon caches live outside the fixture object and would
        // otherwise carry over from one test to the next.
        rc::reset_look_injection();
        rc::reset_player_views();
        rc::reset_weapon_hook_caches();
        kvtest::unset_environment_value("QOVA_XR_UNITS_PER_METRE");
        ::recomp::reload_launch_environment();
        set_motion_controls(true);
        std::error_code ec;
        // Files from an earlier test go first. The assets folder is then made again, because an
        // output stream does not create missing folders.
        fs::remove_all(folder() / "assets", ec);
        fs::remove_all(folder() / "weapon-calibration", ec);
        fs::create_directories(folder() / "assets");
        write_asset(4, ".placement", "0.01 10 20 30\n");
        write_asset(4, ".muzzle", "15 25 60\n");

        // The context is cleared before the FR mode and the stack pointer are set; the other way
        // round would wipe them.
        std::memset(&ctx, 0, sizeof(ctx));
        set_fr1(&ctx);
        set_gpr_u32(&ctx, guest_reg::sp, 0x803F0000u);
        tw::register_weapon_functions();
        store_u32(rdram, kPauseWord, 0);
        store_u32(rdram, kMenuListWord, 0);
        store_u8(rdram, kInLevelByte, 1);
        testcart::set_up_players(rdram);
        tw::set_up_weapons(rdram);
        // This comes last because it needs the players and weapons in guest memory, and because
        // game_space reads the matrix it leaves there.
        testcart::run_player_frame(rdram, &ctx);  // the view matrix as the game builds it
    }

    void TearDown() override {
        rc::set_weapon_hook_xr_sources({});
        rc::set_player_hook_input_sources({});
        rc::set_player_hook_clock(nullptr);
        kvtest::unset_environment_value("QOVA_XR_UNITS_PER_METRE");
        ::recomp::reload_launch_environment();
    }

    static void set_motion_controls(bool on) {
        rc::apply_port_options_change([&](rc::PortOptions& o) { o.xrMotionControls = on; });
    }
    static void write_asset(unsigned weapon, const char* extension, const std::string& text) {
        // Opening the stream empties an existing file, so a second call replaces the text. The
        // temporary stream closes at the end of the statement, and the file is complete on return.
        std::ofstream(folder() / "assets" / (std::to_string(weapon) + extension)) << text;
    }
    static void write_calibration(unsigned weapon, const std::string& text) {
        // SetUp removes this folder, so a test has no calibration until it writes one.
        fs::create_directories(folder() / "weapon-calibration");
        std::ofstream(folder() / "weapon-calibration" / (std::to_string(weapon) + ".txt")) << text;
    }

    float f32(uint32_t a) {
        // The word is loaded as an integer and its bits copied, which gives the float without a
        // conversion of the value.
        const uint32_t w = load_u32(rdram, a);
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    void set_f32(uint32_t a, float f) {
        uint32_t w;
        std::memcpy(&w, &f, 4);
        store_u32(rdram, a, w);
    }
    uint32_t word(uint32_t a) { return load_u32(rdram, a); }

    // Game space from tracking space, from the game's view matrix.
    void game_space(float M[16]) {
        // The record is found through the player actor, so this works only after a player frame
        // has run. The view matrix leads from game to tracking space, hence the inverse. A failed
        // assertion leaves only this helper, not the calling test.
        const uint32_t view = word(testcart::kPlayerActor + player_actor::kViewRecord);
        float m[16];
        for (uint32_t i = 0; i < 16; ++i) m[i] = f32(view + player_view_record::kMatrix + 4 * i);
        ASSERT_TRUE(rc::invert_view_matrix(m, M));
    }

    // The muzzle of weapon 4 (placement 0.01 at (10, 20, 30), muzzle (15, 25,
    // 60)) in the right hand with an identity aim and no calibration.
    void expected_muzzle(float u, float out[3], const float fit[3] = nullptr) {
        float M[16];
        game_space(M);
        const float* grip = g_script.display.right.grip_pose.position;
        // In metres: (15 - 10) * 0.01 = 0.05, (60 - 30) * 0.01 = 0.30 and (25 - 20) * 0.01 = 0.05.
        const float local[3] = {0.05f, 0.30f, 0.05f};  // (x, z, y) of the model
        float p[3];
        // The fit is in metres and in tracking axes, so it is added before scaling. With the
        // default grip, no fit and u = 100, p is (25, 0, -35).
        for (int i = 0; i < 3; ++i) p[i] = (local[i] + (fit ? fit[i] : 0.0f) + grip[i]) * u;
        rc::transform_point(p, M, out);
    }

    // The flash placed once, as a frame after a shot does.
    uint32_t place_flash() {
        // The counter is read before and after, so the result is how many points were hooked in
        // this one call, whatever earlier calls added.
        const uint32_t before = word(testcart::kFlashPointsHooked);
        // The placing function finds its effect in register 17 (s1), not in an argument register.
        set_gpr_u32(&ctx, 17, testcart::kMuzzleFlash);
        tw::place_effect_0027DA24(rdram, &ctx);
        return word(testcart::kFlashPointsHooked) - before;
    }
    void flash_point(float out[3]) {
        for (uint32_t i = 0; i < 3; ++i) out[i] = f32(testcart::kMuzzleFlash + testcart::kFlashPoint + 4 * i);
    }
    // The game's own flash point, ahead of the eye.
    void own_flash_point(float out[3]) {
        set_gpr_u32(&ctx, guest_reg::a0, testcart::kMuzzleFlash);
        // The second argument is the address for the result, scratch memory 64 KB below the stack
        // pointer that SetUp chose.
        set_gpr_u32(&ctx, guest_reg::a1, 0x803E0000u);
        tw::effect_point_00272888(rdram, &ctx);
        for (uint32_t i = 0; i < 3; ++i) {
            float f;
            std::memcpy(&f, &direct_u32(rdram, 0x803E0000u + 4 * i), 4);
            out[i] = f;
        }
    }

    GuestContext ctx;
};

}  // namespace weapon_fixture
