// The renderer's input pass against a stand-in SDL table: what the pump does
// to the window, the controller, the mouse mode, the options and the audio
// engine for the events and device states it reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "environment_values.h"
#include "platform/process_identity.h"
#include "desktop/desktop_audio_hooks.h"
#include "desktop/desktop_input_services.h"
#include "desktop/desktop_renderer.h"
#include "fake_sdl.h"
#include "options/options_file.h"
#include "options/options_store.h"
#include "render/gl_window.h"
#include "runtime/launch/launch_environment.h"

namespace qova::kelvane::recomp {
namespace {

namespace fs = std::filesystem;
using testing::fake_sdl;
using testing::FakePad;
using testing::FakeSdl;
using testing::key_event;

std::vector<std::uint32_t> g_removed_devices;
void record_removal(std::uint32_t device) { g_removed_devices.push_back(device); }

fs::path options_file() {
    static const fs::path path = [] {
        const fs::path dir = fs::temp_directory_path() / ("kv_input_pump_" + std::to_string(platform::current_process_id()));
        fs::create_directories(dir);
        const fs::path file = dir / "port-options.json";
        kvtest::set_environment_value("QOVA_PORT_OPTIONS_CONFIG", file);
        ::recomp::reload_launch_environment();
        return file;
    }();
    return path;
}

class InputPumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        options_file();
        apply_port_options_change([](PortOptions& o) { o = PortOptions{}; });
        cancel_binding_capture();
        update_binding_capture(true, false);
        fake_sdl() = FakeSdl();
        fake_sdl().install();
        g_removed_devices.clear();
        take_xr_recentre_request();
    }
    void TearDown() override {
        if (opened_) renderer_.shutdown();
        set_sdl_entry_points_for_testing(nullptr);
    }
    void open() {
        std::string error;
        ASSERT_TRUE(renderer_.initialize(error, false)) << error;
        opened_ = true;
    }
    // Enters gameplay as the host's sample does; the pass then follows it.
    void enter_gameplay() {
        renderer_.sample_pad_input(true, false);
        ASSERT_TRUE(renderer_.poll_events());
    }
    std::uint16_t sample(bool gameplay = true) { return renderer_.sample_pad_input(gameplay, false).buttons; }

    FakeSdl& sdl_ = fake_sdl();
    // The renderer's audio side sees the removals reported.
    static DesktopRendererParts removal_recording_parts() {
        DesktopRendererParts parts;
        parts.audio.notify_device_removed = record_removal;
        return parts;
    }
    KelvaneDesktopRenderer renderer_{removal_recording_parts()};
    bool opened_ = false;
};

TEST_F(InputPumpTest, QuitEndsThePassAndLeavesTheRestQueued) {
    open();
    sdl_.push(key_event(SDL_KEYDOWN, SDL_SCANCODE_F12, SDLK_F12));
    sdl_.push(testing::simple_event(SDL_QUIT));
    sdl_.push(key_event(SDL_KEYDOWN, SDL_SCANCODE_E, SDLK_e));
    EXPECT_FALSE(renderer_.poll_events());
    EXPECT_EQ(sdl_.events.size(), 1u);
    EXPECT_TRUE(take_xr_recentre_request());  // F12, before the quit
    EXPECT_FALSE(take_xr_recentre_request());
    EXPECT_TRUE(renderer_.poll_events());
    EXPECT_TRUE(sdl_.events.empty());
}

TEST_F(InputPumpTest, OnlyAnOutputDeviceRemovalReachesTheAudioEngine) {
    open();
    SDL_Event output = testing::simple_event(SDL_AUDIODEVICEREMOVED);
    output.adevice.which = 7;
    SDL_Event capture = output;
    capture.adevice.which = 8;
    capture.adevice.iscapture = 1;
    sdl_.push(output);
    sdl_.push(capture);
    EXPECT_TRUE(renderer_.poll_events());
    EXPECT_EQ(g_removed_devices, std::vector<std::uint32_t>{7});
}

TEST_F(InputPumpTest, F11TogglesFullscreenAndTheOptionsRecordIt) {
    open();
    ASSERT_TRUE(renderer_.poll_events());  // the first pass applies the display options
    EXPECT_EQ(sdl_.fullscreen_calls, std::vector<Uint32>{0});
    EXPECT_EQ(sdl_.size_calls, (std::vector<std::pair<int, int>>{{960, 720}}));
    sdl_.fullscreen_calls.clear();
    sdl_.size_calls.clear();

    sdl_.push(key_event(SDL_KEYDOWN, SDL_SCANCODE_F11, SDLK_F11));
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(sdl_.fullscreen_calls, std::vector<Uint32>{SDL_WINDOW_FULLSCREEN_DESKTOP});
    EXPECT_TRUE(snapshot_port_options().fullscreen);
    EXPECT_TRUE(read_port_options_file(options_file()).fullscreen);
    // The option's change is applied again by the next pass, without a size.
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(sdl_.fullscreen_calls, (std::vector<Uint32>{SDL_WINDOW_FULLSCREEN_DESKTOP, SDL_WINDOW_FULLSCREEN_DESKTOP}));
    EXPECT_TRUE(sdl_.size_calls.empty());
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(sdl_.fullscreen_calls.size(), 2u);  // nothing changed: nothing applied

    // A repeat does nothing; a fresh press goes back to the window.
    sdl_.fullscreen_calls.clear();
    sdl_.push(key_event(SDL_KEYDOWN, SDL_SCANCODE_F11, SDLK_F11, true));
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_TRUE(sdl_.fullscreen_calls.empty());
    sdl_.push(key_event(SDL_KEYDOWN, SDL_SCANCODE_F11, SDLK_F11));
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(sdl_.fullscreen_calls, std::vector<Uint32>{0});
    EXPECT_FALSE(read_port_options_file(options_file()).fullscreen);
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(sdl_.size_calls, (std::vector<std::pair<int, int>>{{960, 720}}));
}

TEST_F(InputPumpTest, F11DuringACaptureGoesToTheCapture) {
    open();
    ASSERT_TRUE(renderer_.poll_events());
    sdl_.fullscreen_calls.clear();
    pc_options_select_binding(0, 9);
    begin_binding_capture(0);
    ASSERT_TRUE(renderer_.poll_events());
    ASSERT_EQ(binding_capture_status().step, BindingCaptureStep::AwaitInput);
    sdl_.push(key_event(SDL_KEYDOWN, SDL_SCANCODE_F11, SDLK_F11));
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_TRUE(sdl_.fullscreen_calls.empty());
    EXPECT_TRUE(binding_capture_status().last_offered_reserved);
    // A mouse button offers 0x200 + its number and is bound.
    SDL_Event middle = testing::simple_event(SDL_MOUSEBUTTONDOWN);
    middle.button.button = SDL_BUTTON_MIDDLE;
    sdl_.push(middle);
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(snapshot_port_options().keyBind[9].primary, 0x202);
    EXPECT_EQ(read_port_options_file(options_file()).keyBind[9].primary, 0x202);
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(binding_capture_status().step, BindingCaptureStep::Idle);
}

TEST_F(InputPumpTest, WindowPresetAppliesOnlyWhileWindowedAndTheViewOptionsArePublished) {
    open();
    ASSERT_TRUE(renderer_.poll_events());
    sdl_.fullscreen_calls.clear();
    sdl_.size_calls.clear();
    apply_port_options_change([](PortOptions& o) {
        o.windowSizePreset = 2;
        o.verticalFovDegrees = 75.0f;
        o.widescreen = false;
    });
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(sdl_.size_calls, (std::vector<std::pair<int, int>>{{1920, 1080}}));
    EXPECT_FLOAT_EQ(presenter_state().vertical_fov_degrees, 75.0f);
    EXPECT_FALSE(presenter_state().widescreen);
    apply_port_options_change([](PortOptions& o) {
        o.fullscreen = true;
        o.windowSizePreset = 3;
    });
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(sdl_.fullscreen_calls, (std::vector<Uint32>{0, SDL_WINDOW_FULLSCREEN_DESKTOP}));
    EXPECT_EQ(sdl_.size_calls.size(), 1u);
}

TEST_F(InputPumpTest, OnlyTheFirstGameControllerAtStartIsOpened) {
    sdl_.plug(false, "Plain Joystick", false);
    FakePad& first = sdl_.plug(true, "First Pad", false);
    FakePad& second = sdl_.plug(true, "Second Pad", false);
    open();
    EXPECT_TRUE(renderer_.controller_open());
    EXPECT_EQ(renderer_.controller_instance_id(), first.instance);
    EXPECT_EQ(first.opens, 1);
    EXPECT_EQ(second.opens, 0);
    // While it is being opened the pad state carries the controller's own name.
    const PadInputState status = renderer_.input_status();
    EXPECT_EQ(status.device_name, "First Pad");
    EXPECT_EQ(status.connected, 1);
    EXPECT_EQ(status.sample_count, 1u);
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(second.opens, 0);
}

TEST_F(InputPumpTest, ControllerHotPlugOpensClosesAndClearsItsInput) {
    open();
    EXPECT_FALSE(renderer_.controller_open());
    FakePad& pad = sdl_.plug(true, "Hot Pad", true);
    ASSERT_TRUE(renderer_.poll_events());
    ASSERT_TRUE(renderer_.controller_open());
    EXPECT_EQ(renderer_.controller_instance_id(), pad.instance);

    // In a menu SDL A gives N64 A; in gameplay the default bindings make it JUMP (R).
    pad.buttons[SDL_CONTROLLER_BUTTON_A] = 1;
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(sample(false) & kN64A, kN64A);
    enter_gameplay();
    EXPECT_EQ(renderer_.input_status().device_name, "Controller");
    EXPECT_EQ(sample(), kN64R);

    const std::uint64_t before = renderer_.input_status().sample_count;
    sdl_.unplug(pad, true);
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_FALSE(renderer_.controller_open());
    EXPECT_EQ(pad.closes, 1);
    EXPECT_EQ(renderer_.controller_instance_id(), -1);
    EXPECT_EQ(sample(), 0);
    EXPECT_GE(renderer_.input_status().sample_count, before + 2);  // the close and the pass
    EXPECT_EQ(renderer_.input_status().device_name, "Keyboard + Mouse");

    // Plugged back without its event being seen: the pass opens it itself.
    FakePad& again = sdl_.plug(true, "Hot Pad", false);
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(renderer_.controller_instance_id(), again.instance);
    // Gone without a removal event: the read notices and closes it.
    again.attached = false;
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_FALSE(renderer_.controller_open());
    EXPECT_EQ(again.closes, 1);
}

TEST_F(InputPumpTest, ControllerReadingReachesTheGameplayRecord) {
    FakePad& pad = sdl_.plug(true, "Pad", false);
    open();
    enter_gameplay();
    // Movement stick up past the threshold, right trigger held, aim stick right.
    pad.axes[SDL_CONTROLLER_AXIS_LEFTY] = -20000;
    pad.axes[SDL_CONTROLLER_AXIS_TRIGGERRIGHT] = 0x4000;
    pad.axes[SDL_CONTROLLER_AXIS_RIGHTX] = 32767;
    ASSERT_TRUE(renderer_.poll_events());
    const PadInputState s = renderer_.sample_pad_input(true, false);
    EXPECT_EQ(s.buttons, kN64CUp | kN64Z);
    EXPECT_FLOAT_EQ(s.stick_x, 1.0f);
    EXPECT_FLOAT_EQ(s.stick_y, 0.0f);
}

TEST_F(InputPumpTest, HeldKeysCountOnlyInsideTheKeyboardState) {
    open();
    enter_gameplay();
    sdl_.keys[SDL_SCANCODE_W] = 1;
    sdl_.keys[SDL_SCANCODE_SPACE] = 1;
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(sample(), kN64CUp | kN64R);
    sdl_.key_count = SDL_SCANCODE_W;  // W (26) and Space (44) lie beyond it
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(sample(), 0);
}

TEST_F(InputPumpTest, RelativeMouseFollowsGameplaySwallowsHeldButtonsAndDropsOldMotion) {
    open();
    EXPECT_EQ(sdl_.relative_calls, std::vector<bool>{true});
    EXPECT_TRUE(renderer_.relative_mouse());
    ASSERT_TRUE(renderer_.poll_events());  // a menu: released
    EXPECT_FALSE(sdl_.relative);
    EXPECT_FALSE(renderer_.relative_mouse());

    // Into gameplay with the left button (FIRE) held: captured, and the held
    // button is swallowed until it is released.
    sdl_.mouse_buttons = SDL_BUTTON_LMASK;
    renderer_.sample_pad_input(true, false);
    const int reads = sdl_.relative_reads;
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_TRUE(sdl_.relative);
    EXPECT_EQ(sdl_.relative_reads, reads + 2);  // the pass's read and the discard
    sample();  // the press seen before the capture still reaches the game once
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(sample(), 0);
    sdl_.mouse_buttons = 0;
    ASSERT_TRUE(renderer_.poll_events());
    sdl_.mouse_buttons = SDL_BUTTON_LMASK;
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(sample(), kN64Z);
    sdl_.mouse_buttons = 0;

    // Escape releases the mouse (the game's pause then keeps it released).
    sdl_.push(key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE));
    sdl_.relative_calls.clear();
    ASSERT_TRUE(renderer_.poll_events());
    ASSERT_FALSE(sdl_.relative_calls.empty());
    EXPECT_FALSE(sdl_.relative_calls.front());

    // A refused switch leaves the state as it was.
    renderer_.sample_pad_input(false, false);
    sdl_.refuse_relative = true;
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_TRUE(renderer_.relative_mouse());
    sdl_.refuse_relative = false;
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_FALSE(renderer_.relative_mouse());
}

TEST_F(InputPumpTest, FocusLossClearsHeldInputReleasesTheMouseAndCancelsACapture) {
    open();
    enter_gameplay();
    sdl_.keys[SDL_SCANCODE_W] = 1;
    ASSERT_TRUE(renderer_.poll_events());
    ASSERT_TRUE(sdl_.relative);
    pc_options_select_binding(0, 9);
    begin_binding_capture(0);
    sdl_.push(testing::window_event(SDL_WINDOWEVENT_FOCUS_LOST));
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_FALSE(sdl_.relative);
    // Cancelled: it ends once W is released.
    EXPECT_EQ(binding_capture_status().step, BindingCaptureStep::Finishing);
    EXPECT_EQ(sample(), 0);
    EXPECT_EQ(renderer_.input_status().buttons, 0);
    sdl_.keys[SDL_SCANCODE_W] = 0;
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(binding_capture_status().step, BindingCaptureStep::Idle);
    sdl_.keys[SDL_SCANCODE_W] = 1;
    sdl_.push(testing::window_event(SDL_WINDOWEVENT_FOCUS_GAINED));
    ASSERT_TRUE(renderer_.poll_events());
    ASSERT_TRUE(renderer_.poll_events());
    EXPECT_EQ(sample(), kN64CUp);
    EXPECT_TRUE(sdl_.relative);
}

}  // namespace
}  // namespace qova::kelvane::recomp
