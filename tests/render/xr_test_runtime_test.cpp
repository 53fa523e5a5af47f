// The OpenXR test runtime through the real loader with the core validation
// layer on, on a real GLX context (the binary runs on a private X server).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

}  // namespace
