// The VR weapon calibration session: its input rules on a session of its own
// (no window), and whole sessions with the real SDL2, the real loader and the
// OpenXR test runtime (validation layer on) on a private X server, each in a
// child process: the controllers (right stick, A, B) and the keys (XTest)
// move and save the fit, and a session that never runs ends after 15 s.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "desktop/weapon_calibration_session.h"
#include "weapon_fixtures.h"
#include "x_input_helpers.h"
#include "xr_test_runtime.h"
#include "xr_validation_layer.h"
#include "xvfb_rerun.h"

namespace {
using namespace qova::kelvane::recomp;
using namespace weapon_test;
namespace xin = qova::kelvane::recomp::testing;

constexpr uint8_t kClear[3] = {6, 9, 11};  // (0.025, 0.035, 0.045) as bytes

// A weapon folder with a model for weapon 4 (a triangle ahead of the right
// grip, in the fixtures' colour) and a profile for the calibrations.
struct CalibrationFiles {
    TempFolder assets, profile;
    ScopedEnv assets_env{"QOVA_WEAPON_ASSETS", assets.path().string()};
    ScopedEnv profile_env{"QOVA_PORT_OPTIONS_CONFIG", (profile.path() / "port-options.json").string()};
    CalibrationFiles() {
        ModelBatch b;
        // Hand frame = (x, z, y) / 100: 20 to 40 cm ahead of the grip, 20 cm wide.
        b.vertices = {{-10, -20, -5, 0, 0}, {10, -20, -5, 1, 0}, {0, -40, 8, 0, 1}};
        write_file(assets.path() / "4.kvpm", kvpm_bytes({b}));
        write_file(assets.path() / "4.placement", "0.01 0 0 0\n");
    }
    std::filesystem::path calibration(unsigned weapon) const {
        return profile.path() / "weapon-calibration" / (std::to_string(weapon) + ".txt");
    }
};

// ---- the input rules ------------------------------------------------------

class CalibrationRules : public ::testing::Test {
protected:
    void SetUp() override {
        s.make_textures = false;
        load_calibration_preview(s);
        ASSERT_EQ(s.batches.size(), 1u);
    }
    bool step(std::initializer_list<int> keys, const XrInputSnapshot& xr = {}, bool focused = true) {
        uint8_t state[kCalibrationKeyCount] = {};
        for (int k : keys) state[k] = 1;
        now += 10'000'000;
        return advance_calibration(s, state, focused, xr, now);
    }
    static XrInputSnapshot controllers() {
        XrInputSnapshot x;
        x.actions_ready = x.input_active = true;
        return x;
    }
    CalibrationFiles files;
    CalibrationSession s;
    uint64_t now = 1'000'000'000;
};

TEST_F(CalibrationRules, WeaponStepsWrapAndCancelOut) {
    struct Case {
        uint32_t from;
        std::initializer_list<int> keys;
        uint32_t to;
    } cases[] = {{4, {8}, 5}, {4, {20}, 3}, {14, {8}, 1}, {1, {20}, 14}, {4, {8, 20}, 4}};
    for (const Case& c : cases) {
        s.weapon = c.from;
        step({});
        step(c.keys);
        EXPECT_EQ(s.weapon, c.to) << "from " << c.from;
    }
    // Y and X on the left controller do the same.
    s.weapon = 4;
    XrInputSnapshot y = controllers();
    y.left.secondary = true;
    step({}, y);
    EXPECT_EQ(s.weapon, 5u);
    step({}, y);  // held, not pressed again
    EXPECT_EQ(s.weapon, 5u);
}

TEST_F(CalibrationRules, TheLeftStickStepsOncePer240MsAndWraps) {
    XrInputSnapshot up = controllers();
    up.left.stick_y = 0.9f;
    EXPECT_EQ(s.setting, 0u);
    step({}, up);
    EXPECT_EQ(s.setting, 6u) << "up from Position X is Scale";
    for (int i = 0; i < 23; ++i) step({}, up);  // 230 ms more
    EXPECT_EQ(s.setting, 6u);
    step({}, up);
    EXPECT_EQ(s.setting, 5u);
    step({81});
    EXPECT_EQ(s.setting, 6u) << "Down steps forward";
    step({});
    step({81, 82});
    EXPECT_EQ(s.setting, 6u) << "Down and Up pressed together";
}

TEST_F(CalibrationRules, AdjustingIsClampedToAStepOf50Ms) {
    step({});
    now += 2'000'000'000 - 10'000'000;  // a 2 s pause
    step({79});
    EXPECT_NEAR(s.calibration.position[0], 0.05f * 0.04f, 1e-6f);
    EXPECT_TRUE(s.unsaved);
    XrInputSnapshot stick = controllers();
    stick.right.stick_x = -0.5f;
    step({79}, stick);  // the stick wins over the key
    EXPECT_NEAR(s.calibration.position[0], 0.002f - 0.01f * 0.5f * 0.04f, 1e-6f);
    for (int i = 0; i < 3000; ++i) step({80});
    EXPECT_FLOAT_EQ(s.calibration.position[0], -0.5f);
}

TEST_F(CalibrationRules, SavingWritesTheFileAndResetMarksUnsaved) {
    step({79});
    step({79, 40});
    EXPECT_EQ(s.status, kCalibrationSavedStatus);
    EXPECT_FALSE(s.unsaved);
    EXPECT_EQ(load_weapon_calibration(4).position[0], s.calibration.position[0]);
    step({21});
    EXPECT_TRUE(s.unsaved);
    EXPECT_EQ(s.calibration.position[0], 0.0f);
    // B while A is pressed leaves before saving.
    XrInputSnapshot ab = controllers();
    ab.right.primary = ab.right.secondary = true;
    EXPECT_FALSE(step({}, ab));
    EXPECT_NE(load_weapon_calibration(4).position[0], 0.0f);
}

TEST_F(CalibrationRules, KeysNeedTheFocusAndTheControllersDoNot) {
    step({79}, {}, false);
    step({79}, {}, false);
    EXPECT_EQ(s.calibration.position[0], 0.0f);
    EXPECT_TRUE(step({41}, {}, false)) << "Escape without the focus";
    XrInputSnapshot stick = controllers();
    stick.right.stick_x = 1.0f;
    step({}, stick, false);
    EXPECT_GT(s.calibration.position[0], 0.0f);
    EXPECT_FALSE(step({41}));
}

TEST_F(CalibrationRules, WithoutAModelNothingMovesOrSaves) {
    ScopedEnv none("QOVA_WEAPON_ASSETS", (files.assets.path() / "missing").string());
    s.weapon = 3;
    step({8});
    ASSERT_TRUE(s.batches.empty());
    EXPECT_EQ(s.status, kCalibrationNoModelStatus);
    step({79});
    step({79});
    EXPECT_EQ(s.calibration.position[0], 0.0f);
    EXPECT_FALSE(s.unsaved);
    step({40});
    EXPECT_EQ(s.status, kCalibrationMissingModelStatus);
    EXPECT_FALSE(std::filesystem::exists(files.calibration(4)));
    step({21});
    EXPECT_TRUE(s.unsaved);
    EXPECT_EQ(calibration_setting_line(s), "WEAPON 4 | Position X: 0.00 cm (unsaved)");
}

// ---- whole sessions -------------------------------------------------------

struct SessionRun {
    kvtest::XrValidationLayer layer{::testing::TempDir() + "kv_calibration_validation.txt"};
    kvtest::XrTestRuntime runtime = kvtest::XrTestRuntime::load();
    bool ok = false;
    std::string error;

    void run(const std::string& script) {
        ASSERT_TRUE(runtime);
        KvXrTestScript s = runtime.default_script();
        ASSERT_EQ(runtime.parse("formats GL_RGBA8\n" + script, &s), "");
        runtime.arm(s);
        ok = run_standalone_weapon_calibration(error);
    }
    // Whether the last image of `eye` holds a pixel of this colour as the
    // headset shows it through the sessions' linear swapchain.
    bool eye_has(uint32_t eye, const uint8_t colour[3]) const {
        uint32_t w = 0, h = 0;
        const uint8_t* p = runtime.eye_image(eye, &w, &h);
        if (!p) return false;
        int rgb[3];
        for (int k = 0; k < 3; ++k) rgb[k] = kvtest::shown_through_linear_image(colour[k]);
        for (uint64_t i = 0; i < uint64_t(w) * h; ++i, p += 4) {
            if (std::abs(p[0] - rgb[0]) <= 2 && std::abs(p[1] - rgb[1]) <= 2 && std::abs(p[2] - rgb[2]) <= 2)
                return true;
        }
        return false;
    }
};

float saved_position_x(const std::filesystem::path& file) {
    std::ifstream in(file);
    int version = 0;
    float x = -1;
    in >> version >> x;
    return version == 1 ? x : -1;
}

TEST(CalibrationSessionXr, ControllersMoveSaveAndLeave) {
    if (kvtest::rerun_under_xvfb()) return;
    EXPECT_EQ(run_in_child([] {
        CalibrationFiles files;
        SessionRun r;
        // The right stick held right moves Position X; A saves, B leaves.
        r.run("input right thumbstick_x 1\nat_frame 40 input right a 1\nat_frame 60 input right b 1\n");
        EXPECT_TRUE(r.ok) << r.error;
        const float x = saved_position_x(files.calibration(4));
        EXPECT_GT(x, 0.0f);
        EXPECT_LE(x, 0.5f);
        const uint8_t cyan[3] = {0, 255, 255};
        for (uint32_t eye = 0; eye < 2; ++eye) {
            EXPECT_TRUE(r.eye_has(eye, kClear)) << "eye " << eye;
            EXPECT_TRUE(r.eye_has(eye, cyan)) << "eye " << eye;
            EXPECT_TRUE(r.eye_has(eye, kModelColour)) << "eye " << eye;
        }
        r.layer.expect_clean();
    }), 0);
}

TEST(CalibrationSessionXr, KeysMoveSaveAndLeave) {
    if (kvtest::rerun_under_xvfb()) return;
    EXPECT_EQ(run_in_child([] {
        CalibrationFiles files;
        SessionRun r;
        std::atomic<bool> pressed_all{false};
        std::atomic<bool> done{false};
        const std::filesystem::path saved = files.calibration(4);
        std::thread keys([&] {
            if (!xin::x_open() || !xin::x_has_xtest()) return;
            // The session reads the key states once a loop, so each key is
            // held until the session has shown that it saw it.
            auto frames = [&] { return __atomic_load_n(&r.runtime.control->counts.frames_submitted, __ATOMIC_RELAXED); };
            auto wait_until = [](const std::function<bool()>& seen) {
                for (int i = 0; i < 1200 && !seen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            };
            wait_until([&] { return frames() >= 20; });
            const uint64_t before = frames();
            xin::x_key(0xff53, true);  // Right
            wait_until([&] { return frames() >= before + 10; });
            xin::x_key(0xff53, false);
            xin::x_key(0xff0d, true);  // Return
            wait_until([&] { return std::filesystem::exists(saved); });
            xin::x_key(0xff0d, false);
            xin::x_key(0xff1b, true);  // Escape
            wait_until([&] { return done.load(); });
            xin::x_key(0xff1b, false);
            xin::x_close();
            pressed_all = true;
        });
        // B at frame 3000 ends a run whose keys did not arrive.
        r.run("at_frame 3000 input right b 1\n");
        done = true;
        keys.join();
        ASSERT_TRUE(pressed_all) << "no XTest on the display";
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_GT(saved_position_x(files.calibration(4)), 0.0f);
    }), 0);
}

TEST(CalibrationSessionXr, ASessionThatNeverRunsEndsAfter15Seconds) {
    if (kvtest::rerun_under_xvfb()) return;
    EXPECT_EQ(run_in_child([] {
        CalibrationFiles files;
        SessionRun r;
        r.run("states_at_create IDLE\n");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, kCalibrationEndedError);
        EXPECT_FALSE(std::filesystem::exists(files.calibration(4)));
    }), 0);
}

}  // namespace
