/*
 * Drives the options menu: which item each row of a page shows, the item's text, and what choosing
 * it does. A row number becomes an item through the page tables, and the item number then selects
 * both the label and the action. Choosing an item either moves g_menu to another page or steps a
 * setting, which goes through the options store's change path; labels read a fresh snapshot, so
 * they show the result on the next draw. The redraw hash combines the change counters of the
 * store, the renderer and the VR items, so a caller can tell when labels may be out of date.
 */
#include "game/menu/pc_options_model.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "desktop/desktop_renderer.h"
#include "game/menu/vr_startup_settings.h"
#include "options/binding_capture.h"
#include "options/options_store.h"

namespace qova::kelvane::recomp {
namespace {

using namespace pc_item;

// Indexed by the page's enum value, so the rows must stay in the order of PcOptionsPage. The zeros
// in the BindingList row are placeholders: item 0 is the resolution setting, and
// pc_options_row_item must replace them before they are used. Each page ends in 104, the way back.
constexpr PcOptionsItem kPageRows[kPcOptionsPageCount][kPcOptionsRows] = {
    {100, 101, 132, 131, 120, 104},  // Root
    {0, 1, 2, 3, 4, 104},            // Display
    {5, 6, 20, 106, 105, 104},       // Controls
    {10, 11, 12, 13, 107, 104},      // Controller
    {15, 16, 17, 18, 19, 104},       // Mouse
    {7, 8, 9, 21, 14, 104},          // StickResponse
    {0, 0, 0, 0, 108, 104},          // BindingList (rows 0..3 from the list order)
    {109, 110, 111, 112, 113, 104},  // BindingDetail
    {128, 127, 126, 130, 129, 104},  // Vr
    {121, 122, 123, 124, 125, 104},  // MoreVr
    {102, 103, 105, 121, 6, 104},    // InputDevices
};

// The order of the actions on the binding list pages.
constexpr uint32_t kBindingListOrder[kBindingActionCount] = {8, 9, 10, 18, 11, 12, 13, 0, 1, 2,
                                                             3, 4, 5,  6,  7,  14, 15, 16, 17};
// Indexed by device: 0 keyboard, 1 controller, 2 VR. The item fills the list rows that come after
// the last action.
constexpr PcOptionsItem kDeviceResetItem[kBindingDeviceCount] = {kResetKeyboard, kResetController, kResetVr};

// The menu record the game's menu natives share (C ABI, no object), one guest thread at a time.
PcOptionsMenu g_menu;
// Goes up on each VR toggle or startup preference change, even a failed one, so that the redraw
// hash changes with it.
std::atomic<uint64_t> g_vr_state_counter{0};
std::mutex g_vr_error_mutex;
// The reason the last startup preference write failed, and empty after a successful one. Both
// reading and writing need g_vr_error_mutex.
std::string g_vr_error;

// Each thread's text buffer for the labels handed back as C strings.
thread_local char t_label[32];

const char* format_label(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The result points into the thread's single buffer, so it holds only until the next formatted
// label on the same thread; a caller that needs two labels must copy the first. Text is cut to 31
// characters plus the terminator. The printf attribute above lets the compiler check the arguments
// against the format.
const char* format_label(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(t_label, sizeof(t_label), format, args);
    va_end(args);
    return t_label;
}

double percent(float value) { return static_cast<double>(value) * 100.0; }
const char* invert_word(bool on) { return on ? "INVERT" : "NORMAL"; }

// A device other than 1 or 2 falls back to the keyboard table, so a bad number still gives a valid
// reference. This overload serves labels reading a snapshot; the one below gives write access
// inside a change.
const BindingTable& device_table(const PortOptions& options, uint32_t device) {
    if (device == 2) return options.xrBind;
    if (device == 1) return options.padBind;
    return options.keyBind;
}
BindingTable& device_table(PortOptions& options, uint32_t device) {
    if (device == 2) return options.xrBind;
    if (device == 1) return options.padBind;
    return options.keyBind;
}

uint16_t slot_code(const BindingPair& pair, uint32_t slot) { return slot == 0 ? pair.primary : pair.alternate; }

// While this slot is being captured its label is a prompt, otherwise the name of the bound input.
// The prompts come first because the old binding is still stored until the capture ends. The
// reserved notice goes before the normal prompt, so the player sees why the last press was not
// taken.
const char* binding_slot_label(uint32_t slot, const PortOptions& options, const BindingCaptureState& capture) {
    if (capture.slot == slot && capture.step == BindingCaptureStep::AwaitRelease) return "RELEASE ALL INPUTS";
    if (capture.slot == slot && capture.step == BindingCaptureStep::AwaitInput) {
        if (capture.last_offered_reserved) return "RESERVED - TRY ANOTHER";
        if (capture.device == 2) return "PRESS INPUT / MENU CANCEL";
        if (capture.device == 1) return "PRESS PAD / BACK CANCEL";
        return "PRESS KEY / ESC CANCEL";
    }
    // Keeps the table index in range when no valid action is selected; action 0 is shown then.
    const uint32_t action = capture.action < kBindingActionCount ? capture.action : 0;
    const std::string name = input_code_name(static_cast<uint8_t>(capture.device),
                                             slot_code(device_table(options, capture.device)[action], slot));
    return format_label("%s: %s", slot == 0 ? "PRIMARY" : "ALTERNATE", name.c_str());
}

// The input part of the record: every field from inputProfile to the end.
constexpr std::size_t kInputPartOffset = offsetof(PortOptions, inputProfile);
// Copies raw bytes, so PortOptions must stay trivially copyable and the order of its fields
// matters: a field declared after inputProfile is replaced with the input part, one declared
// before it keeps its stored value. A new field that is not about input belongs before
// inputProfile.
void replace_input_part(PortOptions& stored, const PortOptions& source) {
    std::memcpy(reinterpret_cast<unsigned char*>(&stored) + kInputPartOffset,
                reinterpret_cast<const unsigned char*>(&source) + kInputPartOffset,
                sizeof(PortOptions) - kInputPartOffset);
}

// An input item's change: applied to a snapshot, whose input part then
// replaces the stored one inside the change path.
template <class Change>
void change_input_part(Change change) {
    PortOptions changed = snapshot_port_options();
    change(changed);
    // A change made to the other fields since the snapshot is kept, because only the input part is
    // copied over the stored record.
    apply_port_options_change([&](PortOptions& stored) { replace_input_part(stored, changed); });
}

// Steps by 0.25 up to 3.0 and then starts again at 0.25, so zero is never reached: 1.0 gives 1.25,
// 2.75 gives 3.0, and 3.0 gives 0.25. The test against 2.99 rather than 3.0 allows for a stored
// value slightly below the top.
float step_sensitivity(float value) { return value >= 2.99f ? 0.25f : value + 0.25f; }

// The device and action are those of the current binding selection, not arguments, so a binding
// must have been selected first. An action outside the table is refused before the change path is
// entered. Code 0 means unbound.
void clear_slot(uint32_t slot) {
    const BindingCaptureState capture = binding_capture_status();
    if (capture.action > 18) return;
    apply_port_options_change([&](PortOptions& stored) {
        BindingPair& pair = device_table(stored, capture.device)[capture.action];
        uint16_t& code = slot == 0 ? pair.primary : pair.alternate;
        if (code != 0) code = 0;
    });
}

void cycle_vr_startup_preference() {
    // The values run 0 AUTO, 1 ON, 2 OFF and back to 0. The write is done before the mutex is
    // taken, so a label that asks about the error does not wait for it.
    const uint32_t current = read_vr_startup_setting();
    std::string message;
    const bool ok = write_vr_startup_setting((current + 1) % 3, message);
    {
        std::lock_guard lock(g_vr_error_mutex);
        if (ok) {
            g_vr_error.clear();
        } else {
            // An error without a message gets a default text, since an empty string would read as
            // success in vr_preference_failed.
            g_vr_error = message.empty() ? std::string("The VR startup preference was not saved.") : message;
        }
    }
    g_vr_state_counter.fetch_add(1);
}

bool vr_preference_failed() {
    std::lock_guard lock(g_vr_error_mutex);
    return !g_vr_error.empty();
}

void open_binding_list(uint32_t device) {
    // The parent is taken before the page changes, since the same list opens from more than one
    // page and going back must return to the right one. The row labels read their device from the
    // capture status and not from g_menu, so the selection made here has to name the same device
    // as binding_device.
    g_menu.binding_list_parent = g_menu.page;
    g_menu.binding_device = device;
    g_menu.binding_page = 0;
    pc_options_select_binding(device, static_cast<uint32_t>(BindingAction::Fire));
    g_menu.page = PcOptionsPage::BindingList;
}

}  // namespace

PcOptionsMenu& pc_options_menu() { return g_menu; }

PcOptionsItem pc_options_row_item(uint32_t row) {
    // A row or page out of range gives the back item, so a bad index can neither read past the
    // table nor change a setting.
    if (row >= kPcOptionsRows) return kBack;
    const uint32_t page = static_cast<uint32_t>(g_menu.page);
    if (page >= kPcOptionsPageCount) return kBack;
    if (g_menu.page != PcOptionsPage::BindingList || row >= 4) return kPageRows[page][row];
    // Four actions go on each list page. Page 1, row 2 gives k = 6 and so action 13. On page 4,
    // rows 0 to 2 give k = 16 to 18, the last three actions, and row 3 gives k = 19, which falls
    // through to the device's reset item.
    const uint32_t k = row + 4 * g_menu.binding_page;
    if (k < kBindingActionCount) return kBindingRowBase + kBindingListOrder[k];
    return kDeviceResetItem[g_menu.binding_device < kBindingDeviceCount ? g_menu.binding_device : 0];
}

// Returns either a literal or the thread's label buffer, so the text must be used or copied before
// the next call. All options in one label come from one snapshot. A stored choice beyond its word
// table shows the first word instead of reading past the end.
const char* pc_options_item_label(PcOptionsItem item) {
    static constexpr const char* kSizes[] = {"960X720", "1280X720", "1920X1080", "2560X1440", "3840X2160"};
    static constexpr const char* kDevices[] = {"AUTO", "CONTROLLER", "KEYBOARD/MOUSE"};
    const PortOptions o = snapshot_port_options();
    const bool classic = o.inputProfile == 1;
    switch (item) {
    case 0: return format_label("RESOLUTION: %s", kSizes[o.windowSizePreset <= 4 ? o.windowSizePreset : 0]);
    case 1: return format_label("DISPLAY: %s", o.fullscreen ? "BORDERLESS" : "WINDOWED");
    case 2: return format_label("ASPECT: %s", o.widescreen ? "16:9" : "4:3");
    case 3:
        // Zero stands for the game's own field of view. The exact compare works because the FOV
        // item stores a literal 0.0f when it wraps.
        if (o.verticalFovDegrees == 0.0f) return "FOV: ORIGINAL";
        return format_label("FOV: %.0f", static_cast<double>(o.verticalFovDegrees));
    case 4: return format_label("VOLUME: %.0f%%", percent(o.masterVolume));
    case 5: return format_label("PROFILE: %s", classic ? "CLASSIC" : "MODERN");
    case 6: return format_label("INPUT: %s", kDevices[o.inputDevice <= 2 ? o.inputDevice : 0]);
    // With the classic profile the next three labels show CLASSIC instead of the stored values.
    // Choosing one of them switches to the modern profile, after which the values appear again.
    case 7:
        if (classic) return "CURVE: CLASSIC";
        return format_label("CURVE: %s", o.inputCurve == 1 ? "PRECISION" : "LINEAR");
    case 8:
        if (classic) return "AIM DEADZONE: CLASSIC";
        return format_label("AIM DEADZONE: %.0f%%", percent(o.aimDeadzone));
    case 9:
        if (classic) return "MOVE START: CLASSIC";
        return format_label("MOVE START: %.0f%%", percent(o.movementThreshold));
    case 10: return format_label("PAD SENS X: %.2f", static_cast<double>(o.controllerSensitivityX));
    case 11: return format_label("PAD SENS Y: %.2f", static_cast<double>(o.controllerSensitivityY));
    case 12: return format_label("PAD X: %s", invert_word(o.controllerInvertX));
    case 13: return format_label("PAD Y: %s", invert_word(o.controllerInvertY));
    case 14: return "RESET CONTROLLER";
    case 15: return format_label("MOUSE SENS X: %.2f", static_cast<double>(o.mouseSensitivityX));
    case 16: return format_label("MOUSE SENS Y: %.2f", static_cast<double>(o.mouseSensitivityY));
    case 17: return format_label("MOUSE X: %s", invert_word(o.mouseInvertX));
    case 18: return format_label("MOUSE Y: %s", invert_word(o.mouseInvertY));
    case 19: return "RESET MOUSE";
    case 20: return format_label("LOOK SPRING: %s", o.lookSpring ? "ON" : "OFF");
    case 21: return format_label("MOVE STICK: %s", o.swapSticks ? "RIGHT" : "LEFT");
    case 22: return "RESET KEYBOARD";
    case 100: return "DISPLAY OPTIONS";
    case 101: return "CONTROLS";
    case 102: return "CONTROLLER";
    case 103: return "MOUSE";
    case 104: return "BACK";
    case 105: return "KEYBOARD SETUP";
    case 106: return "STICK RESPONSE";
    case 107: return "CONTROLLER SETUP";
    case 108: return "NEXT PAGE";
    case 109: {
        const BindingCaptureState capture = binding_capture_status();
        return capture.action < kBindingActionCount ? kBindingActionLabels[capture.action] : "UNKNOWN";
    }
    case 110:
    // The two items are adjacent, so item - 110 is the slot: 0 for primary, 1 for alternate.
    case 111: return binding_slot_label(item - 110, o, binding_capture_status());
    case 112: return "CLEAR PRIMARY";
    case 113: return "CLEAR ALTERNATE";
    case 120: return "VR";
    case 121: return "VR CONTROLLER BINDINGS";
    case 122: return format_label("TURN SPEED: %.0f%%", percent(o.xrTurnSpeed));
    case 123: return format_label("MOVE THRESHOLD: %.0f%%", percent(o.xrMoveThreshold));
    case 124: return format_label("TRIGGER AT: %.0f%%", percent(o.xrTriggerThreshold));
    case 125: return "RESET VR CONTROLS";
    case 126:
        switch (desktop_renderer_presentation_mode()) {
        case PresentationMode::Desktop: return "ENTER VR";
        case PresentationMode::StartingXr: return "VR STARTING";
        case PresentationMode::XrActive: return "RETURN TO PC";
        case PresentationMode::Stopping: return "RETURNING TO PC";
        }
        // Reached only for a mode outside the four cases above.
        return "ENTER VR";
    case 127:
        // A failed save takes the place of the renderer's status until a later save succeeds.
        if (vr_preference_failed()) return "PREF SAVE FAILED";
        // Passed through "%s" so that a percent sign in the status is not taken as a format, and
        // copied into the label buffer before the temporary string is gone.
        return format_label("%s", desktop_renderer_status_text().c_str());
    case 128: {
        static constexpr const char* kWords[] = {"AUTO", "ON", "OFF"};
        const uint32_t p = read_vr_startup_setting();
        return format_label("VR STARTUP: %s", kWords[p <= 2 ? p : 0]);
    }
    case 129: return "MORE VR OPTIONS";
    case 130: return o.xrMotionControls ? "MOTION CONTROLS: ON" : "MOTION CONTROLS: OFF";
    case 131: return o.calibratedWeaponModels ? "MODELS: CALIBRATED" : "MODELS: ORIGINAL";
    case 132: return "INPUT DEVICES";
    default: break;
    }
    // Binding rows are numbered kBindingRowBase plus the action, so they are decoded by range and
    // not by a case. The list shows the primary code only; the alternate appears on the detail
    // page.
    if (item >= kBindingRowBase && item < kBindingRowBase + kBindingActionCount) {
        const uint32_t action = item - kBindingRowBase;
        const BindingCaptureState capture = binding_capture_status();
        const std::string name = input_code_name(static_cast<uint8_t>(capture.device),
                                                 device_table(o, capture.device)[action].primary);
        return format_label("%s: %s", kBindingActionLabels[action], name.c_str());
    }
    return "UNKNOWN";
}

void pc_options_activate_item(PcOptionsItem item) {
    // The display and volume items work out their next value from this snapshot and then store
    // that one field. The input items ignore it and take their own snapshot in change_input_part.
    const PortOptions now = snapshot_port_options();
    switch (item) {
    case 0: {
        const uint8_t next = static_cast<uint8_t>((now.windowSizePreset + 1) % 5);
        // The lambda holds a reference to a local, so the change has to run before
        // apply_port_options_change returns.
        apply_port_options_change([&](PortOptions& o) { o.windowSizePreset = next; });
        return;
    }
    case 1: apply_port_options_change([v = !now.fullscreen](PortOptions& o) { o.fullscreen = v; }); return;
    case 2: apply_port_options_change([v = !now.widescreen](PortOptions& o) { o.widescreen = v; }); return;
    case 131:
        apply_port_options_change([v = !now.calibratedWeaponModels](PortOptions& o) { o.calibratedWeaponModels = v; });
        return;
    case 3: {
        const float f = now.verticalFovDegrees;
        // Runs from the original view to 40, then in steps of 5 up to 110, and back to the
        // original: 0 gives 40, 105 gives 110, 110 gives 0.
        const float next = f == 0.0f ? 40.0f : (f >= 110.0f ? 0.0f : f + 5.0f);
        apply_port_options_change([&](PortOptions& o) { o.verticalFovDegrees = next; });
        return;
    }
    case 4: {
        const float v = now.masterVolume;
        // Volume steps down by 0.1 and jumps from silence to full. Since 0.1 is not exact in
        // binary, ten steps from 1.0 may not land on 0: a negative result is clamped to 0, and a
        // remainder of 0.001 or less counts as silent on the next press.
        const float next = v <= 0.001f ? 1.0f : (v - 0.1f > 0.0f ? v - 0.1f : 0.0f);
        apply_port_options_change([&](PortOptions& o) { o.masterVolume = next; });
        return;
    }
    case 5: change_input_part([](PortOptions& o) { o.inputProfile = o.inputProfile == 0 ? 1 : 0; }); return;
    case 6: change_input_part([](PortOptions& o) { o.inputDevice = static_cast<uint8_t>((o.inputDevice + 1) % 3); }); return;
    case 7:
        change_input_part([](PortOptions& o) {
            // Leaves the classic profile as well as changing the curve, so one press from classic
            // with curve 0 gives the modern profile with PRECISION. The next two items also set
            // the profile.
            o.inputProfile = 0;
            o.inputCurve = o.inputCurve == 0 ? 1 : 0;
        });
        return;
    case 8:
        change_input_part([](PortOptions& o) {
            o.inputProfile = 0;
            // Steps by 1% from 0 to 30% and then back to 0. The limit is a little under 0.3
            // because rounding adds up over thirty additions and the sum may stop just short of
            // it.
            o.aimDeadzone = o.aimDeadzone >= 0.299f ? 0.0f : o.aimDeadzone + 0.01f;
        });
        return;
    case 9:
        change_input_part([](PortOptions& o) {
            o.inputProfile = 0;
            // Runs from 10% to 60% in steps of 5% and wraps to 10%, not to 0, so the threshold
            // cannot be stepped down to nothing.
            o.movementThreshold = o.movementThreshold >= 0.599f ? 0.1f : o.movementThreshold + 0.05f;
        });
        return;
    case 10: change_input_part([](PortOptions& o) { o.controllerSensitivityX = step_sensitivity(o.controllerSensitivityX); }); return;
    case 11: change_input_part([](PortOptions& o) { o.controllerSensitivityY = step_sensitivity(o.controllerSensitivityY); }); return;
    case 15: change_input_part([](PortOptions& o) { o.mouseSensitivityX = step_sensitivity(o.mouseSensitivityX); }); return;
    case 16: change_input_part([](PortOptions& o) { o.mouseSensitivityY = step_sensitivity(o.mouseSensitivityY); }); return;
    case 12: change_input_part([](PortOptions& o) { o.controllerInvertX = !o.controllerInvertX; }); return;
    case 13: change_input_part([](PortOptions& o) { o.controllerInvertY = !o.controllerInvertY; }); return;
    case 17: change_input_part([](PortOptions& o) { o.mouseInvertX = !o.mouseInvertX; }); return;
    case 18: change_input_part([](PortOptions& o) { o.mouseInvertY = !o.mouseInvertY; }); return;
    case 14:
        change_input_part([](PortOptions& o) {
            // Restores the bindings, stick choice, sensitivity and inversion. The curve, deadzone,
            // move threshold and profile are kept, since the mouse and keyboard items do not own
            // them either and this reset covers just the pad's own fields.
            o.padBind = default_pad_bindings();
            o.swapSticks = false;
            o.controllerSensitivityX = o.controllerSensitivityY = 1.0f;
            o.controllerInvertX = o.controllerInvertY = false;
        });
        return;
    case 19:
        change_input_part([](PortOptions& o) {
            o.mouseSensitivityX = o.mouseSensitivityY = 1.0f;
            o.mouseInvertX = o.mouseInvertY = false;
        });
        return;
    case 20: change_input_part([](PortOptions& o) { o.lookSpring = !o.lookSpring; }); return;
    case 21: change_input_part([](PortOptions& o) { o.swapSticks = !o.swapSticks; }); return;
    // The defaults come from a newly built PortOptions, so the member initialisers remain the one
    // place where they are set.
    case 22: change_input_part([](PortOptions& o) { o.keyBind = PortOptions{}.keyBind; }); return;
    // Starts listening for the slot of the binding selected earlier, so it relies on
    // pc_options_select_binding having run.
    case 110: begin_binding_capture(0); return;
    case 111: begin_binding_capture(1); return;
    case 112: clear_slot(0); return;
    case 113: clear_slot(1); return;
    // The three VR values wrap to a non-zero minimum: turn speed runs from 10% to 100%, the move
    // threshold from 15% to 60%, and the trigger point from 20% to 90%. Each limit sits 0.01 below
    // the top to absorb rounding.
    case 122: change_input_part([](PortOptions& o) { o.xrTurnSpeed = o.xrTurnSpeed >= 0.99f ? 0.1f : o.xrTurnSpeed + 0.1f; }); return;
    case 123:
        change_input_part([](PortOptions& o) {
            o.xrMoveThreshold = o.xrMoveThreshold >= 0.59f ? 0.15f : o.xrMoveThreshold + 0.05f;
        });
        return;
    case 124:
        change_input_part([](PortOptions& o) {
            o.xrTriggerThreshold = o.xrTriggerThreshold >= 0.89f ? 0.2f : o.xrTriggerThreshold + 0.05f;
        });
        return;
    case 125:
        change_input_part([](PortOptions& o) {
            o.xrMotionControls = true;
            o.xrTurnSpeed = 0.5f;
            o.xrMoveThreshold = 0.25f;
            o.xrTriggerThreshold = 0.55f;
            o.xrBind = default_xr_bindings();
        });
        return;
    case 126: pc_options_toggle_vr(); return;
    case 128: cycle_vr_startup_preference(); return;
    case 130: change_input_part([](PortOptions& o) { o.xrMotionControls = !o.xrMotionControls; }); return;
    default: return;
    }
}

void pc_options_toggle_vr() {
    // The mode is read once, so both tests see the same value and a single press cannot ask to
    // enter and to leave. While VR is starting or stopping nothing is requested, but the counter
    // still goes up.
    const PresentationMode mode = desktop_renderer_presentation_mode();
    if (mode == PresentationMode::Desktop) desktop_renderer_request_presentation(0);
    if (mode == PresentationMode::XrActive) desktop_renderer_request_presentation(1);
    g_vr_state_counter.fetch_add(1);
}

uint64_t pc_options_redraw_hash() {
    uint64_t a;
    {
        PortOptionsStore& store = port_options_store();
        // The lock covers both counts, so they belong to the same moment, and the load comes first
        // so that loading is not seen later as a change. It is released before the renderer is
        // asked for its status.
        std::lock_guard lock(store.mutex());
        store.ensure_loaded_locked();
        a = store.capture_change_count_locked() + store.change_count_locked();
    }
    const uint64_t s = desktop_renderer_status_generation();
    const uint64_t v = g_vr_state_counter.load(std::memory_order_relaxed);
    // Multiplying by an odd constant maps different 64-bit counts to different products, so a
    // change in just one of the three parts always changes the result. Without it, equal steps in
    // two counters could cancel out under XOR.
    return (a ^ (s * 0x9E3779B185EBCA87ull)) ^ (v * 0xC2B2AE3D27D4EB4Full);
}

std::string input_code_name(uint8_t device, InputCode code) {
    // Tested before the device, because 0 means unbound for all three.
    if (code == 0) return "UNBOUND";
    if (device == 2) {
        static constexpr const char* kXr[] = {"L TRIGGER",    "R TRIGGER",     "L GRIP",      "R GRIP",
                                              "A",            "B",             "X",           "Y",
                                              "MENU",         "L STICK UP",    "L STICK DOWN", "L STICK LEFT",
                                              "L STICK RIGHT", "R STICK UP",   "R STICK DOWN", "R STICK LEFT",
                                              "R STICK RIGHT"};
        // The range matches the table exactly: 0x400 to 0x410 are 17 codes for 17 names, so a new
        // name needs a new upper bound too. The pad table below works the same way with 15.
        if (code >= 0x400 && code <= 0x410) return kXr[code - 0x400];
        return "INVALID";
    }
    if (device == 1) {
        static constexpr const char* kPad[] = {"A",  "B",  "X",     "Y",       "BACK",    "GUIDE",   "START", "LS CLICK",
                                               "RS CLICK", "LB", "RB", "DP UP", "DP DOWN", "DP LEFT", "DP RIGHT"};
        if (code >= 0x300 && code <= 0x30E) return kPad[code - 0x300];
        if (code == 0x320) return "LT";
        if (code == 0x321) return "RT";
        return "KEY " + std::to_string(code);
    }
    // USB keyboard usage codes: 4 + 61 = 65 is 'A' and 29 + 61 = 90 is 'Z'. The digits start at 1,
    // so 30 + 19 = 49 is '1' and 38 + 19 = 57 is '9', while 0 follows as 39 and has its own case.
    if (code >= 4 && code <= 29) return std::string(1, static_cast<char>(code + 61));
    if (code >= 30 && code <= 38) return std::string(1, static_cast<char>(code + 19));
    switch (code) {
    case 39: return "0";
    case 40: return "ENTER";
    case 41: return "ESC";
    case 42: return "BACKSPACE";
    case 43: return "TAB";
    case 44: return "SPACE";
    case 45: return "-";
    case 46: return "=";
    case 47: return "[";
    case 48: return "]";
    case 49: return "BACKSLASH";
    case 51: return ";";
    case 52: return "'";
    case 53: return "GRAVE";
    case 54: return ",";
    case 55: return ".";
    case 56: return "/";
    case 57: return "CAPS LOCK";
    case 73: return "INSERT";
    case 74: return "HOME";
    case 75: return "PAGE UP";
    case 76: return "DELETE";
    case 77: return "END";
    case 78: return "PAGE DOWN";
    case 79: return "RIGHT";
    case 80: return "LEFT";
    case 81: return "DOWN";
    case 82: return "UP";
    case 224: return "LCTRL";
    case 225: return "LSHIFT";
    case 226: return "LALT";
    case 228: return "RCTRL";
    case 229: return "RSHIFT";
    case 230: return "RALT";
    case 0x208: return "WHEEL UP";
    case 0x209: return "WHEEL DOWN";
    default: break;
    }
    // Mouse buttons share the keyboard's code space, above the key codes: 0x201 is MOUSE 1 and
    // 0x205 is MOUSE 5. What is left is shown by its decimal number.
    if (code >= 0x201 && code <= 0x205) return "MOUSE " + std::to_string(code - 0x200);
    return "KEY " + std::to_string(code);
}

// Handles navigation itself and passes the remaining items to pc_options_activate_item. The result
// is true only when the menu should close, which happens when going back from the root page.
bool pc_options_choose_item(PcOptionsItem item) {
    switch (item) {
    case kDisplayOptions: g_menu.page = PcOptionsPage::Display; return false;
    case kControls: g_menu.page = PcOptionsPage::Controls; return false;
    case kController:
        // Saved before the page is overwritten, because this page is listed on both Controls and
        // InputDevices. The mouse page does the same.
        g_menu.controller_parent = g_menu.page;
        g_menu.page = PcOptionsPage::Controller;
        return false;
    case kMouse:
        g_menu.mouse_parent = g_menu.page;
        g_menu.page = PcOptionsPage::Mouse;
        return false;
    case kStickResponse: g_menu.page = PcOptionsPage::StickResponse; return false;
    case kKeyboardSetup: open_binding_list(0); return false;
    case kControllerSetup: open_binding_list(1); return false;
    case kVrBindings: open_binding_list(2); return false;
    case kNextPage: g_menu.binding_page = (g_menu.binding_page + 1) % kBindingListPages; return false;
    case kVr: g_menu.page = PcOptionsPage::Vr; return false;
    case kMoreVr: g_menu.page = PcOptionsPage::MoreVr; return false;
    case kInputDevices: g_menu.page = PcOptionsPage::InputDevices; return false;
    case kToggleVr: pc_options_toggle_vr(); return false;
    case kBack: return pc_options_go_back();
    default: break;
    }
    if (item >= kBindingRowBase && item < kBindingRowBase + kBindingActionCount) {
        // The selection goes in before the page changes, since the detail page's labels and its
        // capture and clear items all act on the selected binding.
        pc_options_select_binding(g_menu.binding_device, item - kBindingRowBase);
        g_menu.page = PcOptionsPage::BindingDetail;
        return false;
    }
    pc_options_activate_item(item);
    return false;
}

bool pc_options_go_back() {
    // Done first for every page, so a capture cannot go on waiting for input after its page has
    // been left.
    cancel_binding_capture();
    switch (g_menu.page) {
    case PcOptionsPage::Root: return true;
    case PcOptionsPage::BindingDetail: g_menu.page = PcOptionsPage::BindingList; break;
    case PcOptionsPage::BindingList: g_menu.page = g_menu.binding_list_parent; break;
    case PcOptionsPage::StickResponse: g_menu.page = PcOptionsPage::Controls; break;
    case PcOptionsPage::Mouse: g_menu.page = g_menu.mouse_parent; break;
    case PcOptionsPage::Controller: g_menu.page = g_menu.controller_parent; break;
    case PcOptionsPage::MoreVr: g_menu.page = PcOptionsPage::Vr; break;
    // Covers the pages opened straight from the root: Display, Controls, Vr and InputDevices.
    default: g_menu.page = PcOptionsPage::Root; break;
    }
    return false;
}

// Changes only the page; the binding selection and a running capture are left as they are.
void pc_options_reset_to_root() { g_menu.page = PcOptionsPage::Root; }

uint64_t pc_options_vr_state_counter() { return g_vr_state_counter.load(std::memory_order_relaxed); }

std::string pc_options_vr_preference_error() {
    std::lock_guard lock(g_vr_error_mutex);
    // The copy is made while the lock is held, so the caller's string is not affected by a later
    // save.
    return g_vr_error;
}

}  // namespace qova::kelvane::recomp
