#pragma once
// The renderer's input state and the rules of the window's input pass, kept
// free of SDL so that every rule runs over plain records.
//
// The window thread drives one pass per loop, in this order:
//   1. sync_options(snapshot_port_options())
//   2. display_options_due(port_options_change_count()): when it answers
//      true, publish the field of view and widescreen, set full screen
//      (kFullscreenDesktopFlags or 0) and, windowed, the size of
//      window_size_for_preset
//   3. begin_events(); then for every SDL event, translated to an InputEvent:
//      handle_event(...) and carry out the returned EventActions (a quit
//      returns false from the pump at once and leaves the rest queued)
//   4. read the open controller: store_controller(&reading) or
//      store_controller(nullptr) when none is open
//   5. keyboard_mouse_pass(reading of SDL_GetKeyboardState and
//      SDL_GetRelativeMouseState); with the local control sample on, the
//      scripted mouse sequence first adds a due step to the reading's motion
//   6. capture_release_step()
//   7. device_pass(xr)
//   8. set relative mouse mode to mouse_wanted(); when SDL accepts a change,
//      call relative_mouse_changed(new state) and discard the relative motion
//      gathered so far
// Focus events are handled inside handle_event; F11 and F12 come back as
// actions because they touch the window and the VR layer (F11: apply
// fullscreen_toggle(window flags) and store its `fullscreen` with
// set_fullscreen_option). Step 6 of a pass (opening the first game
// controller when none is open) and the controller's own reading stay with
// the window code.
//
// Game threads call sample_pad_input, sample_look_input,
// take_weapon_switch_request and input_status. Every access to the state
// takes the input mutex; the options store and the binding capture are
// called with it released; the local player sample's mutex is taken only
// inside it.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "input/input_mapping.h"
#include "input/input_records.h"
#include "input/local_player_sample.h"
#include "input/short_lock.h"
#include "input/scripted_mouse.h"
#include "input/xr_input_snapshot.h"
#include "options/binding_capture.h"
#include "options/port_options.h"

namespace qova::kelvane::recomp {

inline constexpr const char* kKeyboardMouseName = "Keyboard + Mouse";
inline constexpr const char* kControllerName = "Controller";
inline constexpr const char* kXrControllerName = "OpenXR Touch";

// SDL scancodes and key symbols the pass reacts to.
inline constexpr int kScancodeEscape = 41;
inline constexpr std::int32_t kKeycodeF11 = 0x40000044;
inline constexpr std::int32_t kKeycodeF12 = 0x40000045;

// The window size presets (index clamped to 4).
struct WindowSize {
    int width;
    int height;
};
WindowSize window_size_for_preset(std::uint8_t preset);

// SDL_WINDOW_FULLSCREEN_DESKTOP; either bit set counts as full screen.
inline constexpr std::uint32_t kFullscreenDesktopFlags = 0x1001;
// The F11 toggle: the flags to set from the window's present flags, and
// whether the result is full screen (the value to store as the option).
struct FullscreenToggle {
    std::uint32_t flags;
    bool fullscreen;
};
FullscreenToggle fullscreen_toggle(std::uint32_t window_flags);

// One SDL event, as much of it as the input rules read.
struct InputEvent {
    enum class Kind : std::uint8_t {
        Other,
        Quit,
        AudioDeviceRemoved,  // device_id, is_capture
        FocusLost,
        FocusGained,
        KeyDown,        // scancode, keycode, repeat
        KeyUp,
        MouseMotion,
        MouseButtonDown,  // button
        MouseButtonUp,
        MouseWheel,       // wheel_y, wheel_flipped
        PadAxis,          // instance_id, axis, value
        PadButtonDown,    // instance_id, button
        PadButtonUp,
        PadAdded,         // device_index
        PadRemoved,       // instance_id
    };
    Kind kind = Kind::Other;
    std::int32_t scancode = 0;
    std::int32_t keycode = 0;
    bool repeat = false;
    std::int32_t button = 0;
    std::int32_t wheel_y = 0;
    bool wheel_flipped = false;
    std::int32_t instance_id = -1;
    std::int32_t axis = 0;
    std::int32_t value = 0;
    std::int32_t device_index = -1;
    std::uint32_t device_id = 0;
    bool is_capture = false;
};

// What the window thread must do for one event.
struct EventActions {
    bool quit = false;                 // return false from the pump now
    bool notify_audio_removed = false; // notify the audio engine of device_id
    std::uint32_t audio_device_id = 0;
    bool release_mouse = false;        // set relative mouse mode off
    bool request_xr_recentre = false;
    bool toggle_fullscreen = false;    // F11: flip full screen, store the option
    bool close_controller = false;
    bool open_controller = false;      // open device_index
    std::int32_t device_index = -1;
};

// The open controller and the window as the event rules see them.
struct EventContext {
    bool controller_open = false;
    std::int32_t controller_instance = -1;
    bool has_window = true;
};

// The keyboard and mouse as read in one pass.
struct KeyboardMouseReading {
    const std::uint8_t* keys = nullptr;
    int key_count = 0;
    std::uint32_t mouse_buttons = 0;
    float dx = 0.0f;
    float dy = 0.0f;
};

// The VR summary the device pass reads (when XR is not active: not usable).
struct XrSummary {
    bool usable = false;
    bool actions_ready = false;
    std::uint32_t buttons = 0;  // the nine button values >= 0.55 as bits
    float axes[4] = {0, 0, 0, 0};
};
XrSummary summarize_xr_input(const XrInputSnapshot& snapshot);

// The VR input source: the OpenXR layer's readers while XR presentation is
// active. Until then xr_active stays false and the neutral record is used.
struct XrInputSource {
    std::function<bool()> xr_active;
    std::function<XrInputSnapshot()> read_display;
    std::function<XrInputSnapshot()> read_now;
    std::function<std::int64_t()> steady_now_ns;
    // The input section of a fresh options snapshot; the options store's
    // when empty.
    std::function<PortOptions()> settings;
};

// The binding capture as the input rules use it; forwards to the options
// store by default.
struct CaptureSeam {
    std::function<bool()> active;
    std::function<BindingCaptureState()> status;
    std::function<void()> cancel;
    std::function<bool(std::uint8_t, InputCode)> offer;
    std::function<void(bool, bool)> update;
};
CaptureSeam options_store_capture();

std::uint8_t select_input_device(DeviceSelectorState& state, std::uint8_t option,
                                 bool controller_open, const RawPadReading& raw_pad,
                                 bool keyboard_activity, bool focused, const XrSummary& xr);

class RendererInput {
public:
    RendererInput();
    // `scripted` null: the process's scripted mouse sequence.
    RendererInput(LocalPlayerSample& sample, CaptureSeam capture, XrInputSource xr,
                  ScriptedMouseSequence* scripted = nullptr);

    // What `initialize` sets: connected, "Keyboard + Mouse".
    void initialize();
    void set_mouse_sensitivity(float s);
    float mouse_sensitivity();

    // A game controller was opened: the pad state starts afresh (connected,
    // the controller's name, one sample) and no press carries over.
    void controller_opened(const std::string& name);
    // The open controller was closed: one sample more, and nothing it held
    // stays behind (records, reading, C-button latch).
    void controller_closed();

    // --- the window thread's pass ---
    void sync_options(const PortOptions& snapshot);
    bool display_options_due(std::uint64_t change_count);
    void begin_events();
    EventActions handle_event(const InputEvent& event, const EventContext& context);
    void store_controller(const RawPadReading* reading);
    void keyboard_mouse_pass(const KeyboardMouseReading& reading);
    void capture_release_step();
    void device_pass(const XrSummary& xr);
    bool mouse_wanted();
    void relative_mouse_changed(bool enabled);
    void reset_input_state(bool focused);

    // --- game threads ---
    PadInputState sample_pad_input(bool in_gameplay, bool player_controllable);
    // The same into a caller's record, whose name keeps its storage: a caller
    // that reuses one record samples without allocating.
    void sample_pad_input_into(PadInputState& out, bool in_gameplay, bool player_controllable);
    LookInputSample sample_look_input();
    std::uint8_t take_weapon_switch_request();
    PadInputState input_status();
    // How many times the game has sampled the pad.
    std::uint64_t game_sample_count();

    // Read-only views for the pump and tests.
    bool focused();
    bool relative_mouse();
    std::uint8_t device_kind();
    PortOptions input_settings();
    bool in_gameplay();
    bool xr_motion_controls_active();

private:
    void keyboard_mouse_pass_locked(const KeyboardMouseReading& reading);
    void clear_latches_locked();
    void clear_delivery_locked();

    LocalPlayerSample& sample_;
    CaptureSeam capture_;
    XrInputSource xr_;
    ScriptedMouseSequence* scripted_;
    // Held only for the record's own fields (the samplers take it several
    // times a frame), so the short lock rather than a mutex.
    ShortLock mutex_;
    std::uint64_t seen_change_count_ = ~std::uint64_t{0};
    std::uint64_t game_samples_ = 0;
    bool capture_in_pass_ = false;
    bool controller_open_ = false;
    std::mutex xr_latch_mutex_;  // the VR stick latch; mutex_ is never taken while it is held
    std::uint8_t xr_latch_ = 0;
    bool xr_motion_controls_active_ = false;

    // The renderer's input members.
    PadInputState pad_state_;
    N64PadRecord controller_gameplay_record_;
    N64PadRecord controller_menu_record_;
    RawPadReading raw_pad_;
    std::uint16_t c_button_latch_ = 0;
    DeviceSelectorState device_selector_;
    PortOptions input_settings_;
    std::uint8_t device_kind_ = 0;
    double mouse_accum_x_ = 0.0, mouse_accum_y_ = 0.0;
    float look_stick_x_ = 0.0f, look_stick_y_ = 0.0f;
    std::uint8_t in_gameplay_ = 0;
    std::uint8_t focused_ = 1;
    std::uint8_t keyboard_activity_ = 0;
    std::uint8_t swallow_mouse_buttons_ = 0;
    std::uint16_t prev_keyboard_buttons_ = 0;
    float prev_keyboard_x_ = 0.0f, prev_keyboard_y_ = 0.0f;
    float mouse_dx_ = 0.0f, mouse_dy_ = 0.0f;
    float mouse_motion_total_ = 0.0f;
    N64PadRecord keyboard_record_;
    N64PadRecord fixed_keyboard_record_;
    N64PadRecord wheel_pulse_;
    std::uint16_t wheel_menu_bits_ = 0;
    std::uint8_t keys_released_ = 1;
    std::uint8_t capture_seen_ = 0;
    float mouse_stick_x_ = 0.0f, mouse_stick_y_ = 0.0f;
    float mouse_sensitivity_ = 0.04f;
    std::uint8_t relative_mouse_ = 0;
    std::uint16_t pressed_latch_ = 0;
    std::uint8_t weapon_switch_pending_ = 0;
    std::uint8_t weapon_switch_prev_ = 0;
    std::uint8_t xr_weapon_switch_prev_ = 0;  // the weapon flags of the last VR gameplay sample
    std::uint8_t prev_keyboard_flags_ = 0;
};

}  // namespace qova::kelvane::recomp
