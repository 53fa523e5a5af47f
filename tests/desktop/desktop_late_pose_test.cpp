// The desktop presentation's late pose with the test cartridge's player: the
// player runs with the real hooks on a hand-driven clock, one of its frames
// is published, and the player goes on turning and walking while that frame
// is presented again and again over a stand-in SDL2 library. The
// KV_LOCAL_PRESENT line (a child's standard error) and the local controls
// sample carry the frame's prediction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "environment_values.h"
#include "platform/process_identity.h"
#include "child_process.h"
#include "desktop/desktop_renderer.h"
#include "desktop/local_controls_sample.h"
#include "desktop/presentation_clock.h"
#include "desktop/sdl_entry_points.h"
#include "game/hooks/graphics_task_submission.h"
#include "game/hooks/hook_clock.h"
#include "game/hooks/hook_input_sources.h"
#include "gbi_kit.h"
#include "input/local_player_sample.h"
#include "options/options_store.h"
#include "platform/shared_memory.h"
#include "platform/standard_streams.h"
#include "read_file.h"
#include "standard_stream_files.h"
#include "runtime/launch/launch_environment.h"
#include "runtime/layout/game_addresses.h"
#include "testcart/testcart_game.h"
#include "testcart/testcart_layout.h"
#include "testcart/testcart_player.h"

namespace {
using namespace qova::kelvane::recomp;
using namespace gbikit;
namespace fs = std::filesystem;

// The renderer this program drives: one per process, as the game has one per
// run (a case that needs a fresh one runs in a child process of its own).
KelvaneDesktopRenderer& desktop_renderer() {
    static KelvaneDesktopRenderer renderer;
    return renderer;
}

constexpr float kTwoPi = 6.2831855f;
constexpr double kYawStep = 0.01;  // radians of look input per player update

int64_t g_now = 1000000000000;
uint64_t hook_now() { return uint64_t(g_now); }

void open_renderer() {
    kvtest::set_environment_value("QOVA_XR_PRESENTATION", "independent");
    ::recomp::reload_launch_environment();
    set_sdl2_library_name(KV_SDL_FAKE);
    std::string error;
    ASSERT_TRUE(load_sdl2(error)) << error;
    PresentationClock clock;
    clock.now_ns = [] { return g_now; };
    clock.sleep_ms = [](int64_t ms) { g_now += ms * 1000000; };
    set_presentation_clock(clock);
    ASSERT_TRUE(desktop_renderer().initialize(error, false)) << error;
}

// The renderer's look sampling, scripted: one turn of kYawStep per update.
LookInputSample scripted_look() {
    LocalPlayerSample& sample = local_player_sample();
    sample.add_look(kYawStep, 0.0, false);
    LookInputSample s;
    const LookTotals t = sample.take_look(s.yaw_delta, s.pitch_delta);
    s.device_kind = 0;
    s.look_active = t.look_active;
    s.input_epoch = t.input_epoch;
    s.look_sample_count = t.input;
    s.yaw_total = t.yaw_total;
    s.pitch_total = t.pitch_total;
    return s;
}
uint8_t no_switch() { return 0; }

// The test cartridge's level in a guest RDRAM of the host's word order: both
// actors laid out, the level running, C-up held (the player walks forward).
struct Level {
    RdramBuilder rd{8u << 20};
    GuestContext ctx{};
    uint32_t task = 0;

    Level() {
        uint8_t* rdram = rd.data();
        store_u8(rdram, game_addresses::kInLevelByte, 1);
        store_u32(rdram, game_addresses::kPauseWord, 0);
        store_u32(rdram, game_addresses::kMenuListWord, 0);
        testcart::set_up_players(rdram);
        store_u32(rdram, testcart::kButtons, 0x0008);
        // The frame's task as the cartridge starts it: a list that calls the
        // world and the player's weapon, its data range up to the end of the
        // sub-lists (where the backend finds the published view).
        const uint32_t ucode = rd.text("text", 64);
        const uint32_t ucode_data = rd.text(kF3dex2Banner, 256);
        const uint32_t list = testcart::kDisplayList & 0x7FFFFF;
        rd.write_list(list, {f3dex2::display_list(testcart::kWorldList), f3dex2::display_list(testcart::kWeaponList),
                             f3dex2::end_dl()});
        task = rd.alloc(64);
        rd.os_task(task, 1, 0x80000000 | ucode, 64, 0x80000000 | ucode_data, 256, testcart::kDisplayList,
                   testcart::kFrameListsEnd - testcart::kDisplayList);
    }
    // One player update of both actors, with its view publication.
    void player_frame() { testcart::run_player_frame(rd.data(), &ctx); }
    // The frame drawn from the last published view, submitted to the renderer
    // as the SP-task native hands it over: with the game side's view of it.
    void submit_frame() {
        testcart::write_player_lists(rd.data());
        std::string error;
        ASSERT_TRUE(submit_graphics_task_with_game_view(desktop_renderer(), rd.data(), rd.size(), 0x80000000 | task, error)) << error;
    }
    float real(uint32_t address) {
        const uint32_t w = load_u32(rd.data(), address);
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    float yaw() { return real(testcart::kPlayerActor + game_addresses::player_actor::kYaw); }
    float position(int i) { return real(testcart::kPlayerActor + game_addresses::player_actor::kPosition + 4 * i); }
};

// A child's set-up of a run: an options file of its own (the first input
// profile without the look spring when `look_profile`), the local controls
// sample on, the renderer over the stand-in SDL2, the hooks on the
// hand-driven clock with the scripted look. Returns the options file.
fs::path start_run(bool look_profile) {
    const fs::path options = fs::temp_directory_path() / ("kv_late_pose_options_" + std::to_string(platform::current_process_id()));
    kvtest::set_environment_value("QOVA_PORT_OPTIONS_CONFIG", options);
    kvtest::set_environment_value("QOVA_LOCAL_STATE_SAMPLE", "1");
    ::recomp::reload_launch_environment();
    if (look_profile) {
        apply_port_options_change([](PortOptions& o) {
            o.inputProfile = 0;
            o.lookSpring = false;
        });
    }
    open_renderer();
    set_player_hook_clock(hook_now);
    set_player_hook_input_sources({scripted_look, no_switch});
    local_player_sample().set_look_active(true);
    return options;
}

// The JSON of the local controls sample this process last published (empty
// when there is none).
nlohmann::json published_sample() {
    platform::SharedMemoryRegion region;
    platform::SharedMemoryFailure failure;
    if (!region.open_read_only(local_controls_block_name(platform::current_process_id()), kLocalControlsBlockBytes,
                               failure)) {
        ADD_FAILURE() << "no local controls sample";
        return nlohmann::json::object();
    }
    return nlohmann::json::parse(reinterpret_cast<const char*>(region.data() + 16));
}

void present_once() {
    std::string error;
    ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
}

// Runs `body` in a child whose standard error goes to a file; returns what it wrote.
// The file is named after the case in the folder the test runs in, so that a
// child that runs the case again from its start (child_process.h) names the
// same one.
std::string child_stderr(const std::function<void()>& body) {
    const fs::path log = fs::current_path() /
                         ("kv_late_pose_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                          ".txt");
    const int status = run_in_child([&] {
        ASSERT_TRUE(kvtest::send_standard_error_to(log));
        body();
    });
    EXPECT_EQ(status, 0);
    std::string text = read_file(log);
    fs::remove(log);
    return text;
}

void write_line(const std::string& line) { platform::write_standard_error(line.data(), line.size()); }

std::vector<std::string> lines_starting(const std::string& text, const std::string& start) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(start, 0) == 0) lines.push_back(line);
    return lines;
}

TEST(DesktopLatePose, TheFramesPredictionFollowsThePlayersLookAndWalk) {
    const std::string text = child_stderr([&] {
        kvtest::set_environment_value("QOVA_LOCAL_PRESENTATION_TRACE", "1");
        ::recomp::reload_launch_environment();
        const fs::path options = start_run(true);

        Level level;
        level.player_frame();
        level.submit_frame();
        const float drawn_yaw = level.yaw();
        const float drawn_x = level.position(0), drawn_z = level.position(2);
        // The player goes on for two seconds while the frame stays the latest.
        for (int i = 1; i <= 130; ++i) {
            level.player_frame();
            if (i == 120) {
                // What the 120th presentation's line has to show.
                char line[256];
                std::snprintf(line, sizeof line, "EXPECT yaw=%.7f origin=(%.3f,%.3f,%.3f)\n",
                              double(std::remainder(level.yaw() - drawn_yaw, kTwoPi)), double(level.position(0)),
                              double(level.position(1)), double(level.position(2)));
                write_line(line);
            }
            present_once();
        }
        EXPECT_NE(level.yaw(), drawn_yaw);
        EXPECT_NE(level.position(0), drawn_x);
        EXPECT_NE(level.position(2), drawn_z);

        // The last sample: its late pose belongs to the player sample it shows.
        const nlohmann::json j = published_sample();
        ASSERT_FALSE(j.empty());
        EXPECT_EQ(j["generation"], 1);
        EXPECT_EQ(j["render_valid"], 1);
        EXPECT_EQ(j["valid"], 1);
        EXPECT_GT(j["completed"].get<int>(), 50);
        EXPECT_EQ(j["render_player_update"], j["completed"]);
        EXPECT_EQ(j["render_input"], j["input"]);
        EXPECT_NEAR(j["late_yaw"].get<double>(), std::remainder(j["yaw"].get<float>() - drawn_yaw, kTwoPi), 1e-6);
        EXPECT_NE(j["late_yaw"].get<double>(), 0.0);
        EXPECT_EQ(j["late_pitch"].get<double>(), 0.0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(j["render_origin"][i].get<double>(), j["player_origin"][i].get<double>(), 0.01) << i;
            EXPECT_NEAR(j["up"][i].get<double>(), i == 1 ? 1.0 : 0.0, 1e-5) << i;
        }
        EXPECT_EQ(j["xr_sequence"], 0);  // the desktop's neutral XR record
        EXPECT_EQ(j["xr_head_valid"], 0);
        end_local_controls_sample();
        fs::remove(options);
    });
    const std::vector<std::string> expected = lines_starting(text, "EXPECT ");
    const std::vector<std::string> present = lines_starting(text, "KV_LOCAL_PRESENT ");
    ASSERT_EQ(expected.size(), 1u) << text;
    ASSERT_EQ(present.size(), 1u) << text;
    const std::regex format(
        "KV_LOCAL_PRESENT generation=1 input=([0-9]+) player=([0-9]+) valid=1 yaw=(-?[0-9.]+) pitch=0\\.0000000 "
        "origin=\\((-?[0-9.]+),(-?[0-9.]+),(-?[0-9.]+)\\)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(present[0], m, format)) << present[0];
    EXPECT_GT(std::stoll(m[1]), 100);  // every update took one look input
    EXPECT_GT(std::stoll(m[2]), 100);
    const std::regex expected_format("EXPECT yaw=(-?[0-9.]+) origin=\\((-?[0-9.]+),(-?[0-9.]+),(-?[0-9.]+)\\)");
    std::smatch e;
    ASSERT_TRUE(std::regex_match(expected[0], e, expected_format)) << expected[0];
    EXPECT_NEAR(std::stod(m[3]), std::stod(e[1]), 2e-7);
    EXPECT_NE(std::stod(m[3]), 0.0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(std::stod(m[4 + i]), std::stod(e[2 + i]), 0.0015) << i;
}

TEST(DesktopLatePose, TheLateYawAddsLookInputTheGameHasNotAppliedYet) {
    EXPECT_IN_CHILD({
        const fs::path options = start_run(true);

        Level level;
        level.player_frame();
        level.submit_frame();
        const float drawn_yaw = level.yaw();
        present_once();  // the local controls sample starts its second here
        // The game goes on turning for a second without a new frame.
        for (int i = 0; i < 64; ++i) {
            g_now += 16'000'000;
            level.player_frame();
        }
        // The renderer then samples mouse look that no player update has
        // taken yet.
        for (int i = 0; i < 3; ++i) local_player_sample().add_look(0.02, 0.01, false);
        present_once();

        const nlohmann::json j = published_sample();
        ASSERT_FALSE(j.empty());
        EXPECT_EQ(j["render_valid"], 1);
        EXPECT_EQ(j["input"].get<int>(), j["applied"].get<int>() + 3);
        const double game_turn = std::remainder(level.yaw() - drawn_yaw, kTwoPi);
        EXPECT_NEAR(game_turn, 64 * kYawStep, 1e-4);  // the updates after the drawn one
        EXPECT_NEAR(j["late_yaw"].get<double>(), game_turn + 0.06, 1e-5);
        EXPECT_NEAR(j["late_pitch"].get<double>(), 0.03, 1e-6);
        end_local_controls_sample();
        fs::remove(options);
    });
}

TEST(DesktopLatePose, NoPredictionOnceThePlayerSampleIsOlderThanAQuarterSecond) {
    EXPECT_IN_CHILD({
        const fs::path options = start_run(false);
        Level level;
        level.player_frame();
        level.submit_frame();
        // The game stops updating the player; the presenter goes on for 2 s.
        for (int i = 0; i < 130; ++i) present_once();
        const nlohmann::json j = published_sample();
        ASSERT_FALSE(j.empty());
        EXPECT_EQ(j["valid"], 1);
        EXPECT_EQ(j["render_valid"], 0);
        EXPECT_EQ(j["late_yaw"].get<double>(), 0.0);
        EXPECT_EQ(j["render_player_update"], 0);
        end_local_controls_sample();
        fs::remove(options);
    });
}

}  // namespace
