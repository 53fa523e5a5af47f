// Presentation through OpenXR with the real SDL2 library, the real loader and
// the OpenXR test runtime (validation layer on), in a window on a private X
// server: Enter VR and Return to PC, the 15-second readiness deadline on the
// presentation clock, a failing frame, and the 2.1 fallback context.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/desktop_renderer.h"
#include "desktop/presentation_state.h"
#include "gbi_kit.h"
#include "xr_test_runtime.h"
#include "xr_validation_layer.h"
#include "xvfb_rerun.h"

namespace {
using namespace qova::kelvane::recomp;
using namespace gbikit;

struct TaskImage {
    RdramBuilder rd{1u << 20};
    uint32_t fill(uint32_t colour) {
        const std::vector<Cmd> cmds{rdp::set_other_mode(rdp::G_CYC_FILL, 0), rdp::set_fill_color(colour),
                                    rdp::fill_rect(0, 0, 639, 479), f3dex2::end_dl()};
        const uint32_t ucode = rd.text("text", 64);
        const uint32_t ucode_data = rd.text(kF3dex2Banner, 256);
        const uint32_t list = rd.list(cmds);
        const uint32_t at = rd.alloc(64);
        rd.os_task(at, 1, 0x80000000 | ucode, 64, 0x80000000 | ucode_data, 256, 0x80000000 | list,
                   uint32_t(cmds.size() * 8));
        return 0x80000000 | at;
    }
    bool submit(uint32_t task, std::string& error) {
        return desktop_renderer_submit_graphics_task(rd.data(), rd.size(), task, error);
    }
};

// The presentation clock, moved by hand and by the presenter's own sleeps.
int64_t g_now = 1'000'000'000;
int64_t hand_now() { return g_now; }
void hand_sleep(int64_t ms) { g_now += ms * 1'000'000; }

struct VrRun {
    kvtest::XrValidationLayer layer{::testing::TempDir() + "kv_vr_presentation_validation.txt"};
    kvtest::XrTestRuntime runtime = kvtest::XrTestRuntime::load();

    // Opens the renderer with the runtime scripted by `script` for its
    // instances.
    bool open(const std::string& script) {
        if (!runtime) return false;
        KvXrTestScript s = runtime.default_script();
        if (!runtime.parse("unpaced\n" + script, &s).empty()) return false;
        runtime.arm(s);
        setenv("QOVA_XR_PRESENTATION", "independent", 1);
        set_presentation_clock({hand_now, hand_sleep});
        std::string error;
        return desktop_renderer_initialize(error, false);
    }
    void present(int times = 1) {
        std::string error;
        for (int i = 0; i < times; ++i) ASSERT_TRUE(desktop_renderer_present_latest(error)) << error;
    }
    uint32_t live() const {
        const KvXrTestCounts& c = runtime.control->counts;
        return c.instances + c.sessions + c.spaces + c.action_sets + c.actions + c.swapchains;
    }
    ~VrRun() {
        desktop_renderer_stop();
        layer.expect_clean();
    }
};

bool prepare() {
    kvtest::add_sanitizer_option("ASAN_OPTIONS", "detect_leaks=0");
    return kvtest::rerun_under_xvfb("LIBGL_ALWAYS_SOFTWARE=1");
}

TEST(VrPresentation, EnterVrShowsTheFrameInBothEyesThenReturnToPc) {
    if (prepare()) return;
    VrRun run;
    ASSERT_TRUE(run.open(""));
    TaskImage image;
    std::string error;
    ASSERT_TRUE(image.submit(image.fill(0xF801F801), error)) << error;  // red
    desktop_renderer_request_presentation(0);
    run.present();
    EXPECT_EQ(desktop_renderer_status_text(), "VR active; headset focused");
    EXPECT_EQ(desktop_renderer_presentation_mode(), PresentationMode::XrActive);
    run.present(3);
    const KvXrTestCounts& c = run.runtime.control->counts;
    EXPECT_GE(c.frames_submitted, 3u);
    for (uint32_t eye = 0; eye < 2; ++eye) {
        uint32_t w = 0, h = 0;
        const uint8_t* pixels = run.runtime.eye_image(eye, &w, &h);
        ASSERT_NE(pixels, nullptr);
        const uint8_t* middle = pixels + (size_t(h / 2) * w + w / 2) * 4;
        EXPECT_GT(middle[0], 200) << "eye " << eye;
        EXPECT_LT(middle[1], 50) << "eye " << eye;
    }
    desktop_renderer_request_presentation(1);
    run.present();
    EXPECT_EQ(desktop_renderer_status_text(), "Returned to PC");
    EXPECT_EQ(desktop_renderer_presentation_mode(), PresentationMode::Desktop);
    EXPECT_EQ(run.live(), 0u);
}

TEST(VrPresentation, SessionThatNeverBecomesReadyFallsBackAfter15Seconds) {
    if (prepare()) return;
    VrRun run;
    ASSERT_TRUE(run.open("states_at_create IDLE"));
    desktop_renderer_request_presentation(0);
    run.present();
    EXPECT_EQ(desktop_renderer_status_text(), "Starting VR; waiting for session readiness");
    const int64_t armed = g_now;
    while (g_now < armed + 14'900'000'000) run.present();  // every present sleeps on the clock
    EXPECT_EQ(desktop_renderer_status_text(), "Starting VR; waiting for session readiness");
    g_now = armed + 15'000'000'000;
    run.present();
    EXPECT_EQ(desktop_renderer_status_text(),
              "VR unavailable: OpenXR session did not become ready within 15 seconds");
    EXPECT_EQ(desktop_renderer_presentation_mode(), PresentationMode::Desktop);
    EXPECT_EQ(run.live(), 0u);
}

TEST(VrPresentation, FailingFrameStopsVrWithItsReason) {
    if (prepare()) return;
    VrRun run;
    ASSERT_TRUE(run.open("fail xrWaitFrame XR_ERROR_RUNTIME_FAILURE after 2"));
    desktop_renderer_request_presentation(0);
    run.present(4);
    EXPECT_EQ(desktop_renderer_status_text(), "VR unavailable: xrWaitFrame failed: -2");
    EXPECT_EQ(desktop_renderer_presentation_mode(), PresentationMode::Desktop);
    EXPECT_FALSE(presentation_globals().xr_active);
    EXPECT_EQ(run.live(), 0u);
    EXPECT_EQ(run.runtime.calls("xrEndFrame"), run.runtime.control->counts.frames_begun);
}

TEST(VrPresentation, RuntimeMinimumAboveTheContextFailsInitialization) {
    if (prepare()) return;
    VrRun run;
    ASSERT_TRUE(run.open("gl_version 9.0 9.9"));
    desktop_renderer_request_presentation(0);
    run.present();
    EXPECT_EQ(desktop_renderer_status_text(), "VR unavailable: OpenGL context below runtime minimum");
    EXPECT_EQ(run.live(), 0u);
}

TEST(VrPresentation, FallbackContextRefusesVr) {
    kvtest::add_sanitizer_option("ASAN_OPTIONS", "detect_leaks=0");
    // Mesa then refuses the 4.3 compatibility context.
    if (kvtest::rerun_under_xvfb("LIBGL_ALWAYS_SOFTWARE=1 MESA_GL_VERSION_OVERRIDE=2.1")) return;
    VrRun run;
    ASSERT_TRUE(run.open(""));
    desktop_renderer_request_presentation(0);
    run.present();
    EXPECT_EQ(desktop_renderer_status_text(),
              "VR unavailable: OpenGL fallback context does not meet XR graphics requirements");
    EXPECT_EQ(run.runtime.calls("xrCreateInstance"), 0u);
}

}  // namespace
