// End to end through the program's start-up (in a child process, on a
// private X server): a model in the weapon-models folder replaces the test
// cartridge's weapon unless calibratedWeaponModels is off, and is seen in
// the game window where it sits in front of the camera; and Calibrate
// weapons (VR) runs the calibration session against the OpenXR test runtime
// instead of the game: exit 0 with the moved fit saved, or 1 with an error
// box when the VR session never runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_case.h"
#include "desktop_quit.h"
#include "environment_values.h"
#include "host/run/run_status.h"
#include "program_child.h"
#include "testcart/testcart_layout.h"
#include "weapon_fixtures.h"
#include "window_picture.h"
#include "xvfb_rerun.h"

namespace {
namespace fs = std::filesystem;
using namespace qova::kelvane;

// A modder's pistol: a slide 30 mm wide, 40 mm high and 180 mm long, in
// millimetres with z up and the muzzle towards -y; its back, top and left
// faces (two triangles each), in one colour.
const std::vector<weapon_test::ModelVertex> kPistol = {
    {-15, 0, 0, 0, 0},     {15, 0, 0, 1, 0},      {15, 0, 40, 1, 1},      // back
    {-15, 0, 0, 0, 0},     {15, 0, 40, 1, 1},     {-15, 0, 40, 0, 1},     //
    {-15, 0, 40, 0, 0},    {15, 0, 40, 1, 0},     {15, -180, 40, 1, 1},   // top
    {-15, 0, 40, 0, 0},    {15, -180, 40, 1, 1},  {-15, -180, 40, 0, 1},  //
    {-15, 0, 0, 0, 0},     {-15, 0, 40, 1, 0},    {-15, -180, 40, 1, 1},  // left
    {-15, 0, 0, 0, 0},     {-15, -180, 40, 1, 1}, {-15, -180, 0, 0, 1},   //
};
// Millimetres to metres, the grip 40 mm ahead of the back and 10 mm up.
constexpr float kScale = 0.001f, kOffset[3] = {0.0f, -40.0f, 10.0f};
constexpr const char* kPlacement = "0.001 0 -40 10\n";

// Where the program holds a weapon model in front of the desktop camera
// (metres; x right, y up, looking down -z), at the game's 100 units a metre.
constexpr float kHeld[3] = {0.18f, -0.2f, -0.4f};
constexpr float kUnitsPerMetre = 100.0f;

struct WindowPoint {
    double x, y;
};

// Where a point of the model shows in a window of `width` x `height`: placed
// (its y and z swap places), held before the camera, projected by the
// cartridge's player view onto its 320 x 240 frame, which the window shows
// in its centred 4:3 box.
WindowPoint in_window(const weapon_test::ModelVertex& v, int width, int height) {
    const double camera[3] = {kUnitsPerMetre * ((v.x - kOffset[0]) * kScale + kHeld[0]),
                              kUnitsPerMetre * ((v.z - kOffset[2]) * kScale + kHeld[1]),
                              kUnitsPerMetre * ((v.y - kOffset[1]) * kScale + kHeld[2])};
    const double x = testcart::kPlayerFocalX * camera[0] / -camera[2];
    const double y = testcart::kPlayerFocalY * camera[1] / -camera[2];
    const int box_width = std::min(width, 4 * height / 3), box_height = std::min(height, 3 * width / 4);
    return {(width - box_width) / 2 + box_width * (1.0 + x) / 2.0,
            (height - box_height) / 2 + box_height * (1.0 - y) / 2.0};
}

bool near_colour(const uint8_t* rgb, const uint8_t want[3]) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(int(rgb[i]) - int(want[i])) > 3) return false;
    }
    return true;
}
// The cartridge's own weapon, its orange triangle.
bool orange(const uint8_t* rgb) { return rgb[0] > 230 && rgb[1] > 130 && rgb[1] < 190 && rgb[2] < 40; }

void save_picture(const fs::path& file, const kvtest::WindowPicture& picture) {
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(picture.rgb.data()), std::streamsize(picture.rgb.size()));
}
kvtest::WindowPicture load_picture(const fs::path& file) {
    kvtest::WindowPicture picture;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int depth = 0;
    if (!(in >> magic >> picture.width >> picture.height >> depth) || magic != "P6" || depth != 255) return {};
    in.get();
    picture.rgb.resize(std::size_t(picture.width) * std::size_t(picture.height) * 3);
    if (!in.read(reinterpret_cast<char*>(picture.rgb.data()), std::streamsize(picture.rgb.size()))) return {};
    return picture;
}

class ProgramWeapons : public ::testing::Test {
protected:
    void SetUp() override {
        root = kvtest::fresh_case_folder("kv-weapons");
        fs::create_directories(root / "profile" / "user-data");
        fs::create_directories(root / "xdg");
        weapon_test::ModelBatch b;
        b.vertices = kPistol;
        for (const char* weapon : {"1", "4"}) {
            weapon_test::write_file(root / "weapons" / (std::string(weapon) + ".kvpm"), weapon_test::kvpm_bytes({b}));
            weapon_test::write_file(root / "weapons" / (std::string(weapon) + ".placement"), kPlacement);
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
            std::ofstream(boxes, std::ios::app | std::ios::binary) << message << "\n";
            return true;
        };
        return c;
    }
    // Plays about a second of the game, keeps what the game window then
    // shows in `picture`, and ends the run as the desktop does. The options
    // file is the case's first process's to write (a child that runs the
    // case again plays only its own run, on the file its parent wrote).
    int play(bool option, kvtest::WindowPicture& picture) {
        const fs::path shot = root / "window.ppm";
        if (!kvtest::is_child_case()) {
            std::ofstream(root / "profile" / "user-data" / "port-options.json")
                << "{\n  \"calibratedWeaponModels\": " << (option ? "true" : "false") << "\n}\n";
            fs::remove(shot);
        }
        kvtest::ProgramChild c = child(false);
        c.before_run = [shot] {
            std::thread([shot] {
                while (run_counters().vi_count.load() < 60) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                save_picture(shot, kvtest::capture_window_picture("Kelvane Recompiled"));
                kvtest::ask_this_program_to_quit();
            }).detach();
        };
        const int status = kvtest::run_program_child(c).status;
        picture = load_picture(shot);
        return status;
    }
    int calibrate(const std::string& script) {
        std::ofstream(root / "script.txt") << "formats GL_RGBA8\n" << script;
        kvtest::ProgramChild c = child(true);
        const fs::path script_file = root / "script.txt";
        c.before_run = [script_file] {
            kvtest::set_environment_value("XR_RUNTIME_JSON", KV_XR_TEST_RUNTIME_JSON);
            kvtest::set_environment_value("KV_XR_TEST_SCRIPT", script_file);
        };
        return kvtest::run_program_child(c).status;
    }
    std::string text(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path root;
};

// Counts a window's pixels of the model's colour, inside and outside the
// box (with a pixel's margin) that the model's corners span in the window,
// and of the cartridge's own weapon.
struct Seen {
    int model_inside = 0, model_outside = 0, cartridge_weapon = 0;
};
Seen look_at(const kvtest::WindowPicture& picture) {
    double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
    for (const weapon_test::ModelVertex& v : kPistol) {
        const WindowPoint p = in_window(v, picture.width, picture.height);
        left = std::min(left, p.x), right = std::max(right, p.x);
        top = std::min(top, p.y), bottom = std::max(bottom, p.y);
    }
    Seen seen;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const uint8_t* rgb = picture.at(x, y);
            if (near_colour(rgb, weapon_test::kModelColour)) {
                const bool inside = x >= left - 1 && x <= right + 1 && y >= top - 1 && y <= bottom + 1;
                ++(inside ? seen.model_inside : seen.model_outside);
            }
            if (orange(rgb)) ++seen.cartridge_weapon;
        }
    }
    return seen;
}

TEST_F(ProgramWeapons, AModelReplacesTheCartridgesWeaponUnlessTheOptionIsOff) {
    if (kvtest::rerun_under_xvfb()) return;
    kvtest::WindowPicture on, off;
    const int first = play(true, on);
    // A child that runs the case again passes the first play's checks.
    if (!kvtest::is_child_case()) {
        ASSERT_EQ(first, 0) << text(root / "stderr.txt");
        // The weapon the cartridge's player holds (both have files) is loaded once.
        const std::string log = text(root / "stderr.txt");
        EXPECT_TRUE(std::regex_search(log, std::regex("KV116_PREVIEW_ASSET weapon=(1|4) loaded=1 batches=1\n"))) << log;
        ASSERT_GT(on.width, 0) << "no picture of the game window";
        // The model is drawn where it is held: the middle of its top face and of
        // its left face show its colour, and nothing of that colour lies outside
        // it; the cartridge's own weapon is gone.
        for (const weapon_test::ModelVertex& middle : {weapon_test::ModelVertex{0, -90, 40, 0, 0},
                                                       weapon_test::ModelVertex{-15, -90, 20, 0, 0}}) {
            const int x = int(std::lround(in_window(middle, on.width, on.height).x));
            const int y = int(std::lround(in_window(middle, on.width, on.height).y));
            ASSERT_TRUE(x >= 1 && y >= 1 && x + 1 < on.width && y + 1 < on.height) << x << ", " << y;
            int matching = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx)
                    matching += near_colour(on.at(x + dx, y + dy), weapon_test::kModelColour);
            }
            const uint8_t* rgb = on.at(x, y);
            EXPECT_EQ(matching, 9) << "around " << x << ", " << y << " of " << on.width << " x " << on.height
                                   << ", which shows " << int(rgb[0]) << " " << int(rgb[1]) << " " << int(rgb[2]);
        }
        const Seen with_model = look_at(on);
        EXPECT_GT(with_model.model_inside, 2000);
        EXPECT_EQ(with_model.model_outside, 0);
        EXPECT_EQ(with_model.cartridge_weapon, 0);
    }
    ASSERT_EQ(play(false, off), 0) << text(root / "stderr.txt");
    EXPECT_EQ(text(root / "stderr.txt").find("KV116_PREVIEW_ASSET"), std::string::npos) << text(root / "stderr.txt");
    ASSERT_GT(off.width, 0) << "no picture of the game window";
    const Seen without = look_at(off);
    EXPECT_EQ(without.model_inside + without.model_outside, 0);
    EXPECT_GT(without.cartridge_weapon, 0);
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
