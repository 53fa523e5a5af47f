// End to end through the program's start-up (in a child process, on a
// private X server): a model in the weapon-models folder replaces the test
// cartridge's weapon unless calibratedWeaponModels is off, and Calibrate
// weapons (VR) runs the calibration session against the OpenXR test runtime
// instead of the game: exit 0 with the moved fit saved, or 1 with an error
// box when the VR session never runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "host/run/run_status.h"
#include "program_child.h"
#include "weapon_fixtures.h"
#include "xvfb_rerun.h"

namespace {
namespace fs = std::filesystem;
using namespace qova::kelvane;

class ProgramWeapons : public ::testing::Test {
protected:
    void SetUp() override {
        root = kvtest::fresh_case_folder("kv-weapons");
        fs::create_directories(root / "profile" / "user-data");
        fs::create_directories(root / "xdg");
        weapon_test::ModelBatch b;
        b.vertices = {{-10, -20, -5, 0, 0}, {10, -20, -5, 1, 0}, {0, -40, 8, 0, 1}};
        for (const char* weapon : {"1", "4"}) {
            weapon_test::write_file(root / "weapons" / (std::string(weapon) + ".kvpm"), weapon_test::kvpm_bytes({b}));
            weapon_test::write_file(root / "weapons" / (std::string(weapon) + ".placement"), "0.01 0 0 0\n");
        }
    }
    void TearDown() override { fs::remove_all(root); }

    kvtest::ProgramChild child(bool calibrate) {
        kvtest::ProgramChild c;
        c.profile = root / "profile";
        c.runtime_folder = root / "xdg";
        c.args = {"--rom", KV_TESTCART_IMAGE_PATH, "--controller-no-pak"};
        c.display = true;
        c.stderr_file = root / "stderr.txt";
        c.alarm_seconds = 90;
        const fs::path weapons = root / "weapons";
        c.setup_choice = [weapons, calibrate](LaunchOptions& o) {
            o.weapon_assets_folder = weapons;
            o.calibrate_weapons = calibrate ? 1 : 0;
        };
        const fs::path boxes = root / "boxes.txt";
        c.error_box = [boxes](const std::string&, const std::string& message) {
            std::ofstream(boxes, std::ios::app) << message << "\n";
            return true;
        };
        return c;
    }
    // Plays about a second of the game, then ends the run as the desktop does.
    int play(bool option) {
        std::ofstream(root / "profile" / "user-data" / "port-options.json")
            << "{\n  \"calibratedWeaponModels\": " << (option ? "true" : "false") << "\n}\n";
        kvtest::ProgramChild c = child(false);
        c.before_run = [] {
            std::thread([] {
                while (run_counters().vi_count.load() < 60) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                kill(getpid(), SIGTERM);
            }).detach();
        };
        return kvtest::run_program_child(c).status;
    }
    int calibrate(const std::string& script) {
        std::ofstream(root / "script.txt") << "formats GL_RGBA8\n" << script;
        kvtest::ProgramChild c = child(true);
        const fs::path script_file = root / "script.txt";
        c.before_run = [script_file] {
            setenv("XR_RUNTIME_JSON", KV_XR_TEST_RUNTIME_JSON, 1);
            setenv("KV_XR_TEST_SCRIPT", script_file.c_str(), 1);
        };
        return kvtest::run_program_child(c).status;
    }
    std::string text(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path root;
};

TEST_F(ProgramWeapons, AModelReplacesTheCartridgesWeaponUnlessTheOptionIsOff) {
    if (kvtest::rerun_under_xvfb()) return;
    ASSERT_EQ(play(true), 0) << text(root / "stderr.txt");
    // The weapon the cartridge's player holds (both have files) is loaded once.
    const std::string log = text(root / "stderr.txt");
    EXPECT_TRUE(std::regex_search(log, std::regex("KV116_PREVIEW_ASSET weapon=(1|4) loaded=1 batches=1\n"))) << log;
    ASSERT_EQ(play(false), 0) << text(root / "stderr.txt");
    EXPECT_EQ(text(root / "stderr.txt").find("KV116_PREVIEW_ASSET"), std::string::npos) << text(root / "stderr.txt");
}

TEST_F(ProgramWeapons, CalibrationRunsInsteadOfTheGameAndSaves) {
    if (kvtest::rerun_under_xvfb()) return;
    ASSERT_EQ(calibrate("input right thumbstick_x 1\nat_frame 40 input right a 1\nat_frame 60 input right b 1\n"), 0)
        << text(root / "stderr.txt") << text(root / "boxes.txt");
    std::ifstream in(root / "profile" / "user-data" / "weapon-calibration" / "4.txt");
    int version = 0;
    float x = 0;
    in >> version >> x;
    EXPECT_EQ(version, 1);
    EXPECT_GT(x, 0.0f);
    EXPECT_FALSE(fs::exists(root / "boxes.txt"));
}

TEST_F(ProgramWeapons, ACalibrationWhoseSessionNeverRunsEndsWith1) {
    if (kvtest::rerun_under_xvfb()) return;
    EXPECT_EQ(calibrate("states_at_create IDLE\n"), 1) << text(root / "stderr.txt");
    EXPECT_EQ(text(root / "boxes.txt"), "VR calibration session ended or was not ready.\n");
}

}  // namespace
