/*
 * Checks the functions that turn raw keyboard, mouse, pad and VR readings plus PortOptions into a
 * pad record or look angles, and the look totals kept by LocalPlayerSample. Most tests build a
 * reading by hand, call one function and compare the result on both sides of a threshold. The
 * gameplay mappers also take a latch by reference, which can carry pressed directions from one
 * call to the next. Where a test reuses one latch, its steps depend on each other and must stay in
 * order.
 */
#include "input/input_mapping.h"
#include "input/local_player_sample.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace qova::kelvane::recomp {
namespace {

// state is indexed by scancode, and view() is built from a pointer into it, so a Keys object must
// outlive the views made from it.
struct Keys {
    std::array<std::uint8_t, 512> state{};
    std::uint32_t mouse = 0;
    KeyboardMouseView view(bool swallow = false) const {
        return {state.data(), static_cast<int>(state.size()), mouse, swallow};
    }
};

// Positive values divide by 32767 and negative ones by 32768, so both ends of the range reach
// exactly 1 in size. With 32767 for both, -16384 would give about -0.50002 and fail.
TEST(InputMapping, AxisNormalisationIsAsymmetric) {
    EXPECT_FLOAT_EQ(normalize_axis(32767), 1.0f);
    EXPECT_FLOAT_EQ(normalize_axis(-32768), -1.0f);
    EXPECT_FLOAT_EQ(normalize_axis(-16384), -0.5f);
    EXPECT_FLOAT_EQ(normalize_axis(0), 0.0f);
    EXPECT_EQ(small_deadzone(0.17f), 0.0f);
    EXPECT_EQ(small_deadzone(0.18f), 0.18f);
    // NaN fails every ordered comparison, so a bare "value < 0.18" test would let it through to
    // the stick.
    EXPECT_EQ(small_deadzone(NAN), 0.0f);
    EXPECT_EQ(small_deadzone(3.0f), 1.0f);
}

TEST(InputMapping, DefaultKeyBindingsGiveTheActionTable) {
    const PortOptions defaults;
    struct Case {
        int scancode;
        std::uint16_t buttons;
        std::uint8_t flags;
        float x, y;
    };
    const Case cases[] = {
        {26, kN64CUp, 0, 0, 0},   // W
        {44, kN64R, 0, 0, 0},     // Space: JUMP
        {43, kN64A, 0, 0, 0},     // Tab: WEAPON WHEEL
        {20, 0, kWeaponPrev, 0, 0},  // Q: no console button
        {8, 0, kWeaponNext, 0, 0},   // E
        {40, kN64Start, 0, 0, 0},
        {79, 0, 0, 1, 0},  // right arrow
        {80, 0, 0, -1, 0},
        {82, 0, 0, 0, 1},
        {81, 0, 0, 0, -1},
        {12, kN64DUp, 0, 0, 0},
        {5, 0, 0, 0, 0},  // B is unbound
    };
    for (const Case& c : cases) {
        Keys k;
        k.state[c.scancode] = 1;
        const N64PadRecord r = evaluate_key_bindings(defaults.keyBind, k.view());
        EXPECT_EQ(r.buttons, c.buttons) << c.scancode;
        EXPECT_EQ(r.weapon_flags, c.flags) << c.scancode;
        EXPECT_EQ(r.x, c.x) << c.scancode;
        EXPECT_EQ(r.y, c.y) << c.scancode;
    }
    Keys k;
    k.state[26] = 1;
    k.state[44] = 1;
    EXPECT_EQ(evaluate_key_bindings(defaults.keyBind, k.view()).buttons, kN64CUp | kN64R);
}

TEST(InputMapping, MouseButtonsAndWheelCodes) {
    const PortOptions defaults;
    Keys k;
    k.mouse = 1u;  // left button
    EXPECT_EQ(evaluate_key_bindings(defaults.keyBind, k.view()).buttons, kN64Z);
    EXPECT_EQ(evaluate_key_bindings(defaults.keyBind, k.view(true)).buttons, 0);
    k.mouse = 4u;  // right button
    EXPECT_EQ(evaluate_key_bindings(defaults.keyBind, k.view()).buttons, kN64B);

    EXPECT_EQ(evaluate_wheel_notch(defaults.keyBind, kMouseWheelUp).weapon_flags, kWeaponPrev);
    EXPECT_EQ(evaluate_wheel_notch(defaults.keyBind, kMouseWheelDown).weapon_flags, kWeaponNext);
    EXPECT_EQ(evaluate_wheel_notch(defaults.keyBind, kMouseWheelUp).buttons, 0);
    // Code 0 never matches, even for an unbound slot.
    EXPECT_EQ(evaluate_wheel_notch(defaults.keyBind, 0).buttons, 0);
    EXPECT_EQ(evaluate_wheel_notch(defaults.keyBind, 0).weapon_flags, 0);
}

TEST(InputMapping, KeyCodesBeyondTheKeyCountAreReleased) {
    BindingTable t{};
    t[static_cast<int>(BindingAction::Fire)] = {300, 0};
    std::array<std::uint8_t, 512> keys{};
    keys[300] = 1;
    // The count is an exclusive bound: with 300 keys the last readable index is 299, so code 300
    // counts as up although its byte is 1. With 301 keys it is in range and fires.
    EXPECT_EQ(evaluate_key_bindings(t, {keys.data(), 300, 0, false}).buttons, 0);
    EXPECT_EQ(evaluate_key_bindings(t, {keys.data(), 301, 0, false}).buttons, kN64Z);
    // A count of zero must keep the null pointer from being read.
    EXPECT_EQ(evaluate_key_bindings(t, {nullptr, 0, 0, false}).buttons, 0);
}

TEST(InputMapping, PadBindingsButtonsAndTriggers) {
    const PortOptions defaults;
    RawPadReading pad;
    pad.button_mask = 1u << 0;  // A: JUMP
    EXPECT_EQ(evaluate_pad_bindings(defaults.padBind, pad).buttons, kN64R);
    pad.button_mask = 1u << 9;
    EXPECT_EQ(evaluate_pad_bindings(defaults.padBind, pad).weapon_flags, kWeaponPrev);
    pad = {};
    pad.right_trigger = 0x3FFF;
    EXPECT_EQ(evaluate_pad_bindings(defaults.padBind, pad).buttons, 0);
    pad.right_trigger = 0x4000;
    EXPECT_EQ(evaluate_pad_bindings(defaults.padBind, pad).buttons, kN64Z);
}

TEST(InputMapping, MenuRecordSticksAndDpad) {
    RawPadReading pad;
    pad.a = pad.b = pad.start = pad.left_shoulder = pad.right_shoulder = 1;
    // SDL's y axis grows downwards and the record's grows upwards, so the sign flips: -32768
    // becomes +1.
    pad.left_y = -32768;  // up
    N64PadRecord r = controller_menu_record(pad);
    EXPECT_EQ(r.buttons, kN64A | kN64B | kN64Start | kN64L | kN64R);
    EXPECT_FLOAT_EQ(r.y, 1.0f);
    pad = {};
    pad.left_x = 1000;       // resting
    pad.right_x = 32767;     // the right stick serves
    EXPECT_FLOAT_EQ(controller_menu_record(pad).x, 1.0f);
    // right_x is still at full deflection, so -1 shows that the D-pad replaces the stick value;
    // adding the two would give 0.
    pad.dpad_left = 1;
    EXPECT_FLOAT_EQ(controller_menu_record(pad).x, -1.0f);
    pad.dpad_down = 1;
    EXPECT_FLOAT_EQ(controller_menu_record(pad).y, -1.0f);
}

// The movement stick by raw axis value with the default threshold 0.2.
TEST(InputMapping, CButtonHysteresisByRawAxisValue) {
    PortOptions s;
    std::uint16_t latch = 0;
    struct Step {
        std::int16_t right_push;  // positive x, C-right
        bool held;
    };
    // As fractions of 32767 the steps are about 0.19999, 0.20002, 0.16001, 0.15000 and 0.16001. A
    // press needs 0.2; once down, the button holds at 0.16 and lets go at 0.15. The second 5243
    // stays up because the latch is empty by then.
    const Step steps[] = {{6553, false}, {6554, true}, {5243, true}, {4915, false}, {5243, false}};
    for (const Step& st : steps) {
        RawPadReading pad;
        pad.left_x = st.right_push;
        const N64PadRecord r = controller_gameplay_record(pad, s, latch);
        EXPECT_EQ((r.buttons & kN64CRight) != 0, st.held) << st.right_push;
    }
    // Up is negative SDL y.
    latch = 0;
    RawPadReading pad;
    pad.left_y = -6554;
    EXPECT_EQ(controller_gameplay_record(pad, s, latch).buttons, kN64CUp);
    pad.left_y = -6554;
    pad.left_x = -6554;
    EXPECT_EQ(controller_gameplay_record(pad, s, latch).buttons, kN64CUp | kN64CLeft);
    pad = {};
    // Up and left are still in the latch from the call above, so getting only down shows that old
    // directions are dropped within the same call.
    pad.left_y = 32767;
    EXPECT_EQ(controller_gameplay_record(pad, s, latch).buttons, kN64CDown);
}

TEST(InputMapping, AimDeadZoneAndCurve) {
    PortOptions s;
    std::uint16_t latch = 0;
    RawPadReading pad;
    pad.right_x = static_cast<std::int16_t>(0.08 * 32767);  // inside the dead zone
    EXPECT_EQ(controller_gameplay_record(pad, s, latch).x, 0.0f);
    pad.right_x = 32767;
    EXPECT_FLOAT_EQ(controller_gameplay_record(pad, s, latch).x, 1.0f);
    pad.right_x = 0;
    pad.right_y = -32768;  // up gives positive y
    EXPECT_FLOAT_EQ(controller_gameplay_record(pad, s, latch).y, 1.0f);

    // Half travel beyond the dead zone: half length, a quarter with the curve.
    pad = {};
    // 0.08 + 0.46 = 0.54 of full travel. Past the dead zone, (0.54 - 0.08) / 0.92 gives 0.5, and
    // the curve turns that into 0.5 x 0.5 = 0.25.
    const float half = 0.08f + 0.92f / 2.0f;
    pad.right_x = static_cast<std::int16_t>(std::lround(half * 32767.0f));
    EXPECT_NEAR(controller_gameplay_record(pad, s, latch).x, 0.5f, 1e-4);
    s.inputCurve = 1;
    EXPECT_NEAR(controller_gameplay_record(pad, s, latch).x, 0.25f, 1e-4);
    // No movement stick, so no C-buttons from the aim stick.
    EXPECT_EQ(controller_gameplay_record(pad, s, latch).buttons, 0);
}

TEST(InputMapping, SwapSticksExchangesMovementAndAim) {
    PortOptions s;
    s.swapSticks = true;
    std::uint16_t latch = 0;
    RawPadReading pad;
    pad.right_x = 32767;  // now the movement stick
    N64PadRecord r = controller_gameplay_record(pad, s, latch);
    EXPECT_EQ(r.buttons, kN64CRight);
    EXPECT_EQ(r.x, 0.0f);
    pad = {};
    pad.left_x = 32767;  // now the aim stick
    r = controller_gameplay_record(pad, s, latch);
    EXPECT_EQ(r.buttons, 0);
    EXPECT_FLOAT_EQ(r.x, 1.0f);
}

TEST(InputMapping, ClassicProfileThresholdsAndRadialAim) {
    PortOptions s;
    s.inputProfile = 1;
    // The latch starts with C-left set to show that this profile ignores and clears it: the stick
    // is compared with 0x4000 afresh on each call, without hysteresis.
    std::uint16_t latch = kN64CLeft;
    RawPadReading pad;
    pad.left_x = 0x3FFF;
    EXPECT_EQ(controller_gameplay_record(pad, s, latch).buttons, 0);
    EXPECT_EQ(latch, 0);
    pad.left_x = 0x4000;
    EXPECT_EQ(controller_gameplay_record(pad, s, latch).buttons, kN64CRight);
    pad.left_x = -0x4000;
    pad.left_y = -0x4000;
    EXPECT_EQ(controller_gameplay_record(pad, s, latch).buttons, kN64CLeft | kN64CUp);
    EXPECT_EQ(latch, 0);
    pad = {};
    pad.right_x = static_cast<std::int16_t>(0.17 * 32767);
    EXPECT_EQ(controller_gameplay_record(pad, s, latch).x, 0.0f);
    // The dead zone is 0.18 in this profile, which leaves 0.82 of travel: (0.59 - 0.18) / 0.82 =
    // 0.5.
    pad.right_x = static_cast<std::int16_t>(std::lround((0.18 + 0.41) * 32767));
    EXPECT_NEAR(controller_gameplay_record(pad, s, latch).x, 0.5f, 1e-4);
}

TEST(InputMapping, LookDeltaFromMouseCounts) {
    PortOptions s;
    LookInputSample look;
    look.device_kind = 0;
    look.look_active = 1;
    // 100 counts turn 8 degrees, or 0.1396 rad, which is 0.08 degrees a count at sensitivity 1.
    // The time argument is 0, so mouse look does not depend on elapsed ticks.
    look.mouse_dx = 100.0;
    auto [yaw, pitch] = look_delta_radians(look, s, 0.0f);
    EXPECT_NEAR(yaw, 0.1396f, 1e-4);
    EXPECT_EQ(pitch, 0.0f);
    s.mouseInvertX = true;
    s.mouseSensitivityX = 2.0f;
    EXPECT_NEAR(look_delta_radians(look, s, 0.0f).first, -0.2793f, 1e-4);
    look.look_active = 0;
    EXPECT_EQ(look_delta_radians(look, s, 0.0f).first, 0.0f);
}

TEST(InputMapping, LookDeltaSticksByKind) {
    PortOptions s;
    s.controllerSensitivityX = 2.0f;
    s.controllerInvertY = true;
    s.mouseSensitivityX = 5.0f;
    LookInputSample look;
    look.look_active = 1;
    look.look_x = 1.0f;
    look.look_y = 1.0f;
    constexpr double kRad = 3.14159265358979323846 / 180.0;
    // Controller: 240 deg/s scaled by a = ticks / 15 clamped at 0.1.
    look.device_kind = 1;
    // a = 1.5 / 15 = 0.1. Yaw is 240 x 0.1 = 24 degrees, doubled by the sensitivity to 48; pitch
    // is 180 x 0.1 = 18 degrees, negated by controllerInvertY.
    auto [yaw, pitch] = look_delta_radians(look, s, 1.5f);
    EXPECT_NEAR(yaw, 2.0 * 24.0 * kRad, 1e-5);
    EXPECT_NEAR(pitch, -18.0 * kRad, 1e-5);
    // 100 / 15 is clamped to 0.1, so a long pause cannot swing the view further than 1.5 ticks do.
    EXPECT_NEAR(look_delta_radians(look, s, 100.0f).first, 2.0 * 24.0 * kRad, 1e-5);
    EXPECT_EQ(look_delta_radians(look, s, NAN).first, 0.0f);
    // VR: no scaling, no inversion.
    look.device_kind = 2;
    EXPECT_NEAR(look_delta_radians(look, s, 1.5f).second, 18.0 * kRad, 1e-5);
    // Keyboard and mouse: the stick, the mouse counts, then the totals' change.
    look.device_kind = 0;
    look.look_x = 0.0f;
    look.look_y = 0.0f;
    look.mouse_dy = 10.0;
    look.yaw_delta = 0.5;
    look.pitch_delta = 0.25;
    auto [y2, p2] = look_delta_radians(look, s, 0.0f);
    // yaw_delta is added as it stands, without the mouse sensitivity of 5. For pitch, 10 counts
    // give -0.8 degrees, to which pitch_delta adds 0.25 rad.
    EXPECT_NEAR(y2, 0.5, 1e-6);
    EXPECT_NEAR(p2, -0.8 * kRad + 0.25, 1e-6);
}

// Starts from the neutral snapshot and sets the flags that let map_xr_input report input. Clearing
// the grip pose flag alone is enough to silence a pulled trigger.
XrInputSnapshot usable_snapshot() {
    XrInputSnapshot s = neutral_xr_input_snapshot();
    s.actions_ready = true;
    s.input_active = true;
    s.right.grip_pose.valid = true;
    return s;
}

TEST(InputMapping, XrNeutralOrUnusableGivesNothing) {
    const PortOptions settings;
    // The latch starts with its bits set, so the zero at the end proves that an unusable snapshot
    // clears held directions.
    std::uint8_t latch = 0xFF;
    XrInputSnapshot s = neutral_xr_input_snapshot();
    EXPECT_EQ(s.head.orientation[3], 1.0f);
    EXPECT_EQ(s.right.aim_pose.orientation[3], 1.0f);
    s.menu_pressed = true;
    const N64PadRecord r = map_xr_input(latch, s, true, settings);
    EXPECT_EQ(r.buttons, 0);
    EXPECT_EQ(latch, 0);
}

TEST(InputMapping, XrButtonsByTheVrColumn) {
    const PortOptions settings;
    std::uint8_t latch = 0;
    XrInputSnapshot s = usable_snapshot();
    s.right.primary = true;  // A: JUMP gives N64 A
    // JUMP gives kN64A here, while the same action on keyboard and pad gives kN64R, so the VR
    // mapping cannot share their action table.
    EXPECT_EQ(map_xr_input(latch, s, true, settings).buttons, kN64A);
    s = usable_snapshot();
    s.left.primary = true;  // X: PREV WEAPON gives L
    EXPECT_EQ(map_xr_input(latch, s, true, settings).buttons, kN64L);
    s = usable_snapshot();
    s.right.trigger = 0.6f;  // FIRE
    EXPECT_EQ(map_xr_input(latch, s, true, settings).buttons, kN64Z);
    s.right.grip_pose.valid = false;
    EXPECT_EQ(map_xr_input(latch, s, true, settings).buttons, 0);
    // FIRE needs more than 0.5: exactly half travel counts as released.
    s.right.trigger = 0.5f;
    s.right.grip_pose.valid = true;
    EXPECT_EQ(map_xr_input(latch, s, true, settings).buttons, 0);
    s.menu_pressed = true;
    EXPECT_EQ(map_xr_input(latch, s, true, settings).buttons, kN64Start);
}

TEST(InputMapping, XrStickHysteresisAndTurn) {
    const PortOptions settings;  // move threshold 0.25, release 0.18
    std::uint8_t latch = 0;
    XrInputSnapshot s = usable_snapshot();
    struct Step {
        float y;
        bool forward;
    };
    // The steps share one latch: press at 0.25, hold at 0.19, release below 0.18. NaN must read as
    // not pushed.
    const Step steps[] = {{0.24f, false}, {0.25f, true}, {0.19f, true}, {0.17f, false}, {NAN, false}};
    for (const Step& st : steps) {
        s.left.stick_y = st.y;
        const N64PadRecord r = map_xr_input(latch, s, true, settings);
        EXPECT_EQ((r.buttons & kN64CUp) != 0, st.forward) << st.y;
    }
    s = usable_snapshot();
    s.right.stick_x = 1.0f;  // LOOK RIGHT at full deflection times the turn speed
    EXPECT_FLOAT_EQ(map_xr_input(latch, s, true, settings).x, 0.5f);
    s.right.stick_x = -0.12f;
    EXPECT_EQ(map_xr_input(latch, s, true, settings).x, 0.0f);
    // The dead zone is 0.12 and the turn speed 0.5: (0.56 - 0.12) / 0.88 = 0.5, times 0.5 = 0.25,
    // with the stick's sign.
    s.right.stick_x = -0.56f;
    EXPECT_NEAR(map_xr_input(latch, s, true, settings).x, -0.25f, 1e-6);
}

TEST(InputMapping, XrOutsideGameplay) {
    const PortOptions settings;
    std::uint8_t latch = 0xFF;
    XrInputSnapshot s = usable_snapshot();
    s.left.stick_x = 0.5f;
    s.left.stick_y = 0.1f;
    s.right.secondary = true;
    s.left.primary = true;  // X means nothing in menus
    // The false argument selects the menu mapping, where the left stick drives x and y instead of
    // C-buttons. 0.5 passes unscaled, while 0.1 falls in the dead zone.
    const N64PadRecord r = map_xr_input(latch, s, false, settings);
    EXPECT_EQ(latch, 0);
    EXPECT_EQ(r.buttons, kN64B);
    EXPECT_FLOAT_EQ(r.x, 0.5f);
    EXPECT_EQ(r.y, 0.0f);
}

TEST(InputMapping, XrCodeValues) {
    XrInputSnapshot s = usable_snapshot();
    s.left.stick_x = -2.0f;
    s.right.stick_y = -0.3f;
    s.left.squeeze = 0.7f;
    EXPECT_EQ(xr_code_value(s, kXrLeftStickLeft), 1.0f);
    EXPECT_EQ(xr_code_value(s, kXrLeftStickRight), 0.0f);
    EXPECT_FLOAT_EQ(xr_code_value(s, kXrRightStickDown), 0.3f);
    EXPECT_FLOAT_EQ(xr_code_value(s, kXrLeftGrip), 0.7f);
    EXPECT_EQ(xr_code_value(s, 0x411), 0.0f);
    EXPECT_EQ(xr_code_value(s, 26), 0.0f);
}

TEST(InputMapping, SettingsComparison) {
    PortOptions o;
    const PortOptions a = o;
    EXPECT_TRUE(input_sections_equal(a, PortOptions{}));
    o.gamma = 1.5f;  // outside the input section
    EXPECT_TRUE(input_sections_equal(a, o));
    o.keyBind[3].alternate = 9;
    EXPECT_FALSE(input_sections_equal(a, o));
    PortOptions b = a;
    b.aimDeadzone = NAN;
    // NaN differs from itself, so even one object compared with itself counts as changed. A
    // bytewise comparison would return true here.
    EXPECT_FALSE(input_sections_equal(b, b));
}

}  // namespace
}  // namespace qova::kelvane::recomp


namespace qova::kelvane::recomp {
namespace {

TEST(LocalPlayerSample, LookSwitchStartsANewEpoch) {
    LocalPlayerSample s;
    EXPECT_EQ(s.look_totals().input_epoch, 1u);
    EXPECT_EQ(s.view.pitch_max, 1.570796f);
    s.add_look(1.0, 1.0, false);  // inactive: ignored
    EXPECT_EQ(s.look_totals().input, 0u);
    s.set_look_active(true);
    s.set_look_active(true);  // no change, no new epoch
    EXPECT_EQ(s.look_totals().input_epoch, 2u);
    s.add_look(0.5, 0.25, false);
    s.add_look(0.5, 0.25, true);  // look spring keeps the pitch
    double dy = 0, dp = 0;
    // take_look returns the running totals and writes the change since the previous take: yaw 0.5
    // + 0.5 = 1.0, pitch 0.25 once. input counts the two accepted calls, not the one made while
    // look was inactive.
    LookTotals t = s.take_look(dy, dp);
    EXPECT_EQ(t.input, 2u);
    EXPECT_DOUBLE_EQ(dy, 1.0);
    EXPECT_DOUBLE_EQ(dp, 0.25);
    s.add_look(0.5, 0.0, false);
    s.take_look(dy, dp);
    EXPECT_DOUBLE_EQ(dy, 0.5);
    s.set_look_active(false);
    t = s.take_look(dy, dp);
    EXPECT_EQ(t.input_epoch, 3u);
    EXPECT_EQ(t.yaw_total, 0.0);
    // The totals restart at 0 in the new epoch. If the taken mark did not move along, this would
    // read 0 - 1.5 = -1.5 and swing the view back.
    EXPECT_EQ(dy, 0.0);
    std::lock_guard lock(s.mutex());
    EXPECT_EQ(s.applied.epoch, 3u);
    EXPECT_EQ(s.taken.epoch, 3u);
}

}  // namespace
}  // namespace qova::kelvane::recomp
