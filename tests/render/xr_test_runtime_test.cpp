// The OpenXR test runtime through the real loader with the core validation
// layer on, on a real OpenGL context of a window (the binary runs on a private
// X server, or on the Wine prefix's display).
#include "xr_test_runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "child_case.h"
#include "environment_values.h"
#include "loaded_libraries.h"
#include "loader_negotiation.h"
#include "platform/dynamic_library.h"
#include "platform/monotonic_clock.h"
#include "platform/xr_graphics_binding.h"
#include "standard_stream_files.h"
#include "xr_test_app.h"
#include "xr_validation_layer.h"

namespace {

using xrtest::App;

// The common ground of the tests below. SetUp installs the validation layer, makes the OpenGL
// context current, loads the runtime and arms a default script without pacing. A test may refine
// that script before it creates its instance, then drives app_ and reads the runtime's counters
// and live script through runtime_.control. TearDown destroys what is left and checks that the
// layer had nothing to report.
class XrTestRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Named after the suite and the test, so tests do not share files; a child run uses the
        // folder of its own test and leaves its parent's alone. Names of parameterised tests
        // contain slashes, which makes nested folders, hence create_directories. The folder is
        // removed first so that no file of an earlier run can satisfy a check.
        dir_ = std::filesystem::path(KV_XR_TEST_WORK_DIR) / (std::string(info->test_suite_name()) + "." + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        layer_ = std::make_unique<kvtest::XrValidationLayer>((dir_ / "validation.txt").string());
        if (!std::getenv("KV_XR_RUNTIME_TEST_CHILD")) {  // a child run keeps its script file
            kvtest::unset_environment_value(KV_XR_TEST_SCRIPT_VARIABLE);
            kvtest::unset_environment_value(KV_XR_TEST_OUTPUT_VARIABLE);
        }
        // Session creation takes its binding from the current context, so the window has to exist
        // and its context be current before any test body runs.
        xrtest::test_window();
        runtime_ = kvtest::XrTestRuntime::load();
        ASSERT_TRUE(runtime_) << "the test runtime " << KV_XR_TEST_RUNTIME_LIBRARY << " could not be loaded";
        if (std::getenv("KV_XR_RUNTIME_TEST_CHILD")) return;  // steered by its script file alone
        // Whatever an earlier test left armed is dropped, and the live script goes back to the
        // defaults. The copy armed below is then what the next instance starts from.
        runtime_.control->next_script_armed = 0;
        runtime_.control->script = runtime_.default_script();
        runtime_.control->script.unpaced = 1;  // no sleeping in these tests
        KvXrTestScript next = runtime_.control->script;
        runtime_.arm(next);
    }
    void TearDown() override {
        // Destroyed before the layer is questioned, so that messages about the destruction itself
        // count as well. A test that has already called destroy loses nothing, because the handles
        // are null by then.
        app_.destroy();
        if (expect_clean_) layer_->expect_clean();
    }

    // Scripts the instance about to be created.
    void script(const std::string& text) {
        // The text is applied to a copy of the script that is already armed, so settings it does
        // not name, such as unpaced, are kept.
        KvXrTestScript s = runtime_.control->next_script;
        ASSERT_EQ(runtime_.parse(text, &s), "");
        // The script takes effect when an instance is created, so this must be called before
        // app_.start or create_instance. Its assertions end only this function, which is why the
        // tests wrap the call in ASSERT_NO_FATAL_FAILURE.
        runtime_.arm(s);
    }
    // A reference into the runtime's own control block, so each reading gives the present values.
    // They start again with each new instance.
    KvXrTestCounts& counts() { return runtime_.control->counts; }

    std::filesystem::path dir_;
    std::unique_ptr<kvtest::XrValidationLayer> layer_;
    kvtest::XrTestRuntime runtime_ = kvtest::XrTestRuntime::loaded();
    App app_;
    // Cleared by tests that provoke a validation message on purpose; otherwise any message fails
    // the test in TearDown.
    bool expect_clean_ = true;
};

// One row per eye, red, green and blue. The two rows differ in every channel, so eyes that were
// swapped would be noticed.
constexpr uint8_t kRedGreen[2][3] = {{200, 30, 10}, {20, 180, 40}};
// What the headset shows of kRedGreen's values stored as they are in a
// linear image: linear light, sRGB-encoded for the display.
constexpr uint8_t kRedGreenFromLinear[2][3] = {{229, 96, 56}, {79, 219, 110}};

// Follows one session from creation to exit and compares the runtime's own object counts with what
// App creates, both while it runs and after everything has been destroyed.
TEST_F(XrTestRuntimeTest, CleanLifecycleLeavesNoHandleAndNoValidationMessage) {
    ASSERT_NO_FATAL_FAILURE(app_.start());
    ASSERT_EQ(counts().instances, 1u);
    EXPECT_EQ(counts().sessions, 1u);
    // The local and view spaces and the space of the grip pose.
    EXPECT_EQ(counts().spaces, 3u);
    EXPECT_EQ(counts().action_sets, 1u);
    EXPECT_EQ(counts().actions, 3u);
    EXPECT_EQ(counts().swapchains, 2u);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(app_.frame_with_colours(kRedGreen), XR_SUCCESS) << i;
    EXPECT_EQ(counts().frames_begun, 3u);
    EXPECT_EQ(counts().frames_ended, 3u);
    EXPECT_EQ(counts().frames_submitted, 3u);
    EXPECT_EQ(counts().last_view_count, 2u);
    // frame_with_colours syncs the actions once per frame, so three frames make three syncs.
    EXPECT_EQ(counts().syncs, 3u);
    // Asking to exit makes the runtime report STOPPING. The poll below answers with xrEndSession
    // and goes on reading until EXITING, which is why one call is enough.
    ASSERT_EQ(xrRequestExitSession(app_.session), XR_SUCCESS);
    ASSERT_EQ(app_.poll(), XR_SUCCESS);
    EXPECT_EQ(app_.state, XR_SESSION_STATE_EXITING);
    EXPECT_EQ(counts().session_running, 0u);
    // Called here and not left to TearDown, so that the counts can be read afterwards while the
    // runtime is still loaded.
    app_.destroy();
    EXPECT_EQ(counts().instances + counts().sessions + counts().spaces + counts().action_sets + counts().actions +
                  counts().swapchains,
              0u);
    EXPECT_EQ(counts().implicit_destroys, 3u);  // the action set's actions
    EXPECT_TRUE(layer_->errors().empty());
}

// Shows that the validation layer is really in the call chain. Without this, the silence that the
// other tests require of it would prove nothing.
TEST_F(XrTestRuntimeTest, ABadRecordIsReportedByTheLayer) {
    expect_clean_ = false;
    ASSERT_EQ(app_.create_instance(), XR_SUCCESS);
    XrSystemGetInfo info{XR_TYPE_INSTANCE_CREATE_INFO};  // wrong record type
    info.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    EXPECT_EQ(xrGetSystem(app_.instance, &info, &app_.system), XR_ERROR_VALIDATION_FAILURE);
    const auto errors = layer_->errors();
    // Fatal on purpose, because the next line reads the first entry.
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("xrGetSystem"), std::string::npos) << errors[0];
}

// A scripted failure: the named call returns the scripted result, once or
// from its n-th call on, and nothing else changes.
struct FailureCase {
    // A line of the runtime's script language; "after 2" lets two calls through first and "times
    // 1" limits the failure to one call.
    const char* script;
    const char* step;  // the first step that does not return XR_SUCCESS
    XrResult result;
};

class XrScriptedFailureTest : public XrTestRuntimeTest, public ::testing::WithParamInterface<FailureCase> {};

// Runs the application's steps in order; the first that does not succeed.
std::pair<std::string, XrResult> first_unsuccessful_step(App& app) {
    // The extension list is asked for once on its own, before create_instance asks again through
    // lists, so a failure that reached the application would show up under its own step name.
    uint32_t count = 0;
    XrResult r = xrEnumerateInstanceExtensionProperties(nullptr, 0, &count, nullptr);
    if (r != XR_SUCCESS) return {"extensions", r};
    // The functions hold app by reference and share its handles, so each step depends on the ones
    // before it. Three frames are included to give the "after" counts something to pass over.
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
    // The comparison is with XR_SUCCESS and not XR_FAILED, so a positive code such as
    // XR_TIMEOUT_EXPIRED also stops the run and is reported.
    for (const auto& [name, step] : steps)
        if ((r = step()) != XR_SUCCESS) return {name, r};
    return {"none", XR_SUCCESS};
}

// Checks the step as well as the result. The right code from the wrong step would mean that the
// runtime had miscounted its calls or failed a different function.
TEST_P(XrScriptedFailureTest, TheScriptedCallFailsWithTheScriptedResult) {
    ASSERT_NO_FATAL_FAILURE(script(GetParam().script));
    const auto [step, result] = first_unsuccessful_step(app_);
    EXPECT_EQ(step, GetParam().step);
    EXPECT_EQ(result, GetParam().result);
}

// The step follows from how often App makes each call. create_spaces makes LOCAL and then VIEW, so
// "after 1" fails VIEW. Swapchain images take two calls per eye: "after 3" passes the left eye's
// two and the right eye's count, then fails the right eye's fill. Each frame waits for two images,
// so "after 2" times out in frame 2. Haptic feedback is called by no step, and without the time
// extension create_instance just does not ask for it; both runs finish.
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

// The failed frame has been waited for and begun but not ended. The third frame's begin therefore
// returns XR_FRAME_DISCARDED, which App accepts as a success code, and that frame ends normally.
TEST_F(XrTestRuntimeTest, AFailureOnceLeavesTheLaterCallsWorking) {
    ASSERT_NO_FATAL_FAILURE(script("fail xrEndFrame XR_ERROR_RUNTIME_FAILURE after 1 times 1"));
    ASSERT_NO_FATAL_FAILURE(app_.start());
    EXPECT_EQ(app_.frame_with_colours(kRedGreen), XR_SUCCESS);
    EXPECT_EQ(app_.frame_with_colours(kRedGreen), XR_ERROR_RUNTIME_FAILURE);
    // The failed end left the frame begun: the next begin discards it.
    EXPECT_EQ(app_.frame_with_colours(kRedGreen), XR_SUCCESS);
    // The call count includes the call that was made to fail, while frames_ended does not: three
    // calls, two frames ended, one discarded.
    EXPECT_EQ(runtime_.calls("xrEndFrame"), 3u);
    EXPECT_EQ(counts().frames_begun, 3u);
    EXPECT_EQ(counts().frames_discarded, 1u);
    EXPECT_EQ(counts().frames_ended, 2u);
}

// Acquire, wait and release on one swapchain, in OpenXR's order or not.
struct OrderCase {
    const char* name;
    // Each step pairs the call with the result it must give. A refused call has to leave the
    // swapchain as it was, since later steps of the same row go on from there.
    std::vector<std::pair<char, XrResult>> steps;  // 'a'cquire, 'w'ait, 'r'elease
};

class XrSwapchainOrderTest : public XrTestRuntimeTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(XrSwapchainOrderTest, CallsOutOfOrderAreRefused) {
    ASSERT_NO_FATAL_FAILURE(app_.start());
    const XrSwapchain chain = app_.eyes[0].swapchain;
    // Counts the successful acquires. The swapchains have three images handed out in turn, so the
    // indices expected are 0, 1, 2 and then 0 again.
    uint32_t expected_index = 0;
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const auto [op, expected] = GetParam().steps[i];
        XrResult r = XR_SUCCESS;
        if (op == 'a') {
            XrSwapchainImageAcquireInfo info{XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO};
            // A value that is no image index, so a successful acquire that did not write the index
            // would fail the comparison.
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

// Short names that keep each sequence in the table below on one line.
constexpr XrResult kOk = XR_SUCCESS;
constexpr XrResult kOrder = XR_ERROR_CALL_ORDER_INVALID;

// In ReleaseUnwaited the early release is refused but the image stays acquired, so the wait and
// release after it succeed. AllAcquired takes all three images and is refused a fourth. In
// OldestFirst two images are acquired, then waited for and released one after the other; the last
// release is refused because no waited image is left. The lambda uses the row's name as the test
// name, so names must be made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Swapchains, XrSwapchainOrderTest,
    ::testing::Values(OrderCase{"InOrder", {{'a', kOk}, {'w', kOk}, {'r', kOk}, {'a', kOk}, {'w', kOk}, {'r', kOk}}},
                      OrderCase{"WaitFirst", {{'w', kOrder}}}, OrderCase{"ReleaseFirst", {{'r', kOrder}}},
                      OrderCase{"ReleaseUnwaited", {{'a', kOk}, {'r', kOrder}, {'w', kOk}, {'r', kOk}}},
                      OrderCase{"WaitTwice", {{'a', kOk}, {'w', kOk}, {'w', kOrder}, {'r', kOk}}},
                      OrderCase{"WaitPastAcquired", {{'a', kOk}, {'w', kOk}, {'r', kOk}, {'w', kOrder}}},
                      OrderCase{"AllAcquired", {{'a', kOk}, {'a', kOk}, {'a', kOk}, {'a', kOrder}}},
                      OrderCase{
                          "OldestFirst",
                          {{'a', kOk}, {'a', kOk}, {'w', kOk}, {'r', kOk}, {'w', kOk}, {'r', kOk}, {'r', kOrder}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Walks through the refusals of the frame calls one at a time. Each wrong value is put right
// before the next is tried, so every refusal has a single cause. The layer must stay silent
// throughout, as expect_clean_ is left true.
TEST_F(XrTestRuntimeTest, FrameCallsOutOfOrderAndBadLayersAreRefused) {
    ASSERT_NO_FATAL_FAILURE(script("eye_size 64 48"));
    // The steps of App::start are written out here because the first xrWaitFrame has to come
    // before the poll that begins the session.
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
    // The session runs now, but no frame has been waited for.
    EXPECT_EQ(xrBeginFrame(app_.session, &begin), XR_ERROR_CALL_ORDER_INVALID);

    XrCompositionLayerProjectionView views[2] = {{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW},
                                                 {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW}};
    for (int e = 0; e < 2; ++e) {
        views[e].pose.orientation.w = 1;
        // Left, right, up and down angles; left and down are negative for an ordinary view.
        views[e].fov = {-0.5f, 0.5f, 0.5f, -0.5f};
        views[e].subImage.swapchain = app_.eyes[e].swapchain;
        // The whole image at the scripted eye size of 64 by 48.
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
    // One nanosecond off is enough: the time must be exactly the one xrWaitFrame predicted.
    end.displayTime = frame.predictedDisplayTime + 1;
    EXPECT_EQ(xrEndFrame(app_.session, &end), XR_ERROR_TIME_INVALID);
    end.displayTime = frame.predictedDisplayTime;
    end.layerCount = 1;
    end.layers = layers;
    // The swapchains exist, but a layer may only refer to a swapchain from which an image has been
    // released. The loop below releases one for each eye.
    EXPECT_EQ(xrEndFrame(app_.session, &end), XR_ERROR_LAYER_INVALID);  // no image released yet
    for (int e = 0; e < 2; ++e) {
        uint32_t index = 0;
        ASSERT_EQ(app_.acquire_wait(e, &index), XR_SUCCESS);
        ASSERT_EQ(app_.release(e), XR_SUCCESS);
    }
    layer.viewCount = 1;
    // The stereo view configuration has two views, so a projection layer with one is refused.
    EXPECT_EQ(xrEndFrame(app_.session, &end), XR_ERROR_VALIDATION_FAILURE);
    layer.viewCount = 2;
    // An offset of 1 and a width of 64 reach column 65 of an image 64 wide.
    views[1].subImage.imageRect = {{1, 0}, {64, 48}};
    EXPECT_EQ(xrEndFrame(app_.session, &end), XR_ERROR_SWAPCHAIN_RECT_INVALID);
    views[1].subImage.imageRect = {{0, 0}, {64, 48}};
    // The quaternion now has length 2, and a pose needs one of unit length.
    views[0].pose.orientation.w = 2;
    EXPECT_EQ(xrEndFrame(app_.session, &end), XR_ERROR_POSE_INVALID);
    views[0].pose.orientation.w = 1;
    // None of the refused calls ended the frame. It is still begun, which is why the corrected
    // call below can end it without another wait or begin.
    EXPECT_EQ(counts().frames_ended, 0u);
    EXPECT_EQ(xrEndFrame(app_.session, &end), XR_SUCCESS);
    EXPECT_EQ(counts().frames_submitted, 1u);

    // A second begin over a begun frame discards it.
    ASSERT_EQ(xrWaitFrame(app_.session, &wait, &frame), XR_SUCCESS);
    ASSERT_EQ(xrBeginFrame(app_.session, &begin), XR_SUCCESS);
    ASSERT_EQ(xrWaitFrame(app_.session, &wait, &frame), XR_SUCCESS);
    // The result is a success code: the older frame is dropped and the new one is begun in its
    // place, so the end below belongs to the second wait.
    EXPECT_EQ(xrBeginFrame(app_.session, &begin), XR_FRAME_DISCARDED);
    end.displayTime = frame.predictedDisplayTime;
    end.layerCount = 0;
    EXPECT_EQ(xrEndFrame(app_.session, &end), XR_SUCCESS);
    EXPECT_EQ(counts().frames_discarded, 1u);
    EXPECT_EQ(counts().frames_ended, 2u);
    // The last frame had no layers. It raises the ended count to 2 but leaves the submitted count
    // at 1.
    EXPECT_EQ(counts().frames_submitted, 1u);
    EXPECT_EQ(counts().last_layer_count, 0u);
}

// A runtime holds a second xrWaitFrame until the waited frame is begun; this
// one refuses it, and the frame waited first is still the one to begin and end.
TEST_F(XrTestRuntimeTest, ASecondWaitBeforeTheBeginIsRefused) {
    // The second wait is refused at once and not held, because a wait that blocked here would hang
    // this test's only thread.
    ASSERT_NO_FATAL_FAILURE(app_.start());
    XrFrameWaitInfo wait{XR_TYPE_FRAME_WAIT_INFO};
    XrFrameState first{XR_TYPE_FRAME_STATE}, second{XR_TYPE_FRAME_STATE};
    ASSERT_EQ(xrWaitFrame(app_.session, &wait, &first), XR_SUCCESS);
    EXPECT_EQ(xrWaitFrame(app_.session, &wait, &second), XR_ERROR_CALL_ORDER_INVALID);
    // The refused wait is not counted and does not replace the waiting frame.
    EXPECT_EQ(counts().frames_waited, 1u);
    XrFrameBeginInfo begin{XR_TYPE_FRAME_BEGIN_INFO};
    ASSERT_EQ(xrBeginFrame(app_.session, &begin), XR_SUCCESS);
    XrFrameEndInfo end{XR_TYPE_FRAME_END_INFO};
    // The time of the first wait, as the refused one predicted nothing that could be used.
    end.displayTime = first.predictedDisplayTime;
    end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    EXPECT_EQ(xrEndFrame(app_.session, &end), XR_SUCCESS);
    // Once begun, the next wait is the next frame's.
    EXPECT_EQ(app_.frame_with_colours(kRedGreen), XR_SUCCESS);
    EXPECT_EQ(counts().frames_waited, 2u);
    EXPECT_EQ(counts().frames_ended, 2u);
}

// A session the runtime loses: LOSS_PENDING once its frame has ended, and
// from then on every call on it answers XR_ERROR_SESSION_LOST until the
// application destroys it.
TEST_F(XrTestRuntimeTest, ALostSessionAnswersSessionLostUntilDestroyed) {
    // The number counts ended frames. The second frame still ends successfully, and the loss is
    // only reported by the poll that follows it.
    ASSERT_NO_FATAL_FAILURE(script("lose_session_at_frame 2"));
    ASSERT_NO_FATAL_FAILURE(app_.start());
    ASSERT_EQ(app_.frame_with_colours(kRedGreen), XR_SUCCESS);
    ASSERT_EQ(app_.poll(), XR_SUCCESS);
    EXPECT_EQ(app_.state, XR_SESSION_STATE_FOCUSED);  // not lost yet
    ASSERT_EQ(app_.frame_with_colours(kRedGreen), XR_SUCCESS);
    ASSERT_EQ(app_.poll(), XR_SUCCESS);
    EXPECT_EQ(app_.state, XR_SESSION_STATE_LOSS_PENDING);

    XrFrameWaitInfo wait{XR_TYPE_FRAME_WAIT_INFO};
    XrFrameState frame{XR_TYPE_FRAME_STATE};
    XrFrameBeginInfo begin{XR_TYPE_FRAME_BEGIN_INFO};
    XrFrameEndInfo end{XR_TYPE_FRAME_END_INFO};
    // A time the runtime really predicted, so that the lost session is the only thing that can be
    // wrong with the call.
    end.displayTime = counts().last_predicted_display_time;
    end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    XrSessionBeginInfo begin_session{XR_TYPE_SESSION_BEGIN_INFO};
    begin_session.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    XrViewLocateInfo locate{XR_TYPE_VIEW_LOCATE_INFO};
    locate.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    locate.displayTime = counts().last_predicted_display_time;
    locate.space = app_.local;
    XrViewState view_state{XR_TYPE_VIEW_STATE};
    XrView views[2] = {{XR_TYPE_VIEW}, {XR_TYPE_VIEW}};
    uint32_t view_count = 0;
    // Several of these calls would be out of order even on a healthy session, for instance
    // beginning a frame without a wait. They must still answer XR_ERROR_SESSION_LOST, so the loss
    // has to be tested before the order.
    const std::pair<const char*, std::function<XrResult()>> calls[] = {
        {"xrWaitFrame", [&] { return xrWaitFrame(app_.session, &wait, &frame); }},
        {"xrBeginFrame", [&] { return xrBeginFrame(app_.session, &begin); }},
        {"xrEndFrame", [&] { return xrEndFrame(app_.session, &end); }},
        {"xrLocateViews",
         [&] { return xrLocateViews(app_.session, &locate, &view_state, 2, &view_count, views); }},
        {"xrBeginSession", [&] { return xrBeginSession(app_.session, &begin_session); }},
        {"xrEndSession", [&] { return xrEndSession(app_.session); }},
        {"xrRequestExitSession", [&] { return xrRequestExitSession(app_.session); }},
    };
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), XR_ERROR_SESSION_LOST) << name;
    // The refused xrEndFrame has not been counted; the two frames are those ended before the loss.
    EXPECT_EQ(counts().frames_ended, 2u);
    // destroy expects XR_SUCCESS of every call it makes, so the objects of a lost session must
    // still be destroyable.
    app_.destroy();  // the session and everything of it go
    EXPECT_EQ(counts().sessions, 0u);
    EXPECT_EQ(counts().instances, 0u);
}

// The eyes' images as the runtime read them back at xrEndFrame, top row
// first, in the colours the headset shows. The application clears each eye
// to kRedGreen's values as they are: an sRGB image holds them as sRGB and
// shows them so; a linear image holds them as linear light, which the
// display encodes, brighter (the white mark is white either way).
struct EyeImageCase {
    const char* name;
    int64_t format;
    // Points at the first of two rows of three channels, so shown[eye][channel] reads like the
    // arrays above.
    const uint8_t (*shown)[3];  // per eye
};

class XrEyeImageTest : public XrTestRuntimeTest, public ::testing::WithParamInterface<EyeImageCase> {};

// Draws a single marked frame and compares what the runtime read back at its end, through the
// runtime's eye_image and not through OpenGL. This covers the row order, the pixel layout and the
// conversion for display.
TEST_P(XrEyeImageTest, SubmittedImagesAreReadBackTopRowFirst) {
    const EyeImageCase& c = GetParam();
    // Width and height differ, so dimensions that were swapped would not pass.
    ASSERT_NO_FATAL_FAILURE(script("eye_size 40 30"));
    ASSERT_NO_FATAL_FAILURE(app_.start(c.format));
    // The mark lies near the top left and far from the vertical middle. App draws it in OpenGL's
    // row 26, counted from the bottom, so an image that was not turned over would have no mark in
    // row 3.
    ASSERT_EQ(app_.frame_with_colours(kRedGreen, 5, 3), XR_SUCCESS);
    for (uint32_t eye = 0; eye < 2; ++eye) {
        uint32_t w = 0, h = 0;
        const uint8_t* pixels = runtime_.eye_image(eye, &w, &h);
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(w, 40u);
        ASSERT_EQ(h, 30u);
        EXPECT_EQ(counts().eye_image_format[eye], c.format);
        EXPECT_EQ(counts().eye_image_frame[eye], 1u);
        // Four bytes per pixel and no padding between the rows: pixel (5, 3) of a 40 wide image
        // starts at (3 * 40 + 5) * 4 = 500.
        auto at = [&](int x, int y) { return pixels + (size_t(y) * w + x) * 4; };
        for (int k = 0; k < 3; ++k) {
            // A tolerance of one step allows for rounding in the conversion. For the linear
            // format, 200 / 255 is about 0.784 and encodes to about 0.898, which gives 229. The
            // first and last pixels are compared, so the clear must have covered the whole image.
            EXPECT_NEAR(at(0, 0)[k], c.shown[eye][k], 1) << "eye " << eye << " channel " << k;
            EXPECT_NEAR(at(39, 29)[k], c.shown[eye][k], 1) << "eye " << eye << " channel " << k;
            EXPECT_EQ(at(5, 3)[k], 255) << "eye " << eye << " channel " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, XrEyeImageTest,
                         ::testing::Values(EyeImageCase{"RGBA8", GL_RGBA8, kRedGreenFromLinear},
                                           EyeImageCase{"SRGB8_ALPHA8", GL_SRGB8_ALPHA8, kRedGreen}),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs from a script file and an output folder as a program would, without an armed script. The
// session is stopped by the script after the third frame, and the log and images are read
// afterwards.
TEST_F(XrTestRuntimeTest, AScriptFileAndAnOutputFolderSteerARun) {
    const std::filesystem::path file = dir_ / "script.txt";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // runtime reads it.
    std::ofstream(file) << "# a short run\n"
                           "eye_size 8 6   # small eyes\n"
                           "formats GL_RGBA8\n"
                           "unpaced\n"
                           "save_frames 2\n"
                           "state_at_frame 3 STOPPING\n"
                           "exit_after_end\n";
    kvtest::set_environment_value(KV_XR_TEST_SCRIPT_VARIABLE, file);
    kvtest::set_environment_value(KV_XR_TEST_OUTPUT_VARIABLE, dir_);
    runtime_.control->next_script_armed = 0;  // the file alone
    ASSERT_NO_FATAL_FAILURE(app_.start());
    EXPECT_EQ(app_.eyes[0].width, 8u);
    uint32_t n = 0;
    // With a capacity of 0 only the count is returned; it has to match the single format named in
    // the file.
    ASSERT_EQ(xrEnumerateSwapchainFormats(app_.session, 0, &n, nullptr), XR_SUCCESS);
    EXPECT_EQ(n, 1u);
    // All three frames draw the same picture, with the white mark in the second pixel of the top
    // row.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(app_.frame_with_colours(kRedGreen, 1, 0), XR_SUCCESS);
    ASSERT_EQ(app_.poll(), XR_SUCCESS);  // STOPPING: the session is ended, then IDLE and EXITING
    EXPECT_EQ(app_.state, XR_SESSION_STATE_EXITING);
    EXPECT_EQ(counts().session_running, 0u);
    app_.destroy();
    // Taken away before the checks below, whose fatal failures would leave the test early, so that
    // later instances are not steered by this file.
    kvtest::unset_environment_value(KV_XR_TEST_SCRIPT_VARIABLE);
    kvtest::unset_environment_value(KV_XR_TEST_OUTPUT_VARIABLE);

    std::ifstream log(dir_ / "frames.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("event session_state=XR_SESSION_STATE_FOCUSED\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("end_frame frame=3 display_time="), std::string::npos) << text.str();
    EXPECT_NE(text.str().find(" layers=1 views=2 result=XR_SUCCESS\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("event session_state=XR_SESSION_STATE_STOPPING\n"), std::string::npos) << text.str();
    // save_frames 2 keeps the second frame under its own number, while the names without a number
    // hold an eye's image without naming a frame.
    for (const char* name : {"frame-2-eye-0.ppm", "frame-2-eye-1.ppm", "eye-0.ppm", "eye-1.ppm"}) {
        std::ifstream in(dir_ / name, std::ios::binary);
        ASSERT_TRUE(in) << name;
        std::string magic;
        int w = 0, h = 0, max = 0;
        in >> magic >> w >> h >> max;
        // Exactly one whitespace byte separates the header from the pixels. The formatted reads
        // stop in front of it, and without this the pixel data would be off by one.
        in.get();
        EXPECT_EQ(magic, "P6");
        EXPECT_EQ(w, 8);
        EXPECT_EQ(h, 6);
        EXPECT_EQ(max, 255);
        std::string pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Three bytes per pixel without alpha: 8 * 6 * 3 = 144.
        ASSERT_EQ(pixels.size(), 8u * 6u * 3u) << name;
        // The eye number is the fifth character from the end, just before ".ppm": for "eye-1.ppm",
        // nine characters long, that is index 4.
        const int eye = name[std::strlen(name) - 5] - '0';
        EXPECT_EQ(uint8_t(pixels[0]), kRedGreenFromLinear[eye][0]) << name;  // a GL_RGBA8 image, as shown
        EXPECT_EQ(uint8_t(pixels[3]), 255) << name;                          // the white mark at (1, 0)
    }
}

// Checks when scripted events become visible. An event set for a frame must be in the queue once
// that frame has ended, in the order of the script, with nothing else between.
TEST_F(XrTestRuntimeTest, ScriptedStatesAndEventsArriveAtTheirFrames) {
    ASSERT_NO_FATAL_FAILURE(
        script("states_at_begin SYNCHRONIZED\n"
               "state_at_frame 1 VISIBLE\n"
               "space_change_at_frame 2 LOCAL 5000000\n"
               "space_change_at_frame 2 STAGE 7 absolute pose_invalid\n"
               "instance_loss_at_frame 3\n"));
    // Actions and swapchains are left out, since the frames here end without layers and need
    // neither.
    ASSERT_EQ(app_.create_instance(), XR_SUCCESS);
    ASSERT_EQ(app_.get_system(), XR_SUCCESS);
    ASSERT_EQ(app_.graphics_requirements(), XR_SUCCESS);
    ASSERT_EQ(app_.create_session(), XR_SUCCESS);
    ASSERT_EQ(app_.create_spaces(), XR_SUCCESS);
    ASSERT_EQ(app_.poll(), XR_SUCCESS);
    EXPECT_EQ(app_.state, XR_SESSION_STATE_SYNCHRONIZED);

    // Returns its frame state by value, as the predicted time of the second frame is needed to
    // check an event afterwards.
    auto empty_frame = [&]() {
        XrFrameWaitInfo wait{XR_TYPE_FRAME_WAIT_INFO};
        XrFrameState frame{XR_TYPE_FRAME_STATE};
        EXPECT_EQ(xrWaitFrame(app_.session, &wait, &frame), XR_SUCCESS);
        XrFrameBeginInfo begin{XR_TYPE_FRAME_BEGIN_INFO};
        EXPECT_EQ(xrBeginFrame(app_.session, &begin), XR_SUCCESS);
        XrFrameEndInfo end{XR_TYPE_FRAME_END_INFO};
        end.displayTime = frame.predictedDisplayTime;
        end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        EXPECT_EQ(xrEndFrame(app_.session, &end), XR_SUCCESS);
        return frame;
    };
    // Takes a single event from the queue. App::poll would not do here, because it drains the
    // queue and passes over everything but session state changes.
    auto next_event = [&]() {
        XrEventDataBuffer event{XR_TYPE_EVENT_DATA_BUFFER};
        EXPECT_EQ(xrPollEvent(app_.instance, &event), XR_SUCCESS);
        return event;
    };
    XrFrameState frame = empty_frame();
    // The session was only synchronised when this frame was waited for. The change to VISIBLE
    // comes after its end, so the next frame is the first that should be rendered.
    EXPECT_EQ(frame.shouldRender, XR_FALSE);
    XrEventDataBuffer event = next_event();
    ASSERT_EQ(event.type, XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED);
    EXPECT_EQ(reinterpret_cast<XrEventDataSessionStateChanged&>(event).state, XR_SESSION_STATE_VISIBLE);
    EXPECT_EQ(reinterpret_cast<XrEventDataSessionStateChanged&>(event).session, app_.session);
    frame = empty_frame();
    EXPECT_EQ(frame.shouldRender, XR_TRUE);
    event = next_event();
    ASSERT_EQ(event.type, XR_TYPE_EVENT_DATA_REFERENCE_SPACE_CHANGE_PENDING);
    // A view into event and not a copy: the next assignment to event overwrites it, so its fields
    // have to be checked before that.
    auto& local_change = reinterpret_cast<XrEventDataReferenceSpaceChangePending&>(event);
    EXPECT_EQ(local_change.referenceSpaceType, XR_REFERENCE_SPACE_TYPE_LOCAL);
    // Without "absolute" the scripted number is added to the frame's predicted display time. The
    // STAGE change below is absolute, so its time is exactly 7.
    EXPECT_EQ(local_change.changeTime, frame.predictedDisplayTime + 5000000);
    EXPECT_EQ(local_change.poseValid, XR_TRUE);
    event = next_event();
    ASSERT_EQ(event.type, XR_TYPE_EVENT_DATA_REFERENCE_SPACE_CHANGE_PENDING);
    auto& stage_change = reinterpret_cast<XrEventDataReferenceSpaceChangePending&>(event);
    EXPECT_EQ(stage_change.referenceSpaceType, XR_REFERENCE_SPACE_TYPE_STAGE);
    EXPECT_EQ(stage_change.changeTime, 7);
    EXPECT_EQ(stage_change.poseValid, XR_FALSE);
    XrEventDataBuffer none{XR_TYPE_EVENT_DATA_BUFFER};
    // Both space changes belonged to frame 2 and the loss is set for frame 3, so the queue must be
    // empty at this point.
    EXPECT_EQ(xrPollEvent(app_.instance, &none), XR_EVENT_UNAVAILABLE);
    empty_frame();
    event = next_event();
    EXPECT_EQ(event.type, XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING);
    EXPECT_EQ(counts().frames_ended, 3u);
}

// Covers both sides of the time extension: present, it converts the system's clock reading
// exactly; absent, it is neither listed nor accepted.
TEST_F(XrTestRuntimeTest, TheTimeConversionFollowsTheMonotonicClockOrIsAbsent) {
    ASSERT_EQ(app_.create_instance(), XR_SUCCESS);
    // The system's own form of the clock (a timespec on Linux, performance
    // counter ticks on Windows), as the program converts it.
    PFN_xrVoidFunction to_time = nullptr;
    ASSERT_EQ(xrGetInstanceProcAddr(app_.instance, platform::xr_monotonic_time_function(), &to_time), XR_SUCCESS);
    platform::MonotonicTime now;
    ASSERT_TRUE(platform::read_monotonic_clock(now));
    XrTime t = 0;
    ASSERT_TRUE(platform::convert_monotonic_to_xr_time(to_time, app_.instance, now, t));
    // The runtime's time is the monotonic clock in nanoseconds, with no offset: 5 seconds and 250
    // nanoseconds give 5000000250. The widening to XrTime comes before the multiplication, so the
    // product is computed in 64 bits.
    EXPECT_EQ(t, XrTime(now.seconds) * 1000000000 + now.nanoseconds);
    app_.destroy();

    ASSERT_NO_FATAL_FAILURE(script("timespec_absent"));
    // Asked without an instance, so the armed script must already shape the extension list before
    // one is created.
    EXPECT_FALSE(App::lists(platform::xr_monotonic_time_extension()));
    EXPECT_TRUE(App::lists(XR_KHR_OPENGL_ENABLE_EXTENSION_NAME));
    expect_clean_ = false;  // the layer reports the unknown extension asked for
    // The second argument skips the check of the list, so the extension is requested although the
    // runtime does not offer it.
    EXPECT_EQ(app_.create_instance(true, false), XR_ERROR_EXTENSION_NOT_PRESENT);
    ASSERT_EQ(app_.create_instance(false), XR_SUCCESS);
    // Three instances have been asked for in this test, but only the latest one shows in the
    // count.
    EXPECT_EQ(runtime_.calls("xrCreateInstance"), 1u);
}

// Sets head, eyes, hand and inputs to values that can be recomputed by hand, reads them through
// the ordinary OpenXR calls, then alters the live script and reads them once more.
TEST_F(XrTestRuntimeTest, ViewsHandsAndInputsFollowTheScript) {
    ASSERT_NO_FATAL_FAILURE(
        script("head 0.5 1.0 -2.0 0 0 0 1\n"
               "ipd 0.1\n"
               "fov -0.5 0.6 0.7 -0.8\n"
               "grip left -0.25 0.9 -1.5 0 0.7071068 0 0.7071068\n"
               "input right trigger 0.75\n"
               "input right thumbstick_x -0.5\n"
               "input right thumbstick_y 0.25\n"));
    ASSERT_NO_FATAL_FAILURE(app_.start());
    ASSERT_EQ(app_.frame_with_colours(kRedGreen), XR_SUCCESS);
    // Every location below uses this one time, the predicted display time of the frame just drawn.
    const XrTime t = app_.frame.predictedDisplayTime;

    XrViewLocateInfo locate{XR_TYPE_VIEW_LOCATE_INFO};
    locate.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    locate.displayTime = t;
    locate.space = app_.local;
    XrViewState view_state{XR_TYPE_VIEW_STATE};
    XrView views[2] = {{XR_TYPE_VIEW}, {XR_TYPE_VIEW}};
    uint32_t count = 0;
    ASSERT_EQ(xrLocateViews(app_.session, &locate, &view_state, 2, &count, views), XR_SUCCESS);
    ASSERT_EQ(count, 2u);
    // The four lowest flags: orientation and position, each both valid and tracked.
    EXPECT_EQ(view_state.viewStateFlags, XrViewStateFlags(0xF));
    // The eyes sit half of the scripted distance to either side of the head: 0.5 - 0.05 = 0.45 on
    // the left and 0.5 + 0.05 = 0.55 on the right.
    EXPECT_FLOAT_EQ(views[0].pose.position.x, 0.45f);
    EXPECT_FLOAT_EQ(views[1].pose.position.x, 0.55f);
    EXPECT_FLOAT_EQ(views[1].pose.position.z, -2.0f);
    EXPECT_FLOAT_EQ(views[0].fov.angleRight, 0.6f);
    EXPECT_FLOAT_EQ(views[1].fov.angleDown, -0.8f);

    XrSpaceLocation where{XR_TYPE_SPACE_LOCATION};
    ASSERT_EQ(xrLocateSpace(app_.grip_space, app_.local, t, &where), XR_SUCCESS);
    EXPECT_EQ(where.locationFlags, XrSpaceLocationFlags(0xF));
    EXPECT_FLOAT_EQ(where.pose.position.z, -1.5f);
    // Together with an equal w this is a quarter turn about the vertical axis.
    EXPECT_NEAR(where.pose.orientation.y, 0.7071068f, 1e-6);
    // The hand in the head's space: 0.75 m to the left, 0.5 m ahead.
    ASSERT_EQ(xrLocateSpace(app_.grip_space, app_.view, t, &where), XR_SUCCESS);
    // The head is not rotated, so the change of space is a plain subtraction: -0.25 - 0.5 = -0.75
    // in x and -1.5 - (-2.0) = 0.5 in z.
    EXPECT_NEAR(where.pose.position.x, -0.75f, 1e-6);
    EXPECT_NEAR(where.pose.position.z, 0.5f, 1e-6);

    XrActionStateGetInfo get{XR_TYPE_ACTION_STATE_GET_INFO};
    get.action = app_.trigger;
    get.subactionPath = app_.right;
    XrActionStateFloat trigger{XR_TYPE_ACTION_STATE_FLOAT};
    ASSERT_EQ(xrGetActionStateFloat(app_.session, &get, &trigger), XR_SUCCESS);
    EXPECT_EQ(trigger.isActive, XR_TRUE);
    EXPECT_FLOAT_EQ(trigger.currentState, 0.75f);
    // The record is used again with only the action changed, so the subaction path is still the
    // right hand.
    get.action = app_.stick;
    XrActionStateVector2f stick{XR_TYPE_ACTION_STATE_VECTOR2F};
    ASSERT_EQ(xrGetActionStateVector2f(app_.session, &get, &stick), XR_SUCCESS);
    EXPECT_FLOAT_EQ(stick.currentState.x, -0.5f);
    EXPECT_FLOAT_EQ(stick.currentState.y, 0.25f);
    get.subactionPath = app_.left;  // not a subaction path of the stick
    EXPECT_EQ(xrGetActionStateVector2f(app_.session, &get, &stick), XR_ERROR_PATH_UNSUPPORTED);
    XrInteractionProfileState profile{XR_TYPE_INTERACTION_PROFILE_STATE};
    ASSERT_EQ(xrGetCurrentInteractionProfile(app_.session, app_.left, &profile), XR_SUCCESS);
    EXPECT_EQ(profile.interactionProfile, app_.path("/interaction_profiles/oculus/touch_controller"));

    // The live script changes what the next sync and location see.
    runtime_.control->script.inputs[1][KV_XR_TOUCH_TRIGGER] = 0.25f;
    // Index 0 is the left hand, the one the grip pose belongs to; the trigger set above is on
    // index 1, the right.
    runtime_.control->script.hand_flags[0] = 0;
    runtime_.control->script.view_flags = XR_VIEW_STATE_ORIENTATION_VALID_BIT;
    // Input values are taken over by xrSyncActions, which this frame calls. Without a new sync the
    // trigger would still read 0.75.
    ASSERT_EQ(app_.frame_with_colours(kRedGreen), XR_SUCCESS);
    get.action = app_.trigger;
    // A null path asks for the action as a whole and not for one hand, which gives the same value
    // since the action has only the right hand.
    get.subactionPath = XR_NULL_PATH;
    ASSERT_EQ(xrGetActionStateFloat(app_.session, &get, &trigger), XR_SUCCESS);
    EXPECT_FLOAT_EQ(trigger.currentState, 0.25f);
    // The value went from 0.75 at the previous sync to 0.25 at this one.
    EXPECT_EQ(trigger.changedSinceLastSync, XR_TRUE);
    ASSERT_EQ(xrLocateSpace(app_.grip_space, app_.local, app_.frame.predictedDisplayTime, &where), XR_SUCCESS);
    // With no flags set the pose has no meaning, so only the flags are looked at.
    EXPECT_EQ(where.locationFlags, 0u);
    locate.displayTime = app_.frame.predictedDisplayTime;
    ASSERT_EQ(xrLocateViews(app_.session, &locate, &view_state, 2, &count, views), XR_SUCCESS);
    EXPECT_EQ(view_state.viewStateFlags, XrViewStateFlags(XR_VIEW_STATE_ORIENTATION_VALID_BIT));
}

// Timed commands change the hands and inputs once their frame has ended, and
// only once.
TEST_F(XrTestRuntimeTest, TimedCommandsApplyOnceTheirFrameHasEnded) {
    ASSERT_NO_FATAL_FAILURE(
        script("input left x 1\n"
               "at_frame 2 input left x 0\n"
               "at_frame 2 grip left 0.1 0.2 -0.7 0 0 0 1\n"
               "at_frame 3 input left y 1\n"));
    ASSERT_NO_FATAL_FAILURE(app_.start());
    // Locates the grip at the time of the latest frame, so it must be called after at least one
    // frame has been waited for.
    const auto grip_z = [&]() {
        XrSpaceLocation where{XR_TYPE_SPACE_LOCATION};
        EXPECT_EQ(xrLocateSpace(app_.grip_space, app_.local, app_.frame.predictedDisplayTime, &where), XR_SUCCESS);
        return where.pose.position.z;
    };
    ASSERT_EQ(app_.frame_with_colours(kRedGreen), XR_SUCCESS);
    EXPECT_FLOAT_EQ(runtime_.control->script.inputs[0][KV_XR_TOUCH_X], 1.0f);
    // No grip line has applied yet, so this is the hand's place in the default script.
    EXPECT_FLOAT_EQ(grip_z(), -0.3f);
    ASSERT_EQ(app_.frame_with_colours(kRedGreen), XR_SUCCESS);  // the second frame has ended
    EXPECT_FLOAT_EQ(runtime_.control->script.inputs[0][KV_XR_TOUCH_X], 0.0f);
    // The y command is set for frame 3 and must not fire together with those of frame 2.
    EXPECT_FLOAT_EQ(runtime_.control->script.inputs[0][KV_XR_TOUCH_Y], 0.0f);
    EXPECT_FLOAT_EQ(grip_z(), -0.7f);
    // The test overwrites what the command for frame 2 has written. If that command were applied
    // again after the third frame, the value would be 0 and not 0.5.
    runtime_.control->script.inputs[0][KV_XR_TOUCH_X] = 0.5f;  // a fired command does not come back
    ASSERT_EQ(app_.frame_with_colours(kRedGreen), XR_SUCCESS);
    EXPECT_FLOAT_EQ(runtime_.control->script.inputs[0][KV_XR_TOUCH_X], 0.5f);
    EXPECT_FLOAT_EQ(runtime_.control->script.inputs[0][KV_XR_TOUCH_Y], 1.0f);
}

// at_submitted counts the frames save_frames counts: a frame ended without
// layers moves at_frame on, not at_submitted.
TEST_F(XrTestRuntimeTest, SubmittedTimedCommandsCountOnlyFramesWithLayers) {
    // Both commands wait for the count 2, each on its own counter, so the mixture of empty and
    // drawn frames below pulls them apart.
    ASSERT_NO_FATAL_FAILURE(script("at_frame 2 input left x 1\nat_submitted 2 input left y 1\n"));
    ASSERT_NO_FATAL_FAILURE(app_.start());
    // Points into the live script, so every read below sees the value of that moment.
    const float* left = runtime_.control->script.inputs[0];
    // The counts run as follows, ended and submitted: 1 and 0 after this frame, 2 and 1 after the
    // next, 3 and 1 after the second empty one, and 4 and 2 after the last. The x command
    // therefore fires at the second frame and the y command at the fourth.
    ASSERT_EQ(app_.empty_frame(), XR_SUCCESS);
    ASSERT_EQ(app_.frame_with_colours(kRedGreen), XR_SUCCESS);
    EXPECT_FLOAT_EQ(left[KV_XR_TOUCH_X], 1.0f);  // two frames have ended
    EXPECT_FLOAT_EQ(left[KV_XR_TOUCH_Y], 0.0f);  // one was submitted
    ASSERT_EQ(app_.empty_frame(), XR_SUCCESS);
    EXPECT_FLOAT_EQ(left[KV_XR_TOUCH_Y], 0.0f);
    ASSERT_EQ(app_.frame_with_colours(kRedGreen), XR_SUCCESS);
    EXPECT_FLOAT_EQ(left[KV_XR_TOUCH_Y], 1.0f);
}

TEST_F(XrTestRuntimeTest, ActionsAreInactiveOutsideFocusAndUntilSynced) {
    // The state sequence stops at VISIBLE, one short of focus, and the trigger is scripted as
    // fully pressed, so a value that leaked through would be seen.
    ASSERT_NO_FATAL_FAILURE(script("states_at_begin SYNCHRONIZED VISIBLE\ninput right trigger 1"));
    // start would fail here, since it insists on FOCUSED.
    ASSERT_NO_FATAL_FAILURE(app_.start_until(XR_SESSION_STATE_VISIBLE));
    XrActionStateGetInfo get{XR_TYPE_ACTION_STATE_GET_INFO};
    get.action = app_.trigger;
    XrActionStateFloat trigger{XR_TYPE_ACTION_STATE_FLOAT};
    ASSERT_EQ(xrGetActionStateFloat(app_.session, &get, &trigger), XR_SUCCESS);
    EXPECT_EQ(trigger.isActive, XR_FALSE);
    XrActiveActionSet active{app_.set, XR_NULL_PATH};
    XrActionsSyncInfo sync{XR_TYPE_ACTIONS_SYNC_INFO};
    sync.countActiveActionSets = 1;
    sync.activeActionSets = &active;
    // A success code by its sign, yet no input is handed over, so it must be told apart from
    // XR_SUCCESS.
    EXPECT_EQ(xrSyncActions(app_.session, &sync), XR_SESSION_NOT_FOCUSED);
    ASSERT_EQ(xrGetActionStateFloat(app_.session, &get, &trigger), XR_SUCCESS);
    EXPECT_EQ(trigger.isActive, XR_FALSE);
    // An inactive action reads as zero and not as the scripted 1.
    EXPECT_EQ(trigger.currentState, 0.0f);
    // The sync outside focus is not counted as one.
    EXPECT_EQ(counts().syncs, 0u);
}

// Tries four ways of creating a session on the same instance. The three refusals must leave
// nothing behind that would stand in the way of the fourth attempt.
TEST_F(XrTestRuntimeTest, ASessionNeedsTheBindingsContextCurrentAndTheRequirementsAsked) {
    ASSERT_EQ(app_.create_instance(), XR_SUCCESS);
    ASSERT_EQ(app_.get_system(), XR_SUCCESS);
    expect_clean_ = false;  // the layer also reports the missing requirements call
    EXPECT_EQ(app_.create_session(), XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING);
    ASSERT_EQ(app_.graphics_requirements(), XR_SUCCESS);
    // Taken while the context is still current, because the binding is read from it. The next line
    // detaches the context, so the binding is complete but no longer matches the thread's state.
    const platform::XrGraphicsBinding binding = xrtest::current_binding();
    SDL_GL_MakeCurrent(xrtest::test_window(), nullptr);
    XrSessionCreateInfo info{XR_TYPE_SESSION_CREATE_INFO};
    info.next = binding.next();
    info.systemId = app_.system;
    EXPECT_EQ(xrCreateSession(app_.instance, &info, &app_.session), XR_ERROR_GRAPHICS_DEVICE_INVALID);
    xrtest::test_window();  // current again
    // The context is current again, but the create info now carries no graphics binding.
    info.next = nullptr;
    EXPECT_EQ(xrCreateSession(app_.instance, &info, &app_.session), XR_ERROR_GRAPHICS_DEVICE_INVALID);
    EXPECT_EQ(counts().sessions, 0u);
    EXPECT_EQ(app_.create_session(), XR_SUCCESS);
    EXPECT_EQ(counts().sessions, 1u);
}

TEST_F(XrTestRuntimeTest, EverythingResetsAtTheNextInstance) {
    ASSERT_NO_FATAL_FAILURE(app_.start());
    ASSERT_EQ(app_.frame_with_colours(kRedGreen), XR_SUCCESS);
    // These lines spoil the live script of the running instance: three views, and an xrGetSystem
    // that fails. The checks after the next instance show that neither survives.
    runtime_.control->script.view_count = 3;
    runtime_.control->script.failure_count = 1;
    std::strcpy(runtime_.control->script.failures[0].function, "xrGetSystem");
    runtime_.control->script.failures[0].result = XR_ERROR_RUNTIME_FAILURE;
    // Destroying the instance alone takes every child with it.
    ASSERT_EQ(xrDestroyInstance(app_.instance), XR_SUCCESS);
    // The handles went with the instance, so they are dropped without destroy calls; App::destroy
    // would hand dead handles to the loader.
    app_ = App{};
    EXPECT_EQ(counts().instances + counts().sessions + counts().spaces + counts().actions + counts().action_sets +
                  counts().swapchains,
              0u);
    EXPECT_EQ(counts().implicit_destroys, 10u);  // the session, 2 swapchains, 3 spaces, the set, 3 actions
    ASSERT_EQ(app_.create_instance(), XR_SUCCESS);
    EXPECT_EQ(counts().instances, 1u);
    EXPECT_EQ(counts().frames_submitted, 0u);
    EXPECT_EQ(counts().implicit_destroys, 0u);
    EXPECT_EQ(runtime_.calls("xrCreateInstance"), 1u);
    EXPECT_EQ(runtime_.calls("xrEndFrame"), 0u);
    // The new instance has a script of its own, so the view count is 2 again and xrGetSystem below
    // succeeds.
    EXPECT_EQ(runtime_.control->script.view_count, 2u);
    EXPECT_EQ(app_.get_system(), XR_SUCCESS);
    uint32_t w = 0, h = 0;
    // No frame has been submitted to this instance, and the images of the earlier one are not
    // offered any more.
    EXPECT_EQ(runtime_.eye_image(0, &w, &h), nullptr);
}

// Goes through the negotiation a loader performs and then asks for functions by name. The instance
// made here does not pass through the loader, so its functions are all taken from the runtime's
// own lookup.
TEST_F(XrTestRuntimeTest, TheRuntimeAnswersEveryCoreFunctionAndOnlyThose) {
    // Straight to the module, as the loader reaches it.
    void* library = kvtest::loaded_library(KV_XR_TEST_RUNTIME_LIBRARY);
    ASSERT_NE(library, nullptr);
    auto negotiate = reinterpret_cast<XrResult (*)(const XrNegotiateLoaderInfo*, XrNegotiateRuntimeRequest*)>(
        platform::find_library_symbol(library, "xrNegotiateLoaderRuntimeInterface"));
    ASSERT_NE(negotiate, nullptr);
    // The fields after the size are the lowest and highest interface version, then the lowest and
    // highest API version. Interface 1 is the only one offered, with any API version of major
    // number 1.
    XrNegotiateLoaderInfo loader{XR_LOADER_INTERFACE_STRUCT_LOADER_INFO,
                                 XR_LOADER_INFO_STRUCT_VERSION,
                                 sizeof(XrNegotiateLoaderInfo),
                                 1,
                                 1,
                                 XR_MAKE_VERSION(1, 0, 0),
                                 XR_MAKE_VERSION(1, 0x3ff, 0xfff)};
    // The zero versions and the null pointer are places the runtime fills in when the negotiation
    // succeeds.
    XrNegotiateRuntimeRequest request{XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST,
                                      XR_RUNTIME_INFO_STRUCT_VERSION,
                                      sizeof(XrNegotiateRuntimeRequest),
                                      0,
                                      0,
                                      nullptr};
    ASSERT_EQ(negotiate(&loader, &request), XR_SUCCESS);
    EXPECT_EQ(request.runtimeInterfaceVersion, 1u);
    EXPECT_EQ(request.runtimeApiVersion, XR_CURRENT_API_VERSION);
    ASSERT_NE(request.getInstanceProcAddr, nullptr);
    XrNegotiateLoaderInfo too_new = loader;
    // A loader that accepts only interface 2 has no version in common with a runtime that speaks
    // 1, so the negotiation must fail.
    too_new.minInterfaceVersion = too_new.maxInterfaceVersion = 2;
    EXPECT_EQ(negotiate(&too_new, &request), XR_ERROR_INITIALIZATION_FAILED);

    const PFN_xrGetInstanceProcAddr gipa = request.getInstanceProcAddr;
    PFN_xrCreateInstance create = nullptr;
    // Creating an instance is one of the few functions that may be looked up with a null instance.
    ASSERT_EQ(gipa(XR_NULL_HANDLE, "xrCreateInstance", reinterpret_cast<PFN_xrVoidFunction*>(&create)), XR_SUCCESS);
    XrInstanceCreateInfo info{XR_TYPE_INSTANCE_CREATE_INFO};
    std::strcpy(info.applicationInfo.applicationName, "direct");
    info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    // Only the OpenGL extension is enabled, which decides which extension functions the lookups
    // below may find.
    const char* gl = XR_KHR_OPENGL_ENABLE_EXTENSION_NAME;
    info.enabledExtensionCount = 1;
    info.enabledExtensionNames = &gl;
    XrInstance instance = XR_NULL_HANDLE;
    ASSERT_EQ(create(&info, &instance), XR_SUCCESS);
    static const char* const core[] = {"xrGetInstanceProcAddr",
                                       "xrEnumerateApiLayerProperties",
                                       "xrEnumerateInstanceExtensionProperties",
                                       "xrCreateInstance",
                                       "xrDestroyInstance",
                                       "xrGetInstanceProperties",
                                       "xrPollEvent",
                                       "xrResultToString",
                                       "xrStructureTypeToString",
                                       "xrGetSystem",
                                       "xrGetSystemProperties",
                                       "xrEnumerateEnvironmentBlendModes",
                                       "xrCreateSession",
                                       "xrDestroySession",
                                       "xrEnumerateReferenceSpaces",
                                       "xrCreateReferenceSpace",
                                       "xrGetReferenceSpaceBoundsRect",
                                       "xrCreateActionSpace",
                                       "xrLocateSpace",
                                       "xrDestroySpace",
                                       "xrEnumerateViewConfigurations",
                                       "xrGetViewConfigurationProperties",
                                       "xrEnumerateViewConfigurationViews",
                                       "xrEnumerateSwapchainFormats",
                                       "xrCreateSwapchain",
                                       "xrDestroySwapchain",
                                       "xrEnumerateSwapchainImages",
                                       "xrAcquireSwapchainImage",
                                       "xrWaitSwapchainImage",
                                       "xrReleaseSwapchainImage",
                                       "xrBeginSession",
                                       "xrEndSession",
                                       "xrRequestExitSession",
                                       "xrWaitFrame",
                                       "xrBeginFrame",
                                       "xrEndFrame",
                                       "xrLocateViews",
                                       "xrStringToPath",
                                       "xrPathToString",
                                       "xrCreateActionSet",
                                       "xrDestroyActionSet",
                                       "xrCreateAction",
                                       "xrDestroyAction",
                                       "xrSuggestInteractionProfileBindings",
                                       "xrAttachSessionActionSets",
                                       "xrGetCurrentInteractionProfile",
                                       "xrGetActionStateBoolean",
                                       "xrGetActionStateFloat",
                                       "xrGetActionStateVector2f",
                                       "xrGetActionStatePose",
                                       "xrSyncActions",
                                       "xrEnumerateBoundSourcesForAction",
                                       "xrGetInputSourceLocalizedName",
                                       "xrApplyHapticFeedback",
                                       "xrStopHapticFeedback"};
    // Stops the build when a name is added to the list or lost from it.
    static_assert(sizeof(core) / sizeof(core[0]) == 55);
    for (const char* name : core) {
        PFN_xrVoidFunction function = nullptr;
        EXPECT_EQ(gipa(instance, name, &function), XR_SUCCESS) << name;
        EXPECT_NE(function, nullptr) << name;
    }
    for (const char* name : {"xrGetOpenGLGraphicsRequirementsKHR"}) {
        PFN_xrVoidFunction function = nullptr;
        EXPECT_EQ(gipa(instance, name, &function), XR_SUCCESS) << name;
    }
    // Not enabled, and not offered at all.
    for (const char* name : {platform::xr_monotonic_time_function(), "xrGetVulkanGraphicsRequirementsKHR", "xrNothing"}) {
        // Starts out as some non-null address, so the check for null below proves that the runtime
        // cleared it and did not just leave it alone.
        PFN_xrVoidFunction function = reinterpret_cast<PFN_xrVoidFunction>(&std::abort);  // any, but not null
        EXPECT_EQ(gipa(instance, name, &function), XR_ERROR_FUNCTION_UNSUPPORTED) << name;
        EXPECT_EQ(function, nullptr) << name;
    }
    PFN_xrDestroyInstance destroy = nullptr;
    ASSERT_EQ(gipa(instance, "xrDestroyInstance", reinterpret_cast<PFN_xrVoidFunction*>(&destroy)), XR_SUCCESS);
    // Destroyed through the pointer from the runtime's lookup, because the loader does not know an
    // instance that was created past it.
    EXPECT_EQ(destroy(instance), XR_SUCCESS);
    EXPECT_EQ(counts().instances, 0u);
}

TEST_F(XrTestRuntimeTest, PacedFramesPredictOnePeriodApartOrMore) {
    ASSERT_NO_FATAL_FAILURE(script("period_ns 2000000"));
    // The fixture armed an unpaced script, and script() kept that setting. It is turned off in the
    // armed script itself, which must happen before start creates the instance.
    runtime_.control->next_script.unpaced = 0;
    runtime_.control->next_script_armed = 1;
    ASSERT_NO_FATAL_FAILURE(app_.start());
    XrTime last = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(app_.frame_with_colours(kRedGreen), XR_SUCCESS);
        EXPECT_EQ(app_.frame.predictedDisplayPeriod, 2000000);
        // The first frame has no earlier one to be compared with.
        if (last) {
            // At least one period and not exactly one, since a frame that comes late may be
            // predicted for a later period.
            EXPECT_GE(app_.frame.predictedDisplayTime - last, 2000000) << i;
        }
        last = app_.frame.predictedDisplayTime;
        // The runtime's record must agree with what the application was told for the same frame.
        EXPECT_EQ((app_.frame.predictedDisplayTime - counts().last_predicted_display_time), 0);
    }
}

// Script lines that cannot be read name their line and what is wrong.
struct ParseCase {
    const char* text;
    const char* error;
};

class XrScriptTextTest : public XrTestRuntimeTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(XrScriptTextTest, BadLinesAreNamed) {
    // Parsing works on a script that belongs to the test; no instance is needed and nothing is
    // armed.
    KvXrTestScript s = runtime_.default_script();
    EXPECT_EQ(runtime_.parse(GetParam().text, &s), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, XrScriptTextTest,
    ::testing::Values(ParseCase{"# nothing\n\n  view_count 1  # one view\n", ""},
                      ParseCase{"fail xrEndFrame", "line 1: fail needs a function and a result"},
                      ParseCase{"view_count 2\nfail xrEndFrame XR_NOT_A_RESULT",
                                "line 2: unknown result XR_NOT_A_RESULT"},
                      ParseCase{"formats GL_RGBA8 GL_BGRA", "line 1: unknown format GL_BGRA"},
                      ParseCase{"eye_size 4097 512", "line 1: cannot read \"eye_size\" with 2 argument(s)"},
                      ParseCase{"states_at_begin FOCUSSED", "line 1: unknown state FOCUSSED"},
                      ParseCase{"input middle a 1", "line 1: input needs a hand, an input name and a value"},
                      ParseCase{"eye_size 0 10", "line 1: cannot read \"eye_size\" with 2 argument(s)"},
                      ParseCase{"bogus", "line 1: cannot read \"bogus\" with 0 argument(s)"},
                      ParseCase{"at_frame 5", "line 1: at_frame needs a frame count and a command"},
                      ParseCase{"at_frame 5 view_count 1", "line 1: at_frame cannot apply \"view_count\""},
                      ParseCase{"at_submitted 5", "line 1: at_submitted needs a frame count and a command"},
                      ParseCase{"at_frame 5 input right c 1",
                                "line 1: input needs a hand, an input name and a value"},
                      ParseCase{"lose_session_at_frame", "line 1: lose_session_at_frame needs a frame count"},
                      ParseCase{"lose_session_at_frame 3 now",
                                "line 1: lose_session_at_frame takes a frame count"}));

// A program run: this test program started again as a child process, with the
// runtime steered by a script file alone and writing into an output folder.
constexpr const char* kChildVariable = "KV_XR_RUNTIME_TEST_CHILD";
// The file the child prints its standard output to, for the parent to read.
constexpr const char* kChildOutputVariable = "KV_XR_RUNTIME_TEST_CHILD_OUTPUT";

TEST_F(XrTestRuntimeTest, ChildRunPlaysTwoFrames) {
    // In an ordinary run of all tests this one is skipped; it does its work only when the parent
    // test below has started it with the variable set.
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "run as a child of AProgramRunFollowsItsScriptFile";
    // Redirected first, so that the output of the rest of the test ends up in the file the parent
    // reads.
    if (const auto output = kvtest::environment_value(kChildOutputVariable)) {
        ASSERT_TRUE(kvtest::send_standard_output_to(*output)) << *output;
    }
    EXPECT_FALSE(App::lists(platform::xr_monotonic_time_extension()));  // before any instance
    // The parent's script offers only GL_SRGB8_ALPHA8, so the default GL_RGBA8 would not do here.
    ASSERT_NO_FATAL_FAILURE(app_.start(GL_SRGB8_ALPHA8));
    for (int i = 0; i < 2; ++i) ASSERT_EQ(app_.frame_with_colours(kRedGreen, 0, 0), XR_SUCCESS);
}

// The fixture's SetUp does no arming in the child, so the file and the environment are the only
// way the script can reach it. The parent then judges the run by its exit status, its output, the
// log and the images.
TEST_F(XrTestRuntimeTest, AProgramRunFollowsItsScriptFile) {
    if (std::getenv(kChildVariable)) GTEST_SKIP() << "the parent run only";
    const std::filesystem::path file = dir_ / "script.txt";
    std::ofstream(file) << "timespec_absent\nformats GL_SRGB8_ALPHA8\neye_size 16 12\nunpaced\nsave_frames 1\n";
    const std::filesystem::path out = dir_ / "out";
    std::filesystem::create_directories(out);
    // A log that is already there must be replaced and not added to, which the check of the first
    // line shows later.
    std::ofstream(out / "frames.log") << "left from an earlier run\n";
    // The child's environment is this one's with the four values; they go
    // again once it started.
    const char* const values[] = {kChildVariable, KV_XR_TEST_SCRIPT_VARIABLE, KV_XR_TEST_OUTPUT_VARIABLE,
                                  kChildOutputVariable};
    kvtest::set_environment_value(kChildVariable, "1");
    kvtest::set_environment_value(KV_XR_TEST_SCRIPT_VARIABLE, file);
    kvtest::set_environment_value(KV_XR_TEST_OUTPUT_VARIABLE, out);
    kvtest::set_environment_value(kChildOutputVariable, dir_ / "child.txt");
    // The filter picks the one child test, so the new process does not run the whole suite again.
    auto started = platform::start_child_program(kvtest::this_test_program().string(),
                                                 {"--gtest_filter=XrTestRuntimeTest.ChildRunPlaysTwoFrames"});
    // Removed before the assertions, because a failure there leaves the test at once and the
    // values would then steer the tests that follow.
    for (const char* name : values) kvtest::unset_environment_value(name);
    ASSERT_TRUE(started) << "no process for " << kvtest::this_test_program();
    ASSERT_EQ(kvtest::shell_status(started->wait()), 0);

    std::ifstream child(dir_ / "child.txt");
    std::stringstream child_text;
    child_text << child.rdbuf();
    // The status alone is not enough: a child whose test was skipped would also exit with 0, but
    // GoogleTest would not count that test as passed.
    EXPECT_NE(child_text.str().find("[  PASSED  ] 1 test"), std::string::npos) << child_text.str();
    std::ifstream log(out / "frames.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    // Fatal, because the next line reads the first entry.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "event session_state=XR_SESSION_STATE_IDLE");  // the old log is gone
    size_t ends = 0;
    // Searching backwards from position 0 can only match at the start of the line, so this counts
    // the lines that begin with "end_frame "; each true adds 1.
    for (const std::string& line : lines) ends += line.rfind("end_frame ", 0) == 0;
    EXPECT_EQ(ends, 2u);
    for (const char* name : {"frame-1-eye-0.ppm", "eye-0.ppm", "eye-1.ppm"}) {
        std::ifstream in(out / name, std::ios::binary);
        std::string magic;
        int w = 0, h = 0;
        in >> magic >> w >> h;
        EXPECT_EQ(magic, "P6") << name;
        EXPECT_EQ(w, 16) << name;
        EXPECT_EQ(h, 12) << name;
    }
}

// The action set the game makes: every binding it suggests is a Touch input,
// and each action reads the scripted input it is bound to.
TEST_F(XrTestRuntimeTest, TheGamesTouchBindingsAreAcceptedAndRead) {
    struct Row {
        const char* name;
        XrActionType type;
        // 0 for left and 1 for right; it indexes both the script's inputs and the path array
        // below.
        int hand;
        const char* binding;
        int input;  // KvXrTouchInput, or -1 for poses
        // The value put into the script before the instance is created and expected back from the
        // action. Zeros are among them, so a runtime that reported every button as pressed would
        // fail.
        float value;
    };
    const Row rows[] = {
        {"left_pose", XR_ACTION_TYPE_POSE_INPUT, 0, "/user/hand/left/input/grip/pose", -1, 0},
        {"right_pose", XR_ACTION_TYPE_POSE_INPUT, 1, "/user/hand/right/input/grip/pose", -1, 0},
        {"right_aim_pose", XR_ACTION_TYPE_POSE_INPUT, 1, "/user/hand/right/input/aim/pose", -1, 0},
        {"left_stick", XR_ACTION_TYPE_VECTOR2F_INPUT, 0, "/user/hand/left/input/thumbstick", KV_XR_TOUCH_THUMBSTICK_Y,
         0.5f},
        {"right_stick", XR_ACTION_TYPE_VECTOR2F_INPUT, 1, "/user/hand/right/input/thumbstick", KV_XR_TOUCH_THUMBSTICK_X,
         -0.25f},
        {"right_stick_click", XR_ACTION_TYPE_BOOLEAN_INPUT, 1, "/user/hand/right/input/thumbstick/click",
         KV_XR_TOUCH_THUMBSTICK_CLICK, 1},
        {"right_trigger", XR_ACTION_TYPE_FLOAT_INPUT, 1, "/user/hand/right/input/trigger/value", KV_XR_TOUCH_TRIGGER,
         0.875f},
        {"right_grip", XR_ACTION_TYPE_FLOAT_INPUT, 1, "/user/hand/right/input/squeeze/value", KV_XR_TOUCH_SQUEEZE,
         0.125f},
        {"left_menu", XR_ACTION_TYPE_BOOLEAN_INPUT, 0, "/user/hand/left/input/menu/click", KV_XR_TOUCH_MENU, 1},
        {"left_x", XR_ACTION_TYPE_BOOLEAN_INPUT, 0, "/user/hand/left/input/x/click", KV_XR_TOUCH_X, 0},
        {"left_y", XR_ACTION_TYPE_BOOLEAN_INPUT, 0, "/user/hand/left/input/y/click", KV_XR_TOUCH_Y, 1},
        {"right_a", XR_ACTION_TYPE_BOOLEAN_INPUT, 1, "/user/hand/right/input/a/click", KV_XR_TOUCH_A, 1},
        {"right_b", XR_ACTION_TYPE_BOOLEAN_INPUT, 1, "/user/hand/right/input/b/click", KV_XR_TOUCH_B, 0},
    };
    // Starts from the armed copy to keep the fixture's settings. Poses have the input -1 and are
    // passed over, as that is no valid index.
    KvXrTestScript s = runtime_.control->next_script;
    for (const Row& r : rows)
        if (r.input >= 0) s.inputs[r.hand][r.input] = r.value;
    runtime_.arm(s);
    ASSERT_EQ(app_.create_instance(), XR_SUCCESS);
    ASSERT_EQ(app_.get_system(), XR_SUCCESS);
    ASSERT_EQ(app_.graphics_requirements(), XR_SUCCESS);
    ASSERT_EQ(app_.create_session(), XR_SUCCESS);
    ASSERT_EQ(app_.create_spaces(), XR_SUCCESS);
    // Paths belong to an instance, so they can only be made after create_instance.
    const XrPath hands[2] = {app_.path("/user/hand/left"), app_.path("/user/hand/right")};
    XrActionSetCreateInfo set_info{XR_TYPE_ACTION_SET_CREATE_INFO};
    std::strcpy(set_info.actionSetName, "kelvane_touch");
    std::strcpy(set_info.localizedActionSetName, "Kelvane Touch");
    // Kept in app_.set so that TearDown destroys it, and the actions made in it go along.
    ASSERT_EQ(xrCreateActionSet(app_.instance, &set_info, &app_.set), XR_SUCCESS);
    std::vector<XrAction> actions;
    std::vector<XrActionSuggestedBinding> bindings;
    for (const Row& r : rows) {
        XrAction a = XR_NULL_HANDLE;
        ASSERT_EQ(app_.create_action(r.name, r.name, r.type, hands[r.hand], &a), XR_SUCCESS) << r.name;
        actions.push_back(a);
        bindings.push_back({a, app_.path(r.binding)});
    }
    XrInteractionProfileSuggestedBinding suggested{XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING};
    suggested.interactionProfile = app_.path("/interaction_profiles/khr/simple_controller");
    suggested.countSuggestedBindings = uint32_t(bindings.size());
    suggested.suggestedBindings = bindings.data();
    // The same bindings under another profile are refused, since that controller has no thumbstick
    // among other inputs.
    EXPECT_EQ(xrSuggestInteractionProfileBindings(app_.instance, &suggested), XR_ERROR_PATH_UNSUPPORTED);
    suggested.interactionProfile = app_.path("/interaction_profiles/oculus/touch_controller");
    // Row 11 is right_a. It is saved whole and put back after the refusal, so that just one
    // binding is wrong at a time.
    XrActionSuggestedBinding wrong = bindings[11];
    bindings[11].binding = app_.path("/user/hand/left/input/a/click");  // A is on the right hand
    EXPECT_EQ(xrSuggestInteractionProfileBindings(app_.instance, &suggested), XR_ERROR_PATH_UNSUPPORTED);
    bindings[11] = wrong;
    // Row 6 is right_trigger, a float action, while the thumbstick path as a whole gives two axes.
    bindings[6].binding = app_.path("/user/hand/right/input/thumbstick");  // a float from a stick
    EXPECT_EQ(xrSuggestInteractionProfileBindings(app_.instance, &suggested), XR_ERROR_PATH_UNSUPPORTED);
    bindings[6].binding = app_.path(rows[6].binding);
    // The refusals before it must not have used up the right to suggest. This has to come before
    // the set is attached.
    ASSERT_EQ(xrSuggestInteractionProfileBindings(app_.instance, &suggested), XR_SUCCESS);
    XrSessionActionSetsAttachInfo attach{XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO};
    attach.countActionSets = 1;
    attach.actionSets = &app_.set;
    ASSERT_EQ(xrAttachSessionActionSets(app_.session, &attach), XR_SUCCESS);
    ASSERT_EQ(app_.poll(), XR_SUCCESS);
    // Inputs are only handed over in focus, so the checks below would mean nothing in another
    // state.
    ASSERT_EQ(app_.state, XR_SESSION_STATE_FOCUSED);
    XrActiveActionSet active{app_.set, XR_NULL_PATH};
    XrActionsSyncInfo sync{XR_TYPE_ACTIONS_SYNC_INFO};
    sync.countActiveActionSets = 1;
    sync.activeActionSets = &active;
    // Compared with XR_SUCCESS itself, as XR_SESSION_NOT_FOCUSED would also be a success code but
    // leave every action inactive.
    ASSERT_EQ(xrSyncActions(app_.session, &sync), XR_SUCCESS);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        XrActionStateGetInfo get{XR_TYPE_ACTION_STATE_GET_INFO};
        get.action = actions[i];
        get.subactionPath = hands[r.hand];
        if (r.type == XR_ACTION_TYPE_POSE_INPUT) {
            XrActionStatePose st{XR_TYPE_ACTION_STATE_POSE};
            ASSERT_EQ(xrGetActionStatePose(app_.session, &get, &st), XR_SUCCESS) << r.name;
            EXPECT_EQ(st.isActive, XR_TRUE) << r.name;
        } else if (r.type == XR_ACTION_TYPE_VECTOR2F_INPUT) {
            XrActionStateVector2f st{XR_TYPE_ACTION_STATE_VECTOR2F};
            ASSERT_EQ(xrGetActionStateVector2f(app_.session, &get, &st), XR_SUCCESS) << r.name;
            EXPECT_EQ(st.isActive, XR_TRUE) << r.name;
            // Each stick row scripts one axis only, and the input's index tells which one to
            // compare: y for the left stick, x for the right.
            EXPECT_FLOAT_EQ(r.input == KV_XR_TOUCH_THUMBSTICK_X ? st.currentState.x : st.currentState.y, r.value)
                << r.name;
        } else if (r.type == XR_ACTION_TYPE_FLOAT_INPUT) {
            XrActionStateFloat st{XR_TYPE_ACTION_STATE_FLOAT};
            ASSERT_EQ(xrGetActionStateFloat(app_.session, &get, &st), XR_SUCCESS) << r.name;
            EXPECT_EQ(st.isActive, XR_TRUE) << r.name;
            EXPECT_FLOAT_EQ(st.currentState, r.value) << r.name;
        } else {
            XrActionStateBoolean st{XR_TYPE_ACTION_STATE_BOOLEAN};
            ASSERT_EQ(xrGetActionStateBoolean(app_.session, &get, &st), XR_SUCCESS) << r.name;
            EXPECT_EQ(st.isActive, XR_TRUE) << r.name;
            // left_x and right_b are scripted as 0 and so must read false, yet still be active
            // like the pressed buttons.
            EXPECT_EQ(st.currentState, r.value != 0 ? XR_TRUE : XR_FALSE) << r.name;
        }
    }
    // A hand that is not connected gives inactive actions.
    runtime_.control->script.connected[1] = 0;
    // The disconnection changes the live script, and the actions take it over at a sync, so a
    // second one is needed.
    ASSERT_EQ(xrSyncActions(app_.session, &sync), XR_SUCCESS);
    XrActionStateGetInfo get{XR_TYPE_ACTION_STATE_GET_INFO};
    // right_a again, which was scripted as pressed and read true above. With its hand gone it has
    // to be inactive and false, although its input in the script is still 1.
    get.action = actions[11];
    XrActionStateBoolean a{XR_TYPE_ACTION_STATE_BOOLEAN};
    ASSERT_EQ(xrGetActionStateBoolean(app_.session, &get, &a), XR_SUCCESS);
    EXPECT_EQ(a.isActive, XR_FALSE);
    EXPECT_EQ(a.currentState, XR_FALSE);
}

}  // namespace
