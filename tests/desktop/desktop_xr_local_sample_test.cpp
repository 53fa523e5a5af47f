// The local controls sample of VR presentation, with the real SDL2 library,
// the real loader and the OpenXR test runtime (validation layer on), in a
// window on a private X server: a submitted XR frame publishes the snapshot
// its eyes drew and that frame's controller record; a frame whose views were
// not submitted publishes nothing. The sample is switched on for the whole
// process, before anything reads the switch.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/desktop_input_services.h"
#include "desktop/desktop_renderer.h"
#include "desktop/local_controls_sample.h"
#include "desktop/presentation_clock.h"
#include "gbi_kit.h"
#include "platform/process_identity.h"
#include "platform/shared_memory.h"
#include "runtime/launch/launch_environment.h"
#include "environment_values.h"
#include "xr_test_runtime.h"
#include "xr_validation_layer.h"
#include "xvfb_rerun.h"

namespace {
using namespace qova::kelvane::recomp;
using namespace gbikit;

// The renderer this program drives: one per process, as the game has one per
// run (a case that needs a fresh one runs in a child process of its own).
KelvaneDesktopRenderer& desktop_renderer() {
    static KelvaneDesktopRenderer renderer;
    return renderer;
}

const bool g_sample_switched_on = [] {
    kvtest::set_environment_value("QOVA_LOCAL_STATE_SAMPLE", "1");
    ::recomp::reload_launch_environment();
    return true;
}();

struct TaskImage {
    RdramBuilder rd{1u << 20};
    uint32_t task = 0;
    TaskImage() {
        const std::vector<Cmd> cmds{rdp::set_other_mode(rdp::G_CYC_FILL, 0), rdp::set_fill_color(0xF801F801),
                                    rdp::fill_rect(0, 0, 639, 479), f3dex2::end_dl()};
        const uint32_t ucode = rd.text("text", 64);
        const uint32_t ucode_data = rd.text(kF3dex2Banner, 256);
        const uint32_t list = rd.list(cmds);
        const uint32_t at = rd.alloc(64);
        rd.os_task(at, 1, 0x80000000 | ucode, 64, 0x80000000 | ucode_data, 256, 0x80000000 | list,
                   uint32_t(cmds.size() * 8));
        task = 0x80000000 | at;
    }
    // Publishes one more frame: the renderer's next generation.
    void submit() {
        std::string error;
        ASSERT_TRUE(desktop_renderer().submit_graphics_task(rd.data(), rd.size(), task, error)) << error;
    }
};

// The presentation clock, moved by hand and by the presenter's own sleeps.
int64_t g_now = 1'000'000'000;
int64_t hand_now() { return g_now; }
void hand_sleep(int64_t ms) { g_now += ms * 1'000'000; }

struct VrRun {
    kvtest::XrValidationLayer layer{::testing::TempDir() + "kv_vr_local_sample_validation.txt"};
    kvtest::XrTestRuntime runtime = kvtest::XrTestRuntime::load();

    bool open(const std::string& script) {
        if (!runtime) return false;
        KvXrTestScript s = runtime.default_script();
        if (!runtime.parse("unpaced\n" + script, &s).empty()) return false;
        runtime.arm(s);
        kvtest::set_environment_value("QOVA_XR_PRESENTATION", "independent");
        ::recomp::reload_launch_environment();
        set_presentation_clock({hand_now, hand_sleep});
        std::string error;
        return desktop_renderer().initialize(error, false);
    }
    // Changes the live runtime's script from the next call on.
    void script(const std::string& text) { ASSERT_EQ(runtime.parse(text, &runtime.control->script), ""); }
    void present(int times = 1) {
        std::string error;
        for (int i = 0; i < times; ++i) ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
    }
    uint64_t submitted() const { return runtime.control->counts.frames_submitted; }
    uint64_t begun() const { return runtime.control->counts.frames_begun; }
    ~VrRun() {
        set_xr_motion_controls_active(false);
        desktop_renderer().shutdown();
        layer.expect_clean();
    }
};

// The block's last sample; fails the test when it is not whole.
nlohmann::json last_sample() {
    platform::SharedMemoryRegion region;
    platform::SharedMemoryFailure failure;
    const std::string name = local_controls_block_name(uint32_t(platform::current_process_id()));
    if (!region.open_read_only(name, kLocalControlsBlockBytes, failure)) {
        ADD_FAILURE() << "no block " << name;
        return {};
    }
    uint64_t sequence = 0;
    std::memcpy(&sequence, region.data(), 8);
    EXPECT_EQ(sequence % 2, 0u);
    EXPECT_GT(sequence, 0u);
    return nlohmann::json::parse(reinterpret_cast<const char*>(region.data() + 16));
}

bool prepare() {
    kvtest::add_sanitizer_option("ASAN_OPTIONS", "detect_leaks=0");
    return kvtest::rerun_under_xvfb("LIBGL_ALWAYS_SOFTWARE=1");
}

// A second on, so that the next publication writes a sample.
void next_second() { g_now += 1'000'000'001; }

TEST(VrLocalSample, SubmittedFrameCarriesItsSnapshotAndControllerRecord) {
    ASSERT_TRUE(g_sample_switched_on);
    if (prepare()) return;
    VrRun run;
    // The head starts away from the room's origin; the first located frame
    // recentres there.
    ASSERT_TRUE(run.open("head 0.5 1.6 0.2 0 0 0 1"));
    set_xr_motion_controls_active(true);
    TaskImage image;
    image.submit();
    desktop_renderer().queue_presentation_request(0);
    run.present(3);
    ASSERT_EQ(desktop_renderer().status_text(), "VR active; headset focused");
    ASSERT_GE(run.submitted(), 1u);

    run.script("head 0.6 1.8 -0.1 0 0 0 1");
    image.submit();
    next_second();
    run.present();
    nlohmann::json j = last_sample();
    EXPECT_EQ(j["generation"], 2);
    EXPECT_GT(j["xr_sequence"].get<uint64_t>(), 0u);
    EXPECT_GT(j["xr_target_time"].get<int64_t>(), 0);
    EXPECT_EQ(j["xr_head_valid"], 1);
    EXPECT_EQ(j["xr_hand_valid"], 1);
    // Recentred: the head 0.1 m right, 0.2 m up and 0.3 m ahead of where it
    // started; the right grip (0.2, -0.4, -0.3) of the room as seen from there.
    const double head[3] = {0.1, 0.2, -0.3}, grip[3] = {-0.3, -2.0, -0.5};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(j["xr_head"][i].get<double>(), head[i], 1e-4) << i;
        EXPECT_NEAR(j["xr_grip"][i].get<double>(), grip[i], 1e-4) << i;
    }
    const uint64_t sequence = j["xr_sequence"];

    // The right controller loses tracking: the next sample says so.
    run.script("hand_flags right 0");
    image.submit();
    next_second();
    run.present();
    j = last_sample();
    EXPECT_EQ(j["generation"], 3);
    EXPECT_GT(j["xr_sequence"].get<uint64_t>(), sequence);
    EXPECT_EQ(j["xr_head_valid"], 1);
    EXPECT_EQ(j["xr_hand_valid"], 0);
}

TEST(VrLocalSample, FramesWhoseViewsWereNotSubmittedDoNotPublish) {
    ASSERT_TRUE(g_sample_switched_on);
    if (prepare()) return;
    VrRun run;
    ASSERT_TRUE(run.open(""));
    TaskImage image;
    image.submit();
    desktop_renderer().queue_presentation_request(0);
    run.present(3);
    ASSERT_EQ(desktop_renderer().status_text(), "VR active; headset focused");
    next_second();
    run.present();
    const nlohmann::json before = last_sample();
    const uint64_t counted = before["presentations"];
    const uint64_t submitted = run.submitted();

    // The views cannot be located: the frames are begun and ended, without
    // a layer.
    run.script("view_flags 0x1");
    const uint64_t begun = run.begun();
    run.present(5);
    EXPECT_EQ(run.begun(), begun + 5);
    EXPECT_EQ(run.submitted(), submitted);
    EXPECT_EQ(desktop_renderer().presentation_status().mode(), PresentationMode::XrActive);

    run.script("view_flags 0xF");
    next_second();
    run.present();
    ASSERT_EQ(run.submitted(), submitted + 1);
    const nlohmann::json after = last_sample();
    EXPECT_EQ(after["presentations"].get<uint64_t>(), counted + 1);  // the submitted frame only
    EXPECT_EQ(after["generation"], before["generation"]);
}

}  // namespace
