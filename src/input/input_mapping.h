#pragma once
// The mapping of device state onto the console controller: the action table,
// the binding evaluators of the three devices, the controller's gameplay and
// menu maps, the VR controllers' map and the look model. Pure functions.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "input/input_records.h"
#include "input/xr_input_snapshot.h"
#include "options/port_options.h"

namespace qova::kelvane::recomp {

// The rules read the input section of PortOptions (inputProfile through
// movementThreshold); input_sections_equal compares just that section.

// A pad trigger counts as held past this reading (about half its travel).
inline constexpr std::int16_t kPadTriggerHeld = 0x3FFF;

// A stick axis clamped into [-1, 1].
inline float clamp_stick_axis(float v) { return std::clamp(v, -1.0f, 1.0f); }

// One row of the action table: the N64 bits of an action (0 for the look
// actions), its weapon flag, and the bits it gives on the VR controllers.
struct ActionEffect {
    std::uint16_t buttons;
    std::uint8_t weapon_flag;
    std::uint16_t xr_buttons;
};
const ActionEffect& action_effect(BindingAction action);

// A raw SDL axis value as [-1, 1]: v / 32768 below zero, v / 32767 above.
float normalize_axis(std::int32_t v);
// 0 when not finite or of magnitude below 0.18, else clamped to [-1, 1].
float small_deadzone(float v);

// What the keyboard and mouse hold in one pass.
struct KeyboardMouseView {
    const std::uint8_t* keys = nullptr;  // SDL keyboard state, 1 = down
    int key_count = 0;
    std::uint32_t mouse_buttons = 0;  // SDL mask: bit (n - 1) for button n
    bool swallow_mouse_buttons = false;
};

bool key_code_held(const KeyboardMouseView& view, InputCode code);
bool pad_code_held(const RawPadReading& pad, InputCode code);

// The binding evaluators.
N64PadRecord evaluate_key_bindings(const BindingTable& table, const KeyboardMouseView& view);
N64PadRecord evaluate_wheel_notch(const BindingTable& table, InputCode notch);
N64PadRecord evaluate_pad_bindings(const BindingTable& table, const RawPadReading& pad);

// The controller in menus and in gameplay (the latter updates the C-button
// hysteresis latch of the movement stick).
N64PadRecord controller_menu_record(const RawPadReading& pad);
N64PadRecord controller_gameplay_record(const RawPadReading& pad, const PortOptions& settings,
                                        std::uint16_t& c_button_latch);

// Buttons ORed, weapon flags ORed, sticks added and clamped to [-1, 1].
N64PadRecord merge_records(const N64PadRecord& a, const N64PadRecord& b);

// The value a VR code reads from a snapshot (0 for codes outside 0x400..0x410).
float xr_code_value(const XrInputSnapshot& snapshot, InputCode code);
bool xr_snapshot_usable(const XrInputSnapshot& snapshot);

// The VR controllers mapped onto the console controller. `latch` holds the
// hysteresis bits of the eight stick directions (bit n for code 0x409 + n).
N64PadRecord map_xr_input(std::uint8_t& latch, const XrInputSnapshot& snapshot, bool gameplay,
                          const PortOptions& settings);

// Yaw and pitch in radians for one look sample.
std::pair<float, float> look_delta_radians(const LookInputSample& sample,
                                           const PortOptions& settings, float frame_ticks);

}  // namespace qova::kelvane::recomp
