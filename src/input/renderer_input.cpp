/*
 * Turns window events and device readings into the pad state, look motion and weapon requests that
 * the game takes. The window thread's pass stores keyboard, wheel and controller records, then
 * device_pass picks the active device and finds new presses. The game's samplers do not simply
 * copy that result: they merge the stored records again, add VR input and apply sensitivities.
 * Short presses and wheel notches wait in latches between the two sides, and sampling empties
 * them. Capturing a new binding, losing focus or switching between menu and gameplay clears those
 * latches, so input from one situation does not act in the next.
 */
#include "input/renderer_input.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "options/binding_capture.h"
#include "options/options_store.h"
#include "platform/standard_streams.h"

namespace qova::kelvane::recomp {
namespace {

constexpr float kActivityAxis = 0.2f;
constexpr float kActivityMove = 0.12f;

bool any_key_held(const KeyboardMouseReading& r) {
    if (r.keys == nullptr) return false;
    for (int i = 0; i < r.key_count; ++i) {
        if (r.keys[i] != 0) return true;
    }
    return false;
}

// The scancode must not be negative, as only the upper bound is tested; a code past the end of the
// array reads as not pressed.
bool key_down(const KeyboardMouseReading& r, int scancode) {
    return r.keys != nullptr && scancode < r.key_count && r.keys[scancode] != 0;
}

// Remembers four axes and reports whether one of them moved into use.
bool axes_active(std::array<float, 4>& last, const float (&now)[4]) {
    bool active = false;
    for (std::size_t i = 0; i < 4; ++i) {
        const float v = std::isfinite(now[i]) ? now[i] : 0.0f;
        if (std::fabs(v) >= kActivityAxis && std::fabs(v - last[i]) >= kActivityMove) active = true;
        // Values under 0.2 are remembered as 0, so creeping from 0.19 to 0.21 counts as a move of
        // 0.21 and is active, while going from 0.50 to 0.55 is not.
        last[i] = std::fabs(v) < kActivityAxis ? 0.0f : v;
    }
    return active;
}

}  // namespace

WindowSize window_size_for_preset(std::uint8_t preset) {
    static constexpr WindowSize kSizes[] = {
        {960, 720}, {1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
    // kMaxWindowSizePreset must stay the last index of kSizes; adding a size means changing both.
    return kSizes[std::min<std::uint8_t>(preset, kMaxWindowSizePreset)];
}

FullscreenToggle fullscreen_toggle(std::uint32_t window_flags) {
    if ((window_flags & kFullscreenDesktopFlags) == 0) return {kFullscreenDesktopFlags, true};
    return {0, false};
}

XrSummary summarize_xr_input(const XrInputSnapshot& snapshot) {
    XrSummary s;
    s.usable = snapshot.input_active;
    s.actions_ready = snapshot.actions_ready;
    for (InputCode c = kXrLeftTrigger; c <= kXrMenu; ++c) {
        // The codes from kXrLeftTrigger to kXrMenu must be consecutive: the left trigger becomes
        // bit 0, the next code bit 1, and so on.
        if (xr_code_value(snapshot, c) >= 0.55f) s.buttons |= 1u << (c - kXrLeftTrigger);
    }
    s.axes[0] = snapshot.left.stick_x;
    s.axes[1] = snapshot.left.stick_y;
    s.axes[2] = snapshot.right.stick_x;
    s.axes[3] = snapshot.right.stick_y;
    return s;
}

CaptureSeam options_store_capture() {
    CaptureSeam c;
    c.active = [] { return binding_capture_active(); };
    c.status = [] { return binding_capture_status(); };
    c.cancel = [] { cancel_binding_capture(); };
    c.offer = [](std::uint8_t device, InputCode code) { return capture_binding_input(device, code); };
    c.update = [](bool released, bool wanted) { update_binding_capture(released, wanted); };
    return c;
}

// Returns 0 for keyboard and mouse, 1 for the controller and 2 for VR. It first looks for new
// activity against the buttons and axes remembered in `st`, then walks an ordered list of rules.
// When no rule applies, the previous kind stays, so an idle moment does not change the device.
std::uint8_t select_input_device(DeviceSelectorState& st, std::uint8_t option, bool controller_open,
                                 const RawPadReading& pad, bool keyboard_activity, bool focused,
                                 const XrSummary& xr) {
    bool pad_activity = false;
    if (controller_open && focused) {
        // The mask keeps button bits 0 to 14, leaving 16 and 17 free for the triggers. The named
        // fields are merged in as well, so a button counts whichever way the reading reports it.
        std::uint32_t now = pad.button_mask & 0x7FFFu;
        if (pad.a) now |= 1u << kSdlPadA;
        if (pad.b) now |= 1u << kSdlPadB;
        if (pad.start) now |= 1u << kSdlPadStart;
        if (pad.left_shoulder) now |= 1u << kSdlPadLeftShoulder;
        if (pad.right_shoulder) now |= 1u << kSdlPadRightShoulder;
        if (pad.dpad_up) now |= 1u << kSdlPadDpadUp;
        if (pad.dpad_down) now |= 1u << kSdlPadDpadDown;
        if (pad.dpad_left) now |= 1u << kSdlPadDpadLeft;
        if (pad.dpad_right) now |= 1u << kSdlPadDpadRight;
        if (pad.left_trigger > kPadTriggerHeld) now |= 1u << 16;
        if (pad.right_trigger > kPadTriggerHeld) now |= 1u << 17;
        // Only bits that were clear last time count. A button held down therefore cannot take the
        // device back after a key press has switched to the keyboard.
        if ((now & ~st.last_pad_buttons) != 0) pad_activity = true;
        st.last_pad_buttons = now;
        const float axes[4] = {normalize_axis(pad.left_x), normalize_axis(pad.left_y),
                               normalize_axis(pad.right_x), normalize_axis(pad.right_y)};
        if (axes_active(st.last_pad_axes, axes)) pad_activity = true;
    } else {
        // Nothing is remembered while the controller is closed or the window unfocused, so a
        // button still held when focus returns counts as a new press.
        st.last_pad_buttons = 0;
        st.last_pad_axes = {};
    }

    bool xr_activity = false;
    const bool xr_ok = xr.usable && xr.actions_ready;
    if (xr_ok) {
        if ((xr.buttons & ~st.last_xr_buttons) != 0) xr_activity = true;
        st.last_xr_buttons = xr.buttons;
        if (axes_active(st.last_xr_axes, xr.axes)) xr_activity = true;
    } else {
        st.last_xr_buttons = 0;
        st.last_xr_axes = {};
    }

    const bool pad_focus = controller_open && focused;
    std::uint8_t kind = st.kind;
    // The first matching rule wins. Option 1 holds the controller while it is open and the window
    // focused, and option 2 holds the keyboard while focused. Otherwise keyboard activity is asked
    // before the controller's, and the controller's before VR's: a key and a pad button pressed in
    // the same pass select the keyboard.
    if (option == 1 && pad_focus) {
        kind = 1;
    } else if (option == 2 && focused) {
        kind = 0;
    } else if (focused && keyboard_activity && !(option == 1 && controller_open)) {
        kind = 0;
    } else if (pad_activity) {
        kind = 1;
    } else if (xr_activity) {
        kind = 2;
    } else if (kind == 2 && !xr_ok) {
        kind = 0;
    } else if (kind == 1 && focused && !controller_open) {
        kind = 0;
    } else if (kind == 1 && !focused) {
        // Without focus the controller is not read for activity, so it gives way to VR when that
        // is usable and to the keyboard otherwise.
        kind = xr_ok ? 2 : 0;
    }
    st.kind = kind;
    return kind;
}

RendererInput::RendererInput()
    : RendererInput(local_player_sample(), options_store_capture(), XrInputSource{}) {}

// The sample is kept by reference and the scripted sequence by pointer, so both must outlive this
// object. The functions in `xr` may be empty and are tested before use; those in `capture` are
// called untested and must all be set.
RendererInput::RendererInput(LocalPlayerSample& sample, CaptureSeam capture, XrInputSource xr,
                             ScriptedMouseSequence* scripted)
    : sample_(sample),
      capture_(std::move(capture)),
      xr_(std::move(xr)),
      scripted_(scripted ? scripted : &process_scripted_mouse()) {}

void RendererInput::initialize() {
    std::lock_guard lock(mutex_);
    pad_state_.connected = 1;
    pad_state_.device_name = kKeyboardMouseName;
}

void RendererInput::set_mouse_sensitivity(float s) {
    std::lock_guard lock(mutex_);
    mouse_sensitivity_ = s;
}

float RendererInput::mouse_sensitivity() {
    std::lock_guard lock(mutex_);
    return mouse_sensitivity_;
}

// Replacing the whole state restarts sample_count at 1. controller_open_ is not set here: it
// follows with the next store_controller call that brings a reading.
void RendererInput::controller_opened(const std::string& name) {
    std::lock_guard lock(mutex_);
    pad_state_ = PadInputState{};
    pressed_latch_ = 0;
    pad_state_.connected = 1;
    pad_state_.device_name = name;
    pad_state_.sample_count += 1;
}

void RendererInput::controller_closed() {
    std::lock_guard lock(mutex_);
    pad_state_.sample_count += 1;
    controller_open_ = false;
    raw_pad_ = {};
    controller_menu_record_ = {};
    controller_gameplay_record_ = {};
    c_button_latch_ = 0;
}

// Call with mutex_ held. Beyond what clear_delivery_locked drops, this also forgets
// c_button_latch_, which was built up under the settings being replaced.
void RendererInput::clear_latches_locked() {
    c_button_latch_ = 0;
    mouse_accum_x_ = mouse_accum_y_ = 0.0;
    mouse_stick_x_ = mouse_stick_y_ = 0.0f;
    wheel_pulse_ = {};
    wheel_menu_bits_ = 0;
    pressed_latch_ = 0;
    weapon_switch_pending_ = 0;
    weapon_switch_prev_ = 0;
    xr_weapon_switch_prev_ = 0;
}

// Call with mutex_ held. The stored device records stay. As the previous weapon flags go back to
// 0, a weapon button still held when delivery resumes counts as a new request.
void RendererInput::clear_delivery_locked() {
    wheel_menu_bits_ = 0;
    pressed_latch_ = 0;
    weapon_switch_pending_ = 0;
    weapon_switch_prev_ = 0;
    xr_weapon_switch_prev_ = 0;
    wheel_pulse_ = {};
    mouse_accum_x_ = mouse_accum_y_ = 0.0;
    mouse_stick_x_ = mouse_stick_y_ = 0.0f;
}

void RendererInput::sync_options(const PortOptions& snapshot) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        // The snapshot is stored only when its input sections differ, so option fields outside
        // those sections may be out of date in input_settings_. Read input options from it and
        // nothing else.
        if (!input_sections_equal(snapshot, input_settings_)) {
            changed = true;
            input_settings_ = snapshot;
            clear_latches_locked();
        }
    }
    // The flag goes off until device_pass finds the conditions for mouse look met again.
    if (changed) sample_.set_look_active(false);
}

bool RendererInput::display_options_due(std::uint64_t change_count) {
    std::lock_guard lock(mutex_);
    // The remembered count starts with all bits set, so the first ordinary count, even 0, answers
    // true. Several changes between two passes give a single true.
    if (change_count == seen_change_count_) return false;
    seen_change_count_ = change_count;
    return true;
}

// Notes whether a capture was running before the first event. handle_event can raise the note
// later in the pass but does not lower it, so a capture that ends midway still marks the whole
// pass.
void RendererInput::begin_events() {
    const bool active = capture_.active();
    std::lock_guard lock(mutex_);
    capture_in_pass_ = active;
}

// Quit, audio and focus events are dealt with first, whether or not a capture runs. A running
// capture then takes the keyboard, mouse and controller events; what remains, such as a controller
// being plugged in or removed, reaches the second switch.
EventActions RendererInput::handle_event(const InputEvent& e, const EventContext& ctx) {
    using K = InputEvent::Kind;
    EventActions out;
    switch (e.kind) {
        case K::Quit:
            out.quit = true;
            return out;
        case K::AudioDeviceRemoved:
            if (!e.is_capture) {
                out.notify_audio_removed = true;
                out.audio_device_id = e.device_id;
            }
            return out;
        case K::FocusLost:
            // Cancelling comes before the reset so that no capture is left waiting for input that
            // an unfocused window does not deliver.
            capture_.cancel();
            reset_input_state(false);
            out.release_mouse = true;
            return out;
        case K::FocusGained:
            reset_input_state(true);
            return out;
        default:
            break;
    }

    const bool is_input = e.kind == K::KeyDown || e.kind == K::KeyUp || e.kind == K::MouseMotion ||
                          e.kind == K::MouseButtonDown || e.kind == K::MouseButtonUp ||
                          e.kind == K::MouseWheel || e.kind == K::PadAxis ||
                          e.kind == K::PadButtonDown || e.kind == K::PadButtonUp;
    // A flipped wheel reports the opposite sign: -2 with wheel_flipped set becomes 2 and is
    // treated as up.
    const std::int32_t wheel_y = e.wheel_flipped ? -e.wheel_y : e.wheel_y;
    const bool own_pad = ctx.controller_open && e.instance_id == ctx.controller_instance;

    if (capture_.active()) {
        {
            std::lock_guard lock(mutex_);
            // A capture may have started after begin_events, so the pass is marked here too;
            // otherwise the press that completes the binding could also reach the game.
            capture_in_pass_ = true;
        }
        if (is_input) {
            const auto kb = static_cast<std::uint8_t>(BindingDevice::KeyboardMouse);
            const auto pad = static_cast<std::uint8_t>(BindingDevice::Pad);
            // Key repeats are ignored, so a key still held from choosing the menu entry does not
            // bind itself. Escape cancels and therefore cannot be bound; the controller's Back
            // button works the same way below.
            if (e.kind == K::KeyDown && !e.repeat) {
                if (e.scancode == kScancodeEscape) {
                    capture_.cancel();
                } else if (e.scancode > 0 && e.scancode <= 0xFFFF) {
                    capture_.offer(kb, static_cast<InputCode>(e.scancode));
                }
            } else if (e.kind == K::MouseButtonDown && e.button > 0 && e.button < 0x100) {
                capture_.offer(kb, static_cast<InputCode>(kMouseButtonBase + e.button));
            } else if (e.kind == K::MouseWheel && wheel_y != 0) {
                capture_.offer(kb, wheel_y > 0 ? kMouseWheelUp : kMouseWheelDown);
            } else if (e.kind == K::PadButtonDown && own_pad && e.button >= 0 && e.button < 0x100) {
                if (e.button == kSdlPadBack) {
                    capture_.cancel();
                } else {
                    capture_.offer(pad, static_cast<InputCode>(kPadButtonBase + e.button));
                }
            } else if (e.kind == K::PadAxis && own_pad && e.value >= 0x4000) {
                if (e.axis == kSdlAxisLeftTrigger) capture_.offer(pad, kPadLeftTrigger);
                if (e.axis == kSdlAxisRightTrigger) capture_.offer(pad, kPadRightTrigger);
            }
            return out;
        }
    }

    switch (e.kind) {
        case K::MouseWheel: {
            if (wheel_y == 0) break;
            const InputCode code = wheel_y > 0 ? kMouseWheelUp : kMouseWheelDown;
            std::lock_guard lock(mutex_);
            // A notch has no held state, so it is kept as a pulse until the game samples. Notches
            // arriving before then are merged into it.
            wheel_pulse_ = merge_records(wheel_pulse_, evaluate_wheel_notch(input_settings_.keyBind, code));
            wheel_menu_bits_ |= wheel_y > 0 ? kN64L : kN64R;
            break;
        }
        case K::KeyDown:
            // Ignoring repeats keeps a held F11 from flipping full screen over and over.
            if (e.repeat) break;
            if (e.scancode == kScancodeEscape) out.release_mouse = true;
            if (e.keycode == kKeycodeF12) out.request_xr_recentre = true;
            if (e.keycode == kKeycodeF11 && ctx.has_window) out.toggle_fullscreen = true;
            break;
        case K::PadRemoved:
            if (own_pad) {
                // A capture waiting for a controller press could not finish once the controller is
                // gone. One for the keyboard or VR carries on.
                const BindingCaptureState st = capture_.status();
                if (st.step != BindingCaptureStep::Idle &&
                    st.device == static_cast<std::uint32_t>(BindingDevice::Pad)) {
                    capture_.cancel();
                }
                out.close_controller = true;
            }
            break;
        case K::PadAdded:
            // While one controller is open, further ones are ignored.
            if (!ctx.controller_open) {
                out.open_controller = true;
                out.device_index = e.device_index;
            }
            break;
        default:
            break;
    }
    return out;
}

void RendererInput::store_controller(const RawPadReading* reading) {
    std::lock_guard lock(mutex_);
    if (reading == nullptr) {
        // A closed controller leaves nothing held behind.
        controller_open_ = false;
        raw_pad_ = {};
        controller_menu_record_ = {};
        controller_gameplay_record_ = {};
        c_button_latch_ = 0;
        return;
    }
    controller_open_ = true;
    raw_pad_ = *reading;
    // Both the menu and the gameplay record are made from each reading, because the game may
    // switch between the two before the next pass and the samplers choose by the mode at that
    // moment.
    controller_menu_record_ = controller_menu_record(raw_pad_);
    controller_gameplay_record_ = controller_gameplay_record(raw_pad_, input_settings_, c_button_latch_);
}

// Works on a copy of the reading, so a scripted step does not alter the caller's record. The trace
// line is built under the lock but written after its release, so a slow error stream cannot hold
// up the game's samplers.
void RendererInput::keyboard_mouse_pass(const KeyboardMouseReading& reading) {
    // XR's state is read before the input mutex is taken.
    const bool xr_on = scripted_->enabled() && xr_.xr_active && xr_.xr_active();
    char scripted_line[160] = {};
    {
        std::lock_guard lock(mutex_);
        KeyboardMouseReading r = reading;
        if (scripted_->enabled()) {
            const ScriptedMouseGate gate{xr_on, relative_mouse_ != 0, focused_ != 0, in_gameplay_ != 0};
            scripted_->take_step(gate, input_settings_, sample_, r.dx, r.dy, scripted_line, sizeof scripted_line);
        }
        keyboard_mouse_pass_locked(r);
    }
    if (scripted_line[0] != '\0') platform::write_standard_error(scripted_line, std::strlen(scripted_line));
}

void RendererInput::keyboard_mouse_pass_locked(const KeyboardMouseReading& r) {
    bool buttons_count = true;
    // After relative mouse mode goes on, mouse buttons are ignored until a pass sees them all up.
    // A click held for three passes is ignored in all three, and the next click counts.
    if (swallow_mouse_buttons_) {
        buttons_count = false;
        swallow_mouse_buttons_ = r.mouse_buttons != 0 ? 1 : 0;
    }
    const std::uint32_t mouse = buttons_count ? r.mouse_buttons : 0;
    const bool focus = focused_ != 0;

    // These menu keys do not depend on the bindings, so the menus stay usable whatever the player
    // has bound.
    N64PadRecord fixed;
    if (focus) {
        auto k = [&](int sc) { return key_down(r, sc); };
        if (k(40) || k(44) || (mouse & 1u)) fixed.buttons |= kN64A;
        if (k(21) || (mouse & 4u)) fixed.buttons |= kN64B;
        if (k(kScancodeEscape)) fixed.buttons |= kN64Start;
        // Opposite directions cancel: both sides held give 1 - 1 = 0.
        fixed.x = static_cast<float>(k(7) || k(79) || k(15)) - static_cast<float>(k(4) || k(80) || k(13));
        fixed.y = static_cast<float>(k(26) || k(82) || k(12)) - static_cast<float>(k(22) || k(81) || k(14));
    }
    fixed_keyboard_record_ = fixed;

    N64PadRecord kr;
    if (focus) {
        KeyboardMouseView view{r.keys, r.key_count, r.mouse_buttons, !buttons_count};
        kr = evaluate_key_bindings(input_settings_.keyBind, view);
        // Escape gives Start under any bindings, so the player can always reach Start from the
        // keyboard while focused.
        if (key_down(r, kScancodeEscape)) kr.buttons |= kN64Start;
    }
    keyboard_record_ = kr;

    // Uses the raw mouse buttons, including swallowed ones, because a capture must wait until they
    // are physically up.
    keys_released_ = (r.mouse_buttons == 0 && !any_key_held(r)) ? 1 : 0;

    const bool rel = relative_mouse_ != 0 && focus;
    mouse_dx_ = rel ? r.dx : 0.0f;
    mouse_dy_ = rel ? r.dy : 0.0f;
    if (focus && in_gameplay_ && std::isfinite(r.dx) && std::isfinite(r.dy)) {
        // Small movements add up over passes: 2 in one pass and 1 in the next reach the limit of 3
        // below and count as keyboard and mouse activity. Non-finite motion is left out, as it
        // would spoil the total for good.
        mouse_motion_total_ += std::fabs(r.dx) + std::fabs(r.dy);
    }

    const bool pulse = wheel_pulse_.buttons != 0 || wheel_pulse_.weapon_flags != 0 ||
                       wheel_pulse_.x != 0.0f || wheel_pulse_.y != 0.0f;
    // For buttons only a new press is activity, while stick directions and weapon flags count on
    // any change, release included.
    bool activity = (kr.buttons & ~prev_keyboard_buttons_) != 0 || kr.x != prev_keyboard_x_ ||
                    kr.y != prev_keyboard_y_ || pulse || kr.weapon_flags != prev_keyboard_flags_;
    if (mouse_motion_total_ >= 3.0f) {
        activity = true;
        mouse_motion_total_ = 0.0f;
    }
    keyboard_activity_ = activity ? 1 : 0;
    prev_keyboard_buttons_ = kr.buttons;
    prev_keyboard_x_ = kr.x;
    prev_keyboard_y_ = kr.y;
    prev_keyboard_flags_ = kr.weapon_flags;

    if (rel && std::isfinite(r.dx) && std::isfinite(r.dy)) {
        // The motion builds a virtual stick until the game samples it. At the default sensitivity
        // of 0.04, dx = 10 adds 0.4 to x. Vertical motion is subtracted because the mouse counts
        // downwards and the stick upwards.
        mouse_stick_x_ = clamp_stick_axis(mouse_stick_x_ + r.dx * mouse_sensitivity_);
        mouse_stick_y_ = clamp_stick_axis(mouse_stick_y_ - r.dy * mouse_sensitivity_);
    } else if (!rel) {
        mouse_stick_x_ = mouse_stick_y_ = 0.0f;
    }
}

// Tells the capture whether everything is at rest, so that it can wait for a release before
// accepting a press. VR captures are skipped here; sample_pad_input_into updates them from the VR
// snapshot.
void RendererInput::capture_release_step() {
    bool released = false;
    bool focus = false;
    {
        std::lock_guard lock(mutex_);
        capture_seen_ = capture_in_pass_ ? 1 : 0;
        const RawPadReading& p = raw_pad_;
        // 6553 is about a fifth of the axis range, which lets a worn stick that does not centre
        // exactly still count as released.
        auto rests = [](std::int16_t v) { return v >= -6553 && v <= 6553; };
        released = keys_released_ && p.button_mask == 0 && p.left_trigger < 0x4000 &&
                   p.right_trigger < 0x4000 && rests(p.left_x) && rests(p.left_y) &&
                   rests(p.right_x) && rests(p.right_y);
        focus = focused_ != 0;
    }
    const BindingCaptureState st = capture_.status();
    if (st.device != static_cast<std::uint32_t>(BindingDevice::Xr)) capture_.update(released, focus);
}

void RendererInput::device_pass(const XrSummary& xr) {
    const bool capture_now = capture_.active();
    std::lock_guard lock(mutex_);
    // The last test covers the pass in which a capture ends: capture_seen_ is 1 but no capture
    // runs now. Input stays held back for that pass, so the press that was just bound does not act
    // in the game.
    const bool suppress = !focused_ || capture_now || (capture_seen_ != 0) != capture_now;
    if (suppress) clear_delivery_locked();

    N64PadRecord kc;
    if (in_gameplay_) {
        kc = merge_records(keyboard_record_, wheel_pulse_);
        // Profile 1 adds the mouse to the movement stick. Profile 0 leaves it out here and turns
        // it into look angles below.
        if (input_settings_.inputProfile == 1) {
            kc.x = clamp_stick_axis(kc.x + mouse_stick_x_);
            kc.y = clamp_stick_axis(kc.y + mouse_stick_y_);
        }
    } else {
        kc = fixed_keyboard_record_;
        kc.buttons |= wheel_menu_bits_;
    }

    const std::uint8_t kind = select_input_device(device_selector_, input_settings_.inputDevice,
                                                  controller_open_, raw_pad_, keyboard_activity_ != 0,
                                                  focused_ != 0, xr);
    xr_motion_controls_active_ =
        kind == 2 && input_settings_.xrMotionControls && xr.usable && xr.actions_ready;
    // Presses latched from the previous device are dropped on a change, so they are not delivered
    // as the new device's.
    if (kind != device_kind_) {
        pressed_latch_ = 0;
        weapon_switch_pending_ = 0;
        weapon_switch_prev_ = 0;
        mouse_accum_x_ = mouse_accum_y_ = 0.0;
        device_kind_ = kind;
    }

    const bool no_capture = !capture_now && !capture_seen_;
    // Mouse look goes to the shared sample as radians only in this case. Otherwise raw gameplay
    // motion gathers in mouse_accum_x_ and mouse_accum_y_ for sample_look_input.
    if (focused_ && no_capture && in_gameplay_ && kind == 0 && input_settings_.inputProfile == 0) {
        sample_.set_look_active(true);
        if (std::isfinite(mouse_dx_) && std::isfinite(mouse_dy_) && (mouse_dx_ != 0.0f || mouse_dy_ != 0.0f)) {
            LookInputSample look;
            look.device_kind = 0;
            look.mouse_dx = mouse_dx_;
            look.mouse_dy = mouse_dy_;
            look.look_active = 1;
            const auto [yaw, pitch] = look_delta_radians(look, input_settings_, 0.0f);
            sample_.add_look(yaw, pitch, input_settings_.lookSpring);
        }
    } else {
        sample_.set_look_active(false);
        if (in_gameplay_ && kind == 0) {
            mouse_accum_x_ += mouse_dx_;
            mouse_accum_y_ += mouse_dy_;
        } else {
            mouse_accum_x_ = mouse_accum_y_ = 0.0;
        }
    }
    // The motion has been used; clearing it keeps it from being added twice.
    mouse_dx_ = mouse_dy_ = 0.0f;

    N64PadRecord out;
    if (!suppress) {
        if (in_gameplay_) {
            // VR leaves the record empty here except for Start, because its buttons are read when
            // the game samples. The keyboard's Start works with any device, and menus take
            // keyboard and controller together.
            if (kind == 0) out = kc;
            if (kind == 1) out = controller_gameplay_record_;
            out.buttons |= kc.buttons & kN64Start;
        } else {
            out = merge_records(kc, controller_menu_record_);
        }
    }

    // Only newly set flags become requests, and they wait until taken: a weapon button held for
    // five passes gives one request.
    weapon_switch_pending_ |= static_cast<std::uint8_t>(out.weapon_flags & ~weapon_switch_prev_);
    weapon_switch_prev_ = out.weapon_flags;

    if (suppress) {
        look_stick_x_ = look_stick_y_ = 0.0f;
    } else if (kind == 1) {
        look_stick_x_ = controller_gameplay_record_.x;
        look_stick_y_ = controller_gameplay_record_.y;
    } else {
        const N64PadRecord ks = merge_records(keyboard_record_, wheel_pulse_);
        look_stick_x_ = ks.x;
        look_stick_y_ = ks.y;
    }

    // Must come before pad_state_.buttons is overwritten, since that still holds the last pass. A
    // button pressed and released between two game samples is kept in the latch and reported once.
    pressed_latch_ |= static_cast<std::uint16_t>(out.buttons & ~pad_state_.buttons);
    pad_state_.connected = 1;
    pad_state_.buttons = out.buttons;
    pad_state_.stick_x = clamp_stick_axis(out.x);
    pad_state_.stick_y = clamp_stick_axis(out.y);
    pad_state_.device_name = kind == 1 ? kControllerName : kind == 2 ? kXrControllerName : kKeyboardMouseName;
    pad_state_.sample_count += 1;
}

// Uses the device kind chosen by device_pass, so it belongs after it in the pass. Menus, captures
// and other devices leave the cursor free.
bool RendererInput::mouse_wanted() {
    const bool capture_now = capture_.active();
    std::lock_guard lock(mutex_);
    return focused_ && in_gameplay_ && device_kind_ == 0 && !capture_seen_ && !capture_now;
}

void RendererInput::relative_mouse_changed(bool enabled) {
    sample_.set_look_active(false);
    std::lock_guard lock(mutex_);
    relative_mouse_ = enabled ? 1 : 0;
    // A button already down when the mouse is grabbed must not act in the game, so the buttons are
    // swallowed until released.
    swallow_mouse_buttons_ = enabled ? 1 : 0;
    mouse_accum_x_ = mouse_accum_y_ = 0.0;
    mouse_stick_x_ = mouse_stick_y_ = 0.0f;
    mouse_dx_ = mouse_dy_ = 0.0f;
}

// The stored keyboard record is emptied too, so a game sample taken before the next pass finds no
// key held. The controller's records and the chosen device stay as they were.
void RendererInput::reset_input_state(bool focused) {
    sample_.set_look_active(false);
    std::lock_guard lock(mutex_);
    focused_ = focused ? 1 : 0;
    mouse_accum_x_ = mouse_accum_y_ = 0.0;
    wheel_pulse_ = {};
    mouse_stick_x_ = mouse_stick_y_ = 0.0f;
    mouse_dx_ = mouse_dy_ = 0.0f;
    fixed_keyboard_record_ = {};
    mouse_motion_total_ = 0.0f;
    keyboard_record_ = {};
    wheel_menu_bits_ = 0;
    pressed_latch_ = 0;
    weapon_switch_pending_ = 0;
    weapon_switch_prev_ = 0;
    xr_weapon_switch_prev_ = 0;
    prev_keyboard_buttons_ = 0;
    look_stick_x_ = look_stick_y_ = 0.0f;
    c_button_latch_ = 0;
    pad_state_.buttons = 0;
    pad_state_.stick_x = 0.0f;
    pad_state_.stick_y = 0.0f;
}

// Reads VR first, without mutex_, then merges the stored records under it. Each call uses up the
// pressed, wheel and mouse-stick latches, so a second caller in the same frame would miss those
// presses.
void RendererInput::sample_pad_input_into(PadInputState& result, bool in_gameplay,
                                          bool player_controllable) {
    bool gameplay_flag = in_gameplay;
    bool xr_usable = false;
    N64PadRecord xr_record;
    const bool xr_on = xr_.xr_active && xr_.xr_active();
    if (xr_on) {
        // In VR, gameplay input depends on whether the player can be controlled, not on the
        // caller's in_gameplay.
        gameplay_flag = player_controllable;
        const XrInputSnapshot snap = xr_.read_display ? xr_.read_display() : neutral_xr_input_snapshot();
        xr_usable = xr_snapshot_usable(snap);
        BindingCaptureState st = capture_.status();
        if (st.step != BindingCaptureStep::Idle && st.device == static_cast<std::uint32_t>(BindingDevice::Xr)) {
            bool released = true;
            for (InputCode c = kXrFirst; c <= kXrLast; ++c) {
                // Release needs every value at or below 0.18, while a press needs 0.55. A trigger
                // resting at 0.3 is neither, so it cannot flicker between the two.
                if (xr_code_value(snap, c) > 0.18f) released = false;
            }
            capture_.update(released, xr_usable);
            if (snap.menu_pressed) {
                capture_.cancel();
            } else if (capture_.status().step == BindingCaptureStep::AwaitInput) {
                for (InputCode c = kXrFirst; c <= kXrLast; ++c) {
                    if (xr_code_value(snap, c) >= 0.55f &&
                        capture_.offer(static_cast<std::uint8_t>(BindingDevice::Xr), c)) {
                        break;
                    }
                }
            }
        }
        const PortOptions settings = xr_.settings ? xr_.settings() : snapshot_port_options();
        {
            // This scope must close before mutex_ is taken below. sample_look_input takes mutex_
            // first and this one inside it, so holding both here in the opposite order could
            // deadlock.
            std::lock_guard lock(xr_latch_mutex_);
            xr_record = map_xr_input(xr_latch_, snap, gameplay_flag, settings);
        }
        if (gameplay_flag && settings.xrMotionControls) {
            const XrInputSnapshot now = xr_.read_now ? xr_.read_now() : neutral_xr_input_snapshot();
            const std::int64_t clock = xr_.steady_now_ns ? xr_.steady_now_ns() : 0;
            // With motion controls, Z passes only if a second, current snapshot has valid head and
            // right-hand poses no more than 50 ms old: 40 ms passes, 60 ms drops Z. Without a
            // clock function the time is 0, the test fails and Z is dropped.
            const bool fresh = xr_snapshot_usable(now) && now.head.valid && now.right.grip_pose.valid &&
                               now.right.aim_pose.valid && now.target_time_source == 2 &&
                               now.target_time > 0 && now.space_epoch != 0 && now.pose_ns > 0 &&
                               now.pose_ns <= clock && clock - now.pose_ns <= 50'000'000;
            if (!fresh) xr_record.buttons = static_cast<std::uint16_t>(xr_record.buttons & ~kN64Z);
        }
    }
    const bool capture_now = capture_.active();
    // Asked again after the VR step, which may have ended or kept the capture; while one runs, VR
    // input goes nowhere.
    if (capture_now) xr_record = {};

    std::lock_guard lock(mutex_);
    const bool suppress = capture_now || (capture_seen_ != 0) != capture_now;
    const bool deliver = focused_ && !suppress;
    if (!deliver) clear_delivery_locked();
    // Changing between menu and gameplay drops what is latched, so the press that closes a menu
    // does not also fire. The window thread's passes follow the mode stored here.
    if ((gameplay_flag ? 1 : 0) != in_gameplay_) {
        in_gameplay_ = gameplay_flag ? 1 : 0;
        clear_delivery_locked();
    }

    const PortOptions& s = input_settings_;
    N64PadRecord k, p;
    if (gameplay_flag) {
        k = merge_records(keyboard_record_, wheel_pulse_);
        if (s.inputProfile == 1) {
            k.x = clamp_stick_axis(k.x + mouse_stick_x_);
            k.y = clamp_stick_axis(k.y + mouse_stick_y_);
        }
        // Sensitivity and inversion apply to the game's sample only, not to pad_state_. The mouse
        // settings scale the whole record, keys included: x = 0.5, inverted at sensitivity 1.5,
        // gives -0.75.
        k.x *= (s.mouseInvertX ? -1.0f : 1.0f) * s.mouseSensitivityX;
        k.y *= (s.mouseInvertY ? -1.0f : 1.0f) * s.mouseSensitivityY;
        p = controller_gameplay_record_;
        p.x *= (s.controllerInvertX ? -1.0f : 1.0f) * s.controllerSensitivityX;
        p.y *= (s.controllerInvertY ? -1.0f : 1.0f) * s.controllerSensitivityY;
    } else {
        k = fixed_keyboard_record_;
        k.buttons |= wheel_menu_bits_;
        p = controller_menu_record_;
    }

    N64PadRecord out;
    if (deliver) {
        if (gameplay_flag) {
            if (device_kind_ == 0) out = k;
            if (device_kind_ == 1) out = p;
            out.buttons |= k.buttons & kN64Start;
        } else {
            out = merge_records(k, p);
        }
    }
    // Tests suppress instead of deliver, so VR input reaches the game even when the window has no
    // focus.
    if (!suppress && xr_usable) {
        if (gameplay_flag && device_kind_ == 2) {
            // Start from the keyboard is saved before the VR record replaces everything, so it
            // still works during VR play.
            const std::uint16_t start = out.buttons & kN64Start;
            out = xr_record;
            out.buttons |= start;
            // The VR controllers' weapon edges: a press of X or Y is one request.
            weapon_switch_pending_ |= static_cast<std::uint8_t>(xr_record.weapon_flags & ~xr_weapon_switch_prev_);
            xr_weapon_switch_prev_ = xr_record.weapon_flags;
        } else if (gameplay_flag) {
            out.buttons |= xr_record.buttons & kN64Start;
        } else {
            out = merge_records(out, xr_record);
        }
    }

    result.connected = pad_state_.connected;
    result.sample_count = pad_state_.sample_count;
    result.device_name = pad_state_.device_name;
    result.buttons = out.buttons;
    if (deliver) result.buttons |= pressed_latch_;
    result.stick_x = clamp_stick_axis(out.x);
    result.stick_y = clamp_stick_axis(out.y);

    // Taken once. Clearing the mouse stick returns it to centre, so it stays deflected only while
    // the mouse keeps moving.
    wheel_menu_bits_ = 0;
    pressed_latch_ = 0;
    wheel_pulse_ = {};
    mouse_stick_x_ = mouse_stick_y_ = 0.0f;
    ++game_samples_;
}

std::uint64_t RendererInput::game_sample_count() {
    std::lock_guard lock(mutex_);
    return game_samples_;
}

PadInputState RendererInput::sample_pad_input(bool in_gameplay, bool player_controllable) {
    PadInputState result;
    sample_pad_input_into(result, in_gameplay, player_controllable);
    return result;
}

LookInputSample RendererInput::sample_look_input() {
    const bool xr_on = xr_.xr_active && xr_.xr_active();
    // The controllers' record is read outside the lock, and only while VR
    // runs; the neutral one is made only where it is used. (Made every
    // time, its few hundred bytes of stores would be waited for by the
    // lock's exchange just below, on every player update.)
    std::optional<XrInputSnapshot> snap;
    if (xr_on && xr_.read_display) snap = xr_.read_display();
    const bool capture_now = capture_.active();

    LookInputSample out;
    std::lock_guard lock(mutex_);
    // Takes the raw motion gathered since the last call and empties it, so each movement is
    // reported once. take_look then fills the angle deltas from the shared sample.
    const double ax = mouse_accum_x_, ay = mouse_accum_y_;
    mouse_accum_x_ = mouse_accum_y_ = 0.0;
    const LookTotals totals = sample_.take_look(out.yaw_delta, out.pitch_delta);
    out.input_epoch = totals.input_epoch;
    out.look_sample_count = totals.input;
    out.yaw_total = totals.yaw_total;
    out.pitch_total = totals.pitch_total;

    out.device_kind = device_kind_;
    bool active = false;
    if (device_kind_ == 2) {
        // The device kind can still be VR after XR has stopped or when no reader is set; the
        // neutral snapshot then stands in.
        if (!snap) snap.emplace(neutral_xr_input_snapshot());
        N64PadRecord r;
        {
            std::lock_guard latch_lock(xr_latch_mutex_);
            r = map_xr_input(xr_latch_, *snap, in_gameplay_ != 0, input_settings_);
        }
        out.look_x = r.x;
        out.look_y = r.y;
        active = xr_snapshot_usable(*snap);
    } else {
        out.look_x = look_stick_x_;
        out.look_y = look_stick_y_;
        out.mouse_dx = ax;
        out.mouse_dy = ay;
        active = focused_ != 0;
    }
    // The sticks and motion above are filled in even when this is 0.
    out.look_active = (active && in_gameplay_ && !capture_now && !capture_seen_) ? 1 : 0;
    return out;
}

std::uint8_t RendererInput::take_weapon_switch_request() {
    const bool capture_now = capture_.active();
    std::lock_guard lock(mutex_);
    const std::uint8_t answer =
        (focused_ && in_gameplay_ && !capture_now && !capture_seen_) ? weapon_switch_pending_ : 0;
    // Cleared even when the answer is 0, so a press made during a capture or in a menu does not
    // switch weapons later.
    weapon_switch_pending_ = 0;
    return answer;
}

// Shows the state as the window thread last left it, without sensitivities or VR buttons other
// than what device_pass stored, and uses up no latch.
PadInputState RendererInput::input_status() {
    std::lock_guard lock(mutex_);
    return pad_state_;
}

bool RendererInput::focused() {
    std::lock_guard lock(mutex_);
    return focused_ != 0;
}
bool RendererInput::relative_mouse() {
    std::lock_guard lock(mutex_);
    return relative_mouse_ != 0;
}
std::uint8_t RendererInput::device_kind() {
    std::lock_guard lock(mutex_);
    return device_kind_;
}
PortOptions RendererInput::input_settings() {
    std::lock_guard lock(mutex_);
    return input_settings_;
}
bool RendererInput::in_gameplay() {
    std::lock_guard lock(mutex_);
    return in_gameplay_ != 0;
}
bool RendererInput::xr_motion_controls_active() {
    std::lock_guard lock(mutex_);
    return xr_motion_controls_active_;
}

}  // namespace qova::kelvane::recomp
