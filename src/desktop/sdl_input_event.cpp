/*
 * Flattens SDL's event union into one plain InputEvent. The event type decides which union member
 * may be read, and each case fills only the fields that belong to its kind; the others keep the
 * defaults InputEvent starts with. The function keeps no state between calls.
 */
#include "desktop/sdl_input_event.h"

namespace qova::kelvane::recomp {

InputEvent translate_sdl_event(const SDL_Event& event) {
    using K = InputEvent::Kind;
    InputEvent e;
    switch (event.type) {
        case SDL_QUIT:
            e.kind = K::Quit;
            break;
        case SDL_AUDIODEVICEREMOVED:
            e.kind = K::AudioDeviceRemoved;
            e.device_id = event.adevice.which;
            e.is_capture = event.adevice.iscapture != 0;
            break;
        case SDL_WINDOWEVENT:
            // Window events other than these two leave the kind at its default.
            if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) e.kind = K::FocusLost;
            if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) e.kind = K::FocusGained;
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            e.kind = event.type == SDL_KEYDOWN ? K::KeyDown : K::KeyUp;
            // The scancode names the physical key position and the keycode the symbol under the
            // current layout, so both are passed on.
            e.scancode = static_cast<std::int32_t>(event.key.keysym.scancode);
            e.keycode = static_cast<std::int32_t>(event.key.keysym.sym);
            // SDL sends further key-down events while a key is held; this flag tells them from the
            // first press.
            e.repeat = event.key.repeat != 0;
            break;
        case SDL_MOUSEMOTION:
            e.kind = K::MouseMotion;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            e.kind = event.type == SDL_MOUSEBUTTONDOWN ? K::MouseButtonDown : K::MouseButtonUp;
            e.button = event.button.button;
            break;
        case SDL_MOUSEWHEEL:
            e.kind = K::MouseWheel;
            e.wheel_y = event.wheel.y;
            // wheel_y keeps the sign SDL reported; the flipped flag travels beside it, so the
            // reader has to combine the two.
            e.wheel_flipped = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED;
            break;
        case SDL_CONTROLLERAXISMOTION:
            e.kind = K::PadAxis;
            e.instance_id = event.caxis.which;
            e.axis = event.caxis.axis;
            e.value = event.caxis.value;
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            e.kind = event.type == SDL_CONTROLLERBUTTONDOWN ? K::PadButtonDown : K::PadButtonUp;
            e.instance_id = event.cbutton.which;
            e.button = event.cbutton.button;
            break;
        case SDL_CONTROLLERDEVICEADDED:
            // `which` is the device index here, the instance id on removal.
            e.kind = K::PadAdded;
            // A device index is valid only for opening the controller; later events name it by
            // instance id.
            e.device_index = event.cdevice.which;
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            e.kind = K::PadRemoved;
            e.instance_id = event.cdevice.which;
            break;
        default:
            break;
    }
    return e;
}

}  // namespace qova::kelvane::recomp
