// The desktop presentation's diagnostics over a stand-in SDL2 library and a
// hand-driven clock: the two stderr trace lines (read from a child's standard
// error) and the local controls sample that every presented frame publishes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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
#include "gbi_kit.h"
#include "platform/dynamic_library.h"
#include "platform/shared_memory.h"
#include "platform/standard_streams.h"
#include "read_file.h"
#include "standard_stream_files.h"
#include "runtime/launch/launch_environment.h"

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

struct KvFakeSdl {
    int refresh_hz;
    int display_index;
    int display_mode_result;
    int swap_interval_result;
    int swap_interval;
    int swap_interval_calls;
    uint32_t window_flags;
    int context_failures;
    int make_current_result;
    int swaps;
    int drawable_width, drawable_height;
    void (*on_swap)();
    int last_major, last_minor, last_profile;
    int contexts_made;
};

int64_t g_now = 1000000000000;
void use_fake_clock() {
    PresentationClock clock;
    clock.now_ns = [] { return g_now; };
    clock.sleep_ms = [](int64_t ms) { g_now += ms * 1000000; };
    set_presentation_clock(clock);
}

KvFakeSdl* open_renderer() {
    kvtest::set_environment_value("QOVA_XR_PRESENTATION", "independent");
    ::recomp::reload_launch_environment();
    set_sdl2_library_name(KV_SDL_FAKE);
    std::string error;
    EXPECT_TRUE(load_sdl2(error)) << error;
    auto* fake = static_cast<KvFakeSdl*>(platform::find_library_symbol(sdl().module, "kv_fake_sdl"));
    EXPECT_NE(fake, nullptr);
    use_fake_clock();
    EXPECT_TRUE(desktop_renderer().initialize(error, false)) << error;
    return fake;
}

// Publishes one F3DEX2 task that fills the frame.
void publish_frame() {
    static RdramBuilder rd{1u << 20};
    const std::vector<Cmd> cmds = {rdp::set_other_mode(rdp::G_CYC_FILL, 0), rdp::set_fill_color(0xF801F801),
                                   rdp::fill_rect(0, 0, 639, 479), f3dex2::end_dl()};
    const uint32_t ucode = rd.text("text", 64);
    const uint32_t ucode_data = rd.text(kF3dex2Banner, 256);
    const uint32_t list = rd.list(cmds);
    const uint32_t at = rd.alloc(64);
    rd.os_task(at, 1, 0x80000000 | ucode, 64, 0x80000000 | ucode_data, 256, 0x80000000 | list,
               uint32_t(cmds.size() * 8));
    std::string error;
    ASSERT_TRUE(desktop_renderer().submit_graphics_task(rd.data(), rd.size(), 0x80000000 | at, error)) << error;
}

void present(int times) {
    std::string error;
    for (int i = 0; i < times; ++i) ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
}

// Runs `body` in a child whose standard error goes to a file; returns what it wrote.
// Each call of a case has a file of its own, named after the case and the
// call in the folder the test runs in, and left there (the next run writes
// it anew): a child that runs the case again from its start (child_process.h)
// reads the files of the calls before its own as the test did.
std::string child_stderr(const std::function<void()>& body) {
    static std::string counted_case;
    static int calls = 0;
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (name != counted_case) {
        counted_case = name;
        calls = 0;
    }
    const fs::path log = fs::current_path() / ("kv_traces_" + name + "_" + std::to_string(calls++) + ".txt");
    const int status = run_in_child([&] {
        ASSERT_TRUE(kvtest::send_standard_error_to(log));
        body();
    });
    EXPECT_EQ(status, 0);
    return read_file(log);
}

// A marker between trace lines, written as they are (unbuffered).
void mark(const char* text) { platform::write_standard_error(text, std::strlen(text)); }

std::vector<std::string> lines_starting(const std::string& text, const std::string& start) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(start, 0) == 0) lines.push_back(line);
    return lines;
}

TEST(PresentationTraces, PresentLineOnEvery120thFramePresentedWhileTheVariableIsSet) {
    const struct {
        const char* value;
        size_t lines;
    } cases[] = {{"1", 2}, {"", 2}, {"no", 2}, {nullptr, 0}};
    for (const auto& c : cases) {
        const std::string text = child_stderr([&] {
            if (c.value) kvtest::set_environment_value("QOVA_LOCAL_PRESENTATION_TRACE", c.value);
            else kvtest::unset_environment_value("QOVA_LOCAL_PRESENTATION_TRACE");
            ::recomp::reload_launch_environment();
            open_renderer();
            present(50);  // no frame published yet: nothing counts
            publish_frame();
            present(119);
            mark("-- 119\n");
            present(1);
            mark("-- 120\n");
            present(120);
            mark("-- 240\n");
            present(119);
        });
        const std::vector<std::string> lines = lines_starting(text, "KV_LOCAL_PRESENT ");
        ASSERT_EQ(lines.size(), c.lines) << (c.value ? c.value : "unset") << "\n" << text;
        if (c.lines == 0) continue;
        const std::string line = "KV_LOCAL_PRESENT generation=1 input=0 player=0 valid=0 yaw=0.0000000 "
                                 "pitch=0.0000000 origin=(0.000,0.000,0.000)";
        EXPECT_NE(text.find("-- 119\n" + line + "\n-- 120\n"), std::string::npos) << text;
        EXPECT_NE(text.find(line + "\n-- 240\n"), std::string::npos) << text;
    }
}

TEST(PresentationTraces, SampleLineAboutOnceASecondWithTheRefreshRate) {
    const std::string text = child_stderr([&] {
        kvtest::set_environment_value("QOVA_LOCAL_CONTROL_SAMPLE", "1");
        ::recomp::reload_launch_environment();
        KvFakeSdl* fake = open_renderer();
        fake->refresh_hz = 75;
        fake->swap_interval_result = -1;  // software pacing: each frame sleeps to the period
        publish_frame();
        {
            LocalPlayerSample& s = local_player_sample();
            std::lock_guard lock(s.mutex());
            s.view.valid = 1;
            s.view.actor = 0x8012AB00;
            s.view.time = uint64_t(g_now);
            s.view.completed = 5;
            s.input = 3;
            s.yaw_total = 0.25;
            s.begins = 6;
        }
        present(75 * 3 + 10);
    });
    const std::vector<std::string> lines = lines_starting(text, "KV_LOCAL_SAMPLE ");
    ASSERT_EQ(lines.size(), 3u) << text;
    const std::regex format(
        "KV_LOCAL_SAMPLE ns=(-?[0-9]+) presentations=([0-9]+) generation=1 begin=6 completed=5 period_ns=0 "
        "work_ns=0 age_ns=([0-9]+) actor=8012AB00 valid=1 continuity=0 input=3 applied=0 "
        "yaw_total=0\\.250000000 pitch_total=0\\.000000000 yaw=0\\.000000000 pitch=0\\.000000000 "
        "late_yaw=0\\.000000000 late_pitch=0\\.000000000 up=\\(0\\.0000000,0\\.0000000,0\\.0000000\\) "
        "origin=\\(0\\.00000,0\\.00000,0\\.00000\\) checks=0 errors=0 hz=75");
    std::vector<long long> ns, presentations, ages;
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, format)) << line;
        ns.push_back(std::stoll(m[1]));
        presentations.push_back(std::stoll(m[2]));
        ages.push_back(std::stoll(m[3]));
    }
    for (size_t i = 1; i < ns.size(); ++i) {
        EXPECT_GT(ns[i] - ns[i - 1], 999999999) << i;
        EXPECT_LT(ns[i] - ns[i - 1], 1000000000 + 1000000000 / 75 + 2000000) << i;  // the first frame past it
        EXPECT_GT(presentations[i], presentations[i - 1]);
        EXPECT_EQ(ages[i] - ages[i - 1], ns[i] - ns[i - 1]);  // the view stood still
    }
    // About a second of 75 Hz frames before the first line.
    EXPECT_GE(presentations[0], 70);
    EXPECT_LE(presentations[0], 85);
}

TEST(PresentationTraces, NoSampleLineWithoutTheSwitch) {
    const std::string text = child_stderr([&] {
        kvtest::set_environment_value("QOVA_LOCAL_CONTROL_SAMPLE", "true");
        ::recomp::reload_launch_environment();
        KvFakeSdl* fake = open_renderer();
        fake->swap_interval_result = -1;
        publish_frame();
        present(200);
    });
    EXPECT_TRUE(lines_starting(text, "KV_LOCAL_SAMPLE").empty()) << text;
}

TEST(PresentedFrames, PublishTheSampleWithTheFrameAndARendererStopResetsNothing) {
    EXPECT_IN_CHILD({
        kvtest::set_environment_value("QOVA_LOCAL_STATE_SAMPLE", "1");
        ::recomp::reload_launch_environment();
        KvFakeSdl* fake = open_renderer();
        fake->swap_interval_result = -1;  // 60 Hz software pacing
        const std::string name = local_controls_block_name(platform::current_process_id());
        present(30);  // no frame yet: not published
        EXPECT_FALSE(platform::shared_memory_name_exists(name));
        publish_frame();
        publish_frame();
        present(150);  // 2.5 s
        platform::SharedMemoryRegion region;
        platform::SharedMemoryFailure failure;
        ASSERT_TRUE(region.open_read_only(name, kLocalControlsBlockBytes, failure));
        uint64_t sequence = 0;
        std::memcpy(&sequence, region.data(), 8);
        EXPECT_EQ(sequence, 4u);
        nlohmann::json j = nlohmann::json::parse(reinterpret_cast<const char*>(region.data() + 16));
        EXPECT_EQ(j["generation"], 2);
        const int counted = j["presentations"];  // the frame 2 s after the first one, at 60 Hz
        EXPECT_GE(counted, 115);
        EXPECT_LE(counted, 125);
        EXPECT_EQ(j["render_valid"], 0);
        EXPECT_EQ(j["xr_sequence"], 0);

        desktop_renderer().shutdown();
        EXPECT_TRUE(platform::shared_memory_name_exists(name));
        // A later publication goes on with the same block and counts.
        g_now += 1000000000;
        publish_local_controls_sample(9, PlayerViewPrediction{}, neutral_xr_input_snapshot());
        std::memcpy(&sequence, region.data(), 8);
        EXPECT_EQ(sequence, 6u);
        j = nlohmann::json::parse(reinterpret_cast<const char*>(region.data() + 16));
        EXPECT_EQ(j["presentations"], 151);  // every call counted, also those between writes
        end_local_controls_sample();
        EXPECT_FALSE(platform::shared_memory_name_exists(name));
    });
}

}  // namespace
