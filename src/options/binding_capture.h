#pragma once
// Rebinding capture: the user picks a device, an action and a slot, releases
// every input, presses the wanted one, and the store binds it (keeping the
// device's table free of duplicates) and saves the options file at once, then
// waits for the input to be released again.
//
// The capture state lives in the options store, guarded by the options mutex.
// The functions here forward to the process-wide store.
#include <cstdint>

#include "options/port_options.h"

namespace qova::kelvane::recomp {

enum class BindingCaptureStep : std::uint8_t {
    Idle = 0,
    AwaitRelease = 1,
    AwaitInput = 2,
    Finishing = 3,
};

struct BindingCaptureState {
    std::uint32_t device = 0;  // BindingDevice
    std::uint32_t action = 0;  // BindingAction 0..18
    std::uint32_t slot = 0;    // 0 primary, 1 alternate
    BindingCaptureStep step = BindingCaptureStep::Idle;
    std::uint8_t last_offered_reserved = 0;  // the last offered input was a reserved one
};

// Puts `code` into `table[action]`'s slot. Another slot that held `code` gets
// the target's old code (the first in scan order) or 0 (every further one), so
// rebinding an input swaps it between two actions. An action above 18 or a
// slot above 1 does nothing; 0 simply unbinds.
void assign_binding(BindingTable& table, std::uint32_t action, std::uint32_t slot, InputCode code);

// The menu's choice of device and action (a device above 2 is ignored, an
// action above 18 keeps the old one).
void pc_options_select_binding(std::uint32_t device, std::uint32_t action);
// Starts (or restarts) a capture into `slot` (0 or 1; others are ignored).
void begin_binding_capture(std::uint32_t slot);
// Advances the capture from the feeders' view: `all_released` when no input of
// the device is held, `wanted` false once the capture should end.
void update_binding_capture(bool all_released, bool wanted);
// Offers one pressed input; true when it was bound (and the file written).
bool capture_binding_input(std::uint8_t device, InputCode code);
void cancel_binding_capture();
BindingCaptureState binding_capture_status();
bool binding_capture_active();
// Grows whenever what the menu shows about the capture may have changed.
std::uint64_t binding_capture_change_count();

}  // namespace qova::kelvane::recomp
