#pragma once
// A stand-in SDL entry-point table for the renderer's window and input code:
// a scripted event queue, a keyboard array, a relative mouse, game controllers
// that can be plugged and unplugged, and a record of the window calls. One
// instance per test process; install() points sdl() at it.
#include <SDL2/SDL.h>

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/sdl_entry_points.h"

namespace qova::kelvane::recomp::testing {

struct FakePad {
    bool mapping = true;  // has a game-controller mapping
    bool attached = true;
    std::string name = "Fake Pad";
    SDL_JoystickID instance = 0;
    int opens = 0;
    int closes = 0;
    std::array<Uint8, SDL_CONTROLLER_BUTTON_MAX> buttons{};
    std::array<Sint16, SDL_CONTROLLER_AXIS_MAX> axes{};
};

struct FakeSdl {
    std::deque<SDL_Event> events;
    std::array<Uint8, SDL_NUM_SCANCODES> keys{};
    int key_count = SDL_NUM_SCANCODES;
    Uint32 mouse_buttons = 0;
    int pending_dx = 0, pending_dy = 0;  // motion until the next read
    int relative_reads = 0;

    bool relative = false;
    bool refuse_relative = false;
    std::vector<bool> relative_calls;

    Uint32 window_flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN;
    std::vector<Uint32> fullscreen_calls;
    std::vector<std::pair<int, int>> size_calls;

    std::vector<std::unique_ptr<FakePad>> all_pads;
    std::vector<FakePad*> plugged;  // in device-index order
    SDL_JoystickID next_instance = 10;

    // Plugs a pad in (optionally queueing its added event); returns it.
    FakePad& plug(bool mapping, std::string name, bool queue_event);
    // Unplugs it (optionally queueing its removed event).
    void unplug(FakePad& pad, bool queue_event);
    void push(const SDL_Event& e) { events.push_back(e); }

    SdlEntryPoints table() const;
    void install();
};

FakeSdl& fake_sdl();

// Event builders.
SDL_Event key_event(Uint32 type, SDL_Scancode scancode, SDL_Keycode sym, bool repeat = false);
SDL_Event window_event(Uint8 which);
SDL_Event simple_event(Uint32 type);

}  // namespace qova::kelvane::recomp::testing
