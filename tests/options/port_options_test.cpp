/*
 * Pins down the rules of the option record as plain values, with no store or file involved. The
 * defaults are checked first, because the sanitizing tests build on them: a value that cannot be
 * kept often falls back to the default of its own field or binding slot. Those tests take a fresh
 * record, spoil chosen fields, sanitize it and read the returned copy. The code set tests then
 * check which input codes a device accepts, and the last tests check the comparison that decides
 * whether two records are the same.
 */
#include "options/port_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {
using namespace qova::kelvane::recomp;

// Neither of these has a sensible nearest bound, so the float cases below expect them to give the
// field's default, where a finite value out of range is clamped instead.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The exact float comparisons hold because both sides come from float literals: 0.55f equals
// 0.55f, while the double 0.55 would not. Several of these numbers appear again as expected
// results in FloatRules, such as 0.25 for xrMoveThreshold, so a changed default has to be changed
// there as well.
TEST(PortOptionsDefaults, ScalarFields) {
    const PortOptions o;
    EXPECT_EQ(o.version, 1u);
    EXPECT_EQ(o.verticalFovDegrees, 0.0f);
    EXPECT_EQ(o.windowSizePreset, 0);
    EXPECT_FALSE(o.fullscreen);
    EXPECT_TRUE(o.widescreen);
    EXPECT_TRUE(o.calibratedWeaponModels);
    EXPECT_EQ(o.masterVolume, 1.0f);
    EXPECT_EQ(o.gamma, 1.0f);
    EXPECT_EQ(o.saturation, 1.0f);
    EXPECT_EQ(o.inputProfile, 0);
    EXPECT_EQ(o.inputDevice, 0);
    EXPECT_EQ(o.inputCurve, 0);
    EXPECT_FALSE(o.lookSpring);
    EXPECT_FALSE(o.swapSticks);
    EXPECT_EQ(o.xrTurnSpeed, 0.5f);
    EXPECT_EQ(o.xrMoveThreshold, 0.25f);
    EXPECT_EQ(o.xrTriggerThreshold, 0.55f);
    EXPECT_TRUE(o.xrMotionControls);
    EXPECT_FALSE(o.controllerInvertX);
    EXPECT_FALSE(o.controllerInvertY);
    EXPECT_FALSE(o.mouseInvertX);
    EXPECT_FALSE(o.mouseInvertY);
    EXPECT_EQ(o.controllerSensitivityX, 1.0f);
    EXPECT_EQ(o.controllerSensitivityY, 1.0f);
    EXPECT_EQ(o.mouseSensitivityX, 1.0f);
    EXPECT_EQ(o.mouseSensitivityY, 1.0f);
    EXPECT_EQ(o.aimDeadzone, 0.08f);
    EXPECT_EQ(o.movementThreshold, 0.2f);
}

// Rows are in action order, so the row index is the index into all three tables. Moving an action
// means moving its row and checking the fixed slot numbers used in the later tests.
TEST(PortOptionsDefaults, BindingTables) {
    // Columns are pairs of primary and alternate, for keyBind, padBind and xrBind in that order. A
    // 0 means the slot is unbound.
    struct Row { std::uint16_t kp, ka, pp, pa, xp, xa; };
    // The array takes its size from the action count. A surplus row would not compile, but a
    // missing one would be filled with zeros and show up only as a failed comparison for that
    // action.
    const Row rows[kBindingActionCount] = {
        {26, 0, 0, 0, 0x409, 0},          {22, 0, 0, 0, 0x40A, 0},
        {4, 0, 0, 0, 0x40B, 0},           {7, 0, 0, 0, 0x40C, 0},
        {82, 0, 0, 0, 0, 0},              {81, 0, 0, 0, 0, 0},
        {80, 0, 0, 0, 0x40F, 0},          {79, 0, 0, 0, 0x410, 0},
        {0x201, 0, 0x321, 0, 0x401, 0},   {44, 0, 0x300, 0, 0x404, 0},
        {21, 0x203, 0x301, 0, 0x403, 0x405},
        {20, 0x208, 0x309, 0, 0x406, 0},  {8, 0x209, 0x30A, 0, 0x407, 0},
        {40, 0, 0x306, 0, 0x408, 0},      {12, 0, 0x30B, 0, 0, 0},
        {14, 0, 0x30C, 0, 0, 0},          {13, 0, 0x30D, 0, 0, 0},
        {15, 0, 0x30E, 0, 0, 0},          {43, 0, 0x302, 0, 0, 0},
    };
    const PortOptions o;
    // The two table functions are held to the same rows as the record, so resetting one device's
    // bindings from them gives what a new record holds.
    const BindingTable pad = default_pad_bindings();
    const BindingTable xr = default_xr_bindings();
    for (std::uint32_t i = 0; i < kBindingActionCount; ++i) {
        SCOPED_TRACE(kBindingActionLabels[i]);
        EXPECT_EQ(o.keyBind[i].primary, rows[i].kp);
        EXPECT_EQ(o.keyBind[i].alternate, rows[i].ka);
        EXPECT_EQ(o.padBind[i].primary, rows[i].pp);
        EXPECT_EQ(o.padBind[i].alternate, rows[i].pa);
        EXPECT_EQ(o.xrBind[i].primary, rows[i].xp);
        EXPECT_EQ(o.xrBind[i].alternate, rows[i].xa);
        EXPECT_EQ(pad[i].primary, rows[i].pp);
        EXPECT_EQ(pad[i].alternate, rows[i].pa);
        EXPECT_EQ(xr[i].primary, rows[i].xp);
        EXPECT_EQ(xr[i].alternate, rows[i].xa);
    }
    // The loop uses the labels only for its failure messages. These two checks tie row 10 and the
    // last row, 18, to their names, so labels that slipped against the tables would be noticed.
    EXPECT_STREQ(kBindingActionLabels[10], "SECONDARY FIRE");
    EXPECT_STREQ(kBindingActionLabels[18], "WEAPON WHEEL");
}

// Not as obvious as it looks, since two defaults break the general rules. A field of view of 0
// lies below the minimum of 40, and xrBind[13].primary is 0x408, a reserved code. The first is let
// through as a special value, the second survives because its fallback is itself.
TEST(PortOptionsDefaults, DefaultRecordIsUnchangedBySanitizing) {
    EXPECT_TRUE(port_options_equal(sanitize_port_options(PortOptions{}), PortOptions{}));
}

// One accessor serves to write the input and to read the result. It has to return a reference,
// which is why each lambda spells out its return type: without it the lambda would return a copy
// of the float.
struct FloatCase {
    const char* name;
    std::function<float&(PortOptions&)> field;
    float input;
    float expected;
};

// Finite values are clamped to the field's range and others become its default. xrMoveThreshold
// shows the difference: 1 is clamped to 0.6, but infinity gives 0.25. For masterVolume the two
// rules meet, as 1 is both the upper bound and the default. verticalFovDegrees has one exception,
// 0, which stays although 20 is raised to 40.
TEST(SanitizePortOptions, FloatRules) {
    const std::vector<FloatCase> cases = {
        {"fov 0 stays", [](PortOptions& o) -> float& { return o.verticalFovDegrees; }, 0.0f, 0.0f},
        {"fov -0 becomes +0", [](PortOptions& o) -> float& { return o.verticalFovDegrees; }, -0.0f, 0.0f},
        {"fov 20", [](PortOptions& o) -> float& { return o.verticalFovDegrees; }, 20.0f, 40.0f},
        {"fov 500", [](PortOptions& o) -> float& { return o.verticalFovDegrees; }, 500.0f, 110.0f},
        {"fov NaN", [](PortOptions& o) -> float& { return o.verticalFovDegrees; }, kNaN, 0.0f},
        {"fov -inf", [](PortOptions& o) -> float& { return o.verticalFovDegrees; }, -kInf, 0.0f},
        {"fov 72.25", [](PortOptions& o) -> float& { return o.verticalFovDegrees; }, 72.25f, 72.25f},
        {"volume -0.5", [](PortOptions& o) -> float& { return o.masterVolume; }, -0.5f, 0.0f},
        {"volume +inf", [](PortOptions& o) -> float& { return o.masterVolume; }, kInf, 1.0f},
        {"volume 3", [](PortOptions& o) -> float& { return o.masterVolume; }, 3.0f, 1.0f},
        {"gamma 9", [](PortOptions& o) -> float& { return o.gamma; }, 9.0f, 2.0f},
        {"gamma 0.1", [](PortOptions& o) -> float& { return o.gamma; }, 0.1f, 0.5f},
        {"gamma NaN", [](PortOptions& o) -> float& { return o.gamma; }, kNaN, 1.0f},
        {"saturation -1", [](PortOptions& o) -> float& { return o.saturation; }, -1.0f, 0.0f},
        {"saturation 2.5", [](PortOptions& o) -> float& { return o.saturation; }, 2.5f, 2.0f},
        {"xrTurnSpeed 0", [](PortOptions& o) -> float& { return o.xrTurnSpeed; }, 0.0f, 0.1f},
        {"xrTurnSpeed NaN", [](PortOptions& o) -> float& { return o.xrTurnSpeed; }, kNaN, 0.5f},
        {"xrMoveThreshold 1", [](PortOptions& o) -> float& { return o.xrMoveThreshold; }, 1.0f, 0.6f},
        {"xrMoveThreshold inf", [](PortOptions& o) -> float& { return o.xrMoveThreshold; }, kInf, 0.25f},
        {"xrTriggerThreshold 0.1", [](PortOptions& o) -> float& { return o.xrTriggerThreshold; }, 0.1f, 0.2f},
        {"xrTriggerThreshold NaN", [](PortOptions& o) -> float& { return o.xrTriggerThreshold; }, kNaN, 0.55f},
        {"controllerSensitivityX 0", [](PortOptions& o) -> float& { return o.controllerSensitivityX; }, 0.0f, 0.25f},
        {"controllerSensitivityY 5", [](PortOptions& o) -> float& { return o.controllerSensitivityY; }, 5.0f, 3.0f},
        {"mouseSensitivityX NaN", [](PortOptions& o) -> float& { return o.mouseSensitivityX; }, kNaN, 1.0f},
        {"mouseSensitivityY 2.5", [](PortOptions& o) -> float& { return o.mouseSensitivityY; }, 2.5f, 2.5f},
        {"aimDeadzone 0.5", [](PortOptions& o) -> float& { return o.aimDeadzone; }, 0.5f, 0.3f},
        {"aimDeadzone -inf", [](PortOptions& o) -> float& { return o.aimDeadzone; }, -kInf, 0.08f},
        {"movementThreshold 0", [](PortOptions& o) -> float& { return o.movementThreshold; }, 0.0f, 0.1f},
        {"movementThreshold NaN", [](PortOptions& o) -> float& { return o.movementThreshold; }, kNaN, 0.2f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PortOptions o;
        c.field(o) = c.input;
        // Not const, because the accessor takes a mutable record even when it is only used for
        // reading.
        PortOptions s = sanitize_port_options(o);
        const float got = c.field(s);
        EXPECT_EQ(got, c.expected);
        // Negative and positive zero compare equal, so the check above would accept -0 for the
        // field of view. Only the sign bit shows that it was turned into +0.
        EXPECT_EQ(std::signbit(got), std::signbit(c.expected));
    }
}

// Two different rules are at work. The window preset is clamped, so 9 becomes 4, while an unknown
// profile, device or curve goes back to 0 and not to the nearest legal value: inputProfile 2 gives
// 0, although 1 is valid.
TEST(SanitizePortOptions, SmallEnumsAndVersion) {
    PortOptions o;
    o.version = 7;
    o.windowSizePreset = 9;
    o.inputProfile = 2;
    o.inputDevice = 3;
    o.inputCurve = 200;
    PortOptions s = sanitize_port_options(o);
    EXPECT_EQ(s.version, 1u);
    EXPECT_EQ(s.windowSizePreset, 4);
    EXPECT_EQ(s.inputProfile, 0);
    EXPECT_EQ(s.inputDevice, 0);
    EXPECT_EQ(s.inputCurve, 0);

    // The highest accepted value of each field must pass unchanged, which fixes the upper limits
    // from the inside.
    o.windowSizePreset = 4;
    o.inputProfile = 1;
    o.inputDevice = 2;
    o.inputCurve = 1;
    s = sanitize_port_options(o);
    EXPECT_EQ(s.windowSizePreset, 4);
    EXPECT_EQ(s.inputProfile, 1);
    EXPECT_EQ(s.inputDevice, 2);
    EXPECT_EQ(s.inputCurve, 1);
}

// A bad code is replaced by the default of the same slot, primary or alternate, and not by 0 or by
// the other slot. So 0x20A in keyBind[10].alternate gives 0x203, and the pad code in
// xrBind[9].alternate gives 0 only because that slot is unbound by default. Code 0x408 is refused
// on both XR slots, yet slot 13 ends with it again since it is the default there.
TEST(SanitizePortOptions, BindingSlotsFallBackToTheirOwnDefault) {
    PortOptions o;
    o.keyBind[0].primary = 41;     // escape: reserved
    o.keyBind[1].primary = 600;    // outside the keyboard space
    o.keyBind[9].alternate = 0;    // unbound stays unbound
    o.keyBind[10].alternate = 0x20A;
    o.xrBind[13].primary = 0x408;  // MENU on PAUSE: reserved, and also its own default
    o.xrBind[8].primary = 0x408;   // MENU on FIRE
    o.xrBind[9].alternate = 0x300; // a pad code on the VR table
    PortOptions s = sanitize_port_options(o);
    EXPECT_EQ(s.keyBind[0].primary, 26);
    EXPECT_EQ(s.keyBind[1].primary, 22);
    EXPECT_EQ(s.keyBind[9].alternate, 0);
    EXPECT_EQ(s.keyBind[10].alternate, 0x203);
    EXPECT_EQ(s.xrBind[13].primary, 0x408);
    EXPECT_EQ(s.xrBind[8].primary, 0x401);
    EXPECT_EQ(s.xrBind[9].alternate, 0);
}

// Covers both slots of each action, since the reserved check must not depend on the action. The
// expected values come from a fresh record, so the alternates end up unbound and the primaries get
// their usual code back.
TEST(SanitizePortOptions, PadBackOrGuideInAnySlotBecomesThatSlotsDefault) {
    for (InputCode reserved : {kPadBack, kPadGuide}) {
        for (std::uint32_t i = 0; i < kBindingActionCount; ++i) {
            PortOptions o;
            o.padBind[i].primary = reserved;
            o.padBind[i].alternate = reserved;
            PortOptions s = sanitize_port_options(o);
            EXPECT_EQ(s.padBind[i].primary, PortOptions{}.padBind[i].primary) << i;
            EXPECT_EQ(s.padBind[i].alternate, PortOptions{}.padBind[i].alternate) << i;
        }
    }
}

// Each slot is judged by itself, so one code may serve two actions. keyBind[3] keeps 26 instead of
// returning to its default of 7, and 0x321 stays on pad slot 0 beside its default place on slot 8.
TEST(SanitizePortOptions, DuplicatesAreKept) {
    PortOptions o;
    o.keyBind[3].primary = 26;  // same as FORWARD
    o.padBind[0].alternate = 0x321;
    PortOptions s = sanitize_port_options(o);
    EXPECT_EQ(s.keyBind[0].primary, 26);
    EXPECT_EQ(s.keyBind[3].primary, 26);
    EXPECT_EQ(s.padBind[0].alternate, 0x321);
    EXPECT_EQ(s.padBind[8].primary, 0x321);
}

// The input device belongs to the bindings half and is reset from 3 to 0, while the gamma and
// window preset values that full sanitizing would clamp come back as they were.
TEST(SanitizePortOptions, BindingsHalfLeavesDisplayFieldsAlone) {
    PortOptions o;
    o.gamma = 9.0f;
    o.windowSizePreset = 9;
    o.inputDevice = 3;
    PortOptions s = sanitize_bindings(o);
    EXPECT_EQ(s.gamma, 9.0f);
    EXPECT_EQ(s.windowSizePreset, 9);
    EXPECT_EQ(s.inputDevice, 0);
}

// The two flags are separate: a reserved code can still be capturable, as 41 is on device 0.
// Capturable means the code belongs to the device's code space, reserved that it may not be bound.
struct CodeSetCase {
    std::uint8_t device;
    InputCode code;
    bool capturable;
    bool reserved;
};

// Most rows sit on either side of a limit, such as 3 and 4 or 511 and 512 on device 0, so a range
// that is off by one fails here. Code 0 is in the set for devices 0, 1 and 2. The device 7 rows
// expect an unknown device to be treated like device 1.
TEST(InputCodeSets, Membership) {
    const CodeSetCase cases[] = {
        {0, 0, true, false},       {0, 3, false, false},     {0, 4, true, false},
        {0, 40, true, false},      {0, 41, true, true},      {0, 57, true, false},
        {0, 58, true, true},       {0, 62, true, true},      {0, 69, true, true},
        {0, 70, true, false},      {0, 226, true, false},    {0, 227, true, true},
        {0, 231, true, true},      {0, 232, true, false},    {0, 511, true, false},
        {0, 512, false, false},    {0, 0x200, false, false},  {0, 0x201, true, false},
        {0, 0x205, true, false},   {0, 0x206, false, false}, {0, 0x207, false, false},
        {0, 0x208, true, false},   {0, 0x209, true, false},  {0, 0x20A, false, false},
        {0, 0x300, false, false},  {1, 0, true, false},      {1, 0x2FF, false, false},
        {1, 0x300, true, false},   {1, 0x303, true, false},  {1, 0x304, true, true},
        {1, 0x305, true, true},    {1, 0x306, true, false},  {1, 0x30E, true, false},
        {1, 0x30F, false, false},  {1, 0x320, true, false},  {1, 0x321, true, false},
        {1, 0x322, false, false},  {1, 26, false, false},    {7, 0x304, true, true},
        {7, 0x300, true, false},   {2, 0, true, false},      {2, 0x3FF, false, false},
        {2, 0x400, true, false},   {2, 0x407, true, false},  {2, 0x408, true, true},
        {2, 0x409, true, false},   {2, 0x410, true, false},  {2, 0x411, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("device " + std::to_string(c.device) + " code " + std::to_string(c.code));
        EXPECT_EQ(is_capturable_input_code(c.device, c.code), c.capturable);
        EXPECT_EQ(is_reserved_input_code(c.device, c.code), c.reserved);
        // Validity follows from the other two answers, with 0 accepted as unbound. Code 41 on
        // device 0 is capturable but reserved, so it is not valid.
        EXPECT_EQ(is_valid_binding_code(c.device, c.code), c.code == 0 || (c.capturable && !c.reserved));
    }
}

// Each edit moves one field away from its default, and a field left out of the comparison would
// make its record still look equal. A new field needs a row here, with a value that differs from
// its default. The binding edits use single slots near the ends of the tables, including
// alternates, so that a comparison that stops early or looks only at primaries is caught.
TEST(PortOptionsEqual, EveryFieldTakesPart) {
    const std::vector<std::pair<const char*, std::function<void(PortOptions&)>>> edits = {
        {"version", [](PortOptions& o) { o.version = 2; }},
        {"verticalFovDegrees", [](PortOptions& o) { o.verticalFovDegrees = 50; }},
        {"windowSizePreset", [](PortOptions& o) { o.windowSizePreset = 1; }},
        {"fullscreen", [](PortOptions& o) { o.fullscreen = true; }},
        {"widescreen", [](PortOptions& o) { o.widescreen = false; }},
        {"calibratedWeaponModels", [](PortOptions& o) { o.calibratedWeaponModels = false; }},
        {"masterVolume", [](PortOptions& o) { o.masterVolume = 0.5f; }},
        {"gamma", [](PortOptions& o) { o.gamma = 1.5f; }},
        {"saturation", [](PortOptions& o) { o.saturation = 0.5f; }},
        {"inputProfile", [](PortOptions& o) { o.inputProfile = 1; }},
        {"inputDevice", [](PortOptions& o) { o.inputDevice = 1; }},
        {"inputCurve", [](PortOptions& o) { o.inputCurve = 1; }},
        {"lookSpring", [](PortOptions& o) { o.lookSpring = true; }},
        {"swapSticks", [](PortOptions& o) { o.swapSticks = true; }},
        {"keyBind", [](PortOptions& o) { o.keyBind[18].alternate = 5; }},
        {"padBind", [](PortOptions& o) { o.padBind[0].primary = 0x300; }},
        {"xrBind", [](PortOptions& o) { o.xrBind[17].alternate = 0x400; }},
        {"xrTurnSpeed", [](PortOptions& o) { o.xrTurnSpeed = 0.6f; }},
        {"xrMoveThreshold", [](PortOptions& o) { o.xrMoveThreshold = 0.3f; }},
        {"xrTriggerThreshold", [](PortOptions& o) { o.xrTriggerThreshold = 0.3f; }},
        {"xrMotionControls", [](PortOptions& o) { o.xrMotionControls = false; }},
        {"controllerInvertX", [](PortOptions& o) { o.controllerInvertX = true; }},
        {"controllerInvertY", [](PortOptions& o) { o.controllerInvertY = true; }},
        {"mouseInvertX", [](PortOptions& o) { o.mouseInvertX = true; }},
        {"mouseInvertY", [](PortOptions& o) { o.mouseInvertY = true; }},
        {"controllerSensitivityX", [](PortOptions& o) { o.controllerSensitivityX = 2; }},
        {"controllerSensitivityY", [](PortOptions& o) { o.controllerSensitivityY = 2; }},
        {"mouseSensitivityX", [](PortOptions& o) { o.mouseSensitivityX = 2; }},
        {"mouseSensitivityY", [](PortOptions& o) { o.mouseSensitivityY = 2; }},
        {"aimDeadzone", [](PortOptions& o) { o.aimDeadzone = 0.1f; }},
        {"movementThreshold", [](PortOptions& o) { o.movementThreshold = 0.3f; }},
    };
    const PortOptions base;
    // Without this check, a comparison that always returned false would pass the whole loop.
    EXPECT_TRUE(port_options_equal(base, PortOptions{}));
    for (const auto& [name, edit] : edits) {
        PortOptions o;
        edit(o);
        EXPECT_FALSE(port_options_equal(base, o)) << name;
        // Asked in both directions, as the answer must not depend on which record comes first.
        EXPECT_FALSE(port_options_equal(o, base)) << name;
    }
}

// Fields are compared as float values, not as bytes. A byte comparison would get both cases wrong,
// calling the NaN record equal to itself and the two zeros different. As a result, a record that
// holds NaN looks changed against any record, even itself, until sanitizing replaces the NaN.
TEST(PortOptionsEqual, NaNNeverEqualAndSignedZerosEqual) {
    PortOptions a;
    a.gamma = kNaN;
    EXPECT_FALSE(port_options_equal(a, a));
    PortOptions b;
    b.verticalFovDegrees = -0.0f;
    EXPECT_TRUE(port_options_equal(b, PortOptions{}));
}

}  // namespace
