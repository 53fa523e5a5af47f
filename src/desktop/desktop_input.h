#pragma once
// A renderer's input side: the event pump of the window thread, the open game
// controller and relative mouse mode, over the input rules (RendererInput,
// free of SDL) that game threads sample. This part reads SDL and carries out
// what the rules ask of the window; the renderer owns one and calls it only
// while its window is open.
#include <cstdint>
#include <functional>

#include "desktop/desktop_audio_hooks.h"
#include "input/key_pass_pacer.h"
#include "input/renderer_input.h"

namespace qova::kelvane::recomp {

// Parses a mouse sensitivity text: the value when the whole text is a number
// in [0.001, 1], else the default 0.04.
float parse_mouse_sensitivity(const char* text);

class DesktopInput {
public:
    // The rules read the local player sample, the options store's binding
    // capture and `xr`, whose xr_active also decides whether the VR
    // controllers take part in the device pass. An output device's removal
    // goes to `audio`.
    explicit DesktopInput(XrInputSource xr, DesktopAudioHooks audio = {});
    DesktopInput(const DesktopInput&) = delete;
    DesktopInput& operator=(const DesktopInput&) = delete;

    // The window just opened: the mouse sensitivity, the rules' first state,
    // relative mouse mode on and the first game controller there is opened.
    void start(float mouse_sensitivity);

    bool open_controller(int device_index);
    void close_controller();
    void set_relative_mouse(bool enabled);
    // Reads the open controller (closing it when it went away).
    void poll_controller();

    // One input pass over `window` (an SDL_Window*, null: none), in the order
    // RendererInput documents; false when the user closed the window (what is
    // still queued stays queued).
    bool pump(void* window);

    bool controller_open() const { return controller_ != nullptr; }
    int32_t controller_instance_id() const { return controller_instance_id_; }
    RendererInput& rules() { return rules_; }

private:
    std::function<bool()> xr_active_;
    const DesktopAudioHooks audio_;
    RendererInput rules_;  // with its own mutex (the renderer's input mutex)
    KeyPassPacer keys_;    // the window thread's own
    void* controller_ = nullptr;  // SDL_GameController*
    int32_t controller_instance_id_ = -1;
};

}  // namespace qova::kelvane::recomp
