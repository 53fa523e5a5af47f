// The renderer's input pass with the real SDL2 library and a real window on a
// private X server (each case runs itself again on one of its own when there
// is no display): virtual game controllers for hot-plug, buttons, sticks and
// triggers; XTest key presses and X input focus for held keys and focus
// loss; SDL_PushEvent for the event-driven inputs.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include <unistd.h>

#include "desktop/desktop_input_services.h"
#include "desktop/desktop_renderer.h"
#include "desktop/sdl_entry_points.h"
#include "options/options_file.h"
#include "options/options_store.h"
#include "platform/dynamic_library.h"
#include "runtime/launch/launch_environment.h"
#include "x_input_helpers.h"
#include "xvfb_rerun.h"
#include "environment_values.h"

namespace qova::kelvane::recomp {
namespace {

namespace fs = std::filesystem;
namespace x = testing;

bool rerun_under_xvfb() {
#ifdef KV_LSAN_SUPPRESSIONS
    // The X11 driver's D-Bus connection lives as long as the process, and so
    // does what Mesa's GLX allocates once. Allocations are unwound in full:
    // those libraries keep no frame pointers, and the quick unwinder's stack
    // ends before their frames, where no suppression can match it.
    kvtest::add_sanitizer_option("LSAN_OPTIONS", "suppressions=" KV_LSAN_SUPPRESSIONS ":print_suppressions=0");
    kvtest::add_sanitizer_option("ASAN_OPTIONS", "fast_unwind_on_malloc=0");
#endif
    return kvtest::rerun_under_xvfb();
}

// SDL entry points the renderer does not use, from the same library.
template <typename F>
F sdl_fn(const char* name) {
    void* address = platform::find_library_symbol(sdl().module, name);
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<F>(address);
}

class RealInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kv_real_input_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        kvtest::set_environment_value("QOVA_PORT_OPTIONS_CONFIG", dir_ / "port-options.json");
        ::recomp::reload_launch_environment();
        std::string error;
        ASSERT_TRUE(load_sdl2(error)) << error;
        attach_ = sdl_fn<decltype(&SDL_JoystickAttachVirtualEx)>("SDL_JoystickAttachVirtualEx");
        detach_ = sdl_fn<decltype(&SDL_JoystickDetachVirtual)>("SDL_JoystickDetachVirtual");
        set_button_ = sdl_fn<decltype(&SDL_JoystickSetVirtualButton)>("SDL_JoystickSetVirtualButton");
        set_axis_ = sdl_fn<decltype(&SDL_JoystickSetVirtualAxis)>("SDL_JoystickSetVirtualAxis");
        from_instance_ = sdl_fn<decltype(&SDL_JoystickFromInstanceID)>("SDL_JoystickFromInstanceID");
        device_instance_ = sdl_fn<decltype(&SDL_JoystickGetDeviceInstanceID)>("SDL_JoystickGetDeviceInstanceID");
        init_subsystem_ = sdl_fn<decltype(&SDL_InitSubSystem)>("SDL_InitSubSystem");
        push_ = sdl_fn<decltype(&SDL_PushEvent)>("SDL_PushEvent");
        focus_ = sdl_fn<decltype(&SDL_SetWindowInputFocus)>("SDL_SetWindowInputFocus");
        keyboard_focus_ = sdl_fn<decltype(&SDL_GetKeyboardFocus)>("SDL_GetKeyboardFocus");
    }
    void TearDown() override {
        renderer_.shutdown();
        x::x_close();
        fs::remove_all(dir_);
    }

    void open() {
        std::string error;
        ASSERT_TRUE(renderer_.initialize(error, false)) << error;
    }
    SDL_Window* window() { return static_cast<SDL_Window*>(renderer_.window()); }

    // Pumps until `done` holds; the X server answers in its own time.
    bool pump_until(const std::function<bool()>& done) {
        for (int i = 0; i < 400; ++i) {
            EXPECT_TRUE(renderer_.poll_events());
            if (done()) return true;
            usleep(5000);
        }
        return false;
    }
    void take_keyboard_focus() {
        focus_(window());
        ASSERT_TRUE(pump_until([&] { return keyboard_focus_() == window(); }));
    }
    void enter_gameplay() {
        renderer_.sample_pad_input(true, false);
        ASSERT_TRUE(renderer_.poll_events());
    }
    std::uint16_t sample() { return renderer_.sample_pad_input(true, false).buttons; }

    int attach(const char* name) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = name;
        const int index = attach_(&desc);
        EXPECT_GE(index, 0) << name;
        return index;
    }
    SDL_Joystick* open_joystick() { return from_instance_(renderer_.controller_instance_id()); }
    void push_key(SDL_Scancode scancode, SDL_Keycode sym) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.windowID = 0;
        e.key.state = SDL_PRESSED;
        e.key.keysym.scancode = scancode;
        e.key.keysym.sym = sym;
        ASSERT_EQ(push_(&e), 1);
    }

    fs::path dir_;
    KelvaneDesktopRenderer renderer_;
    decltype(&SDL_JoystickAttachVirtualEx) attach_ = nullptr;
    decltype(&SDL_JoystickDetachVirtual) detach_ = nullptr;
    decltype(&SDL_JoystickSetVirtualButton) set_button_ = nullptr;
    decltype(&SDL_JoystickSetVirtualAxis) set_axis_ = nullptr;
    decltype(&SDL_JoystickFromInstanceID) from_instance_ = nullptr;
    decltype(&SDL_JoystickGetDeviceInstanceID) device_instance_ = nullptr;
    decltype(&SDL_InitSubSystem) init_subsystem_ = nullptr;
    decltype(&SDL_PushEvent) push_ = nullptr;
    decltype(&SDL_SetWindowInputFocus) focus_ = nullptr;
    decltype(&SDL_GetKeyboardFocus) keyboard_focus_ = nullptr;
};

TEST_F(RealInputTest, VirtualControllerHotPlugButtonsSticksAndTriggers) {
    if (rerun_under_xvfb()) return;
    open();
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_FALSE(renderer_.controller_open());

    const int index = attach("Kelvane Virtual Pad");
    const SDL_JoystickID instance = device_instance_(index);
    ASSERT_TRUE(renderer_.poll_events());
    ASSERT_TRUE(renderer_.controller_open());
    EXPECT_EQ(renderer_.controller_instance_id(), instance);
    SDL_Joystick* joystick = open_joystick();
    ASSERT_NE(joystick, nullptr);

    // Through the default bindings in gameplay: A is JUMP (R), the right
    // trigger FIRE (Z), the movement stick the C-buttons, the aim stick the stick.
    enter_gameplay();
    set_button_(joystick, SDL_CONTROLLER_BUTTON_A, 1);
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(renderer_.input_status().device_name, "Controller");
    EXPECT_EQ(sample(), kN64R);
    set_button_(joystick, SDL_CONTROLLER_BUTTON_A, 0);
    set_axis_(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(sample(), kN64Z);
    set_axis_(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);  // at rest
    set_axis_(joystick, SDL_CONTROLLER_AXIS_LEFTY, -20000);
    set_axis_(joystick, SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    ASSERT_TRUE(renderer_.poll_events());
    const PadInputState s = renderer_.sample_pad_input(true, false);
    EXPECT_EQ(s.buttons, kN64CUp);
    EXPECT_FLOAT_EQ(s.stick_x, 1.0f);
    EXPECT_FLOAT_EQ(s.stick_y, 0.0f);
    // In a menu the controller's A is the console's A.
    set_button_(joystick, SDL_CONTROLLER_BUTTON_A, 1);
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(renderer_.sample_pad_input(false, false).buttons & kN64A, kN64A);

    // Unplugged: closed, and nothing it held stays behind.
    ASSERT_EQ(detach_(index), 0);
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_FALSE(renderer_.controller_open());
    EXPECT_EQ(renderer_.controller_instance_id(), -1);
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(renderer_.sample_pad_input(false, false).buttons, 0);
    EXPECT_EQ(renderer_.sample_pad_input(true, false).buttons, 0);
    EXPECT_EQ(renderer_.input_status().device_name, "Keyboard + Mouse");

    // Plugged in again: opened again.
    const int again = attach("Kelvane Virtual Pad");
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(renderer_.controller_instance_id(), device_instance_(again));
}

TEST_F(RealInputTest, TwoControllersAtStartOnlyTheFirstIsOpened) {
    if (rerun_under_xvfb()) return;
    ASSERT_EQ(init_subsystem_(SDL_INIT_GAMECONTROLLER), 0);
    const int first = attach("First Virtual Pad");
    const int second = attach("Second Virtual Pad");
    const SDL_JoystickID first_instance = device_instance_(first);
    ASSERT_NE(first_instance, device_instance_(second));
    open();
    EXPECT_EQ(renderer_.controller_instance_id(), first_instance);
    EXPECT_EQ(renderer_.input_status().device_name, "First Virtual Pad");
    // Their added events change nothing: one controller is open.
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(renderer_.controller_instance_id(), first_instance);
}

TEST_F(RealInputTest, HeldKeysReachTheGameAndFocusLossClearsThemAndCancelsACapture) {
    if (rerun_under_xvfb()) return;
    ASSERT_TRUE(x::x_open());
    ASSERT_TRUE(x::x_has_xtest());
    open();
    take_keyboard_focus();
    enter_gameplay();
    x::x_key(0x77, true);  // 'w': FORWARD, C-up
    EXPECT_TRUE(pump_until([&] { return renderer_.input_status().buttons == kN64CUp; }));
    EXPECT_EQ(sample(), kN64CUp);
    EXPECT_TRUE(renderer_.relative_mouse());

    pc_options_select_binding(0, 9);
    begin_binding_capture(0);
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(binding_capture_status().step, BindingCaptureStep::AwaitRelease);  // W is held

    x::x_focus_elsewhere();
    EXPECT_TRUE(pump_until([&] { return !renderer_.input_state().focused(); }));
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_NE(binding_capture_status().step, BindingCaptureStep::AwaitRelease);
    EXPECT_NE(binding_capture_status().step, BindingCaptureStep::AwaitInput);
    EXPECT_EQ(sample(), 0);
    EXPECT_EQ(renderer_.input_status().buttons, 0);
    EXPECT_FALSE(renderer_.relative_mouse());
    x::x_key(0x77, false);
    EXPECT_TRUE(pump_until([] { return binding_capture_status().step == BindingCaptureStep::Idle; }));
    EXPECT_EQ(snapshot_port_options().keyBind[9].primary, 44);  // nothing was bound

    // Back in the window, a held key counts again.
    take_keyboard_focus();
    EXPECT_TRUE(pump_until([&] { return renderer_.input_state().focused(); }));
    x::x_key(0x20, true);  // space: JUMP, R
    EXPECT_TRUE(pump_until([&] { return renderer_.input_status().buttons == kN64R; }));
    x::x_key(0x20, false);
}

// When the window thread runs late, a key's changes can reach one pass
// together: each pass still shows one change of the key, in order, so the
// menu sees the release between two presses and a whole short tap.
TEST_F(RealInputTest, KeyChangesThatReachOnePassAreShownOnePassEach) {
    if (rerun_under_xvfb()) return;
    ASSERT_TRUE(x::x_open());
    ASSERT_TRUE(x::x_has_xtest());
    open();
    take_keyboard_focus();
    renderer_.sample_pad_input(false, false);  // in a menu: the arrow keys move the stick
    constexpr unsigned long kDown = 0xff54;
    struct Case {
        const char* what;
        bool held_before;
        std::vector<bool> changes;  // the key's changes while no pass runs
        std::vector<float> shown;   // the stick in each pass after them
    } cases[] = {
        {"released and pressed again", true, {false, true}, {0.0f, -1.0f, -1.0f}},
        {"a whole tap", false, {true, false}, {-1.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.held_before) {
            x::x_key(kDown, true);
            ASSERT_TRUE(pump_until([&] { return renderer_.input_status().stick_y == -1.0f; }));
        }
        for (const bool down : c.changes) {
            usleep(20000);  // apart in time, as a person's are (SDL takes changes at one instant as a repeat)
            x::x_key(kDown, down);
        }
        usleep(50000);  // the server has sent them all to the window
        for (const float stick : c.shown) {
            ASSERT_TRUE(renderer_.poll_events());
            EXPECT_EQ(renderer_.input_status().stick_y, stick);
            renderer_.sample_pad_input(false, false);
        }
        x::x_key(kDown, false);
        ASSERT_TRUE(pump_until([&] { return renderer_.input_status().stick_y == 0.0f; }));
    }
}

TEST_F(RealInputTest, ClosingTheWindowEndsThePassAndLeavesTheRestQueued) {
    if (rerun_under_xvfb()) return;
    ASSERT_TRUE(x::x_open());
    open();
    ASSERT_TRUE(renderer_.poll_events());
    SDL_SysWMinfo info{};
    SDL_VERSION(&info.version);
    ASSERT_EQ(sdl_fn<decltype(&SDL_GetWindowWMInfo)>("SDL_GetWindowWMInfo")(window(), &info), SDL_TRUE);
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    x::x_request_close(info.info.x11.window);
    // Wait until SDL has queued the quit, then queue F12 behind it: the quit
    // ends the pass and the F12 waits for the next one.
    auto pump = sdl_fn<decltype(&SDL_PumpEvents)>("SDL_PumpEvents");
    auto peep = sdl_fn<decltype(&SDL_PeepEvents)>("SDL_PeepEvents");
    bool queued = false;
    for (int i = 0; i < 400 && !queued; ++i) {
        pump();
        queued = peep(nullptr, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0;
        if (!queued) usleep(5000);
    }
    ASSERT_TRUE(queued);
    take_xr_recentre_request();
    push_key(SDL_SCANCODE_F12, SDLK_F12);
    EXPECT_FALSE(renderer_.poll_events());
    EXPECT_FALSE(take_xr_recentre_request());
    EXPECT_TRUE(renderer_.poll_events());
    EXPECT_TRUE(take_xr_recentre_request());
}

TEST_F(RealInputTest, F11TogglesFullscreenDesktopAndTheOptionsFileRecordsIt) {
    if (rerun_under_xvfb()) return;
    open();
    ASSERT_TRUE(renderer_.poll_events());
    auto window_flags = sdl().GetWindowFlags;
    EXPECT_EQ(window_flags(window()) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    push_key(SDL_SCANCODE_F11, SDLK_F11);
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(window_flags(window()) & SDL_WINDOW_FULLSCREEN_DESKTOP, static_cast<Uint32>(SDL_WINDOW_FULLSCREEN_DESKTOP));
    EXPECT_TRUE(read_port_options_file(dir_ / "port-options.json").fullscreen);
    ASSERT_TRUE(renderer_.poll_events());  // the option's change is applied again: still full screen
    EXPECT_EQ(window_flags(window()) & SDL_WINDOW_FULLSCREEN_DESKTOP, static_cast<Uint32>(SDL_WINDOW_FULLSCREEN_DESKTOP));
    push_key(SDL_SCANCODE_F11, SDLK_F11);
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(window_flags(window()) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    EXPECT_FALSE(read_port_options_file(dir_ / "port-options.json").fullscreen);
}

TEST_F(RealInputTest, PushedWheelF12AndCaptureOffers) {
    if (rerun_under_xvfb()) return;
    open();
    enter_gameplay();
    renderer_.take_weapon_switch_request();
    // One wheel notch up (PREV WEAPON): one previous-weapon request.
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    wheel.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    ASSERT_EQ(push_(&wheel), 1);
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(renderer_.take_weapon_switch_request(), 1);
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(renderer_.take_weapon_switch_request(), 0);
    // In a menu the same notch is one L pulse.
    renderer_.sample_pad_input(false, false);
    ASSERT_EQ(push_(&wheel), 1);
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(renderer_.sample_pad_input(false, false).buttons, kN64L);
    EXPECT_EQ(renderer_.sample_pad_input(false, false).buttons, 0);

    take_xr_recentre_request();
    push_key(SDL_SCANCODE_F12, SDLK_F12);
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_TRUE(take_xr_recentre_request());

    // A capture takes the next right button; Escape cancels the next one.
    pc_options_select_binding(0, 9);
    begin_binding_capture(0);
    ASSERT_TRUE(renderer_.poll_events());
    ASSERT_EQ(binding_capture_status().step, BindingCaptureStep::AwaitInput);
    SDL_Event right{};
    right.type = SDL_MOUSEBUTTONDOWN;
    right.button.button = SDL_BUTTON_RIGHT;
    right.button.state = SDL_PRESSED;
    ASSERT_EQ(push_(&right), 1);
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(snapshot_port_options().keyBind[9].primary, kMouseRight);
    EXPECT_TRUE(pump_until([] { return binding_capture_status().step == BindingCaptureStep::Idle; }));
    begin_binding_capture(1);
    ASSERT_TRUE(renderer_.poll_events());
    push_key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(binding_capture_status().step, BindingCaptureStep::Idle);
    EXPECT_EQ(snapshot_port_options().keyBind[9].alternate, 0);
}

}  // namespace
}  // namespace qova::kelvane::recomp
