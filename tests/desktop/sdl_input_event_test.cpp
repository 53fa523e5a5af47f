// SDL events as the input rules read them.
#include "desktop/sdl_input_event.h"

#include <gtest/gtest.h>

namespace qova::kelvane::recomp {
namespace {

using K = InputEvent::Kind;

// Sets the type alone; each case then fills in the fields its type carries. The type sits at the
// start of every member of the SDL_Event union, so a case can change it later and keep the other
// fields.
SDL_Event of_type(Uint32 type) {
    SDL_Event e{};
    e.type = type;
    return e;
}

// Each row pairs an event with the whole result expected of it. Fields a row leaves at their
// defaults are compared too, so a value written to the wrong field fails the row.
TEST(TranslateSdlEvent, Table) {
    struct Case {
        const char* what;
        SDL_Event event;
        InputEvent expected;
    };
    std::vector<Case> cases;
    // The row stores copies, so a block can go on changing its event and expected value for the
    // next row without altering those already added.
    auto add = [&](const char* what, SDL_Event e, InputEvent x) { cases.push_back({what, e, x}); };

    add("quit", of_type(SDL_QUIT), InputEvent{K::Quit});
    {
        SDL_Event e = of_type(SDL_AUDIODEVICEREMOVED);
        // For a removed audio device this is a device id, so it is expected in device_id and not
        // in device_index.
        e.adevice.which = 7;
        e.adevice.iscapture = 0;
        InputEvent x{K::AudioDeviceRemoved};
        x.device_id = 7;
        add("output device removed", e, x);
        e.adevice.iscapture = 1;
        x.is_capture = true;
        add("capture device removed", e, x);
    }
    {
        // Window events share one type; the subcode in window.event picks the kind, and the rows
        // below expect Other for subcodes without a kind of their own.
        SDL_Event e = of_type(SDL_WINDOWEVENT);
        e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
        add("focus lost", e, InputEvent{K::FocusLost});
        e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
        add("focus gained", e, InputEvent{K::FocusGained});
        // Closing the window is told by the quit event that follows it.
        e.window.event = SDL_WINDOWEVENT_CLOSE;
        add("window close", e, InputEvent{K::Other});
        e.window.event = SDL_WINDOWEVENT_MOVED;
        add("window moved", e, InputEvent{K::Other});
    }
    {
        SDL_Event e = of_type(SDL_KEYDOWN);
        e.key.keysym.scancode = SDL_SCANCODE_F11;
        e.key.keysym.sym = SDLK_F11;
        InputEvent x{K::KeyDown};
        x.scancode = SDL_SCANCODE_F11;
        // The event is built from SDL's constant and the expectation from kKeycodeF11, so this row
        // also holds the two equal.
        x.keycode = kKeycodeF11;
        add("F11 down", e, x);
        // A repeat is still a KeyDown; the flag alone tells it from the first press.
        e.key.repeat = 1;
        x.repeat = true;
        add("F11 repeat", e, x);
        e = of_type(SDL_KEYUP);
        e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
        e.key.keysym.sym = SDLK_ESCAPE;
        // Starting from a fresh value drops the repeat flag of the row before, which would
        // otherwise be expected here as well.
        x = InputEvent{K::KeyUp};
        x.scancode = kScancodeEscape;
        x.keycode = SDLK_ESCAPE;
        add("Escape up", e, x);
    }
    add("mouse motion", of_type(SDL_MOUSEMOTION), InputEvent{K::MouseMotion});
    {
        SDL_Event e = of_type(SDL_MOUSEBUTTONDOWN);
        e.button.button = SDL_BUTTON_RIGHT;
        InputEvent x{K::MouseButtonDown};
        // SDL numbers the buttons left 1, middle 2, right 3, and the number is expected unchanged.
        x.button = 3;
        add("right button down", e, x);
        e.type = SDL_MOUSEBUTTONUP;
        x.kind = K::MouseButtonUp;
        add("right button up", e, x);
    }
    {
        SDL_Event e = of_type(SDL_MOUSEWHEEL);
        e.wheel.y = -2;
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        InputEvent x{K::MouseWheel};
        x.wheel_y = -2;
        add("wheel down", e, x);
        e.wheel.y = 1;
        e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
        // The sign is not turned round for a flipped wheel: y stays 1 and the flag is reported
        // beside it, which leaves the correction to the reader of the event.
        x.wheel_y = 1;
        x.wheel_flipped = true;
        add("flipped wheel", e, x);
    }
    {
        SDL_Event e = of_type(SDL_CONTROLLERAXISMOTION);
        // Axis and button events name the controller by its instance id, not by its device index.
        e.caxis.which = 12;
        e.caxis.axis = SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
        e.caxis.value = 0x4000;
        InputEvent x{K::PadAxis};
        x.instance_id = 12;
        x.axis = kSdlAxisRightTrigger;
        // The raw axis value is expected without scaling: 0x4000 is 16384, about half of the 32767
        // maximum.
        x.value = 0x4000;
        add("right trigger", e, x);
        e = of_type(SDL_CONTROLLERBUTTONDOWN);
        e.cbutton.which = 12;
        e.cbutton.button = SDL_CONTROLLER_BUTTON_BACK;
        x = InputEvent{K::PadButtonDown};
        x.instance_id = 12;
        // Controller buttons share the button field with mouse buttons, so the number has meaning
        // only together with the kind.
        x.button = kSdlPadBack;
        add("BACK down", e, x);
        e.type = SDL_CONTROLLERBUTTONUP;
        x.kind = K::PadButtonUp;
        add("BACK up", e, x);
    }
    {
        SDL_Event e = of_type(SDL_CONTROLLERDEVICEADDED);
        e.cdevice.which = 2;
        InputEvent x{K::PadAdded};
        // SDL gives the same cdevice.which field two meanings. When a controller is added, 2 is a
        // device index and instance_id must keep its default; when one is removed, 14 is an
        // instance id and device_index must keep its default.
        x.device_index = 2;
        add("controller added: a device index", e, x);
        e.type = SDL_CONTROLLERDEVICEREMOVED;
        e.cdevice.which = 14;
        x = InputEvent{K::PadRemoved};
        x.instance_id = 14;
        add("controller removed: an instance id", e, x);
    }
    // Joystick events stand behind the controller ones and are not read.
    add("joystick added", of_type(SDL_JOYDEVICEADDED), InputEvent{K::Other});
    add("joystick button", of_type(SDL_JOYBUTTONDOWN), InputEvent{K::Other});
    add("text input", of_type(SDL_TEXTINPUT), InputEvent{K::Other});

    // The checks are EXPECT and not ASSERT, so one wrong field does not hide the rest, and the
    // row's text in each message tells which event failed.
    for (const Case& c : cases) {
        const InputEvent got = translate_sdl_event(c.event);
        const InputEvent& x = c.expected;
        EXPECT_EQ(got.kind, x.kind) << c.what;
        EXPECT_EQ(got.scancode, x.scancode) << c.what;
        EXPECT_EQ(got.keycode, x.keycode) << c.what;
        EXPECT_EQ(got.repeat, x.repeat) << c.what;
        EXPECT_EQ(got.button, x.button) << c.what;
        EXPECT_EQ(got.wheel_y, x.wheel_y) << c.what;
        EXPECT_EQ(got.wheel_flipped, x.wheel_flipped) << c.what;
        EXPECT_EQ(got.instance_id, x.instance_id) << c.what;
        EXPECT_EQ(got.axis, x.axis) << c.what;
        EXPECT_EQ(got.value, x.value) << c.what;
        EXPECT_EQ(got.device_index, x.device_index) << c.what;
        EXPECT_EQ(got.device_id, x.device_id) << c.what;
        EXPECT_EQ(got.is_capture, x.is_capture) << c.what;
    }
}

}  // namespace
}  // namespace qova::kelvane::recomp
