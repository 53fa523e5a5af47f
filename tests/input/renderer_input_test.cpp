/*
 * Drives RendererInput pass by pass on a real PortOptionsStore and reads back what the game would
 * get: pad state, look sample and weapon requests. A pass syncs options, handles events, stores
 * pad and keys, steps a binding capture and then picks the device, in that order. The flags of the
 * last sample_pad_input call tell later passes whether the game is in play or in a menu, so
 * gameplay and menu tests make one first. Captured bindings go into the store and return through
 * an options sync. Further tests cover device choice, VR sampling and window decisions.
 */
#include "input/renderer_input.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "options/options_store.h"
#include "platform/process_identity.h"

namespace qova::kelvane::recomp {
namespace {

namespace fs = std::filesystem;
using K = InputEvent::Kind;

// Each callback holds a reference to store, so the store must outlive the seam and any
// RendererInput built on it.
CaptureSeam capture_of(PortOptionsStore& store) {
    CaptureSeam c;
    c.active = [&store] { return store.capture_active(); };
    c.status = [&store] { return store.capture_status(); };
    c.cancel = [&store] { store.cancel_capture(); };
    c.offer = [&store](std::uint8_t d, InputCode code) { return store.capture_input(d, code); };
    c.update = [&store](bool r, bool w) { store.update_capture(r, w); };
    return c;
}

// Builds the event only. Bindings are read from the held-key array, so a test that wants the key
// to act in the game or stay held must also set keys_.
InputEvent key_down(int scancode, std::int32_t keycode = 0, bool repeat = false) {
    InputEvent e;
    e.kind = K::KeyDown;
    e.scancode = scancode;
    e.keycode = keycode;
    e.repeat = repeat;
    return e;
}

InputEvent wheel(int y) {
    InputEvent e;
    e.kind = K::MouseWheel;
    e.wheel_y = y;
    return e;
}

// A renderer's input state on a store of its own, driven pass by pass.
class RendererInputTest : public ::testing::Test {
protected:
    // The directory name holds the process id and the test name, so tests running side by side do
    // not share an options file. The comma expression creates the directory before the store is
    // given a path inside it.
    RendererInputTest()
        : dir_(fs::temp_directory_path() / ("kv_input_" + std::to_string(platform::current_process_id()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          store_((fs::create_directories(dir_), dir_ / "options.json")),
          input_(sample_, capture_of(store_), XrInputSource{}) {
        input_.initialize();
    }
    ~RendererInputTest() override { fs::remove_all(dir_); }

    // Plays one renderer pass and returns one EventActions per event, in order, so actions[1]
    // belongs to the second event. keys_, mouse_ and pad_ stay as set until the test changes them;
    // mouse motion is cleared at the end because it is a per-pass amount.
    std::vector<EventActions> pass(std::initializer_list<InputEvent> events = {}) {
        std::vector<EventActions> actions;
        input_.sync_options(store_.snapshot());
        input_.begin_events();
        for (const InputEvent& e : events) actions.push_back(input_.handle_event(e, ctx_));
        input_.store_controller(pad_open_ ? &pad_ : nullptr);
        input_.keyboard_mouse_pass({keys_.data(), static_cast<int>(keys_.size()), mouse_, dx_, dy_});
        // Must follow the two calls that store pad and keys: it decides from this pass's readings
        // whether the inputs are released.
        input_.capture_release_step();
        input_.device_pass(XrSummary{});
        const bool want = input_.mouse_wanted();
        // Stands in for the window: grants the wanted mouse mode and reports it back, so a change
        // is in force from the next pass.
        if (want != input_.relative_mouse()) input_.relative_mouse_changed(want);
        dx_ = dy_ = 0.0f;
        return actions;
    }

    // Members are built in this order: store_ needs the directory, and input_ needs both sample_
    // and store_. Moving input_ up would hand it unbuilt objects.
    fs::path dir_;
    PortOptionsStore store_;
    LocalPlayerSample sample_;
    RendererInput input_;
    EventContext ctx_;
    std::array<std::uint8_t, 512> keys_{};
    std::uint32_t mouse_ = 0;
    float dx_ = 0.0f, dy_ = 0.0f;
    RawPadReading pad_;
    // Controls only whether pass() hands over pad_. Events are judged with ctx_, so tests of pad
    // events set controller_open and controller_instance there as well.
    bool pad_open_ = false;
};

TEST_F(RendererInputTest, DefaultBindingsInGameplay) {
    input_.sample_pad_input(true, true);
    keys_[26] = keys_[44] = 1;  // W, Space
    pass();
    PadInputState s = input_.sample_pad_input(true, true);
    EXPECT_EQ(s.buttons, kN64CUp | kN64R);
    EXPECT_EQ(s.device_name, "Keyboard + Mouse");
    EXPECT_EQ(s.connected, 1);
    keys_ = {};
    keys_[43] = 1;  // Tab
    pass();
    EXPECT_EQ(input_.sample_pad_input(true, true).buttons, kN64A);
}

TEST_F(RendererInputTest, QGivesOnePreviousWeaponRequestAndNoButton) {
    input_.sample_pad_input(true, true);
    keys_[20] = 1;
    pass();
    pass();  // still held: no second edge
    EXPECT_EQ(input_.sample_pad_input(true, true).buttons, 0);
    // 1 asks for the previous weapon and 2 for the next. Taking the request clears it, so the
    // second call gives 0.
    EXPECT_EQ(input_.take_weapon_switch_request(), 1);
    EXPECT_EQ(input_.take_weapon_switch_request(), 0);
    keys_ = {};
    pass();
    EXPECT_EQ(input_.take_weapon_switch_request(), 0);
}

TEST_F(RendererInputTest, OneWheelNotchInGameplayAndInAMenu) {
    input_.sample_pad_input(true, true);
    pass({wheel(1)});
    pass();
    EXPECT_EQ(input_.sample_pad_input(true, true).buttons, 0);
    EXPECT_EQ(input_.take_weapon_switch_request(), 1);
    pass();
    EXPECT_EQ(input_.take_weapon_switch_request(), 0);

    input_.sample_pad_input(false, false);  // enter the menu
    pass({wheel(1)});
    // In a menu the notch becomes a button instead, L for up. It is gone after the next pass,
    // because a wheel has no release of its own.
    EXPECT_EQ(input_.sample_pad_input(false, false).buttons, kN64L);
    pass();
    EXPECT_EQ(input_.sample_pad_input(false, false).buttons, 0);
    EXPECT_EQ(input_.take_weapon_switch_request(), 0);
    // A flipped wheel is undone first: down gives R.
    InputEvent flipped = wheel(1);
    flipped.wheel_flipped = true;
    pass({flipped});
    EXPECT_EQ(input_.sample_pad_input(false, false).buttons, kN64R);
}

TEST_F(RendererInputTest, KeyTappedBetweenTwoReadsReachesTheGameOnce) {
    input_.sample_pad_input(true, true);
    pass();
    keys_[44] = 1;
    pass();
    keys_ = {};
    pass();
    // The key is already up in the last pass; the press was kept until this read. Reading consumes
    // it, hence 0 on the second call.
    EXPECT_EQ(input_.sample_pad_input(true, true).buttons, kN64R);
    EXPECT_EQ(input_.sample_pad_input(true, true).buttons, 0);
}

TEST_F(RendererInputTest, MenuUsesFixedKeys) {
    input_.sample_pad_input(false, false);
    keys_[40] = 1;  // Return
    keys_[7] = 1;   // D
    pass();
    const PadInputState s = input_.sample_pad_input(false, false);
    // Return gives A here, although its default gameplay binding is Start: the menu does not go by
    // the bindings.
    EXPECT_EQ(s.buttons, kN64A);
    EXPECT_EQ(s.stick_x, 1.0f);
}

TEST_F(RendererInputTest, FocusLossClearsHeldInputAndCancelsACapture) {
    input_.sample_pad_input(true, true);
    keys_[26] = 1;
    pass();
    // The first argument picks the device column (0 keyboard and mouse, 1 controller, 2 VR) and
    // the second the action row; begin_capture(0) then selects the primary slot.
    store_.select_binding(0, 9);
    store_.begin_capture(0);
    InputEvent lost;
    lost.kind = K::FocusLost;
    const auto actions = pass({lost});
    EXPECT_TRUE(actions[0].release_mouse);
    EXPECT_FALSE(input_.focused());
    // keys_[26] is still 1, so these zeros show that a held key is ignored without focus, not that
    // it was released.
    EXPECT_EQ(input_.input_status().buttons, 0);
    EXPECT_EQ(input_.sample_pad_input(true, true).buttons, 0);
    // Cancelled, and everything counts as released once focus is gone.
    keys_ = {};
    pass();
    EXPECT_EQ(store_.capture_status().step, BindingCaptureStep::Idle);
    InputEvent gained;
    gained.kind = K::FocusGained;
    keys_[26] = 1;
    pass({gained});
    pass();
    EXPECT_EQ(input_.sample_pad_input(true, true).buttons, kN64CUp);
}

TEST_F(RendererInputTest, CaptureTakesTheNextKeyAndWithholdsFunctionKeys) {
    store_.select_binding(0, 9);  // JUMP
    store_.begin_capture(0);
    // A completed capture runs through AwaitRelease, AwaitInput, Finishing and Idle. Waiting for
    // release first keeps an input that is already held from being bound.
    EXPECT_EQ(store_.capture_status().step, BindingCaptureStep::AwaitRelease);
    pass();  // nothing held: await input
    EXPECT_EQ(store_.capture_status().step, BindingCaptureStep::AwaitInput);

    // A key repeat is not offered; F11 goes to the capture, not the window.
    auto actions = pass({key_down(5, 0, true), key_down(68, kKeycodeF11)});
    EXPECT_FALSE(actions[1].toggle_fullscreen);
    EXPECT_TRUE(store_.capture_status().last_offered_reserved);  // F11 is reserved
    EXPECT_EQ(store_.capture_status().step, BindingCaptureStep::AwaitInput);

    keys_[5] = 1;
    pass({key_down(5)});
    EXPECT_EQ(store_.snapshot().keyBind[9].primary, 5);
    // The new key is still held, so the capture stays in Finishing until a pass sees it released.
    EXPECT_EQ(store_.capture_status().step, BindingCaptureStep::Finishing);
    keys_ = {};
    pass();
    EXPECT_EQ(store_.capture_status().step, BindingCaptureStep::Idle);
    // The binding change reached the renderer's copy.
    EXPECT_EQ(input_.input_settings().keyBind[9].primary, 5);
}

TEST_F(RendererInputTest, CaptureHoldsUntilEverythingIsReleased) {
    pad_open_ = true;
    ctx_.controller_open = true;
    ctx_.controller_instance = 7;
    // 6554 / 32767 is just over 0.2 and counts as held; 6553 is just under and counts as released,
    // so a slightly off-centre stick does not block the capture.
    pad_.left_x = 6554;
    store_.select_binding(1, 9);
    store_.begin_capture(0);
    pass();
    EXPECT_EQ(store_.capture_status().step, BindingCaptureStep::AwaitRelease);
    pad_.left_x = 6553;
    pass();
    EXPECT_EQ(store_.capture_status().step, BindingCaptureStep::AwaitInput);
    // Another controller's button is not offered; BACK on the open one cancels.
    InputEvent other;
    other.kind = K::PadButtonDown;
    other.instance_id = 8;
    other.button = 0;
    pass({other});
    EXPECT_EQ(store_.capture_status().step, BindingCaptureStep::AwaitInput);
    InputEvent back = other;
    back.instance_id = 7;
    back.button = kSdlPadBack;
    pass({back});
    EXPECT_NE(store_.capture_status().step, BindingCaptureStep::AwaitInput);
}

TEST_F(RendererInputTest, EscapeCancelsACaptureAndReleasesTheMouseOtherwise) {
    store_.select_binding(0, 9);
    store_.begin_capture(0);
    pass();
    pass({key_down(kScancodeEscape)});
    EXPECT_EQ(store_.capture_status().step, BindingCaptureStep::Idle);
    EXPECT_EQ(store_.snapshot().keyBind[9].primary, 44);
    const auto actions = pass({key_down(kScancodeEscape), key_down(69, kKeycodeF12), key_down(68, kKeycodeF11)});
    EXPECT_TRUE(actions[0].release_mouse);
    EXPECT_TRUE(actions[1].request_xr_recentre);
    EXPECT_TRUE(actions[2].toggle_fullscreen);
}

TEST_F(RendererInputTest, QuitAudioAndHotPlugEvents) {
    InputEvent quit;
    quit.kind = K::Quit;
    EXPECT_TRUE(input_.handle_event(quit, ctx_).quit);
    InputEvent audio;
    audio.kind = K::AudioDeviceRemoved;
    audio.device_id = 3;
    EXPECT_TRUE(input_.handle_event(audio, ctx_).notify_audio_removed);
    EXPECT_EQ(input_.handle_event(audio, ctx_).audio_device_id, 3u);
    // is_capture marks a recording device and has nothing to do with binding capture; losing one
    // gives no audio notice.
    audio.is_capture = true;
    EXPECT_FALSE(input_.handle_event(audio, ctx_).notify_audio_removed);

    InputEvent added;
    added.kind = K::PadAdded;
    // SDL names an added controller by device index and a removed one by instance id, which is why
    // the two events fill different fields.
    added.device_index = 2;
    EXPECT_TRUE(input_.handle_event(added, ctx_).open_controller);
    ctx_.controller_open = true;
    ctx_.controller_instance = 4;
    EXPECT_FALSE(input_.handle_event(added, ctx_).open_controller);
    InputEvent removed;
    removed.kind = K::PadRemoved;
    removed.instance_id = 5;
    EXPECT_FALSE(input_.handle_event(removed, ctx_).close_controller);
    removed.instance_id = 4;
    store_.select_binding(1, 9);
    store_.begin_capture(0);
    EXPECT_TRUE(input_.handle_event(removed, ctx_).close_controller);
    // Losing the open controller also ends the controller capture, which would otherwise wait for
    // input that cannot come.
    EXPECT_EQ(store_.capture_status().step, BindingCaptureStep::Finishing);
}

TEST_F(RendererInputTest, MouseLookInGameplay) {
    input_.sample_pad_input(true, true);
    pass();
    ASSERT_TRUE(input_.relative_mouse());
    dx_ = 100.0f;
    pass();
    const LookInputSample look = input_.sample_look_input();
    EXPECT_EQ(look.look_active, 1);
    EXPECT_EQ(look.look_sample_count, 1u);
    EXPECT_NEAR(look.yaw_delta, 0.1396, 1e-4);
    auto [yaw, pitch] = look_delta_radians(look, input_.input_settings(), 0.0f);
    // yaw_delta already holds 100 counts x 0.08 degrees = 8 degrees. If the same counts also came
    // through mouse_dx, the result would double to 0.2793.
    EXPECT_NEAR(yaw, 0.1396, 1e-4);
    EXPECT_EQ(pitch, 0.0f);
    // The change since the previous sample is taken once.
    EXPECT_EQ(input_.sample_look_input().yaw_delta, 0.0);

    // Back in a menu the pointer is released and look input stops.
    const std::uint64_t epoch = sample_.look_totals().input_epoch;
    input_.sample_pad_input(false, false);
    pass();
    EXPECT_FALSE(input_.relative_mouse());
    EXPECT_EQ(sample_.look_totals().look_active, 0);
    // The new epoch tells a reader that the totals restarted, so it does not subtract across the
    // break.
    EXPECT_GT(sample_.look_totals().input_epoch, epoch);
    EXPECT_EQ(input_.sample_look_input().look_active, 0);
}

TEST_F(RendererInputTest, ClassicProfileUsesTheMouseAsAStick) {
    store_.apply_change([](PortOptions& o) { o.inputProfile = 1; });
    input_.sample_pad_input(true, true);
    pass();
    pass();
    ASSERT_TRUE(input_.relative_mouse());
    dx_ = 10.0f;  // 10 x 0.04
    pass();
    EXPECT_NEAR(input_.sample_pad_input(true, true).stick_x, 0.4f, 1e-6);
    EXPECT_EQ(input_.sample_pad_input(true, true).stick_x, 0.0f);
    // In this profile the mouse feeds the stick; a look sample as well would apply the same motion
    // twice.
    EXPECT_EQ(input_.sample_look_input().look_sample_count, 0u);
}

TEST_F(RendererInputTest, ControllerTakesOverAndIsScaled) {
    store_.apply_change([](PortOptions& o) {
        o.controllerInvertX = true;
        o.controllerSensitivityX = 0.5f;
    });
    pad_open_ = true;
    ctx_.controller_open = true;
    input_.sample_pad_input(true, true);
    pad_.right_x = 32767;
    pad_.button_mask = 1u << 0;
    pass();
    EXPECT_EQ(input_.device_kind(), 1);
    const PadInputState s = input_.sample_pad_input(true, true);
    EXPECT_EQ(s.device_name, "Controller");
    EXPECT_EQ(s.buttons, kN64R);
    // 32767 normalises to 1, times sensitivity 0.5, then inverted: -0.5.
    EXPECT_FLOAT_EQ(s.stick_x, -0.5f);
    // Three mouse counts switch back to the keyboard.
    dx_ = 3.0f;
    pass();
    EXPECT_EQ(input_.device_kind(), 0);
}

TEST_F(RendererInputTest, OptionsChangeClearsLatches) {
    input_.sample_pad_input(true, true);
    pass({wheel(1)});
    store_.apply_change([](PortOptions& o) { o.mouseSensitivityX = 2.0f; });
    pass();
    // Without the change the request would survive the extra pass, as the wheel test shows. A
    // changed input option drops it, so a press made under the old settings does not reach the
    // game.
    EXPECT_EQ(input_.take_weapon_switch_request(), 0);
}

struct SelectorCase {
    const char* name;
    std::uint8_t option;
    bool controller;
    bool focused;
    bool kb_activity;
    std::int16_t left_x;
    bool xr_usable;
    std::uint8_t start_kind;
    std::uint8_t expected;
};

TEST(SelectInputDevice, Decisions) {
    // option 0 chooses by activity, 1 forces the controller and 2 the keyboard. A forced
    // controller still needs window focus: the row with option 1 and focused false gives 0. A kind
    // whose device is gone falls back to VR if usable, else to the keyboard.
    const SelectorCase cases[] = {
        {"stick past 0.2", 0, true, true, false, 6554, false, 0, 1},
        {"stick below 0.2", 0, true, true, false, 6553, false, 0, 0},
        {"keyboard wins", 0, true, true, true, 32767, false, 1, 0},
        {"forced controller", 1, true, true, true, 0, false, 0, 1},
        {"forced controller ignores keys", 1, true, false, true, 0, false, 1, 0},
        {"forced keyboard", 2, true, true, false, 32767, false, 1, 0},
        {"unfocused controller ignored", 0, true, false, false, 32767, false, 0, 0},
        {"controller kind without controller", 0, false, true, false, 0, false, 1, 0},
        {"unfocused controller kind with xr", 0, true, false, false, 0, true, 1, 2},
        {"xr kind without xr", 0, false, true, false, 0, false, 2, 0},
        {"kind kept", 0, true, true, false, 0, false, 1, 1},
    };
    for (const SelectorCase& c : cases) {
        DeviceSelectorState st;
        st.kind = c.start_kind;
        RawPadReading pad;
        pad.left_x = c.left_x;
        XrSummary xr;
        xr.usable = xr.actions_ready = c.xr_usable;
        EXPECT_EQ(select_input_device(st, c.option, c.controller, pad, c.kb_activity, c.focused, xr),
                  c.expected)
            << c.name;
    }
}

TEST(SelectInputDevice, NewPressesAndMovesOnly) {
    // st keeps the previous readings between calls, so only a change counts as pad activity and
    // the calls must stay in this order.
    DeviceSelectorState st;
    RawPadReading pad;
    XrSummary xr;
    pad.a = 1;
    EXPECT_EQ(select_input_device(st, 0, true, pad, false, true, xr), 1);
    EXPECT_EQ(select_input_device(st, 0, true, pad, true, true, xr), 0);
    // Still held: no new activity, the keyboard stays.
    EXPECT_EQ(select_input_device(st, 0, true, pad, false, true, xr), 0);
    xr.usable = xr.actions_ready = true;
    xr.buttons = 1;
    EXPECT_EQ(select_input_device(st, 0, true, pad, false, true, xr), 2);
}

}  // namespace
}  // namespace qova::kelvane::recomp

namespace qova::kelvane::recomp {
namespace {

// The VR path of a pad sample, with hand-made snapshots and an injected clock.
class XrSampleTest : public RendererInputTest {
protected:
    // The base fixture builds store_ and sample_ first; xr_input_ is a second RendererInput on the
    // same two. It is declared last so that display_, now_ and clock_ exist before it can call the
    // source callbacks.
    XrSampleTest() : xr_input_(sample_, capture_of(store_), source()) { xr_input_.initialize(); }

    XrInputSource source() {
        XrInputSource s;
        s.xr_active = [] { return true; };
        s.read_display = [this] { return display_; };
        s.read_now = [this] { return now_; };
        s.steady_now_ns = [this] { return clock_; };
        s.settings = [this] { return store_.snapshot(); };
        return s;
    }

    // Same order as pass(), without a controller or mouse. Focus loss is sent once, as focused()
    // is false afterwards, and xr_pass(true) does not bring focus back.
    void xr_pass(bool focused_window) {
        if (!focused_window && xr_input_.focused()) {
            InputEvent lost;
            lost.kind = InputEvent::Kind::FocusLost;
            xr_input_.handle_event(lost, ctx_);
        }
        xr_input_.sync_options(store_.snapshot());
        xr_input_.begin_events();
        xr_input_.store_controller(nullptr);
        xr_input_.keyboard_mouse_pass({keys_.data(), static_cast<int>(keys_.size()), 0, 0, 0});
        xr_input_.capture_release_step();
        xr_input_.device_pass(summarize_xr_input(display_));
    }

    static XrInputSnapshot usable() {
        XrInputSnapshot s;
        s.actions_ready = s.input_active = true;
        s.right.grip_pose.valid = true;
        return s;
    }

    XrInputSnapshot display_ = usable();
    XrInputSnapshot now_;
    std::int64_t clock_ = 1'000'000'000;
    RendererInput xr_input_;
};

TEST_F(XrSampleTest, VrInputReachesTheGameWithoutWindowFocus) {
    // With motion controls off a sample works from display_; now_ stays at its defaults in this
    // test.
    store_.apply_change([](PortOptions& o) { o.xrMotionControls = false; });
    xr_input_.sample_pad_input(true, true);
    display_.right.primary = true;  // A: JUMP gives N64 A
    xr_pass(false);
    EXPECT_EQ(xr_input_.device_kind(), 2);
    keys_[26] = 1;  // a held key does not reach the game without focus
    xr_pass(false);
    const PadInputState s = xr_input_.sample_pad_input(true, true);
    EXPECT_EQ(s.buttons, kN64A);
    EXPECT_EQ(s.device_name, "OpenXR Touch");
}

// X and Y (PREV WEAPON, NEXT WEAPON) give L and R and, in gameplay, one
// weapon-switch request per press.
TEST_F(XrSampleTest, XAndYGiveOneWeaponSwitchRequestPerPress) {
    store_.apply_change([](PortOptions& o) { o.xrMotionControls = false; });
    xr_input_.sample_pad_input(true, true);
    display_.left.primary = true;  // X
    xr_pass(true);
    ASSERT_EQ(xr_input_.device_kind(), 2);
    EXPECT_EQ(xr_input_.sample_pad_input(true, true).buttons, kN64L);
    EXPECT_EQ(xr_input_.sample_pad_input(true, true).buttons, kN64L);  // still held: no second request
    EXPECT_EQ(xr_input_.take_weapon_switch_request(), 1);
    EXPECT_EQ(xr_input_.take_weapon_switch_request(), 0);
    // No xr_pass comes between these changes and the reads: sample_pad_input fetches the VR
    // buttons afresh itself.
    display_.left.primary = false;
    display_.left.secondary = true;  // Y
    EXPECT_EQ(xr_input_.sample_pad_input(true, true).buttons, kN64R);
    EXPECT_EQ(xr_input_.take_weapon_switch_request(), 2);
    display_.left.secondary = false;
    // Sampling with nothing pressed ends the old press, so the one below counts as new and the
    // missing request is due to the menu.
    xr_input_.sample_pad_input(true, true);
    display_.left.primary = true;  // pressed again, in a menu: L only
    xr_input_.sample_pad_input(false, false);
    EXPECT_EQ(xr_input_.take_weapon_switch_request(), 0);
}

TEST_F(XrSampleTest, MotionControlsNeedAFreshPresentMomentRecord) {
    xr_input_.sample_pad_input(true, true);
    display_.right.trigger = 1.0f;  // FIRE
    xr_pass(true);
    ASSERT_EQ(xr_input_.device_kind(), 2);
    // now_ has no trigger set, so the kN64Z below comes from display_; now_ only decides whether
    // the shot may pass.
    now_ = usable();
    now_.head.valid = now_.right.aim_pose.valid = true;
    now_.target_time_source = 2;
    now_.target_time = 5;
    now_.space_epoch = 1;
    // Exactly 50 ms old is still accepted; one nanosecond more is not.
    now_.pose_ns = clock_ - 50'000'000;
    EXPECT_EQ(xr_input_.sample_pad_input(true, true).buttons, kN64Z);
    now_.pose_ns = clock_ - 50'000'001;  // older than 50 ms
    EXPECT_EQ(xr_input_.sample_pad_input(true, true).buttons, 0);
    now_.pose_ns = clock_;
    now_.target_time_source = 1;  // located at the display time
    EXPECT_EQ(xr_input_.sample_pad_input(true, true).buttons, 0);
}

TEST_F(XrSampleTest, MenuCancelsAVrCaptureAndAStickBindsIt) {
    store_.select_binding(2, 9);
    store_.begin_capture(0);
    // A VR capture is stepped by sample_pad_input, so no xr_pass is needed in this test.
    xr_input_.sample_pad_input(true, true);  // all released: await input
    EXPECT_EQ(store_.capture_status().step, BindingCaptureStep::AwaitInput);
    display_.left.stick_x = -0.6f;  // L STICK LEFT
    // The push that binds is withheld from the game, and -0.6 is stored as the code of the left
    // direction.
    EXPECT_EQ(xr_input_.sample_pad_input(true, true).buttons, 0);
    EXPECT_EQ(store_.snapshot().xrBind[9].primary, kXrLeftStickLeft);
    display_ = usable();
    xr_input_.sample_pad_input(true, true);
    EXPECT_EQ(store_.capture_status().step, BindingCaptureStep::Idle);

    store_.begin_capture(0);
    display_.menu_pressed = true;
    xr_input_.sample_pad_input(true, true);
    EXPECT_EQ(store_.capture_status().step, BindingCaptureStep::Finishing);
}

}  // namespace
}  // namespace qova::kelvane::recomp

namespace qova::kelvane::recomp {
namespace {

TEST(WindowDecisions, PresetsAndFullscreenToggle) {
    EXPECT_EQ(window_size_for_preset(0).width, 960);
    EXPECT_EQ(window_size_for_preset(2).height, 1080);
    EXPECT_EQ(window_size_for_preset(4).width, 3840);
    // An index far past preset 4 gives the same width as preset 4.
    EXPECT_EQ(window_size_for_preset(200).width, 3840);
    EXPECT_TRUE(fullscreen_toggle(0x4).fullscreen);
    // 0x1001 is SDL's desktop full screen and contains the plain full-screen bit 0x1, so testing
    // that bit recognises both modes. Leaving full screen returns flags 0.
    EXPECT_EQ(fullscreen_toggle(0x4).flags, 0x1001u);
    EXPECT_FALSE(fullscreen_toggle(0x1).fullscreen);     // plain full screen
    EXPECT_FALSE(fullscreen_toggle(0x1001).fullscreen);  // desktop full screen
    EXPECT_EQ(fullscreen_toggle(0x1001).flags, 0u);
}

TEST(WindowDecisions, DisplayOptionsFollowEveryCounterStep) {
    LocalPlayerSample sample;
    CaptureSeam none;
    none.active = [] { return false; };
    none.status = [] { return BindingCaptureState{}; };
    none.cancel = [] {};
    none.offer = [](std::uint8_t, InputCode) { return false; };
    none.update = [](bool, bool) {};
    RendererInput input(sample, none, XrInputSource{});
    EXPECT_TRUE(input.display_options_due(0));  // the first pass applies them
    EXPECT_FALSE(input.display_options_due(0));
    EXPECT_TRUE(input.display_options_due(1));
    EXPECT_TRUE(input.display_options_due(2));
    // The last counter value is remembered, so a new value is due once and a repeat is not.
    EXPECT_FALSE(input.display_options_due(2));
}

}  // namespace
}  // namespace qova::kelvane::recomp
