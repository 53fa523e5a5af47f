#pragma once
// Plain records shared by the event pump, the mapping and the game threads.
#include <array>
#include <cstdint>
#include <string>

namespace qova::kelvane::recomp {

// Console controller button bits.
inline constexpr std::uint16_t kN64A = 0x8000;
inline constexpr std::uint16_t kN64B = 0x4000;
inline constexpr std::uint16_t kN64Z = 0x2000;
inline constexpr std::uint16_t kN64Start = 0x1000;
inline constexpr std::uint16_t kN64DUp = 0x0800;
inline constexpr std::uint16_t kN64DDown = 0x0400;
inline constexpr std::uint16_t kN64DLeft = 0x0200;
inline constexpr std::uint16_t kN64DRight = 0x0100;
inline constexpr std::uint16_t kN64L = 0x0020;
inline constexpr std::uint16_t kN64R = 0x0010;
inline constexpr std::uint16_t kN64CUp = 0x0008;
inline constexpr std::uint16_t kN64CDown = 0x0004;
inline constexpr std::uint16_t kN64CLeft = 0x0002;
inline constexpr std::uint16_t kN64CRight = 0x0001;

// Weapon flag bits of an N64PadRecord.
inline constexpr std::uint8_t kWeaponPrev = 1;
inline constexpr std::uint8_t kWeaponNext = 2;

// What the host's controller callback receives.
struct PadInputState {
    std::uint8_t connected = 0;
    std::uint16_t buttons = 0;
    float stick_x = 0.0f;  // [-1, 1], positive right
    float stick_y = 0.0f;  // [-1, 1], positive up
    std::uint64_t sample_count = 0;
    std::string device_name;
};

// One device mapped onto the console controller.
struct N64PadRecord {
    std::uint16_t buttons = 0;
    float x = 0.0f;
    float y = 0.0f;
    std::uint8_t weapon_flags = 0;  // kWeaponPrev, kWeaponNext held
};

// The open game controller as read in one pass (raw SDL values, y positive down).
struct RawPadReading {
    std::uint32_t button_mask = 0;  // bit n: SDL game-controller button n (0..14)
    std::int16_t left_trigger = 0;
    std::uint8_t start = 0, a = 0, b = 0;
    std::uint8_t dpad_up = 0, dpad_down = 0, dpad_left = 0, dpad_right = 0;
    std::uint8_t left_shoulder = 0, right_shoulder = 0;
    std::int16_t left_x = 0, left_y = 0, right_x = 0, right_y = 0;
    std::int16_t right_trigger = 0;
};

// SDL game-controller button numbers used by the mapping.
inline constexpr int kSdlPadA = 0;
inline constexpr int kSdlPadB = 1;
inline constexpr int kSdlPadBack = 4;
inline constexpr int kSdlPadStart = 6;
inline constexpr int kSdlPadLeftShoulder = 9;
inline constexpr int kSdlPadRightShoulder = 10;
inline constexpr int kSdlPadDpadUp = 11;
inline constexpr int kSdlPadDpadDown = 12;
inline constexpr int kSdlPadDpadLeft = 13;
inline constexpr int kSdlPadDpadRight = 14;
// SDL game-controller axis numbers.
inline constexpr int kSdlAxisLeftX = 0, kSdlAxisLeftY = 1, kSdlAxisRightX = 2, kSdlAxisRightY = 3;
inline constexpr int kSdlAxisLeftTrigger = 4, kSdlAxisRightTrigger = 5;

// Which device the player is using, remembered between passes.
struct DeviceSelectorState {
    std::uint8_t kind = 0;  // 0 keyboard and mouse, 1 controller, 2 VR
    std::uint32_t last_pad_buttons = 0;
    std::array<float, 4> last_pad_axes{};  // left x, left y, right x, right y
    std::uint32_t last_xr_buttons = 0;
    std::array<float, 4> last_xr_axes{};
};

// The result of sample_look_input.
struct LookInputSample {
    std::uint8_t device_kind = 0;
    float look_x = 0.0f;
    float look_y = 0.0f;
    double mouse_dx = 0.0;
    double mouse_dy = 0.0;
    std::uint8_t look_active = 0;
    std::uint64_t input_epoch = 0;
    std::uint64_t look_sample_count = 0;
    double yaw_delta = 0.0;
    double pitch_delta = 0.0;
    double yaw_total = 0.0;
    double pitch_total = 0.0;
};

}  // namespace qova::kelvane::recomp
