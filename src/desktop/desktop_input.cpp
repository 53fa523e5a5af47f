/*
 * Turns SDL's window-thread input into state for the input rules and carries out what those rules
 * ask of the window. start() opens the input side, then pump() runs one pass: options first, then
 * queued events, then the controller, keyboard, mouse and VR readings, and last the wanted mouse
 * mode. Events are translated to SDL-free form and answered with actions, which pump() performs
 * here. The open controller handle and its instance id change together, while the relative mouse
 * state lives only in the rules.
 */
#include "desktop/desktop_input.h"

#include <cstdlib>

#include "desktop/desktop_audio_hooks.h"
#include "desktop/desktop_input_services.h"
#include "desktop/sdl_entry_points.h"
#include "desktop/sdl_input_event.h"
#include "input/local_player_sample.h"
#include "options/options_store.h"
#include "render/gl_window.h"
#include "render/xr_input.h"

namespace qova::kelvane::recomp {
namespace {

// poll_controller() reads buttons 0 to 14 and puts each in the mask bit of the same number.
constexpr int kPadButtonCount = 15;

}  // namespace

float parse_mouse_sensitivity(const char* text) {
    constexpr float kDefault = 0.04f;
    if (!text || !*text) return kDefault;
    char* end = nullptr;
    float value = std::strtof(text, &end);
    // Text without a leading number leaves end at text, and "0.05x" leaves it on the x; both give
    // the default.
    if (end == text || *end != '\0') return kDefault;
    // Written as a negated range test so that "nan", which strtof accepts, also fails and gives
    // the default.
    if (!(value >= 0.001f && value <= 1.0f)) return kDefault;
    return value;
}

// xr_active is copied before xr is moved into the rules. This relies on xr_active_ being declared
// ahead of rules_ in the class, since members are initialized in declaration order.
DesktopInput::DesktopInput(XrInputSource xr, DesktopAudioHooks audio)
    : xr_active_(xr.xr_active), audio_(audio), rules_(local_player_sample(), options_store_capture(), std::move(xr)) {}

void DesktopInput::start(float mouse_sensitivity) {
    rules_.set_mouse_sensitivity(mouse_sensitivity);
    rules_.initialize();
    set_relative_mouse(true);
    const SdlEntryPoints& s = sdl();
    int count = s.NumJoysticks();
    // A device that fails to open is passed over and the next index is tried; the first success
    // ends the loop.
    for (int index = 0; index < count && !controller_; ++index) {
        if (s.IsGameController(index) == SDL_TRUE) open_controller(index);
    }
}

bool DesktopInput::open_controller(int device_index) {
    const SdlEntryPoints& s = sdl();
    if (controller_) return false;
    if (s.IsGameController(device_index) != SDL_TRUE) return false;
    SDL_GameController* controller = s.GameControllerOpen(device_index);
    if (!controller) return false;
    SDL_Joystick* joystick = s.GameControllerGetJoystick(controller);
    // The instance id stays with the device while it is connected, whereas the device index can
    // shift as others come and go. -1 stands for no id.
    controller_instance_id_ = joystick ? s.JoystickInstanceID(joystick) : -1;
    controller_ = controller;
    const char* name = s.GameControllerName(controller);
    if (!name) name = s.GameControllerNameForIndex(device_index);
    rules_.controller_opened(name ? name : "unknown");
    // Gives the rules a first reading at once instead of leaving them without one until the next
    // pass.
    poll_controller();
    return true;
}

void DesktopInput::close_controller() {
    if (!controller_) return;
    rules_.controller_closed();
    sdl().GameControllerClose(static_cast<SDL_GameController*>(controller_));
    controller_ = nullptr;
    controller_instance_id_ = -1;
}

void DesktopInput::set_relative_mouse(bool enabled) {
    if (enabled == rules_.relative_mouse()) return;
    const SdlEntryPoints& s = sdl();
    // When SDL refuses the switch, the rules keep the old mode, so the comparison above still
    // differs and the next pump() tries again.
    if (!s.SetRelativeMouseMode || s.SetRelativeMouseMode(enabled ? SDL_TRUE : SDL_FALSE) != 0) return;
    // Stops look input, swallows the buttons that are down until they are
    // released, and empties what the mouse gathered.
    rules_.relative_mouse_changed(enabled);
    // Motion gathered before the switch must not be applied after it.
    int dx = 0, dy = 0;
    s.GetRelativeMouseState(&dx, &dy);
}

void DesktopInput::poll_controller() {
    if (!controller_) {
        rules_.store_controller(nullptr);
        return;
    }
    const SdlEntryPoints& s = sdl();
    auto* c = static_cast<SDL_GameController*>(controller_);
    if (s.GameControllerGetAttached(c) != SDL_TRUE) {
        // pump() polls after its search for a controller, so a replacement for one lost here is
        // looked for in the next pass.
        close_controller();
        return;
    }
    s.GameControllerUpdate();
    auto button = [&](int b) {
        return static_cast<std::uint8_t>(s.GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(b)) != 0);
    };
    auto axis = [&](int a) { return s.GameControllerGetAxis(c, static_cast<SDL_GameControllerAxis>(a)); };
    RawPadReading r;
    for (int b = 0; b < kPadButtonCount; ++b) {
        // With buttons 0 and 3 down the mask is 1 + 8 = 9.
        if (button(b)) r.button_mask |= 1u << b;
    }
    r.left_trigger = axis(kSdlAxisLeftTrigger);
    r.start = button(kSdlPadStart);
    r.a = button(kSdlPadA);
    r.b = button(kSdlPadB);
    r.dpad_up = button(kSdlPadDpadUp);
    r.dpad_down = button(kSdlPadDpadDown);
    r.dpad_left = button(kSdlPadDpadLeft);
    r.dpad_right = button(kSdlPadDpadRight);
    r.left_shoulder = button(kSdlPadLeftShoulder);
    r.right_shoulder = button(kSdlPadRightShoulder);
    r.left_x = axis(kSdlAxisLeftX);
    r.left_y = axis(kSdlAxisLeftY);
    r.right_x = axis(kSdlAxisRightX);
    r.right_y = axis(kSdlAxisRightY);
    r.right_trigger = axis(kSdlAxisRightTrigger);
    rules_.store_controller(&r);
}

bool DesktopInput::pump(void* window_handle) {
    const SdlEntryPoints& s = sdl();
    auto* window = static_cast<SDL_Window*>(window_handle);

    // Options. The counter is read before the snapshot: a change between the
    // two is then seen again by the next pass instead of being lost.
    const std::uint64_t change_count = port_options_change_count();
    const PortOptions options = snapshot_port_options();
    rules_.sync_options(options);
    if (rules_.display_options_due(change_count)) {
        PresenterState& presenter = presenter_state();
        presenter.vertical_fov_degrees = options.verticalFovDegrees;
        presenter.widescreen = options.widescreen;
        if (window) {
            // Fullscreen is left before the size is set, because a desktop-fullscreen window takes
            // its size from the display.
            s.SetWindowFullscreen(window, options.fullscreen ? kFullscreenDesktopFlags : 0);
            if (!options.fullscreen) {
                const WindowSize size = window_size_for_preset(options.windowSizePreset);
                s.SetWindowSize(window, size.width, size.height);
            }
        }
    }

    // Events.
    rules_.begin_events();
    keys_.begin_pass(rules_.game_sample_count());
    SDL_Event event;
    while (s.PollEvent(&event)) {
        // Built anew for each event, since an earlier event in this same loop may have opened or
        // closed the controller.
        const EventContext context{controller_ != nullptr, controller_instance_id_, window != nullptr};
        const InputEvent input = translate_sdl_event(event);
        // Auto-repeat of a held key is not a change of state, so the pacer sees one press and one
        // release however long the key is down.
        if ((input.kind == InputEvent::Kind::KeyDown || input.kind == InputEvent::Kind::KeyUp) && !input.repeat) {
            keys_.key_event(input.scancode, input.kind == InputEvent::Kind::KeyDown);
        }
        const EventActions actions = rules_.handle_event(input, context);
        if (actions.quit) return false;  // what is still queued stays queued
        if (actions.notify_audio_removed) desktop_audio_device_removed(audio_, actions.audio_device_id);
        if (actions.release_mouse) set_relative_mouse(false);
        if (actions.request_xr_recentre) request_xr_recentre();
        if (actions.toggle_fullscreen && window) {
            // The toggle starts from the window's real flags rather than the stored option, and
            // the option is then brought into line.
            const FullscreenToggle toggle = fullscreen_toggle(s.GetWindowFlags(window));
            s.SetWindowFullscreen(window, toggle.flags);
            set_fullscreen_option(toggle.fullscreen);
        }
        // Closing comes first because open_controller() refuses while a controller is still open.
        if (actions.close_controller) close_controller();
        if (actions.open_controller) open_controller(actions.device_index);
    }

    // A controller that was present before its added event was drained, or
    // the next one after a removal.
    if (!controller_) {
        const int count = s.NumJoysticks();
        for (int index = 0; index < count && !controller_; ++index) {
            if (s.IsGameController(index) == SDL_TRUE) open_controller(index);
        }
    }

    poll_controller();
    int key_count = 0;
    // SDL's state is the end of every event taken; the pacer shows the
    // changes of a key that came too close together one pass at a time.
    const Uint8* state = s.GetKeyboardState(&key_count);
    const Uint8* keys = keys_.reading(state, key_count);
    int dx = 0, dy = 0;
    // SDL returns the motion since the previous call and resets it, so one read per pass counts
    // each movement once.
    const Uint32 mouse_buttons = s.GetRelativeMouseState(&dx, &dy);
    rules_.keyboard_mouse_pass(
        {keys, keys ? key_count : 0, mouse_buttons, static_cast<float>(dx), static_cast<float>(dy)});
    rules_.capture_release_step();
    // The VR controllers take part while presentation goes through OpenXR.
    rules_.device_pass(xr_active_ && xr_active_() ? summarize_xr_input(read_xr_input_snapshot()) : XrSummary{});
    set_xr_motion_controls_active(rules_.xr_motion_controls_active());
    // The count is read again, not reused from begin_pass(), because game threads can sample while
    // the pass runs.
    keys_.published(rules_.game_sample_count());
    set_relative_mouse(rules_.mouse_wanted());
    return true;
}

}  // namespace qova::kelvane::recomp
