// The scripted mouse sequence of the local control sample on a hand-driven
// clock: its timetable and counts, where it must not run, and its road through
// the input pass into the look totals, with its stderr lines.
#include "input/scripted_mouse.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "case_folder.h"
#include "child_process.h"
#include "input/renderer_input.h"
#include "options/options_store.h"
#include "read_file.h"
#include "standard_stream_files.h"
#include "platform/process_identity.h"

namespace qova::kelvane::recomp {
namespace {

namespace fs = std::filesystem;

// Clock units in a millisecond; the hand-driven clock counts nanoseconds.
constexpr std::int64_t kMs = 1000000;
constexpr double kDegree = 3.14159265358979323846 / 180.0;

// Shared by every case in the process and never set back, so cases measure times from their own
// start and not from 5000 ms.
std::int64_t g_now = 5000 * kMs;
std::int64_t fake_now() { return g_now; }

// The flags in order are VR, pointer captured, window focused and in gameplay, as the table in
// DoesNotRunWhereItMustNot shows. Only the first has to be false for steps to run.
ScriptedMouseGate open_gate() { return {false, true, true, true}; }

struct Played {
    std::int64_t at_ms;
    float dx, dy;
};

// Runs 12 s of passes 10 ms apart and returns the steps played, with the time
// since the first pass.
std::vector<Played> run_sequence(ScriptedMouseSequence& sequence, const ScriptedMouseGate& gate,
                                 const PortOptions& settings, LocalPlayerSample& sample) {
    std::vector<Played> played;
    const std::int64_t start = g_now;
    // Both ends are included: 1201 passes, the first at 0 ms and the last at 12000 ms, well past
    // the last step at 9000 ms. The clock is left 12010 ms further on.
    for (int pass = 0; pass <= 1200; ++pass) {
        float dx = 0.0f, dy = 0.0f;
        char line[160];
        // The time is taken before the clock moves on, so a step carries the time of the pass that
        // played it.
        if (sequence.take_step(gate, settings, sample, dx, dy, line, sizeof line))
            played.push_back({(g_now - start) / kMs, dx, dy});
        g_now += 10 * kMs;
    }
    return played;
}

LocalPlayerSample& valid_sample() {
    // One object for every case that calls this. Cases that need an invalid sample make their own,
    // so the flag set here stays set.
    static LocalPlayerSample sample;
    std::lock_guard lock(sample.mutex());
    sample.view.valid = 1;
    return sample;
}

TEST(ScriptedMouse, EightStepsOneASecondFromTwoSecondsWithTheirCounts) {
    ScriptedMouseSequence sequence(true, fake_now);
    const std::vector<Played> played = run_sequence(sequence, open_gate(), PortOptions{}, valid_sample());
    // Steps 1 and 2 cancel out, as do 3 to 5 (3000 - 6000 + 3000 = 0) and 7 and 8. Only the sixth
    // leaves a lasting turn.
    const Played expected[] = {{2000, 120, 0}, {3000, -120, 0}, {4000, 0, 3000},  {5000, 0, -6000},
                               {6000, 0, 3000}, {7000, 0, 1125}, {8000, 12, 6}, {9000, -12, -6}};
    ASSERT_EQ(played.size(), 8u);  // none after the eighth
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(played[i].at_ms, expected[i].at_ms) << "step " << i;
        EXPECT_EQ(played[i].dx, expected[i].dx) << "step " << i;
        EXPECT_EQ(played[i].dy, expected[i].dy) << "step " << i;
    }
    EXPECT_EQ(sequence.steps_played(), 8u);
}

TEST(ScriptedMouse, StepsThatFellDueTogetherComeOnePerPass) {
    ScriptedMouseSequence sequence(true, fake_now);
    float dx = 0.0f, dy = 0.0f;
    char line[160];
    LocalPlayerSample& sample = valid_sample();
    EXPECT_FALSE(sequence.take_step(open_gate(), PortOptions{}, sample, dx, dy, line, sizeof line));  // starts
    // The last step is due 9 s after the start, so a jump of 20 s puts all eight in the past. They
    // must still come out one per call, in order, and not merged into one large motion.
    g_now += 20000 * kMs;  // every step is due
    for (unsigned k = 0; k < 8; ++k) {
        dx = dy = 0.0f;
        EXPECT_TRUE(sequence.take_step(open_gate(), PortOptions{}, sample, dx, dy, line, sizeof line));
        // The step index counts from 0 here, while the expected table and the stderr lines number
        // steps from 1.
        EXPECT_EQ(dx, scripted_mouse_counts(k, 1.0f, false).dx);
    }
    EXPECT_FALSE(sequence.take_step(open_gate(), PortOptions{}, sample, dx, dy, line, sizeof line));
}

// At 0.08 degrees a count, 90 degrees takes 90 / 0.08 = 1125 counts. Dividing by the sensitivity
// keeps the turn the same, as in 1125 / 0.5 = 2250 and 1125 / 3 = 375, and inversion flips the
// sign so that the view still turns the same way.
TEST(ScriptedMouse, TheSixthStepTurnsNinetyDegreesOfPitch) {
    const struct {
        float sensitivity;
        bool invert;
        float count;
    } cases[] = {{1.0f, false, 1125.0f}, {0.5f, false, 2250.0f}, {1.0f, true, -1125.0f},
                 {0.5f, true, -2250.0f}, {3.0f, false, 375.0f},  {0.25f, false, 4500.0f}};
    for (const auto& c : cases) {
        EXPECT_EQ(scripted_mouse_counts(5, c.sensitivity, c.invert).dy, c.count) << c.sensitivity;
        EXPECT_EQ(scripted_mouse_counts(5, c.sensitivity, c.invert).dx, 0.0f);
    }
    // A sensitivity that gives no count: nothing rather than a wild one.
    EXPECT_EQ(scripted_mouse_counts(5, 0.0f, false).dy, 0.0f);
    EXPECT_EQ(scripted_mouse_counts(5, NAN, false).dy, 0.0f);
    // Index 8 is one past the last step and must give zero counts.
    EXPECT_EQ(scripted_mouse_counts(8, 1.0f, false).dx, 0.0f);
}

TEST(ScriptedMouse, DoesNotRunWhereItMustNot) {
    struct Case {
        const char* what;
        bool enabled;
        ScriptedMouseGate gate;
        std::uint8_t profile;
        bool valid;
    };
    // Each row departs from the running setup in one condition only, so a row that fails names the
    // condition that was ignored.
    const Case cases[] = {
        {"switched off", false, open_gate(), 0, true},
        {"in VR", true, {true, true, true, true}, 0, true},
        {"pointer released", true, {false, false, true, true}, 0, true},
        {"unfocused", true, {false, true, false, true}, 0, true},
        {"in a menu", true, {false, true, true, false}, 0, true},
        {"input profile 1", true, open_gate(), 1, true},
        {"player sample not valid", true, open_gate(), 0, false},
    };
    for (const Case& c : cases) {
        ScriptedMouseSequence sequence(c.enabled, fake_now);
        PortOptions settings;
        settings.inputProfile = c.profile;
        // A fresh sample for each row, because the valid flag is one of the things varied.
        LocalPlayerSample sample;
        sample.view.valid = c.valid ? 1 : 0;
        EXPECT_TRUE(run_sequence(sequence, c.gate, settings, sample).empty()) << c.what;
    }
}

TEST(ScriptedMouse, TheClockStartsAtTheFirstPassThatCanTakeAStep) {
    ScriptedMouseSequence sequence(true, fake_now);
    PortOptions menu_settings;
    LocalPlayerSample& sample = valid_sample();
    ScriptedMouseGate menu = open_gate();
    menu.in_gameplay = false;
    // The menu run lasts longer than the whole timetable. Had the clock started there, the steps
    // would be overdue and the first would come at 0 ms in the next run, not at 2000.
    run_sequence(sequence, menu, menu_settings, sample);  // 12 s in a menu
    const std::vector<Played> played = run_sequence(sequence, open_gate(), menu_settings, sample);
    ASSERT_EQ(played.size(), 8u);
    EXPECT_EQ(played[0].at_ms, 2000);
}

// --- through the input pass ---

CaptureSeam capture_of(PortOptionsStore& store) {
    // The lambdas keep a reference to the store, so it has to outlive the RendererInput that
    // receives them.
    CaptureSeam c;
    c.active = [&store] { return store.capture_active(); };
    c.status = [&store] { return store.capture_status(); };
    c.cancel = [&store] { store.cancel_capture(); };
    c.offer = [&store](std::uint8_t d, InputCode code) { return store.capture_input(d, code); };
    c.update = [&store](bool r, bool w) { store.update_capture(r, w); };
    return c;
}

class ScriptedMouseInThePass : public ::testing::Test {
protected:
    // Members are built in the order they are declared, whatever the order of this list. The input
    // comes last because it takes the store's lambdas and the address of the sequence. The comma
    // expression makes the folder before the store is given a path inside it.
    ScriptedMouseInThePass()
        : folder_(std::string("kv_scripted_") + ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                  fs::temp_directory_path()),
          dir_(folder_.path()),
          store_((fs::create_directories(dir_), dir_ / "options.json")),
          sequence_(true, fake_now),
          input_(sample_, capture_of(store_), XrInputSource{}, &sequence_) {
        input_.initialize();
        sample_.view.valid = 1;
    }
    ~ScriptedMouseInThePass() override { fs::remove_all(dir_); }

    // One window-thread pass. The last two lines grant or withdraw the pointer after the input has
    // been processed, so a change of capture first counts in the following pass.
    void pass() {
        input_.sync_options(store_.snapshot());
        input_.begin_events();
        input_.store_controller(nullptr);
        input_.keyboard_mouse_pass({keys_.data(), static_cast<int>(keys_.size()), 0, 0.0f, 0.0f});
        input_.capture_release_step();
        input_.device_pass(XrSummary{});
        const bool want = input_.mouse_wanted();
        if (want != input_.relative_mouse()) input_.relative_mouse_changed(want);
    }

    // Passes 10 ms apart for `ms` milliseconds of the hand-driven clock.
    void run_for(int ms) {
        // The clock moves after each pass, so the last pass sees a time below `ms`. With 2005
        // there are 201 passes, at 0 to 2000 ms, and the last is the one where the first step
        // falls due.
        for (int t = 0; t < ms; t += 10) {
            pass();
            g_now += 10 * kMs;
        }
    }

    // The case's own folder, which a child that is this program started again
    // on the case finds too.
    kvtest::CaseFolder folder_;
    fs::path dir_;
    PortOptionsStore store_;
    LocalPlayerSample sample_;
    ScriptedMouseSequence sequence_;
    RendererInput input_;
    // All zero, so no key is down and the scripted counts alone can turn the view.
    std::array<std::uint8_t, 512> keys_{};
};

TEST_F(ScriptedMouseInThePass, StepsTurnTheLookTotalsAsMouseMotionDoes) {
    // Taking a gameplay sample comes first, since the pass that follows needs it to want the
    // pointer.
    input_.sample_pad_input(true, true);  // gameplay
    pass();                               // the pointer is captured from here on
    ASSERT_TRUE(input_.relative_mouse());
    run_for(2005);
    LookTotals totals = sample_.look_totals();
    // Counts the steps that reached the totals: 1, then 4, then 8.
    EXPECT_EQ(totals.input, 1u);
    EXPECT_NEAR(totals.yaw_total, 120 * 0.08 * kDegree, 1e-6);  // 9.6 degrees
    EXPECT_NEAR(totals.pitch_total, 0.0, 1e-9);
    // These passes run from 2010 to 5000 ms after the start, which takes in the steps due at 3000,
    // 4000 and 5000.
    run_for(3000);  // steps 2 to 4: back, then 3000 and -6000 counts down and up
    totals = sample_.look_totals();
    EXPECT_EQ(totals.input, 4u);
    EXPECT_NEAR(totals.yaw_total, 0.0, 1e-6);
    // 3000 - 6000 leaves 3000 counts up, and up is positive: 240 degrees. The total is a plain sum
    // and is not held within a quarter turn.
    EXPECT_NEAR(totals.pitch_total, 3000 * 0.08 * kDegree, 1e-5);
    run_for(6000);
    totals = sample_.look_totals();
    EXPECT_EQ(totals.input, 8u);
    EXPECT_NEAR(totals.yaw_total, 0.0, 1e-6);
    // 3000 - 6000 + 3000 + 1125 + 6 - 6 counts down: a quarter turn.
    EXPECT_NEAR(totals.pitch_total, -90.0 * kDegree, 1e-5);
    // The counts count as mouse activity: the keyboard and mouse stay the device.
    EXPECT_EQ(input_.device_kind(), 0);
}

TEST_F(ScriptedMouseInThePass, WritesOneInputLinePerStep) {
    const fs::path log = dir_ / "stderr.txt";
    // Standard error is redirected in a child process so that the runner's own output stays where
    // it is. The child builds the fixture anew, so the log path must come out the same in both,
    // which the case folder sees to.
    const int status = run_in_child([&] {
        ASSERT_TRUE(kvtest::send_standard_error_to(log));
        // Changed before the first pass, which hands the new options to the input through
        // sync_options.
        store_.apply_change([](PortOptions& o) {
            o.mouseSensitivityX = 0.5f;
            o.mouseSensitivityY = 0.5f;
            o.mouseInvertY = true;
        });
        input_.sample_pad_input(true, true);
        pass();
        run_for(12000);
    });
    ASSERT_EQ(status, 0);
    // Only step 6 depends on the settings: 1125 / 0.5 = 2250, negated by the inverted Y axis. The
    // other steps carry the raw counts of the timetable. The comparison is of the whole file, so
    // an extra line would fail it too.
    EXPECT_EQ(read_file(log),
              "KV_LOCAL_SAMPLE_INPUT step=1 dx=120 dy=0 sx=0.5000 sy=0.5000 ix=0 iy=1\n"
              "KV_LOCAL_SAMPLE_INPUT step=2 dx=-120 dy=0 sx=0.5000 sy=0.5000 ix=0 iy=1\n"
              "KV_LOCAL_SAMPLE_INPUT step=3 dx=0 dy=3000 sx=0.5000 sy=0.5000 ix=0 iy=1\n"
              "KV_LOCAL_SAMPLE_INPUT step=4 dx=0 dy=-6000 sx=0.5000 sy=0.5000 ix=0 iy=1\n"
              "KV_LOCAL_SAMPLE_INPUT step=5 dx=0 dy=3000 sx=0.5000 sy=0.5000 ix=0 iy=1\n"
              "KV_LOCAL_SAMPLE_INPUT step=6 dx=0 dy=-2250 sx=0.5000 sy=0.5000 ix=0 iy=1\n"
              "KV_LOCAL_SAMPLE_INPUT step=7 dx=12 dy=6 sx=0.5000 sy=0.5000 ix=0 iy=1\n"
              "KV_LOCAL_SAMPLE_INPUT step=8 dx=-12 dy=-6 sx=0.5000 sy=0.5000 ix=0 iy=1\n");
}

TEST_F(ScriptedMouseInThePass, NothingInVrOrWithThePointerReleased) {
    // In VR: the input pass asks the XR source first.
    PortOptionsStore store(dir_ / "vr.json");
    // A sequence of its own, so that its count says nothing about the fixture's sequence used in
    // the second half.
    ScriptedMouseSequence sequence(true, fake_now);
    XrInputSource xr;
    xr.xr_active = [] { return true; };
    RendererInput vr_input(sample_, capture_of(store), xr, &sequence);
    vr_input.initialize();
    vr_input.sample_pad_input(true, true);
    for (int t = 0; t < 12000; t += 10) {
        vr_input.sync_options(store.snapshot());
        vr_input.begin_events();
        vr_input.keyboard_mouse_pass({keys_.data(), static_cast<int>(keys_.size()), 0, 0.0f, 0.0f});
        vr_input.device_pass(XrSummary{});
        // The pointer is still granted if asked for, so a missing capture is not something this
        // loop brings about by itself.
        const bool want = vr_input.mouse_wanted();
        if (want != vr_input.relative_mouse()) vr_input.relative_mouse_changed(want);
        g_now += 10 * kMs;
    }
    EXPECT_EQ(sequence.steps_played(), 0u);

    // Escape releases the pointer: the sequence waits.
    input_.sample_pad_input(true, true);
    pass();
    // The pass above granted the pointer at its end, so no step had a chance to run before this
    // takes it away.
    input_.relative_mouse_changed(false);
    // Calls the keyboard and mouse pass directly and not pass(), which would answer mouse_wanted
    // and could capture the pointer again.
    for (int t = 0; t < 12000; t += 10) {
        input_.keyboard_mouse_pass({keys_.data(), static_cast<int>(keys_.size()), 0, 0.0f, 0.0f});
        g_now += 10 * kMs;
    }
    EXPECT_EQ(sequence_.steps_played(), 0u);
}

}  // namespace
}  // namespace qova::kelvane::recomp
