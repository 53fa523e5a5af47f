#include <mutex>

#include "desktop/desktop_renderer.h"
#include "desktop/sdl_entry_points.h"

namespace qova::kelvane::recomp {

bool KelvaneDesktopRenderer::open_controller(int device_index) {
    const SdlEntryPoints& s = sdl();
    if (controller_ || !initialized_) return false;
    if (s.IsGameController(device_index) != SDL_TRUE) return false;
    SDL_GameController* controller = s.GameControllerOpen(device_index);
    if (!controller) return false;
    SDL_Joystick* joystick = s.GameControllerGetJoystick(controller);
    controller_instance_id_ = joystick ? s.JoystickInstanceID(joystick) : -1;
    controller_ = controller;
    const char* name = s.GameControllerName(controller);
    if (!name) name = s.GameControllerNameForIndex(device_index);
    std::lock_guard lock(input_mutex_);
    pad_ = PadInputState{};
    pad_.connected = 1;
    pad_.device_name = name ? name : "unknown";
    ++pad_.sample_count;
    return true;
}

void KelvaneDesktopRenderer::close_controller() {
    if (!controller_) return;
    {
        std::lock_guard lock(input_mutex_);
        ++pad_.sample_count;
    }
    sdl().GameControllerClose(static_cast<SDL_GameController*>(controller_));
    controller_ = nullptr;
    controller_instance_id_ = -1;
}

void KelvaneDesktopRenderer::set_relative_mouse(bool enabled) {
    if (enabled == relative_mouse_) return;
    const SdlEntryPoints& s = sdl();
    if (!s.SetRelativeMouseMode || s.SetRelativeMouseMode(enabled ? SDL_TRUE : SDL_FALSE) != 0) return;
    relative_mouse_ = enabled;
    int dx = 0, dy = 0;
    s.GetRelativeMouseState(&dx, &dy);
}

// The least the event pump promises until device input is mapped: drain the
// queue and report the window being closed. Keys, mouse and controller events
// are taken and dropped.
bool KelvaneDesktopRenderer::poll_events() {
    if (!initialized_) return true;
    const SdlEntryPoints& s = sdl();
    SDL_Event event;
    bool open = true;
    while (s.PollEvent(&event)) {
        if (event.type == SDL_QUIT) open = false;
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) open = false;
    }
    return open;
}

// Until the bindings are evaluated, a sample is the connected flag and the
// device name with no buttons pressed and the stick at rest.
PadInputState KelvaneDesktopRenderer::sample_pad_input(bool, bool) {
    std::lock_guard lock(input_mutex_);
    ++pad_.sample_count;
    return pad_;
}

PadInputState KelvaneDesktopRenderer::input_status() {
    std::lock_guard lock(input_mutex_);
    return pad_;
}

// Until look input is mapped, a look sample is empty and no weapon switch is
// ever requested.
LookInputSample KelvaneDesktopRenderer::sample_look_input() { return LookInputSample{}; }
uint8_t KelvaneDesktopRenderer::take_weapon_switch_request() { return 0; }

float KelvaneDesktopRenderer::mouse_sensitivity() {
    std::lock_guard lock(input_mutex_);
    return mouse_sensitivity_;
}

}  // namespace qova::kelvane::recomp
