// The OpenXR test runtime through the real loader with the core validation
// layer on, on a real GLX context (the binary runs on a private X server).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "xr_test_app.h"
#include "xr_test_runtime.h"
#include "xr_validation_layer.h"

namespace {

using xrtest::App;

class XrTestRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::path(KV_XR_TEST_WORK_DIR) / (std::string(info->test_suite_name()) + "." + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        layer_ = std::make_unique<kvtest::XrValidationLayer>((dir_ / "validation.txt").string());
        unsetenv(KV_XR_TEST_SCRIPT_VARIABLE);
        unsetenv(KV_XR_TEST_OUTPUT_VARIABLE);
        xrtest::test_window();
        runtime_ = kvtest::XrTestRuntime::load();
        ASSERT_TRUE(runtime_) << dlerror();
        runtime_.control->next_script_armed = 0;
        runtime_.control->script = runtime_.default_script();
        runtime_.control->script.unpaced = 1;  // no sleeping in these tests
        KvXrTestScript next = runtime_.control->script;
        runtime_.arm(next);
    }
    void TearDown() override {
        app_.destroy();
        if (expect_clean_) layer_->expect_clean();
    }

    // Scripts the instance about to be created.
    void script(const std::string& text) {
        KvXrTestScript s = runtime_.control->next_script;
        ASSERT_EQ(runtime_.parse(text, &s), "");
        runtime_.arm(s);
    }
    KvXrTestCounts& counts() { return runtime_.control->counts; }

    std::filesystem::path dir_;
    std::unique_ptr<kvtest::XrValidationLayer> layer_;
    kvtest::XrTestRuntime runtime_ = kvtest::XrTestRuntime::loaded();
    App app_;
    bool expect_clean_ = true;
};

constexpr uint8_t kRedGreen[2][3] = {{200, 30, 10}, {20, 180, 40}};

TEST_F(XrTestRuntimeTest, CleanLifecycleLeavesNoHandleAndNoValidationMessage) {
    ASSERT_NO_FATAL_FAILURE(app_.start());
    ASSERT_EQ(counts().instances, 1u);
    EXPECT_EQ(counts().sessions, 1u);
    EXPECT_EQ(counts().spaces, 3u);
    EXPECT_EQ(counts().action_sets, 1u);
    EXPECT_EQ(counts().actions, 3u);
    EXPECT_EQ(counts().swapchains, 2u);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(app_.frame_with_colours(kRedGreen), XR_SUCCESS) << i;
    EXPECT_EQ(counts().frames_begun, 3u);
    EXPECT_EQ(counts().frames_ended, 3u);
    EXPECT_EQ(counts().frames_submitted, 3u);
    EXPECT_EQ(counts().last_view_count, 2u);
    EXPECT_EQ(counts().syncs, 3u);
    ASSERT_EQ(xrRequestExitSession(app_.session), XR_SUCCESS);
    ASSERT_EQ(app_.poll(), XR_SUCCESS);
    EXPECT_EQ(app_.state, XR_SESSION_STATE_EXITING);
    EXPECT_EQ(counts().session_running, 0u);
    app_.destroy();
    EXPECT_EQ(counts().instances + counts().sessions + counts().spaces + counts().action_sets + counts().actions +
                  counts().swapchains,
              0u);
    EXPECT_EQ(counts().implicit_destroys, 3u);  // the action set's actions
    EXPECT_TRUE(layer_->errors().empty());
    EXPECT_TRUE(std::filesystem::exists(layer_->log_file()) || layer_->errors().empty());
}

TEST_F(XrTestRuntimeTest, ABadRecordIsReportedByTheLayer) {
    expect_clean_ = false;
    ASSERT_EQ(app_.create_instance(), XR_SUCCESS);
    XrSystemGetInfo info{XR_TYPE_INSTANCE_CREATE_INFO};  // wrong record type
    info.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    EXPECT_EQ(xrGetSystem(app_.instance, &info, &app_.system), XR_ERROR_VALIDATION_FAILURE);
    const auto errors = layer_->errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("xrGetSystem"), std::string::npos) << errors[0];
}

// A scripted failure: the named call returns the scripted result, once or
// from its n-th call on, and nothing else changes.
struct FailureCase {
    const char* script;
    const char* step;  // the first step that does not return XR_SUCCESS
    XrResult result;
};

class XrScriptedFailureTest : public XrTestRuntimeTest, public ::testing::WithParamInterface<FailureCase> {};

// Runs the application's steps in order; the first that does not succeed.
std::pair<std::string, XrResult> first_unsuccessful_step(App& app) {
    uint32_t count = 0;
    XrResult r = xrEnumerateInstanceExtensionProperties(nullptr, 0, &count, nullptr);
    if (r != XR_SUCCESS) return {"extensions", r};
    const std::pair<const char*, std::function<XrResult()>> steps[] = {
        {"instance", [&] { return app.create_instance(); }},
        {"system", [&] { return app.get_system(); }},
        {"requirements", [&] { return app.graphics_requirements(); }},
        {"session", [&] { return app.create_session(); }},
        {"spaces", [&] { return app.create_spaces(); }},
        {"actions", [&] { return app.create_actions(); }},
        {"swapchains", [&] { return app.create_swapchains(GL_RGBA8); }},
        {"events", [&] { return app.poll(); }},
        {"frame 1", [&] { return app.frame_with_colours(kRedGreen); }},
        {"frame 2", [&] { return app.frame_with_colours(kRedGreen); }},
        {"frame 3", [&] { return app.frame_with_colours(kRedGreen); }},
    };
    for (const auto& [name, step] : steps)
        if ((r = step()) != XR_SUCCESS) return {name, r};
    return {"none", XR_SUCCESS};
}

TEST_P(XrScriptedFailureTest, TheScriptedCallFailsWithTheScriptedResult) {
    ASSERT_NO_FATAL_FAILURE(script(GetParam().script));
    const auto [step, result] = first_unsuccessful_step(app_);
    EXPECT_EQ(step, GetParam().step);
    EXPECT_EQ(result, GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, XrScriptedFailureTest,
    ::testing::Values(
        // The loader takes a failed extension list as an empty one.
        FailureCase{"fail xrEnumerateInstanceExtensionProperties XR_ERROR_RUNTIME_FAILURE", "instance",
                    XR_ERROR_EXTENSION_NOT_PRESENT},
        FailureCase{"timespec_absent", "none", XR_SUCCESS},
        FailureCase{"fail xrCreateInstance XR_ERROR_INITIALIZATION_FAILED", "instance", XR_ERROR_INITIALIZATION_FAILED},
        FailureCase{"fail xrGetSystem XR_ERROR_FORM_FACTOR_UNAVAILABLE", "system", XR_ERROR_FORM_FACTOR_UNAVAILABLE},
        FailureCase{"fail xrCreateSession -2", "session", XR_ERROR_RUNTIME_FAILURE},
        FailureCase{"fail xrCreateReferenceSpace XR_ERROR_RUNTIME_FAILURE after 1", "spaces", XR_ERROR_RUNTIME_FAILURE},
        FailureCase{"fail xrSuggestInteractionProfileBindings XR_ERROR_PATH_UNSUPPORTED", "actions",
                    XR_ERROR_PATH_UNSUPPORTED},
        FailureCase{"fail xrEnumerateSwapchainImages XR_ERROR_RUNTIME_FAILURE after 3", "swapchains",
                    XR_ERROR_RUNTIME_FAILURE},
        FailureCase{"fail xrPollEvent XR_ERROR_INSTANCE_LOST", "events", XR_ERROR_INSTANCE_LOST},
        FailureCase{"fail xrWaitFrame XR_ERROR_SESSION_LOST after 1 times 1", "frame 2", XR_ERROR_SESSION_LOST},
        FailureCase{"fail xrWaitSwapchainImage XR_TIMEOUT_EXPIRED after 2", "frame 2", XR_TIMEOUT_EXPIRED},
        FailureCase{"fail xrEndFrame XR_ERROR_RUNTIME_FAILURE after 2", "frame 3", XR_ERROR_RUNTIME_FAILURE},
        FailureCase{"fail xrApplyHapticFeedback XR_ERROR_RUNTIME_FAILURE", "none", XR_SUCCESS}));

TEST_F(XrTestRuntimeTest, AFailureOnceLeavesTheLaterCallsWorking) {
    ASSERT_NO_FATAL_FAILURE(script("fail xrEndFrame XR_ERROR_RUNTIME_FAILURE after 1 times 1"));
    ASSERT_NO_FATAL_FAILURE(app_.start());
    EXPECT_EQ(app_.frame_with_colours(kRedGreen), XR_SUCCESS);
    EXPECT_EQ(app_.frame_with_colours(kRedGreen), XR_ERROR_RUNTIME_FAILURE);
    // The failed end left the frame begun: the next begin discards it.
    EXPECT_EQ(app_.frame_with_colours(kRedGreen), XR_SUCCESS);
    EXPECT_EQ(runtime_.calls("xrEndFrame"), 3u);
    EXPECT_EQ(counts().frames_begun, 3u);
    EXPECT_EQ(counts().frames_discarded, 1u);
    EXPECT_EQ(counts().frames_ended, 2u);
}

// Acquire, wait and release on one swapchain, in OpenXR's order or not.
struct OrderCase {
    const char* name;
    std::vector<std::pair<char, XrResult>> steps;  // 'a'cquire, 'w'ait, 'r'elease
};

class XrSwapchainOrderTest : public XrTestRuntimeTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(XrSwapchainOrderTest, CallsOutOfOrderAreRefused) {
    ASSERT_NO_FATAL_FAILURE(app_.start());
    const XrSwapchain chain = app_.eyes[0].swapchain;
    uint32_t expected_index = 0;
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const auto [op, expected] = GetParam().steps[i];
        XrResult r = XR_SUCCESS;
        if (op == 'a') {
            XrSwapchainImageAcquireInfo info{XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO};
            uint32_t index = 99;
            r = xrAcquireSwapchainImage(chain, &info, &index);
            if (r == XR_SUCCESS) {
                EXPECT_EQ(index, expected_index++ % 3) << "step " << i;
            }
        } else if (op == 'w') {
            XrSwapchainImageWaitInfo info{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
            info.timeout = XR_INFINITE_DURATION;
            r = xrWaitSwapchainImage(chain, &info);
        } else {
            XrSwapchainImageReleaseInfo info{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};
            r = xrReleaseSwapchainImage(chain, &info);
        }
        EXPECT_EQ(r, expected) << GetParam().name << ", step " << i << " (" << op << ")";
    }
}

constexpr XrResult kOk = XR_SUCCESS;
constexpr XrResult kOrder = XR_ERROR_CALL_ORDER_INVALID;

INSTANTIATE_TEST_SUITE_P(
    Swapchains, XrSwapchainOrderTest,
    ::testing::Values(OrderCase{"InOrder", {{'a', kOk}, {'w', kOk}, {'r', kOk}, {'a', kOk}, {'w', kOk}, {'r', kOk}}},
                      OrderCase{"WaitFirst", {{'w', kOrder}}},
                      OrderCase{"ReleaseFirst", {{'r', kOrder}}},
                      OrderCase{"ReleaseUnwaited", {{'a', kOk}, {'r', kOrder}, {'w', kOk}, {'r', kOk}}},
                      OrderCase{"WaitTwice", {{'a', kOk}, {'w', kOk}, {'w', kOrder}, {'r', kOk}}},
                      OrderCase{"WaitPastAcquired", {{'a', kOk}, {'w', kOk}, {'r', kOk}, {'w', kOrder}}},
                      OrderCase{"AllAcquired", {{'a', kOk}, {'a', kOk}, {'a', kOk}, {'a', kOrder}}},
                      OrderCase{"OldestFirst",
                                {{'a', kOk}, {'a', kOk}, {'w', kOk}, {'r', kOk}, {'w', kOk}, {'r', kOk}, {'r', kOrder}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(XrTestRuntimeTest, FrameCallsOutOfOrderAndBadLayersAreRefused) {
    ASSERT_NO_FATAL_FAILURE(script("eye_size 64 48"));
    ASSERT_EQ(app_.create_instance(), XR_SUCCESS);
    ASSERT_EQ(app_.get_system(), XR_SUCCESS);
    ASSERT_EQ(app_.graphics_requirements(), XR_SUCCESS);
    ASSERT_EQ(app_.create_session(), XR_SUCCESS);
    ASSERT_EQ(app_.create_spaces(), XR_SUCCESS);
    ASSERT_EQ(app_.create_actions(), XR_SUCCESS);
    ASSERT_EQ(app_.create_swapchains(GL_RGBA8), XR_SUCCESS);
    XrFrameWaitInfo wait{XR_TYPE_FRAME_WAIT_INFO};
    XrFrameState frame{XR_TYPE_FRAME_STATE};
    XrFrameBeginInfo begin{XR_TYPE_FRAME_BEGIN_INFO};
    EXPECT_EQ(xrWaitFrame(app_.session, &wait, &frame), XR_ERROR_SESSION_NOT_RUNNING);  // not begun yet
    ASSERT_EQ(app_.poll(), XR_SUCCESS);
    EXPECT_EQ(xrBeginFrame(app_.session, &begin), XR_ERROR_CALL_ORDER_INVALID);

    XrCompositionLayerProjectionView views[2] = {{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW},
                                                 {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW}};
    for (int e = 0; e < 2; ++e) {
        views[e].pose.orientation.w = 1;
        views[e].fov = {-0.5f, 0.5f, 0.5f, -0.5f};
        views[e].subImage.swapchain = app_.eyes[e].swapchain;
        views[e].subImage.imageRect = {{0, 0}, {64, 48}};
    }
    XrCompositionLayerProjection layer{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
    layer.space = app_.local;
    layer.viewCount = 2;
    layer.views = views;
    const XrCompositionLayerBaseHeader* layers[] = {reinterpret_cast<XrCompositionLayerBaseHeader*>(&layer)};
    XrFrameEndInfo end{XR_TYPE_FRAME_END_INFO};
    end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;

    ASSERT_EQ(xrWaitFrame(app_.session, &wait, &frame), XR_SUCCESS);
    end.displayTime = frame.predictedDisplayTime;
    EXPECT_EQ(xrEndFrame(app_.session, &end), XR_ERROR_CALL_ORDER_INVALID);  // not begun
    ASSERT_EQ(xrBeginFrame(app_.session, &begin), XR_SUCCESS);
    end.displayTime = frame.predictedDisplayTime + 1;
    EXPECT_EQ(xrEndFrame(app_.session, &end), XR_ERROR_TIME_INVALID);
    end.displayTime = frame.predictedDisplayTime;
    end.layerCount = 1;
    end.layers = layers;
    EXPECT_EQ(xrEndFrame(app_.session, &end), XR_ERROR_LAYER_INVALID);  // no image released yet
    for (int e = 0; e < 2; ++e) {
        uint32_t index = 0;
        ASSERT_EQ(app_.acquire_wait(e, &index), XR_SUCCESS);
        ASSERT_EQ(app_.release(e), XR_SUCCESS);
    }
    layer.viewCount = 1;
    EXPECT_EQ(xrEndFrame(app_.session, &end), XR_ERROR_VALIDATION_FAILURE);
    layer.viewCount = 2;
    views[1].subImage.imageRect = {{1, 0}, {64, 48}};
    EXPECT_EQ(xrEndFrame(app_.session, &end), XR_ERROR_SWAPCHAIN_RECT_INVALID);
    views[1].subImage.imageRect = {{0, 0}, {64, 48}};
    views[0].pose.orientation.w = 2;
    EXPECT_EQ(xrEndFrame(app_.session, &end), XR_ERROR_POSE_INVALID);
    views[0].pose.orientation.w = 1;
    EXPECT_EQ(counts().frames_ended, 0u);
    EXPECT_EQ(xrEndFrame(app_.session, &end), XR_SUCCESS);
    EXPECT_EQ(counts().frames_submitted, 1u);

    // A second begin over a begun frame discards it.
    ASSERT_EQ(xrWaitFrame(app_.session, &wait, &frame), XR_SUCCESS);
    ASSERT_EQ(xrBeginFrame(app_.session, &begin), XR_SUCCESS);
    ASSERT_EQ(xrWaitFrame(app_.session, &wait, &frame), XR_SUCCESS);
    EXPECT_EQ(xrBeginFrame(app_.session, &begin), XR_FRAME_DISCARDED);
    end.displayTime = frame.predictedDisplayTime;
    end.layerCount = 0;
    EXPECT_EQ(xrEndFrame(app_.session, &end), XR_SUCCESS);
    EXPECT_EQ(counts().frames_discarded, 1u);
    EXPECT_EQ(counts().frames_ended, 2u);
    EXPECT_EQ(counts().frames_submitted, 1u);
    EXPECT_EQ(counts().last_layer_count, 0u);
}

// The eyes' images as the runtime read them back at xrEndFrame.
class XrEyeImageTest : public XrTestRuntimeTest, public ::testing::WithParamInterface<int64_t> {};

TEST_P(XrEyeImageTest, SubmittedImagesAreReadBackTopRowFirst) {
    ASSERT_NO_FATAL_FAILURE(script("eye_size 40 30"));
    ASSERT_NO_FATAL_FAILURE(app_.start(GetParam()));
    ASSERT_EQ(app_.frame_with_colours(kRedGreen, 5, 3), XR_SUCCESS);
    for (uint32_t eye = 0; eye < 2; ++eye) {
        uint32_t w = 0, h = 0;
        const uint8_t* pixels = runtime_.eye_image(eye, &w, &h);
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(w, 40u);
        ASSERT_EQ(h, 30u);
        EXPECT_EQ(counts().eye_image_format[eye], GetParam());
        EXPECT_EQ(counts().eye_image_frame[eye], 1u);
        auto at = [&](int x, int y) { return pixels + (size_t(y) * w + x) * 4; };
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(at(0, 0)[k], kRedGreen[eye][k], 1) << "eye " << eye << " channel " << k;
            EXPECT_NEAR(at(39, 29)[k], kRedGreen[eye][k], 1) << "eye " << eye << " channel " << k;
            EXPECT_EQ(at(5, 3)[k], 255) << "eye " << eye << " channel " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, XrEyeImageTest, ::testing::Values(int64_t(GL_RGBA8), int64_t(GL_SRGB8_ALPHA8)),
                         [](const auto& info) { return info.param == GL_RGBA8 ? "RGBA8" : "SRGB8_ALPHA8"; });

}  // namespace
