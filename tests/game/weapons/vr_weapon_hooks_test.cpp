// The VR weapon hooks of the shot, the muzzle flash and the weapon matrix,
// driven through the test cartridge's fire routines, its muzzle flash and
// its weapon draw.
#include "game/weapons/vr_weapon_hooks.h"

#include "environment_values.h"
#include "runtime/launch/launch_environment.h"
#include "weapon_hooks_fixture.h"

namespace {

using namespace weapon_fixture;

// Uses EXPECT, not ASSERT, so all three components are compared and a failure prints the index of
// the one that is off.
void expect_near3(const float a[3], const float b[3], float tolerance) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << i;
}

TEST_F(WeaponHooksTest, TheFlashSitsAtTheModelsMuzzleInTheRightHand) {
    // ASSERT ends the test here if the hook refused, because the point read next would then be the
    // game's own and the comparison would say nothing about the hand.
    ASSERT_EQ(place_flash(), 1u);
    float point[3], expected[3];
    flash_point(point);
    expected_muzzle(100.0f, expected);
    expect_near3(point, expected, 1e-3f);
}

// The two files of a weapon have different lifetimes: the calibration is kept after its first
// read, while the muzzle point is read at each placement. Both are changed between two placements
// of one test to tell the cases apart.
TEST_F(WeaponHooksTest, TheFlashPointTakesTheCalibrationOnceAndTheMuzzleFileEveryTime) {
    write_calibration(4, "1\n0.1 0 0 0 0 0 1\n");
    ASSERT_EQ(place_flash(), 1u);
    float point[3], expected[3];
    // The fit equals the first three numbers of the calibration's second line, so the expected
    // muzzle is moved by 0.1 along x.
    const float fit[3] = {0.1f, 0.0f, 0.0f};
    flash_point(point);
    expected_muzzle(100.0f, expected, fit);
    expect_near3(point, expected, 1e-3f);

    // A new calibration is not read again; a new muzzle point is.
    write_calibration(4, "1\n-0.1 0 0 0 0 0 1\n");
    write_asset(4, ".muzzle", "15 25 70\n");  // z of the model is y in the hand: +0.1
    ASSERT_EQ(place_flash(), 1u);
    flash_point(point);
    // x stays at +0.1 from the first calibration; had the second been read it would be -0.1. y
    // becomes 0.1 from the new muzzle file alone.
    const float moved[3] = {0.1f, 0.1f, 0.0f};
    expected_muzzle(100.0f, expected, moved);
    expect_near3(point, expected, 1e-3f);

    // A muzzle file that cannot be read: the game's own point.
    write_asset(4, ".muzzle", "15 25\n");
    // The file now has two numbers where three are needed. The placement that worked a moment ago
    // is not reused: the hook returns 0 and the point goes back to the game's.
    EXPECT_EQ(place_flash(), 0u);
    float own[3];
    own_flash_point(own);
    flash_point(point);
    expect_near3(point, own, 1e-4f);
}

// A failure is not remembered but a success is, so a file that turns up later is picked up without
// a restart.
TEST_F(WeaponHooksTest, AFailedPlacementIsReadAgainAtTheNextCall) {
    std::filesystem::remove(folder() / "assets" / "4.placement");
    EXPECT_EQ(place_flash(), 0u);
    write_asset(4, ".placement", "0.01 10 20 30\n");
    EXPECT_EQ(place_flash(), 1u);
    // Once read it is kept: the file may go.
    std::filesystem::remove(folder() / "assets" / "4.placement");
    EXPECT_EQ(place_flash(), 1u);
}

// Each case spoils one condition of a setup that otherwise passes, so a refusal can be put down to
// that condition alone.
TEST_F(WeaponHooksTest, ThePositionHookStandsAsideUnlessEveryTestPasses) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing: they reach guest
        // memory through the argument and the scripted records through the global g_script.
        void (*change)(WeaponHooksTest&);
    };
    // Slot 6 is within the accepted range and fails for its missing files, whereas 0 and 15 fail
    // as slot numbers. The degenerate view matrix has byte offsets 0, 16 and 32 zeroed, which are
    // elements 0, 4 and 8: one axis of the rotation part vanishes, so the matrix has no inverse.
    const Case cases[] = {
        {"motion controls off", [](WeaponHooksTest&) { set_motion_controls(false); }},
        {"effect kind not 2", [](WeaponHooksTest& t) { store_u8(t.rdram, testcart::kMuzzleFlash, 3); }},
        {"not attached", [](WeaponHooksTest& t) { store_u32(t.rdram, testcart::kMuzzleFlash + effect::kFlags, 0x200000); }},
        {"source word", [](WeaponHooksTest& t) { store_u32(t.rdram, testcart::kFlashSource, 0xC001); }},
        {"source not aligned", [](WeaponHooksTest& t) { store_u32(t.rdram, testcart::kMuzzleFlash + effect::kSource, testcart::kFlashSource + 2); }},
        {"owner kind", [](WeaponHooksTest& t) { store_u8(t.rdram, kRecord, 2); }},
        {"owner flags", [](WeaponHooksTest& t) { store_u32(t.rdram, kRecord + effect::kOwnerFlags, 0x400000); }},
        {"owner not the actor's", [](WeaponHooksTest& t) { store_u32(t.rdram, kRecord + effect::kOwnerActor, testcart::kSecondActor); }},
        {"holder another", [](WeaponHooksTest& t) { store_u32(t.rdram, testcart::kMuzzleFlash + effect::kHolder, testcart::kSecondActor); }},
        {"not under player control", [](WeaponHooksTest& t) { store_u32(t.rdram, testcart::kPlayerActor + player_actor::kControlState, 1); }},
        {"dead", [](WeaponHooksTest& t) { store_u32(t.rdram, testcart::kPlayerActor + player_actor::kHealth, 0); }},
        {"paused", [](WeaponHooksTest& t) { store_u32(t.rdram, kPauseWord, 1); }},
        {"slot 0", [](WeaponHooksTest& t) { store_u16(t.rdram, testcart::kPlayerActor + player_actor::kWeaponSlot, 0); }},
        {"slot 15", [](WeaponHooksTest& t) { store_u16(t.rdram, testcart::kPlayerActor + player_actor::kWeaponSlot, 15); }},
        {"no model files for the slot", [](WeaponHooksTest& t) { store_u16(t.rdram, testcart::kPlayerActor + player_actor::kWeaponSlot, 6); }},
        {"display record 0.3 s old", [](WeaponHooksTest&) { g_script.display = tracked(300'000'000, false); }},
        {"display record without time", [](WeaponHooksTest&) { g_script.display.pose_ns = 0; }},
        {"grip 10.5 m away", [](WeaponHooksTest&) { g_script.display.right.grip_pose.position[1] = 10.5f; }},
        {"grip not tracked", [](WeaponHooksTest&) { g_script.display.right.grip_pose.valid = false; }},
        {"head not tracked", [](WeaponHooksTest&) { g_script.display.head.valid = false; }},
        {"input not active", [](WeaponHooksTest&) { g_script.display.input_active = false; }},
        {"view matrix degenerate", [](WeaponHooksTest& t) { t.set_f32(testcart::kPlayerView + player_view_record::kMatrix, 0.0f); t.set_f32(testcart::kPlayerView + player_view_record::kMatrix + 16, 0.0f); t.set_f32(testcart::kPlayerView + player_view_record::kMatrix + 32, 0.0f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework runs SetUp once per test, so it is called again for each case. Without it
        // the changes would pile up and a case could pass because of an earlier one. It has to
        // come before the change, which it would otherwise undo.
        SetUp();
        c.change(*this);
        EXPECT_EQ(place_flash(), 0u);
        float point[3], own[3];
        flash_point(point);
        own_flash_point(own);
        // The return value alone would not show a partly written point, so the coordinates are
        // compared with the game's as well.
        expect_near3(point, own, 1e-4f);
    }
    // A display record 0.2 s old still counts; the out word must be in RDRAM.
    SetUp();
    g_script.display = tracked(200'000'000, false);
    EXPECT_EQ(place_flash(), 1u);
    // The point takes three floats, 12 bytes. From 0x807FFFF8 it would end at 0x80800004, past the
    // 8 MiB of RDRAM; from 0x807FFFF4 it ends at exactly 0x80800000 and is accepted. The whole
    // range counts, not just its first word.
    EXPECT_EQ(rc::game_hook_vr_weapon_position(rdram, testcart::kMuzzleFlash, 0x807FFFF8u), 0u);
    EXPECT_EQ(rc::game_hook_vr_weapon_position(rdram, testcart::kMuzzleFlash, 0x807FFFF4u), 1u);
    EXPECT_EQ(rc::game_hook_vr_weapon_position(nullptr, testcart::kMuzzleFlash, 0x807FFFF4u), 0u);
}

TEST_F(WeaponHooksTest, UnitsPerMetreFallBackTo100) {
    struct Case {
        const char* value;  // null: unset
        float u;
    };
    // Zero, negative numbers, text and NaN all give the default. NaN needs care in the parser: it
    // compares false with everything, so a test for "zero or less" would let it through.
    const Case cases[] = {{nullptr, 100.0f}, {"0", 100.0f}, {"-40", 100.0f}, {"metres", 100.0f},
                          {"nan", 100.0f},   {"50", 50.0f},  {"2.5", 2.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        // The variable must change before the reload, which makes the new value visible to the
        // hook. No new SetUp is needed, since each case overwrites the one setting it depends on.
        if (c.value) kvtest::set_environment_value("QOVA_XR_UNITS_PER_METRE", c.value);
        else kvtest::unset_environment_value("QOVA_XR_UNITS_PER_METRE");
        ::recomp::reload_launch_environment();
        ASSERT_EQ(place_flash(), 1u);
        float point[3], expected[3];
        flash_point(point);
        // The expected point is built with the same scale, so a hook that kept the value of the
        // previous case would miss it.
        expected_muzzle(c.u, expected);
        expect_near3(point, expected, 1e-3f);
    }
}

// A shot through the cartridge's fire routine 0x0021A9A4.
struct Shot {
    // hooked is 1 when the muzzle came from the hook and 0 when the game aimed itself; caller
    // tells which fire routine made the shot.
    uint32_t hooked, caller;
    float origin[3], target[3];
};

class WeaponShotTest : public WeaponHooksTest {
public:
    // Runs one shot and returns what the cartridge recorded about it in guest memory. Callers
    // change the scripted records or the guest state first.
    Shot fire() {
        // The fire routine expects the actor in s0, as it would find it in the middle of the
        // game's own code.
        set_gpr_u32(&ctx, guest_reg::s0, testcart::kPlayerActor);
        const uint32_t sp = gpr_u32(&ctx, guest_reg::sp);
        tw::fire_0021A9A4(rdram, &ctx);
        // The routine must give back the stack it took; a hook call that left sp moved would
        // corrupt whatever the caller does next.
        EXPECT_EQ(gpr_u32(&ctx, guest_reg::sp), sp);
        Shot s;
        s.caller = word(testcart::kLastShot + testcart::kShotCaller);
        s.hooked = word(testcart::kLastShot + testcart::kShotHooked);
        for (uint32_t i = 0; i < 3; ++i) {
            s.origin[i] = f32(testcart::kLastShot + testcart::kShotOrigin + 4 * i);
            s.target[i] = f32(testcart::kLastShot + testcart::kShotTarget + 4 * i);
        }
        return s;
    }
};

TEST_F(WeaponShotTest, TheShotLeavesTheAimRayAndTheSpawnKeepsIt) {
    const Shot s = fire();
    EXPECT_EQ(s.hooked, 1u);
    EXPECT_EQ(s.caller, kFireCallerA);
    float M[16], origin[3], target[3];
    game_space(M);
    // The expected ray comes from the present record, g_script.now, and not from the display
    // record that places the flash and the model.
    ASSERT_TRUE(rc::compute_muzzle_pose(M, g_script.now, origin, target, 100.0f));
    expect_near3(s.origin, origin, 1e-3f);
    // The target may be off by 0.5 units, which is 5 mm at 100 units per metre; the origin is held
    // to 0.001.
    expect_near3(s.target, target, 0.5f);
    EXPECT_EQ(word(testcart::kShots), 1u);
    EXPECT_EQ(word(testcart::kMuzzleUses), 1u);  // the spawn's count hook ran
    EXPECT_EQ(word(testcart::kMuzzleClears), 1u);
}

// A shot needs a much fresher record than the drawing does: 40 ms passes and 60 ms fails here,
// while the flash still accepts a display record 200 ms old.
TEST_F(WeaponShotTest, TheGameAimsItselfUnlessThePresentRecordIsFreshAndWhole) {
    struct Case {
        const char* what;
        void (*change)(WeaponShotTest&);
    };
    // The second tracked case has a negative age, so its time lies 1 ms ahead of the clock. An age
    // check with only an upper limit would accept it.
    const Case cases[] = {
        {"motion controls off", [](WeaponShotTest&) { set_motion_controls(false); }},
        {"present record 60 ms old", [](WeaponShotTest&) { g_script.now = tracked(60'000'000, true); }},
        {"present record ahead of the clock", [](WeaponShotTest&) { g_script.now = tracked(-1'000'000, true); }},
        {"present record without time", [](WeaponShotTest&) { g_script.now.pose_ns = 0; }},
        {"located at the display time", [](WeaponShotTest&) { g_script.now.target_time_source = 1; }},
        {"no target time", [](WeaponShotTest&) { g_script.now.target_time = 0; }},
        {"no space epoch", [](WeaponShotTest&) { g_script.now.space_epoch = 0; }},
        {"aim not tracked", [](WeaponShotTest&) { g_script.now.right.aim_pose.valid = false; }},
        {"grip not tracked", [](WeaponShotTest&) { g_script.now.right.grip_pose.valid = false; }},
        {"actions not ready", [](WeaponShotTest&) { g_script.now.actions_ready = false; }},
        {"aim 10.5 m away", [](WeaponShotTest&) { g_script.now.right.aim_pose.position[0] = 10.5f; }},
        {"a menu list", [](WeaponShotTest& t) { store_u32(t.rdram, kMenuListWord, 0x80100000u); }},
        {"not in a level", [](WeaponShotTest& t) { store_u8(t.rdram, kInLevelByte, 0); }},
        {"slot 15", [](WeaponShotTest& t) { store_u16(t.rdram, testcart::kPlayerActor + player_actor::kWeaponSlot, 15); }},
        {"dead", [](WeaponShotTest& t) { store_u32(t.rdram, testcart::kPlayerActor + player_actor::kHealth, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.change(*this);
        const Shot s = fire();
        EXPECT_EQ(s.hooked, 0u);
        // The game's own muzzle: the eye, along the view.
        const float x = f32(testcart::kPlayerActor + player_actor::kPosition);
        // The actor's position is at its feet as far as this check goes: the eye height is added
        // to y, and x is taken as it is.
        const float y = f32(testcart::kPlayerActor + player_actor::kPosition + 4) + tw::kEyeHeight;
        EXPECT_NEAR(s.origin[0], x, 1e-4f);
        EXPECT_NEAR(s.origin[1], y, 1e-4f);
        // The muzzle is cleared once after a refused shot too, just as after a hooked one, so
        // nothing is carried over to the next shot.
        EXPECT_EQ(word(testcart::kMuzzleClears), 1u);
    }
    // 40 ms old still counts; a null stack word refuses.
    SetUp();
    g_script.now = tracked(40'000'000, true);
    EXPECT_EQ(fire().hooked, 1u);
    float o[3], t[3];
    uint32_t q = 0;
    // q is only a valid address to pass. The two refusals differ from the accepted call below in
    // one null pointer each, which shows that the pointer is the cause.
    EXPECT_EQ(rc::game_hook_vr_muzzle(rdram, testcart::kPlayerActor, 0, nullptr, &q, o, t), 0u);
    EXPECT_EQ(rc::game_hook_vr_muzzle(rdram, testcart::kPlayerActor, 0, &q, &q, nullptr, t), 0u);
    EXPECT_EQ(rc::game_hook_vr_muzzle(rdram, testcart::kPlayerActor, 0, &q, &q, o, t), 1u);
}

class WeaponMatrixTest : public WeaponHooksTest {
public:
    void draw(bool firing) {
        // Register 18 is s2 in the MIPS numbering; both draw routines take the weapon's record
        // from it.
        set_gpr_u32(&ctx, 18, kRecord);
        if (firing) tw::draw_weapon_fired_0022F6EC(rdram, &ctx);
        else tw::draw_weapon_0022F5C0(rdram, &ctx);
    }
    void matrix(float m[16]) {
        for (uint32_t i = 0; i < 16; ++i) m[i] = f32(kRecord + kWeaponMatrix + 4 * i);
    }
    // Compares exactly, since the game's matrix consists of whole numbers: the identity, with
    // element 13, the y translation, at -1 in the firing pose. A NaN element also gives false,
    // because NaN differs from everything.
    bool is_games_own(bool firing) {
        float m[16];
        matrix(m);
        const float own[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, firing ? -1.0f : 0.0f, 0, 1};
        for (int i = 0; i < 16; ++i)
            if (m[i] != own[i]) return false;
        return true;
    }
};

TEST_F(WeaponMatrixTest, OnlyWeapons4And6AreDrawnInTheHand) {
    struct Case {
        uint16_t slot;
        bool in_hand;
    };
    // Slots 5 and 7 follow slots that are drawn in the hand, so they also show that a hand matrix
    // does not linger in the record. Slot 6 is drawn in the hand even though the flash finds no
    // model files for it: the matrix does not depend on them.
    const Case cases[] = {{1, false}, {3, false}, {4, true}, {5, false}, {6, true}, {7, false}, {14, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        store_u16(rdram, testcart::kPlayerActor + player_actor::kWeaponSlot, c.slot);
        for (bool firing : {false, true}) {
            draw(firing);
            EXPECT_EQ(is_games_own(firing), !c.in_hand);
        }
    }
    // In the hand: the placement of the game's W and G, with the shot's origin.
    store_u16(rdram, testcart::kPlayerActor + player_actor::kWeaponSlot, 4);
    draw(false);
    // W is the identity because that is what the routine without firing leaves when the hook
    // stands aside.
    float M[16], G[16], W[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, expected[16], m[16];
    game_space(M);
    for (uint32_t i = 0; i < 16; ++i) G[i] = f32(testcart::kPlayerView + kViewRotation + 4 * i);
    // Repeats the placement from the display record. The draw has already run, so G is the
    // rotation that belongs to the frame being checked.
    ASSERT_TRUE(rc::place_weapon_model(G, M, g_script.display, W, expected, 100.0f));
    matrix(m);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], expected[i], 1e-3f) << i;
    // The weapon sub-list's matrix is that one in the console's form.
    const int32_t fixed12 = int32_t(uint32_t(load_u16(rdram, testcart::kWeaponModelMatrix + 24)) << 16 |
                                    load_u16(rdram, testcart::kWeaponModelMatrix + 32 + 24));
    // The console stores a matrix as 16 integer halves followed by 16 fraction halves, so element
    // 12 is at byte 24 of each 32-byte block. Halves 0x0001 and 0x8000 join to 98304, and 98304 /
    // 65536 is 1.5. The sign comes from the upper half, hence the join as unsigned before the
    // cast.
    EXPECT_NEAR(fixed12 / 65536.0, m[12], 1e-3);
}

TEST_F(WeaponMatrixTest, TheGameKeepsItsMatrixUnlessEveryTestPasses) {
    struct Case {
        const char* what;
        void (*change)(WeaponMatrixTest&);
    };
    // A NaN yaw spoils G through the rotation built from it. Byte offset 60 of the view matrix is
    // element 15, the last one, so the finiteness test has to cover all 16 elements and not just
    // rotation and translation.
    const Case cases[] = {
        {"motion controls off", [](WeaponMatrixTest&) { set_motion_controls(false); }},
        {"display record 0.3 s old", [](WeaponMatrixTest&) { g_script.display = tracked(300'000'000, false); }},
        {"display record without time", [](WeaponMatrixTest&) { g_script.display.pose_ns = 0; }},
        {"input not active", [](WeaponMatrixTest&) { g_script.display.input_active = false; }},
        {"aim not tracked", [](WeaponMatrixTest&) { g_script.display.right.aim_pose.valid = false; }},
        {"paused", [](WeaponMatrixTest& t) { store_u32(t.rdram, kPauseWord, 1); }},
        {"not under player control", [](WeaponMatrixTest& t) { store_u32(t.rdram, testcart::kPlayerActor + player_actor::kControlState, 2); }},
        {"dead", [](WeaponMatrixTest& t) { store_u32(t.rdram, testcart::kPlayerActor + player_actor::kHealth, 0); }},
        {"G not finite", [](WeaponMatrixTest& t) { t.set_f32(testcart::kPlayerActor + player_actor::kYaw, NAN); }},
        {"view matrix not finite", [](WeaponMatrixTest& t) { t.set_f32(testcart::kPlayerView + player_view_record::kMatrix + 60, NAN); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.change(*this);
        draw(false);
        // The exact comparison also catches a hook that wrote part of a matrix, or a NaN, before
        // it refused.
        EXPECT_TRUE(is_games_own(false));
    }
    // Below the lowest record whose actor is in KSEG0, nothing is read.
    rc::game_hook_vr_weapon_matrix(rdram, kLowestWeaponRecord - 4);
    // The hook returns nothing to check; these two calls pass by coming back without touching
    // memory outside the guest's.
    rc::game_hook_vr_weapon_matrix(nullptr, kRecord);
}

TEST_F(WeaponHooksTest, ThePerFrameRoutinesFireFlashAndDrawInPlay) {
    // Z pressed: weapon 4 fires through 0x0021A9A4, the flash follows the
    // hand for its frames, the weapon is drawn in its firing pose, then in the hand.
    store_u32(rdram, testcart::kButtons, testcart::kButtonZ);
    tw::run_weapon_frame(rdram, &ctx);
    EXPECT_EQ(word(testcart::kShots), 1u);
    EXPECT_EQ(word(testcart::kLastShot + testcart::kShotCaller), kFireCallerA);
    EXPECT_EQ(word(testcart::kLastShot + testcart::kShotHooked), 1u);
    // With the first frame this makes kFlashFrames + 2 frames, two more than the flash lasts. The
    // count below would be too high if the hook went on placing a flash that had ended.
    for (uint32_t f = 1; f < testcart::kFlashFrames + 2; ++f) tw::run_weapon_frame(rdram, &ctx);
    EXPECT_EQ(word(testcart::kShots), 1u);  // held, not pressed again
    EXPECT_EQ(word(testcart::kFlashPointsHooked), testcart::kFlashFrames);
    // B with motion controls off: the secondary fire from the game's own muzzle.
    store_u32(rdram, testcart::kButtons, testcart::kButtonB);
    // Turned off after the hooked shot, which shows that the setting is looked at for each shot
    // and not just once at the start.
    set_motion_controls(false);
    tw::run_weapon_frame(rdram, &ctx);
    EXPECT_EQ(word(testcart::kShots), 2u);
    // The caller word differs from that of the first shot, so B went through the other fire
    // routine.
    EXPECT_EQ(word(testcart::kLastShot + testcart::kShotCaller), kFireCallerB);
    EXPECT_EQ(word(testcart::kLastShot + testcart::kShotHooked), 0u);
}

}  // namespace
