#pragma once
// A window with an OpenGL 4.x compatibility context (Mesa under Xvfb) and the
// OpenXR test runtime's control block, for tests of the OpenXR layer. The
// runtime is reached through the real loader (XR_RUNTIME_JSON names its
// manifest) with the core validation layer on; the environment below fails
// the binary when the layer wrote a "VALID_ERROR" line.
#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "render/xr_frame_loop.h"
#include "render/xr_session.h"
#include "environment_values.h"
#include "platform/dynamic_library.h"
#include "platform/process_identity.h"
#include "runtime/launch/launch_environment.h"
#include "xr_test_runtime.h"
#include "xr_validation_layer.h"

namespace xrtest {

// The runtime, loaded once for the process.
inline kvtest::XrTestRuntime& runtime() {
    static kvtest::XrTestRuntime r = kvtest::XrTestRuntime::load();
    return r;
}

// The default script with `text` applied over it, from now on (the calls
// before xrCreateInstance) and for the next instance.
inline void arm_script(const std::string& text) {
    kvtest::XrTestRuntime& r = runtime();
    KvXrTestScript script = r.default_script();
    const std::string error = r.parse(text, &script);
    ASSERT_EQ(error, "");
    r.arm(script);
}
// The same for the instance that is up now (its calls from here on).
inline void apply_script(const std::string& text) {
    const std::string error = runtime().parse(text, &runtime().control->script);
    ASSERT_EQ(error, "");
}

inline const KvXrTestCounts& counts() { return runtime().control->counts; }

inline uint32_t live_handles() {
    const KvXrTestCounts& c = counts();
    return c.instances + c.sessions + c.spaces + c.action_sets + c.actions + c.swapchains;
}

// The validation layer for the whole binary; each test fails on what the
// layer reported during it.
inline kvtest::XrValidationLayer& validation() {
    static kvtest::XrValidationLayer layer(::testing::TempDir() + "kv_xr_validation_" +
                                           std::to_string(platform::current_process_id()) + ".txt");
    return layer;
}

class XrWindowTest : public ::testing::Test {
protected:
    static SDL_Window* window_;
    static SDL_GLContext context_;

    static void SetUpTestSuite() {
        if (window_) {
            SDL_GL_MakeCurrent(window_, context_);
            return;
        }
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        window_ = SDL_CreateWindow("xr test", 0, 0, 960, 720, SDL_WINDOW_OPENGL);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        context_ = SDL_GL_CreateContext(window_);
        ASSERT_NE(context_, nullptr) << SDL_GetError();
        ASSERT_EQ(SDL_GL_MakeCurrent(window_, context_), 0) << SDL_GetError();
        validation();
        ASSERT_TRUE(runtime()) << platform::last_library_error();
    }

    void SetUp() override {
        qova::kelvane::recomp::set_xr_gl_hooks({});
        kvtest::unset_environment_value("QOVA_XR_TOUCH");
        kvtest::unset_environment_value("QOVA_XR_SRGB_SWAPCHAIN");
        ::recomp::reload_launch_environment();
    }
    void TearDown() override {
        qova::kelvane::recomp::shutdown_xr();
        validation().expect_clean();
        qova::kelvane::recomp::set_xr_gl_hooks({});
        runtime().control->next_script_armed = 0;
    }

    // Brings the layer up under `script` and runs frames until the session
    // is running and FOCUSED (at most `limit` frames).
    static bool start(const std::string& script, std::string& error) {
        arm_script("unpaced\n" + script);
        return qova::kelvane::recomp::initialize_xr(error);
    }
    static bool run_until_focused(int limit = 10) {
        std::string error;
        for (int i = 0; i < limit; ++i) {
            if (!qova::kelvane::recomp::run_xr_frame(clear_eye(0.0f, 1.0f, 0.0f), [] { return true; }, error,
                                                     true, nullptr)) {
                ADD_FAILURE() << error;
                return false;
            }
            if (qova::kelvane::recomp::xr_session_focused()) return true;
        }
        return false;
    }
    static std::function<bool(const qova::kelvane::recomp::XrEyeFrame&)> clear_eye(float r, float g, float b) {
        return [r, g, b](const qova::kelvane::recomp::XrEyeFrame& eye) {
            glViewport(0, 0, GLsizei(eye.width), GLsizei(eye.height));
            glClearColor(r, g, b, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            return true;
        };
    }
    // Every begun frame was ended once.
    static void expect_frames_balanced() {
        EXPECT_EQ(runtime().calls("xrEndFrame"), counts().frames_begun);
    }
};

inline SDL_Window* XrWindowTest::window_ = nullptr;
inline SDL_GLContext XrWindowTest::context_ = nullptr;

}  // namespace xrtest
