/*
 * Turns one reading of a device into an N64PadRecord, and a look sample into turn angles.
 * Keyboard, mouse wheel and pad bindings go through evaluate_table, which differs per device only
 * in its test for a held code; the VR map walks its own bindings because its codes carry analog
 * values. Stick directions that act as buttons pass through a latch owned by the caller, which has
 * to hand the same one back on the next call for the hysteresis to work. Apart from those latches,
 * no state is kept between calls.
 */
#include "input/input_mapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qova::kelvane::recomp {
namespace {

constexpr float kSmallDeadzone = 0.18f;
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// Rows are picked by the numeric value of a BindingAction, so their order must follow that enum.
// The third column differs from the first where VR needs another button: JUMP gives R from keys
// and pad but A in VR, and the weapon actions, which press no button elsewhere, give L and R
// there.
constexpr std::array<ActionEffect, kBindingActionCount> kActionTable = {{
    {kN64CUp, 0, kN64CUp},        // FORWARD
    {kN64CDown, 0, kN64CDown},    // BACKWARD
    {kN64CLeft, 0, kN64CLeft},    // STRAFE LEFT
    {kN64CRight, 0, kN64CRight},  // STRAFE RIGHT
    {0, 0, 0},                    // LOOK UP
    {0, 0, 0},                    // LOOK DOWN
    {0, 0, 0},                    // LOOK LEFT
    {0, 0, 0},                    // LOOK RIGHT
    {kN64Z, 0, kN64Z},            // FIRE
    {kN64R, 0, kN64A},            // JUMP
    {kN64B, 0, kN64B},            // SECONDARY FIRE
    {0, kWeaponPrev, kN64L},      // PREV WEAPON
    {0, kWeaponNext, kN64R},      // NEXT WEAPON
    {kN64Start, 0, kN64Start},    // PAUSE
    {kN64DUp, 0, kN64DUp},        // D-PAD UP
    {kN64DDown, 0, kN64DDown},    // D-PAD DOWN
    {kN64DLeft, 0, kN64DLeft},    // D-PAD LEFT
    {kN64DRight, 0, kN64DRight},  // D-PAD RIGHT
    {kN64A, 0, kN64A},            // WEAPON WHEEL
}};

constexpr std::size_t idx(BindingAction a) { return static_cast<std::size_t>(a); }

// The common evaluation of a binding table with a per-code "held" test.
template <typename Held>
N64PadRecord evaluate_table(const BindingTable& table, Held&& held) {
    N64PadRecord r;
    bool look[4] = {};
    for (std::size_t i = 0; i < kBindingActionCount; ++i) {
        const BindingPair& p = table[i];
        // Code 0 marks an empty slot and never reaches the test, so an unbound action can't fire.
        // Either slot is enough.
        const bool on = (p.alternate != 0 && held(p.alternate)) || (p.primary != 0 && held(p.primary));
        if (!on) continue;
        // Look actions go to the stick instead of the buttons. The subtraction relies on the four
        // being consecutive in the enum, in the order up, down, left, right.
        if (i >= idx(BindingAction::LookUp) && i <= idx(BindingAction::LookRight)) {
            look[i - idx(BindingAction::LookUp)] = true;
            continue;
        }
        r.buttons |= kActionTable[i].buttons;
        r.weapon_flags |= kActionTable[i].weapon_flag;
    }
    // Opposite directions held together cancel to 0, and a single one gives a full deflection of 1
    // or -1.
    r.x = static_cast<float>(look[3]) - static_cast<float>(look[2]);
    r.y = static_cast<float>(look[0]) - static_cast<float>(look[1]);
    return r;
}

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

// The component of a VR stick in the direction of code 0x409 + n.
float xr_stick_component(const XrInputSnapshot& s, unsigned n) {
    // Codes 0 to 3 are up, down, left and right of the left stick, 4 to 7 the same for the right.
    // The value is signed: a stick pushed down to -0.6 gives -0.6 for up and 0.6 for down.
    const XrHandSample& hand = n < 4 ? s.left : s.right;
    float v = 0.0f;
    switch (n % 4) {
        case 0: v = hand.stick_y; break;
        case 1: v = -hand.stick_y; break;
        case 2: v = -hand.stick_x; break;
        default: v = hand.stick_x; break;
    }
    return finite_or_zero(v);
}

bool is_xr_stick_code(InputCode c) { return c >= kXrLeftStickUp && c <= kXrRightStickRight; }

// Scales a stick vector to length ((min(m, 1) - d) / (1 - d)), optionally squared.
void radial_scale(float x, float y, float dead, bool square, float& out_x, float& out_y) {
    out_x = 0.0f;
    out_y = 0.0f;
    const float m = std::sqrt(x * x + y * y);
    if (!std::isfinite(m) || m <= dead) return;
    // Rescaling from the dead zone's edge makes the output start at 0 instead of jumping. With a
    // dead zone of 0.18, a length of 0.59 gives 0.41 / 0.82 = 0.5, or 0.25 when squared. Lengths
    // above 1, as in the corners of a square stick range, count as 1, and dividing by m keeps the
    // direction.
    float len = (std::min(m, 1.0f) - dead) / (1.0f - dead);
    if (square) len *= len;
    out_x = x / m * len;
    out_y = y / m * len;
}

}  // namespace

// The index is not checked, so the action must be below kBindingActionCount.
const ActionEffect& action_effect(BindingAction action) { return kActionTable[idx(action)]; }

float normalize_axis(std::int32_t v) {
    // The signed 16-bit range is lopsided, so each side has its own divisor: -32768 gives exactly
    // -1 and 32767 exactly 1.
    const float n = v < 0 ? static_cast<float>(v) / 32768.0f : static_cast<float>(v) / 32767.0f;
    return clamp_stick_axis(n);
}

float small_deadzone(float v) {
    // Unlike radial_scale, this works on one axis and does not rescale, so the output steps from 0
    // straight to 0.18.
    if (!std::isfinite(v) || std::fabs(v) < kSmallDeadzone) return 0.0f;
    return clamp_stick_axis(v);
}

bool key_code_held(const KeyboardMouseView& view, InputCode code) {
    // Keyboard codes index the state array directly. The array may be missing or shorter than the
    // code range, and such keys read as up.
    if (code >= 4 && code <= 511) {
        return view.keys != nullptr && code < view.key_count && view.keys[code] != 0;
    }
    // Codes 0x201 to 0x205 map to mask bits 0 to 4, so 0x203 tests bit 2. Swallowing affects the
    // mouse buttons alone; keys still count.
    if (code >= 0x201 && code <= 0x205) {
        if (view.swallow_mouse_buttons) return false;
        return (view.mouse_buttons & (1u << (code - 0x201))) != 0;
    }
    return false;
}

bool pad_code_held(const RawPadReading& pad, InputCode code) {
    if (code >= kPadButtonBase && code <= kPadButtonBase + 14) {
        return (pad.button_mask & (1u << (code - kPadButtonBase))) != 0;
    }
    if (code == kPadLeftTrigger) return pad.left_trigger > kPadTriggerHeld;
    if (code == kPadRightTrigger) return pad.right_trigger > kPadTriggerHeld;
    return false;
}

N64PadRecord evaluate_key_bindings(const BindingTable& table, const KeyboardMouseView& view) {
    return evaluate_table(table, [&](InputCode c) { return key_code_held(view, c); });
}

N64PadRecord evaluate_wheel_notch(const BindingTable& table, InputCode notch) {
    // A notch has no held state, so the bindings equal to its code act as held for this one
    // evaluation.
    return evaluate_table(table, [&](InputCode c) { return c == notch; });
}

N64PadRecord evaluate_pad_bindings(const BindingTable& table, const RawPadReading& pad) {
    return evaluate_table(table, [&](InputCode c) { return pad_code_held(pad, c); });
}

N64PadRecord controller_menu_record(const RawPadReading& pad) {
    N64PadRecord r;
    if (pad.a) r.buttons |= kN64A;
    if (pad.b) r.buttons |= kN64B;
    if (pad.start) r.buttons |= kN64Start;
    if (pad.left_shoulder) r.buttons |= kN64L;
    if (pad.right_shoulder) r.buttons |= kN64R;
    // The left stick leads; the right one serves when the left rests. Both go
    // through the small dead zone so a resting stick never drifts a menu.
    const float lx = small_deadzone(normalize_axis(pad.left_x));
    const float ly = small_deadzone(normalize_axis(pad.left_y));
    r.x = lx != 0.0f ? lx : small_deadzone(normalize_axis(pad.right_x));
    // Raw pad y grows downward while the record's y grows upward, hence the sign change. Each axis
    // falls back to the right stick on its own.
    r.y = ly != 0.0f ? -ly : -small_deadzone(normalize_axis(pad.right_y));
    // A pressed D-pad replaces the stick on that axis instead of adding to it; left and right
    // together give 0.
    if (pad.dpad_left || pad.dpad_right) {
        r.x = static_cast<float>(pad.dpad_right != 0) - static_cast<float>(pad.dpad_left != 0);
    }
    if (pad.dpad_up || pad.dpad_down) {
        r.y = static_cast<float>(pad.dpad_up != 0) - static_cast<float>(pad.dpad_down != 0);
    }
    return r;
}

N64PadRecord controller_gameplay_record(const RawPadReading& pad, const PortOptions& s,
                                        std::uint16_t& latch) {
    std::int16_t mx = pad.left_x, my = pad.left_y, ax = pad.right_x, ay = pad.right_y;
    // Swapping the local copies exchanges movement and aim. The bindings below still read the
    // unswapped pad, which is harmless to them as pad_code_held looks at buttons and triggers
    // only.
    if (s.swapSticks) {
        std::swap(mx, ax);
        std::swap(my, ay);
    }
    N64PadRecord r = evaluate_pad_bindings(s.padBind, pad);
    float aim_x = 0.0f, aim_y = 0.0f;
    if (s.inputProfile == 1) {
        // This profile uses fixed half-travel limits without hysteresis. Clearing the latch keeps
        // a direction held under the other profile from reappearing after a switch back.
        latch = 0;
        std::uint16_t c = 0;
        // The two comparisons are symmetric: the first values that count are -16384 and 16384.
        if (mx <= -0x4000) c |= kN64CLeft;
        if (mx > 0x3FFF) c |= kN64CRight;
        if (my <= -0x4000) c |= kN64CUp;
        if (my > 0x3FFF) c |= kN64CDown;
        r.buttons |= c;
        radial_scale(normalize_axis(ax), -normalize_axis(ay), kSmallDeadzone, false, aim_x, aim_y);
    } else {
        const float t = s.movementThreshold;
        // A direction switches on at t and off at three quarters of it, so a stick resting near
        // the limit does not flicker. With t = 0.5, a push to 0.5 sets the bit, 0.4 leaves it as
        // it was, and 0.375 clears it.
        const float rel = 0.75f * t;
        const float x = normalize_axis(mx);
        const float y = normalize_axis(my);
        auto step = [&](std::uint16_t bit, float toward) {
            if (toward >= t) {
                latch |= bit;
            } else if (toward <= rel) {
                latch = static_cast<std::uint16_t>(latch & ~bit);
            }
        };
        step(kN64CLeft, -x);
        step(kN64CRight, x);
        // Raw y is positive down, so pushing up arrives as a negative y.
        step(kN64CUp, -y);
        step(kN64CDown, y);
        r.buttons |= latch;
        radial_scale(normalize_axis(ax), -normalize_axis(ay), s.aimDeadzone, s.inputCurve == 1,
                     aim_x, aim_y);
    }
    // Look bindings held on the pad add to the aim stick, and the sum is kept within one full
    // deflection.
    r.x = clamp_stick_axis(r.x + aim_x);
    r.y = clamp_stick_axis(r.y + aim_y);
    return r;
}

N64PadRecord merge_records(const N64PadRecord& a, const N64PadRecord& b) {
    N64PadRecord r;
    r.buttons = static_cast<std::uint16_t>(a.buttons | b.buttons);
    r.weapon_flags = static_cast<std::uint8_t>(a.weapon_flags | b.weapon_flags);
    // Devices pulling in opposite directions offset each other: 1 and -0.4 give 0.6.
    r.x = clamp_stick_axis(a.x + b.x);
    r.y = clamp_stick_axis(a.y + b.y);
    return r;
}

float xr_code_value(const XrInputSnapshot& s, InputCode code) {
    switch (code) {
        case kXrLeftTrigger: return finite_or_zero(s.left.trigger);
        case kXrRightTrigger: return finite_or_zero(s.right.trigger);
        case kXrLeftGrip: return finite_or_zero(s.left.squeeze);
        case kXrRightGrip: return finite_or_zero(s.right.squeeze);
        case kXrA: return s.right.primary ? 1.0f : 0.0f;
        case kXrB: return s.right.secondary ? 1.0f : 0.0f;
        case kXrX: return s.left.primary ? 1.0f : 0.0f;
        case kXrY: return s.left.secondary ? 1.0f : 0.0f;
        case kXrMenu: return s.menu_pressed ? 1.0f : 0.0f;
        default: break;
    }
    if (is_xr_stick_code(code)) {
        // A direction code reads 0 while the stick points the other way; the opposite code then
        // carries the value.
        return std::clamp(xr_stick_component(s, code - kXrLeftStickUp), 0.0f, 1.0f);
    }
    return 0.0f;
}

bool xr_snapshot_usable(const XrInputSnapshot& s) { return s.input_active && s.actions_ready; }

N64PadRecord map_xr_input(std::uint8_t& latch, const XrInputSnapshot& s, bool gameplay,
                          const PortOptions& settings) {
    N64PadRecord r;
    if (!xr_snapshot_usable(s)) {
        // Dropping the latch here and in menus means a direction must pass the full threshold
        // again once gameplay input resumes.
        latch = 0;
        return r;
    }
    if (!gameplay) {
        latch = 0;
        r.x = small_deadzone(s.left.stick_x);
        r.y = small_deadzone(s.left.stick_y);
        if (s.right.primary) r.buttons |= kN64A;
        if (s.right.secondary) r.buttons |= kN64B;
        if (s.menu_pressed) r.buttons |= kN64Start;
        return r;
    }
    const float t = settings.xrMoveThreshold;
    const float rel = 0.72f * t;
    for (unsigned n = 0; n < 8; ++n) {
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << n);
        const float c = xr_stick_component(s, n);
        // A set bit survives down to 0.72 of the threshold: with t = 0.5 it comes on at 0.5 and
        // holds to 0.36. All eight directions are updated before the bindings are read, as held()
        // looks stick codes up in the latch.
        const bool on = c >= t || ((latch & bit) != 0 && c >= rel);
        latch = on ? static_cast<std::uint8_t>(latch | bit) : static_cast<std::uint8_t>(latch & ~bit);
    }
    const float trig = settings.xrTriggerThreshold;
    auto held = [&](InputCode c) {
        if (c == 0) return false;
        if (is_xr_stick_code(c)) return (latch & (1u << (c - kXrLeftStickUp))) != 0;
        // Buttons read as 0 or 1, so this one threshold serves triggers, grips and buttons alike.
        return xr_code_value(s, c) >= trig;
    };
    for (std::size_t i = 0; i < kBindingActionCount; ++i) {
        if (kActionTable[i].xr_buttons == 0) continue;
        const BindingPair& p = settings.xrBind[i];
        if (held(p.primary) || held(p.alternate)) {
            r.buttons |= kActionTable[i].xr_buttons;
            // PREV WEAPON and NEXT WEAPON also ask for the VR weapon switch,
            // as they do from the keyboard and the pad.
            r.weapon_flags |= kActionTable[i].weapon_flag;
        }
    }
    auto look_value = [&](InputCode c) -> float {
        if (c == 0) return 0.0f;
        const float v = xr_code_value(s, c);
        // For looking, a stick stays analog and bypasses the latch: past a dead zone of 0.12 it is
        // stretched back to the full range, so 0.56 gives 0.44 / 0.88 = 0.5. Other codes are all
        // or nothing.
        if (is_xr_stick_code(c)) return v <= 0.12f ? 0.0f : (std::min(v, 1.0f) - 0.12f) / 0.88f;
        return v >= trig ? 1.0f : 0.0f;
    };
    auto action_value = [&](BindingAction a) {
        const BindingPair& p = settings.xrBind[idx(a)];
        return std::max(look_value(p.primary), look_value(p.alternate));
    };
    // The stronger of an action's two bindings counts, not their sum. Turn speed scales the
    // result, which is not clamped here.
    r.x = (action_value(BindingAction::LookRight) - action_value(BindingAction::LookLeft)) *
          settings.xrTurnSpeed;
    r.y = (action_value(BindingAction::LookUp) - action_value(BindingAction::LookDown)) *
          settings.xrTurnSpeed;
    // Fire is withheld while the right hand has no valid grip pose, whichever code it is bound to.
    // The menu button then adds Start regardless of the bindings.
    if (!s.right.grip_pose.valid) r.buttons = static_cast<std::uint16_t>(r.buttons & ~kN64Z);
    if (s.menu_pressed) r.buttons |= kN64Start;
    return r;
}

std::pair<float, float> look_delta_radians(const LookInputSample& sample, const PortOptions& s,
                                           float frame_ticks) {
    if (!sample.look_active) return {0.0f, 0.0f};
    // The time step is capped at 0.1, reached at 1.5 ticks, so a long stall can't swing the view:
    // a full stick at sensitivity 1 turns at most 240 * 0.1 = 24 degrees of yaw. A non-finite tick
    // count gives no stick movement.
    double a = std::isfinite(frame_ticks) ? std::clamp(frame_ticks / 15.0, 0.0, 0.1) : 0.0;
    double sx = 1.0, sy = 1.0, signx = 1.0, signy = 1.0;
    if (sample.device_kind == 1) {
        sx = s.controllerSensitivityX;
        sy = s.controllerSensitivityY;
        signx = s.controllerInvertX ? -1.0 : 1.0;
        signy = s.controllerInvertY ? -1.0 : 1.0;
    } else if (sample.device_kind == 0) {
        sx = s.mouseSensitivityX;
        sy = s.mouseSensitivityY;
        signx = s.mouseInvertX ? -1.0 : 1.0;
        signy = s.mouseInvertY ? -1.0 : 1.0;
    }
    const double gx = static_cast<double>(sample.look_x) * 240.0 * a;
    const double gy = static_cast<double>(sample.look_y) * 180.0 * a;
    // Every device but keyboard and mouse ends here, without the mouse terms and the ready-made
    // deltas. Kind 2 keeps sensitivity 1 and no inversion.
    if (sample.device_kind != 0) {
        return {static_cast<float>(sx * gx * signx * kDegToRad),
                static_cast<float>(sy * gy * signy * kDegToRad)};
    }
    // Mouse movement is already a distance, so it is not multiplied by the time step: 100 counts
    // at sensitivity 1 turn 8 degrees. yaw_delta and pitch_delta are added after the conversion to
    // radians, untouched by sensitivity and inversion.
    const double yaw = sx * (gx + sample.mouse_dx * 0.08) * signx * kDegToRad + sample.yaw_delta;
    const double pitch = sy * (gy - sample.mouse_dy * 0.08) * signy * kDegToRad + sample.pitch_delta;
    return {static_cast<float>(yaw), static_cast<float>(pitch)};
}

}  // namespace qova::kelvane::recomp
