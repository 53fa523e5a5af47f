// The OpenXR frame loop against the test runtime: a frame from events to the
// projection layer, every failure row with its text and one end per begun
// frame, the edge cases of should-render, eyes and the mirror, and the
// recentring origin.
#include <array>
#include <chrono>
#include <cmath>
#include <thread>

#include "render/xr_input.h"
#include "render/xr_layer_state.h"
#include "xr_runtime_fixture.h"

namespace {

using namespace qova::kelvane::recomp;
using xrtest::counts;
using xrtest::runtime;

class XrFrameLoop : public xrtest::XrWindowTest {
protected:
    void up(const std::string& script) {
        std::string error;
        ASSERT_TRUE(start(script, error)) << error;
        ASSERT_TRUE(run_until_focused());
    }
};

TEST_F(XrFrameLoop, FocusedFrameDrawsBothEyesAndSubmitsOneLayer) {
    up("");
    int eyes = 0;
    std::array<XrEyeFrame, 2> seen{};
    bool mirrored = false;
    XrFrameResult result;
    std::string error;
    const uint64_t submitted = counts().frames_submitted;
    ASSERT_TRUE(run_xr_frame(
        [&](const XrEyeFrame& eye) {
            seen[eyes] = eye;
            glClearColor(eyes == 0 ? 1.0f : 0.0f, 0.0f, eyes == 1 ? 1.0f : 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            ++eyes;
            return true;
        },
        [&] {
            mirrored = true;
            return true;
        },
        error, true, &result))
        << error;
    EXPECT_EQ(eyes, 2);
    EXPECT_TRUE(result.began);
    EXPECT_TRUE(result.submitted);
    EXPECT_TRUE(mirrored);
    EXPECT_EQ(counts().frames_submitted, submitted + 1);
    EXPECT_EQ(counts().last_layer_count, 1u);
    EXPECT_EQ(counts().last_view_count, 2u);
    for (const XrEyeFrame& eye : seen) {
        EXPECT_EQ(eye.width, 512u);
        EXPECT_EQ(eye.height, 512u);
        EXPECT_NEAR(eye.fov[0], -0.785398f, 1e-5f);
        EXPECT_NEAR(eye.fov[2], 0.785398f, 1e-5f);
    }
    // Recentred on the mid-eye point: the eyes sit half the distance apart on x.
    EXPECT_NEAR(seen[0].position[0], -0.032f, 1e-5f);
    EXPECT_NEAR(seen[1].position[0], 0.032f, 1e-5f);
    // The runtime got the eye images as drawn (sRGB conversion off while drawing).
    uint32_t w = 0, h = 0;
    const uint8_t* left = runtime().eye_image(0, &w, &h);
    const uint8_t* right = runtime().eye_image(1, &w, &h);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(left[0], 255);
    EXPECT_EQ(left[2], 0);
    EXPECT_EQ(right[0], 0);
    EXPECT_EQ(right[2], 255);
    expect_frames_balanced();
}

TEST_F(XrFrameLoop, EyePoseIsRecentredLayerPoseIsNot) {
    // The head 1 m to the right, 2 m back, turned 90 degrees to the left.
    up("head 1 1.6 2 0 0.7071068 0 0.7071068");
    XrEyeFrame first{};
    std::string error;
    ASSERT_TRUE(run_xr_frame(
        [&](const XrEyeFrame& eye) {
            if (eye.position[0] < 0.0f || first.width == 0) first = eye;
            return true;
        },
        [] { return true; }, error, true, nullptr));
    // In the recentred space the left eye is at (-ipd/2, 0, 0) looking ahead.
    EXPECT_NEAR(first.position[0], -0.032f, 1e-4f);
    EXPECT_NEAR(first.position[1], 0.0f, 1e-4f);
    EXPECT_NEAR(first.position[2], 0.0f, 1e-4f);
    EXPECT_NEAR(std::fabs(first.orientation[3]), 1.0f, 1e-4f);
    EXPECT_EQ(counts().last_end_frame_result, XR_SUCCESS);  // the raw, unit poses were accepted
}

// Every failure row: text, result, layer, and one xrEndFrame per begun frame.
TEST_F(XrFrameLoop, FailureRows) {
    struct Row {
        const char* script;  // applied once the session is focused
        const char* text;
        bool ok;
        bool begun;
    };
    const Row rows[] = {
        {"fail xrPollEvent XR_ERROR_RUNTIME_FAILURE", "xrPollEvent failed: -2", false, false},
        {"fail xrWaitFrame XR_ERROR_RUNTIME_FAILURE", "xrWaitFrame failed: -2", false, false},
        {"fail xrBeginFrame XR_ERROR_RUNTIME_FAILURE", "xrBeginFrame failed: -2", false, false},
        {"fail xrAcquireSwapchainImage XR_ERROR_RUNTIME_FAILURE", "acquire failed: -2", false, true},
        {"fail xrAcquireSwapchainImage XR_ERROR_RUNTIME_FAILURE after 1", "acquire failed: -2", false, true},
        {"fail xrWaitSwapchainImage XR_ERROR_RUNTIME_FAILURE after 1", "wait image failed: -2", false, true},
        {"fail xrLocateViews XR_ERROR_RUNTIME_FAILURE", "xrLocateViews failed: -2", false, true},
        {"view_flags 0x1", "", true, true},
        {"fail xrReleaseSwapchainImage XR_ERROR_RUNTIME_FAILURE", "release failed: -2", false, true},
        {"fail xrEndFrame XR_ERROR_RUNTIME_FAILURE", "xrEndFrame failed: -2", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        up("");
        xrtest::apply_script(row.script);
        const uint64_t submitted = counts().frames_submitted;
        int eyes = 0;
        bool mirrored = false;
        XrFrameResult result;
        std::string error;
        const bool ok = run_xr_frame(
            [&](const XrEyeFrame&) {
                ++eyes;
                return true;
            },
            [&] {
                mirrored = true;
                return true;
            },
            error, true, &result);
        EXPECT_EQ(ok, row.ok);
        EXPECT_EQ(error, row.text);
        EXPECT_EQ(result.began, row.begun);
        EXPECT_FALSE(result.submitted);
        EXPECT_FALSE(mirrored);
        EXPECT_EQ(counts().frames_submitted, submitted);
        expect_frames_balanced();
        // Only waited images were released: no release call failed for order.
        EXPECT_LE(runtime().calls("xrReleaseSwapchainImage"), runtime().calls("xrWaitSwapchainImage"));
        shutdown_xr();
    }
}

TEST_F(XrFrameLoop, CallableFailures) {
    struct Row {
        bool eye_fails_at_first;
        bool mirror_fails;
        int eyes_drawn;
        bool submitted;
    };
    const Row rows[] = {{true, false, 1, false}, {false, true, 2, true}};
    for (const Row& row : rows) {
        up("");
        int eyes = 0;
        bool mirrored = false;
        XrFrameResult result;
        std::string error;
        const uint64_t releases = runtime().calls("xrReleaseSwapchainImage");
        const bool ok = run_xr_frame(
            [&](const XrEyeFrame&) {
                ++eyes;
                if (row.eye_fails_at_first) {
                    error = "eye failed";
                    return false;
                }
                return true;
            },
            [&] {
                mirrored = true;
                error = "mirror failed";
                return !row.mirror_fails;
            },
            error, true, &result);
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, row.eye_fails_at_first ? "eye failed" : "mirror failed");
        EXPECT_EQ(eyes, row.eyes_drawn);
        EXPECT_EQ(result.submitted, row.submitted);
        EXPECT_EQ(mirrored, row.mirror_fails);
        EXPECT_EQ(runtime().calls("xrReleaseSwapchainImage"), releases + 2);  // both images released
        expect_frames_balanced();
        shutdown_xr();
    }
}

TEST_F(XrFrameLoop, ThrowingEyeStillEndsTheFrameAndRestoresSrgb) {
    up("");
    glEnable(GL_FRAMEBUFFER_SRGB);
    std::string error;
    EXPECT_THROW(run_xr_frame(std::function<bool(const XrEyeFrame&)>(), [] { return true; }, error, true, nullptr),
                 std::bad_function_call);
    EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
    glDisable(GL_FRAMEBUFFER_SRGB);
    expect_frames_balanced();
    // The next frame runs normally.
    EXPECT_TRUE(run_xr_frame(clear_eye(0, 0, 1), [] { return true; }, error, true, nullptr)) << error;
    expect_frames_balanced();
}

TEST_F(XrFrameLoop, NothingToShowStillWaitsBeginsAndEnds) {
    struct Row {
        const char* script;
        bool render;
    };
    // SYNCHRONIZED only: the runtime says not to render.
    const Row rows[] = {{"states_at_begin SYNCHRONIZED", true}, {"", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        std::string error;
        ASSERT_TRUE(start(row.script, error)) << error;
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(run_xr_frame(clear_eye(1, 1, 1), [] { return true; }, error,
                                                             row.render, nullptr));
        XrFrameResult result;
        bool called = false;
        ASSERT_TRUE(run_xr_frame(
            [&](const XrEyeFrame&) {
                called = true;
                return true;
            },
            [&] {
                called = true;
                return true;
            },
            error, row.render, &result));
        EXPECT_TRUE(result.began);
        EXPECT_FALSE(result.submitted);
        EXPECT_FALSE(called);
        EXPECT_EQ(runtime().calls("xrAcquireSwapchainImage"), 0u);
        EXPECT_EQ(counts().last_layer_count, 0u);
        // Input still published for the frame's time, without poses.
        const XrInputSnapshot d = read_xr_input_snapshot();
        EXPECT_EQ(d.display_time, counts().last_predicted_display_time);
        EXPECT_TRUE(d.actions_ready);
        EXPECT_FALSE(d.head.valid);
        expect_frames_balanced();
        shutdown_xr();
    }
}

bool g_zero_window = false;
bool window_size_hook(int* w, int* h) {
    *w = g_zero_window ? 0 : 960;
    *h = g_zero_window ? 0 : 720;
    return true;
}

TEST_F(XrFrameLoop, MinimisedWindowSendsTheLayerWithoutMirror) {
    g_zero_window = true;
    XrGlHooks hooks;
    hooks.window_size = window_size_hook;
    set_xr_gl_hooks(hooks);
    up("");
    bool mirrored = false;
    XrFrameResult result;
    std::string error;
    ASSERT_TRUE(run_xr_frame(clear_eye(1, 0, 0),
                             [&] {
                                 mirrored = true;
                                 return true;
                             },
                             error, true, &result));
    EXPECT_TRUE(result.submitted);
    EXPECT_FALSE(mirrored);
    EXPECT_EQ(counts().last_layer_count, 1u);
    g_zero_window = false;
}

// A 1000 x 1000 eye into the 960 x 720 window: scaled to 720 x 720, centred.
// The window gets the picture as the eye drew it, though the linear image
// holds it as linear light. The eyes differ (left a mid red, right a mid
// blue), so the window shows which one it got.
TEST_F(XrFrameLoop, MirrorFitsTheLeftEyeIntoTheBackBuffer) {
    up("eye_size 1000 1000\nformats GL_RGBA8");
    std::array<std::array<uint8_t, 4>, 4> px{};
    std::string error;
    int drawn = 0;
    const auto left_red_right_blue = [&](const XrEyeFrame& eye) {
        const bool left = drawn++ == 0;
        return clear_eye(left ? 0.5f : 0.0f, 0.0f, left ? 0.0f : 0.5f)(eye);
    };
    ASSERT_TRUE(run_xr_frame(left_red_right_blue,
                             [&] {
                                 const int xs[4] = {119, 120, 839, 840};
                                 glReadBuffer(GL_BACK);
                                 for (int i = 0; i < 4; ++i) {
                                     glReadPixels(xs[i], 360, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px[i].data());
                                 }
                                 return true;
                             },
                             error, true, nullptr))
        << error;
    EXPECT_EQ(drawn, 2);
    const int black[3] = {0, 0, 0}, red[3] = {128, 0, 0};
    const int* expected[4] = {black, red, red, black};
    for (int i = 0; i < 4; ++i) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[i][c], expected[i][c], 1) << "pixel " << i << " channel " << c;
    }
}

TEST_F(XrFrameLoop, SessionStatesAndExit) {
    struct Row {
        const char* script;
        const char* text;
    };
    const Row rows[] = {
        {"state_at_frame 3 EXITING", "OpenXR session exited"},
        {"state_at_frame 3 LOSS_PENDING", "OpenXR session exited"},
        {"instance_loss_at_frame 3", "OpenXR session exited"},
        {"fail xrBeginSession XR_ERROR_RUNTIME_FAILURE", "xrBeginSession failed: -2"},
        {"state_at_frame 3 STOPPING\nfail xrEndSession XR_ERROR_RUNTIME_FAILURE", "xrEndSession failed: -2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        std::string error;
        ASSERT_TRUE(start(row.script, error)) << error;
        bool failed = false;
        for (int i = 0; i < 10 && !failed; ++i) {
            failed = !run_xr_frame(clear_eye(0, 1, 0), [] { return true; }, error, true, nullptr);
        }
        EXPECT_TRUE(failed);
        EXPECT_EQ(error, row.text);
        // Exit stays until the layer is rebuilt.
        if (std::string(row.text) == "OpenXR session exited") {
            error.clear();
            EXPECT_FALSE(run_xr_frame(clear_eye(0, 1, 0), [] { return true; }, error, true, nullptr));
            EXPECT_EQ(error, "OpenXR session exited");
        }
        expect_frames_balanced();
        shutdown_xr();
    }
}

TEST_F(XrFrameLoop, StoppingEndsTheSession) {
    std::string error;
    ASSERT_TRUE(start("state_at_frame 2 STOPPING", error)) << error;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(run_xr_frame(clear_eye(0, 1, 0), [] { return true; }, error, true,
                                                         nullptr)) << error;
    EXPECT_FALSE(xr_session_running());
    EXPECT_EQ(runtime().calls("xrEndSession"), 1u);
    EXPECT_FALSE(counts().session_running);
    shutdown_xr();  // destroyed without being asked to exit
    EXPECT_EQ(xrtest::live_handles(), 0u);
}

// The origin: dropped once per due space change, on overflow and on a recentre.
TEST_F(XrFrameLoop, OriginUpkeep) {
    up("");
    const XrLayerState& xr = xr_layer();
    std::string error;
    auto frame = [&] { ASSERT_TRUE(run_xr_frame(clear_eye(0, 0, 0), [] { return true; }, error, true, nullptr)); };
    frame();
    ASSERT_TRUE(xr.origin_captured);
    const uint64_t frames = counts().frames_ended;
    // Two LOCAL changes for the same time, two seconds ahead (unpaced, the
    // display time follows the clock).
    xrtest::apply_script("space_change_at_frame " + std::to_string(frames + 1) +
                         " LOCAL 2000000000\nspace_change_at_frame " + std::to_string(frames + 1) +
                         " LOCAL 2000000000");
    uint64_t epoch = xr.space_epoch;
    frame();
    frame();
    EXPECT_EQ(xr.pending_count, 2u);
    EXPECT_EQ(xr.space_epoch, epoch);
    // Frames until the display time reaches it.
    for (int i = 0; i < 1000 && xr.pending_count != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        frame();
    }
    EXPECT_EQ(xr.pending_count, 0u);
    EXPECT_EQ(xr.space_epoch, epoch + 1);  // one drop for both
    EXPECT_TRUE(xr.origin_captured);      // captured again from that frame's views
    EXPECT_GT(xr.earliest_pose_time, 0);

    // Nine changes: the ninth overflows, the next frame drops once.
    std::string nine;
    const uint64_t at = counts().frames_ended + 1;
    for (int i = 0; i < 9; ++i) nine += "space_change_at_frame " + std::to_string(at) + " LOCAL 9000000000\n";
    xrtest::apply_script(nine);
    epoch = xr.space_epoch;
    frame();  // ends frame `at`: the events come with the next poll
    frame();
    EXPECT_EQ(xr.space_epoch, epoch + 1);
    EXPECT_EQ(xr.pending_count, 0u);
    EXPECT_FALSE(xr.pending_overflow);
    EXPECT_EQ(xr.earliest_pose_time, counts().last_predicted_display_time);

    // F12 or the thumbstick click: one drop on the next frame.
    epoch = xr.space_epoch;
    request_xr_recentre_flag();
    frame();
    EXPECT_EQ(xr.space_epoch, epoch + 1);
    EXPECT_TRUE(xr.origin_captured);
}

}  // namespace
