#pragma once
// The PC options record: every user setting of the port (display, volume, look
// and aim tuning, VR tuning, and the input bindings of 19 actions on three
// devices), its defaults, the input code space of the bindings and the
// sanitizer that forces any record into its valid ranges.
//
// A record that leaves the options store has always been through the
// sanitizer, so readers may rely on the ranges documented here.
#include <array>
#include <cstdint>
#include <type_traits>

namespace qova::kelvane::recomp {

// One 16-bit code space shared by all three devices; 0 means unbound.
//   4..511         keyboard scancodes (SDL numbering)
//   0x201..0x205   mouse buttons 1..5 (0x200 + SDL button number)
//   0x208, 0x209   mouse wheel up, down
//   0x300..0x30E   0x300 + SDL game-controller button 0..14
//   0x320, 0x321   left and right pad trigger
//   0x400..0x410   VR controller inputs (see kXr* below)
using InputCode = std::uint16_t;

inline constexpr InputCode kInputUnbound = 0;
inline constexpr InputCode kMouseButtonBase = 0x200;
inline constexpr InputCode kMouseLeft = 0x201;
inline constexpr InputCode kMouseRight = 0x203;
inline constexpr InputCode kMouseWheelUp = 0x208;
inline constexpr InputCode kMouseWheelDown = 0x209;
inline constexpr InputCode kPadButtonBase = 0x300;
inline constexpr InputCode kPadBack = 0x304;
inline constexpr InputCode kPadGuide = 0x305;
inline constexpr InputCode kPadLeftTrigger = 0x320;
inline constexpr InputCode kPadRightTrigger = 0x321;
inline constexpr InputCode kXrLeftTrigger = 0x400;
inline constexpr InputCode kXrRightTrigger = 0x401;
inline constexpr InputCode kXrLeftGrip = 0x402;
inline constexpr InputCode kXrRightGrip = 0x403;
inline constexpr InputCode kXrA = 0x404;
inline constexpr InputCode kXrB = 0x405;
inline constexpr InputCode kXrX = 0x406;
inline constexpr InputCode kXrY = 0x407;
inline constexpr InputCode kXrMenu = 0x408;
inline constexpr InputCode kXrLeftStickUp = 0x409;
inline constexpr InputCode kXrLeftStickDown = 0x40A;
inline constexpr InputCode kXrLeftStickLeft = 0x40B;
inline constexpr InputCode kXrLeftStickRight = 0x40C;
inline constexpr InputCode kXrRightStickUp = 0x40D;
inline constexpr InputCode kXrRightStickDown = 0x40E;
inline constexpr InputCode kXrRightStickLeft = 0x40F;
inline constexpr InputCode kXrRightStickRight = 0x410;
inline constexpr InputCode kXrFirst = kXrLeftTrigger;
inline constexpr InputCode kXrLast = kXrRightStickRight;

// The device a binding table belongs to; also the order of the three tables.
enum class BindingDevice : std::uint32_t {
    KeyboardMouse = 0,  // keyBind
    Pad = 1,            // padBind
    Xr = 2,             // xrBind
};
inline constexpr std::uint32_t kBindingDeviceCount = 3;

// The 19 bindable actions; the index into every binding table.
enum class BindingAction : std::uint32_t {
    Forward = 0,
    Backward = 1,
    StrafeLeft = 2,
    StrafeRight = 3,
    LookUp = 4,
    LookDown = 5,
    LookLeft = 6,
    LookRight = 7,
    Fire = 8,
    Jump = 9,
    SecondaryFire = 10,
    PrevWeapon = 11,
    NextWeapon = 12,
    Pause = 13,
    DpadUp = 14,
    DpadDown = 15,
    DpadLeft = 16,
    DpadRight = 17,
    WeaponWheel = 18,
};
inline constexpr std::uint32_t kBindingActionCount = 19;

// Display labels, indexed by BindingAction (also the menu's action list).
inline constexpr std::array<const char*, kBindingActionCount> kBindingActionLabels = {
    "FORWARD",   "BACKWARD",    "STRAFE LEFT", "STRAFE RIGHT",   "LOOK UP",
    "LOOK DOWN", "LOOK LEFT",   "LOOK RIGHT",  "FIRE",           "JUMP",
    "SECONDARY FIRE", "PREV WEAPON", "NEXT WEAPON", "PAUSE",     "D-PAD UP",
    "D-PAD DOWN", "D-PAD LEFT", "D-PAD RIGHT", "WEAPON WHEEL",
};

// One action's two codes on one device; 0 in a slot means unbound.
struct BindingPair {
    std::uint16_t primary = 0;
    std::uint16_t alternate = 0;
};

using BindingTable = std::array<BindingPair, kBindingActionCount>;

// The pad and VR columns of the default bindings (the keyboard column is the
// keyBind member of a default PortOptions).
BindingTable default_pad_bindings();
BindingTable default_xr_bindings();

namespace detail {
constexpr BindingTable default_key_table() {
    return {{
        {26, 0},       // FORWARD: W
        {22, 0},       // BACKWARD: S
        {4, 0},        // STRAFE LEFT: A
        {7, 0},        // STRAFE RIGHT: D
        {82, 0},       // LOOK UP: up arrow
        {81, 0},       // LOOK DOWN: down arrow
        {80, 0},       // LOOK LEFT: left arrow
        {79, 0},       // LOOK RIGHT: right arrow
        {kMouseLeft, 0},
        {44, 0},       // JUMP: space
        {21, kMouseRight},      // SECONDARY FIRE: R / mouse 3
        {20, kMouseWheelUp},    // PREV WEAPON: Q / wheel up
        {8, kMouseWheelDown},   // NEXT WEAPON: E / wheel down
        {40, 0},       // PAUSE: return
        {12, 0},       // D-PAD UP: I
        {14, 0},       // D-PAD DOWN: K
        {13, 0},       // D-PAD LEFT: J
        {15, 0},       // D-PAD RIGHT: L
        {43, 0},       // WEAPON WHEEL: tab
    }};
}

constexpr BindingTable default_pad_table() {
    // Movement and look stay on the sticks, so the first eight are unbound.
    return {{
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
        {kPadRightTrigger, 0},   // FIRE
        {0x300, 0},              // JUMP: A
        {0x301, 0},              // SECONDARY FIRE: B
        {0x309, 0},              // PREV WEAPON: left shoulder
        {0x30A, 0},              // NEXT WEAPON: right shoulder
        {0x306, 0},              // PAUSE: START
        {0x30B, 0},              // D-PAD UP
        {0x30C, 0},              // D-PAD DOWN
        {0x30D, 0},              // D-PAD LEFT
        {0x30E, 0},              // D-PAD RIGHT
        {0x302, 0},              // WEAPON WHEEL: X
    }};
}

constexpr BindingTable default_xr_table() {
    // PAUSE defaults to MENU although a capture may never bind it.
    return {{
        {kXrLeftStickUp, 0},
        {kXrLeftStickDown, 0},
        {kXrLeftStickLeft, 0},
        {kXrLeftStickRight, 0},
        {0, 0},
        {0, 0},
        {kXrRightStickLeft, 0},
        {kXrRightStickRight, 0},
        {kXrRightTrigger, 0},
        {kXrA, 0},
        {kXrRightGrip, kXrB},
        {kXrX, 0},
        {kXrY, 0},
        {kXrMenu, 0},
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    }};
}
}  // namespace detail

// The options record. Field names are the keys of the options file. Copied,
// compared and stored whole.
struct PortOptions {
    std::uint32_t version = 1;
    float verticalFovDegrees = 0.0f;          // 0: the game's own field of view
    std::uint8_t windowSizePreset = 0;        // 0 960x720 .. 4 3840x2160
    bool fullscreen = false;
    bool widescreen = true;
    bool calibratedWeaponModels = true;
    float masterVolume = 1.0f;
    float gamma = 1.0f;
    float saturation = 1.0f;
    std::uint8_t inputProfile = 0;            // 0 modern, 1 classic
    std::uint8_t inputDevice = 0;             // 0 automatic, 1 controller, 2 keyboard and mouse
    std::uint8_t inputCurve = 0;              // 0 linear, 1 precision
    bool lookSpring = false;
    bool swapSticks = false;
    BindingTable keyBind = detail::default_key_table();
    BindingTable padBind = detail::default_pad_table();
    BindingTable xrBind = detail::default_xr_table();
    float xrTurnSpeed = 0.5f;
    float xrMoveThreshold = 0.25f;
    float xrTriggerThreshold = 0.55f;
    bool xrMotionControls = true;
    bool controllerInvertX = false;
    bool controllerInvertY = false;
    bool mouseInvertX = false;
    bool mouseInvertY = false;
    float controllerSensitivityX = 1.0f;
    float controllerSensitivityY = 1.0f;
    float mouseSensitivityX = 1.0f;
    float mouseSensitivityY = 1.0f;
    float aimDeadzone = 0.08f;
    float movementThreshold = 0.2f;
};
static_assert(std::is_trivially_copyable_v<PortOptions>);

// Largest allowed values of the small enumerations.
inline constexpr std::uint8_t kMaxWindowSizePreset = 4;
inline constexpr std::uint8_t kMaxInputProfile = 1;
inline constexpr std::uint8_t kMaxInputDevice = 2;
inline constexpr std::uint8_t kMaxInputCurve = 1;

// Applies every range rule: version forced to 1, the display fields, then
// sanitize_bindings for the rest.
PortOptions sanitize_port_options(PortOptions options);

// The input half of the sanitizer: the input enums, the look and aim floats,
// the three binding tables (an invalid code becomes that very slot's default)
// and the VR floats. Duplicate codes are left alone.
PortOptions sanitize_bindings(PortOptions options);

// Field-by-field equality; floats compare as floats, so a NaN field is never equal.
bool port_options_equal(const PortOptions& a, const PortOptions& b);
// The same for the input section only (inputProfile through movementThreshold).
bool input_sections_equal(const PortOptions& a, const PortOptions& b);

// Membership in the code sets of a device. Device 2 selects the VR sets,
// device 0 the keyboard and mouse sets, any other value the pad sets.
// Code 0 is capturable for every device.
bool is_capturable_input_code(std::uint8_t device, InputCode code);
bool is_reserved_input_code(std::uint8_t device, InputCode code);
// What the sanitizer keeps: 0, or capturable and not reserved.
bool is_valid_binding_code(std::uint8_t device, InputCode code);

}  // namespace qova::kelvane::recomp
