/*
 * Brings an options record into its allowed ranges, compares two records, and decides which input
 * codes may be bound on which device. Sanitizing works on a copy and returns it; the general
 * fields come first, then sanitize_bindings() handles the input fields and the three binding
 * tables. The tables are checked with is_valid_binding_code(), which joins the capturable and
 * reserved tests further down. Equality is exact, field by field, so it gives dependable answers
 * only for records without NaN, which sanitizing ensures.
 */
#include "options/port_options.h"

#include <cmath>

namespace qova::kelvane::recomp {
namespace {

// Not finite: the default; otherwise clamped to [lo, hi].
float sanitize_float(float value, float fallback, float lo, float hi) {
    // Comes first because NaN fails both comparisons below and would pass through unchanged.
    // Infinity also gives the fallback, not the nearer bound.
    if (!std::isfinite(value)) return fallback;
    if (value < lo) return lo;
    if (value > hi) return hi;
    return value;
}

// The replacement is the caller's choice: a window size preset that is too large becomes the
// largest one, while an unknown input profile, device or curve becomes 0.
std::uint8_t cap_enum(std::uint8_t value, std::uint8_t max, std::uint8_t replacement) {
    return value > max ? replacement : value;
}

// Judges the two slots of an action separately, so one bad code does not cost the other. Code 0 is
// valid and stays, which keeps a slot the player emptied from being refilled with its default. The
// same code on two actions is not looked for.
void sanitize_table(BindingTable& table, const BindingTable& defaults, std::uint8_t device) {
    for (std::uint32_t i = 0; i < kBindingActionCount; ++i) {
        if (!is_valid_binding_code(device, table[i].primary)) table[i].primary = defaults[i].primary;
        if (!is_valid_binding_code(device, table[i].alternate)) table[i].alternate = defaults[i].alternate;
    }
}

}  // namespace

BindingTable default_pad_bindings() { return detail::default_pad_table(); }
BindingTable default_xr_bindings() { return detail::default_xr_table(); }

PortOptions sanitize_port_options(PortOptions o) {
    const PortOptions d;
    // Whatever version was read, the record leaves here as version 1.
    o.version = 1;
    // Zero is a value of its own outside the 40 to 110 range and must skip the clamp, which would
    // turn it into 40. So 0 stays 0, 20 becomes 40, 130 becomes 110, and NaN falls back to 0.
    if (o.verticalFovDegrees == 0.0f) {
        o.verticalFovDegrees = 0.0f;  // also turns -0 into +0
    } else {
        o.verticalFovDegrees = sanitize_float(o.verticalFovDegrees, 0.0f, 40.0f, 110.0f);
    }
    o.windowSizePreset = cap_enum(o.windowSizePreset, kMaxWindowSizePreset, kMaxWindowSizePreset);
    o.masterVolume = sanitize_float(o.masterVolume, d.masterVolume, 0.0f, 1.0f);
    o.gamma = sanitize_float(o.gamma, d.gamma, 0.5f, 2.0f);
    o.saturation = sanitize_float(o.saturation, d.saturation, 0.0f, 2.0f);
    return sanitize_bindings(o);
}

// Can be used without sanitize_port_options(); version, field of view, window size, volume, gamma
// and saturation then pass through unchecked. A sensitivity of 5 becomes 3, and one that is not
// finite becomes 1.
PortOptions sanitize_bindings(PortOptions o) {
    const PortOptions d;
    o.inputProfile = cap_enum(o.inputProfile, kMaxInputProfile, 0);
    o.inputDevice = cap_enum(o.inputDevice, kMaxInputDevice, 0);
    o.inputCurve = cap_enum(o.inputCurve, kMaxInputCurve, 0);
    o.controllerSensitivityX = sanitize_float(o.controllerSensitivityX, 1.0f, 0.25f, 3.0f);
    o.controllerSensitivityY = sanitize_float(o.controllerSensitivityY, 1.0f, 0.25f, 3.0f);
    o.mouseSensitivityX = sanitize_float(o.mouseSensitivityX, 1.0f, 0.25f, 3.0f);
    o.mouseSensitivityY = sanitize_float(o.mouseSensitivityY, 1.0f, 0.25f, 3.0f);
    o.aimDeadzone = sanitize_float(o.aimDeadzone, d.aimDeadzone, 0.0f, 0.3f);
    o.movementThreshold = sanitize_float(o.movementThreshold, d.movementThreshold, 0.1f, 0.6f);
    sanitize_table(o.keyBind, d.keyBind, static_cast<std::uint8_t>(BindingDevice::KeyboardMouse));
    sanitize_table(o.padBind, d.padBind, static_cast<std::uint8_t>(BindingDevice::Pad));
    sanitize_table(o.xrBind, d.xrBind, static_cast<std::uint8_t>(BindingDevice::Xr));
    o.xrTurnSpeed = sanitize_float(o.xrTurnSpeed, d.xrTurnSpeed, 0.1f, 1.0f);
    o.xrMoveThreshold = sanitize_float(o.xrMoveThreshold, d.xrMoveThreshold, 0.15f, 0.6f);
    o.xrTriggerThreshold = sanitize_float(o.xrTriggerThreshold, d.xrTriggerThreshold, 0.2f, 0.9f);
    return o;
}

namespace {
bool tables_equal(const BindingTable& a, const BindingTable& b) {
    for (std::uint32_t i = 0; i < kBindingActionCount; ++i) {
        if (a[i].primary != b[i].primary || a[i].alternate != b[i].alternate) return false;
    }
    return true;
}
}  // namespace

// Takes in the input fields and all three tables, whichever device is selected, so a changed pad
// binding makes records differ even while another device is in use.
bool input_sections_equal(const PortOptions& a, const PortOptions& b) {
    return a.inputProfile == b.inputProfile && a.inputDevice == b.inputDevice &&
           a.inputCurve == b.inputCurve && a.lookSpring == b.lookSpring &&
           a.swapSticks == b.swapSticks && tables_equal(a.keyBind, b.keyBind) &&
           tables_equal(a.padBind, b.padBind) && tables_equal(a.xrBind, b.xrBind) &&
           a.xrTurnSpeed == b.xrTurnSpeed && a.xrMoveThreshold == b.xrMoveThreshold &&
           a.xrTriggerThreshold == b.xrTriggerThreshold && a.xrMotionControls == b.xrMotionControls &&
           a.controllerInvertX == b.controllerInvertX && a.controllerInvertY == b.controllerInvertY &&
           a.mouseInvertX == b.mouseInvertX && a.mouseInvertY == b.mouseInvertY &&
           a.controllerSensitivityX == b.controllerSensitivityX &&
           a.controllerSensitivityY == b.controllerSensitivityY &&
           a.mouseSensitivityX == b.mouseSensitivityX && a.mouseSensitivityY == b.mouseSensitivityY &&
           a.aimDeadzone == b.aimDeadzone && a.movementThreshold == b.movementThreshold;
}

bool port_options_equal(const PortOptions& a, const PortOptions& b) {
    // Every field is listed; the size check below catches a field added to the
    // record but forgotten here.
    static_assert(sizeof(PortOptions) == 304, "PortOptions changed: update port_options_equal");
    // A field missing from this chain would let a change to it pass as no change, and the store
    // would then neither keep nor write it.
    return a.version == b.version && a.verticalFovDegrees == b.verticalFovDegrees &&
           a.windowSizePreset == b.windowSizePreset && a.fullscreen == b.fullscreen &&
           a.widescreen == b.widescreen && a.calibratedWeaponModels == b.calibratedWeaponModels &&
           a.masterVolume == b.masterVolume && a.gamma == b.gamma && a.saturation == b.saturation &&
           input_sections_equal(a, b);
}

// Tells whether a device can produce a code at all; reserved codes may still pass. For device 0
// the ranges leave a gap: 511 and 513 (0x201) pass, 512 does not. Device numbers other than 0 and
// 2 are judged by the pad ranges.
bool is_capturable_input_code(std::uint8_t device, InputCode code) {
    if (code == 0) return true;
    switch (device) {
        case 0:
            return (code >= 4 && code <= 511) || (code >= 0x201 && code <= 0x205) ||
                   code == kMouseWheelUp || code == kMouseWheelDown;
        case 2:
            return code >= kXrFirst && code <= kXrLast;
        default:
            return (code >= 0x300 && code <= 0x30E) || code == kPadLeftTrigger || code == kPadRightTrigger;
    }
}

// Codes kept out of the bindings though the device may produce them. On device 0, 41 passes the
// capturable test but is refused here, so a table holding it gets its default back.
bool is_reserved_input_code(std::uint8_t device, InputCode code) {
    switch (device) {
        case 0:
            // escape, F1..F12, the two system keys
            return code == 41 || (code >= 58 && code <= 69) || code == 227 || code == 231;
        case 2:
            return code == kXrMenu;
        default:
            return code == kPadBack || code == kPadGuide;
    }
}

bool is_valid_binding_code(std::uint8_t device, InputCode code) {
    // Zero is let through before either test, as the mark of an empty slot on every device.
    return code == 0 || (is_capturable_input_code(device, code) && !is_reserved_input_code(device, code));
}

}  // namespace qova::kelvane::recomp
