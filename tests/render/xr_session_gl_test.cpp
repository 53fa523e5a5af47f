// The OpenXR session layer against the test runtime: what initialize_xr
// builds, each failing step with its text, the edge cases of the colour
// format and the actions, and shutdown_xr leaving no handle behind.
#include <cstdlib>

#include "render/xr_layer_state.h"
#include "runtime/launch/launch_environment.h"
#include "xr_runtime_fixture.h"

namespace {

using namespace qova::kelvane::recomp;
using xrtest::counts;
using xrtest::live_handles;
using xrtest::runtime;

// Brings the OpenXR layer up against a scripted test runtime and checks what it built, what it
// reports on failure and what is left after shutdown. A test usually passes a script to start(),
// which arms the runtime and calls initialize_xr, then compares xr_layer() with the runtime's own
// counts. shutdown_xr follows, and live_handles() must then be zero. Hooks for GL strings and
// entry points imitate contexts that lack something; their settings live in globals, so tests put
// them back when done.
class XrSession : public xrtest::XrWindowTest {};

TEST_F(XrSession, BringsEverythingUpAndShutdownTakesItAllDown) {
    std::string error;
    ASSERT_TRUE(start("", error)) << error;
    // A reference to the live state, so the checks after shutdown_xr below see the cleared fields
    // and not an old copy.
    const XrLayerState& xr = xr_layer();
    EXPECT_NE(xr.instance, XR_NULL_HANDLE);
    EXPECT_NE(xr.session, XR_NULL_HANDLE);
    EXPECT_NE(xr.convert_time, nullptr);
    EXPECT_TRUE(xr.actions_ready);
    EXPECT_EQ(counts().sessions, 1u);
    EXPECT_EQ(counts().action_sets, 1u);
    EXPECT_EQ(counts().actions, kXrActionCount);
    EXPECT_EQ(counts().swapchains, 2u);
    EXPECT_EQ(counts().spaces, 5u);  // LOCAL, VIEW and three action spaces
    for (const XrEyeRecord& eye : xr.eyes) {
        EXPECT_EQ(eye.width, 512u);
        EXPECT_EQ(eye.height, 512u);
        EXPECT_EQ(eye.images.size(), 3u);
        EXPECT_NE(eye.framebuffer, 0u);
        EXPECT_NE(eye.depth_buffer, 0u);
    }
    EXPECT_EQ(xr.colour.swapchain_format, GL_SRGB8_ALPHA8);
    EXPECT_TRUE(xr.colour.srgb_enabled);
    // Initialization only creates the session. Running needs the runtime's READY state and
    // xrBeginSession, and no frame has been run here to get that far.
    EXPECT_FALSE(xr_session_running());

    // Up: a second call changes nothing.
    EXPECT_TRUE(initialize_xr(error));
    EXPECT_EQ(runtime().calls("xrCreateSession"), 1u);

    // Copied by value because xr refers to state that shutdown changes. The epoch must rise across
    // a shutdown instead of starting over, so a value remembered from before no longer matches.
    const uint64_t epoch = xr.space_epoch;
    shutdown_xr();
    EXPECT_EQ(live_handles(), 0u);
    EXPECT_EQ(xr.instance, XR_NULL_HANDLE);
    EXPECT_EQ(xr.session, XR_NULL_HANDLE);
    EXPECT_FALSE(xr.actions_ready);
    EXPECT_EQ(xr.convert_time, nullptr);
    EXPECT_GT(xr.space_epoch, epoch);
    for (const XrEyeRecord& eye : xr.eyes) {
        EXPECT_EQ(eye.swapchain, XR_NULL_HANDLE);
        EXPECT_EQ(eye.framebuffer, 0u);
        EXPECT_TRUE(eye.images.empty());
    }
    shutdown_xr();  // down already: nothing happens
}

const char* g_hidden_entry = nullptr;
// Acts as a GL loader in which one function is absent. The hook receives only the entry's name, so
// the one to hide is passed through the global; with that null, lookups go straight to SDL.
void* hide_one_entry(const char* name) {
    if (g_hidden_entry && std::string(name) == g_hidden_entry) return nullptr;
    return SDL_GL_GetProcAddress(name);
}

// Every failing step: its text, and after shutdown_xr no live handle.
TEST_F(XrSession, EachFailingStepHasItsTextAndLeavesNothingAfterShutdown) {
    // One failure case: the script for the runtime, the GL entry to hide or null, and the complete
    // error text expected.
    struct Row {
        const char* script;
        const char* hidden_entry;
        const char* text;
    };
    // "after 1" lets the first call succeed and fails the next. For the enumerating calls that
    // separates asking for the count from fetching the list, which have different texts. For
    // reference spaces it moves the failure to the view space, and for swapchains it leaves the
    // first eye's swapchain already made, so shutdown has to clean up a half-built pair. The
    // gl_version row needs a context below 4.6.
    const Row rows[] = {
        {"fail xrGetSystem XR_ERROR_FORM_FACTOR_UNAVAILABLE", nullptr, "xrGetSystem failed: -35"},
        {"fail xrGetOpenGLGraphicsRequirementsKHR XR_ERROR_RUNTIME_FAILURE", nullptr,
         "graphics requirements failed: -2"},
        {"gl_version 4.6 4.6", nullptr, "OpenGL context below runtime minimum"},
        {"fail xrCreateSession XR_ERROR_GRAPHICS_DEVICE_INVALID", nullptr, "xrCreateSession failed: -38"},
        {"fail xrCreateReferenceSpace XR_ERROR_RUNTIME_FAILURE", nullptr, "xrCreateReferenceSpace failed: -2"},
        {"fail xrCreateReferenceSpace XR_ERROR_RUNTIME_FAILURE after 1", nullptr,
         "view reference space failed: -2"},
        {"", "glBlitFramebuffer", "glBlitFramebuffer"},
        {"", "glGenFramebuffers", "glGenFramebuffers"},
        {"view_count 1", nullptr, "Primary stereo requires two views"},
        {"view_count 3", nullptr, "Primary stereo requires two views"},
        {"fail xrEnumerateViewConfigurationViews XR_ERROR_RUNTIME_FAILURE", nullptr,
         "Primary stereo requires two views"},
        {"fail xrEnumerateViewConfigurationViews XR_ERROR_RUNTIME_FAILURE after 1", nullptr, "views failed: -2"},
        {"fail xrEnumerateSwapchainFormats XR_ERROR_RUNTIME_FAILURE", nullptr, "format count failed: -2"},
        {"fail xrEnumerateSwapchainFormats XR_ERROR_RUNTIME_FAILURE after 1", nullptr, "formats failed: -2"},
        {"formats 32859", nullptr, "Runtime has no usable XR color swapchain format"},
        {"fail xrCreateSwapchain XR_ERROR_RUNTIME_FAILURE", nullptr, "xrCreateSwapchain failed: -2"},
        {"fail xrCreateSwapchain XR_ERROR_RUNTIME_FAILURE after 1", nullptr, "xrCreateSwapchain failed: -2"},
        {"fail xrEnumerateSwapchainImages XR_ERROR_RUNTIME_FAILURE", nullptr, "image count failed: -2"},
        {"fail xrEnumerateSwapchainImages XR_ERROR_RUNTIME_FAILURE after 1", nullptr, "images failed: -2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        g_hidden_entry = row.hidden_entry;
        XrGlHooks hooks;
        if (row.hidden_entry) hooks.get_proc_address = hide_one_entry;
        set_xr_gl_hooks(hooks);
        // Fresh for each row, so a text left by the previous row cannot satisfy the comparison.
        std::string error;
        // EXPECT instead of ASSERT, so that a wrong row still reaches its shutdown and the rows
        // after it are tried.
        EXPECT_FALSE(start(row.script, error));
        EXPECT_EQ(error, row.text);
        EXPECT_NE(xr_layer().instance, XR_NULL_HANDLE);  // kept for shutdown_xr
        shutdown_xr();
        EXPECT_EQ(live_handles(), 0u);
        EXPECT_EQ(xr_layer().instance, XR_NULL_HANDLE);
        set_xr_gl_hooks({});
    }
    g_hidden_entry = nullptr;
}

TEST_F(XrSession, FailuresBeforeTheInstanceLeaveNothing) {
    struct Row {
        const char* script;
        const char* text;
    };
    const Row rows[] = {
        {"fail xrCreateInstance XR_ERROR_INITIALIZATION_FAILED", "xrCreateInstance failed: -6"},
    };
    for (const Row& row : rows) {
        std::string error;
        EXPECT_FALSE(start(row.script, error));
        EXPECT_EQ(error, row.text);
        // Unlike the later failures, there is no instance to keep here, and shutdown_xr must cope
        // with having nothing to destroy.
        EXPECT_EQ(xr_layer().instance, XR_NULL_HANDLE);
        shutdown_xr();
        EXPECT_EQ(live_handles(), 0u);
    }
}

// The loader answers the extension queries itself (a runtime's failing list
// counts as empty there), so the first step fails only without a runtime.
TEST_F(XrSession, MissingManifestFailsTheExtensionCount) {
    // Kept so that the real manifest can be put back at the end; the tests that follow in this
    // process need the runtime again.
    const std::string manifest = kvtest::environment_value("XR_RUNTIME_JSON").value_or("");
    kvtest::set_environment_value("XR_RUNTIME_JSON", (::testing::TempDir() + "no-such-runtime.json").c_str());
    ::recomp::reload_launch_environment();
    std::string error;
    EXPECT_FALSE(initialize_xr(error));
    // -51 is XR_ERROR_RUNTIME_UNAVAILABLE, which the loader returns when it finds no runtime to
    // load.
    EXPECT_EQ(error, "extension count failed: -51");
    EXPECT_EQ(xr_layer().instance, XR_NULL_HANDLE);
    shutdown_xr();
    kvtest::set_environment_value("XR_RUNTIME_JSON", manifest.c_str());
    ::recomp::reload_launch_environment();
}

TEST_F(XrSession, WithoutTheTimespecExtensionTheConversionStaysNull) {
    std::string error;
    // The time conversion is optional: initialization succeeds without the extension, and the null
    // pointer is what tells the rest of the layer that it is absent.
    ASSERT_TRUE(start("timespec_absent", error)) << error;
    EXPECT_EQ(xr_layer().convert_time, nullptr);
    EXPECT_EQ(runtime().calls("xrConvertTimespecTimeToTimeKHR"), 0u);
}

TEST_F(XrSession, TouchSwitchOnlyExactZeroOrOff) {
    struct Row {
        const char* value;
        bool actions;
    };
    // The match is exact and case-sensitive: "0" and "off" turn the actions off, while "OFF" and
    // "false" leave them on.
    const Row rows[] = {{"off", false}, {"0", false}, {"OFF", true}, {"false", true}, {"1", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        kvtest::set_environment_value("QOVA_XR_TOUCH", row.value);
        ::recomp::reload_launch_environment();
        std::string error;
        ASSERT_TRUE(start("", error)) << error;
        EXPECT_EQ(xr_layer().actions_ready, row.actions);
        // With the switch off no action set is created at all, as opposed to one that is created
        // and left unused. The variable is not put back here because the fixture's SetUp unsets it
        // before the next test.
        EXPECT_EQ(counts().action_sets, row.actions ? 1u : 0u);
        shutdown_xr();
    }
}

TEST_F(XrSession, FailedActionSetupStillInitializes) {
    // The three scripts stop the set-up at different depths: at the suggested bindings, at the
    // sixth action after five were made, and at attaching the set to the session. Controller input
    // is not essential, so start() still succeeds with actions_ready false, and the partly made
    // objects must still be gone after shutdown.
    const char* scripts[] = {"fail xrSuggestInteractionProfileBindings XR_ERROR_PATH_UNSUPPORTED",
                             "fail xrCreateAction XR_ERROR_RUNTIME_FAILURE after 5",
                             "fail xrAttachSessionActionSets XR_ERROR_RUNTIME_FAILURE"};
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        std::string error;
        ASSERT_TRUE(start(script, error)) << error;
        EXPECT_FALSE(xr_layer().actions_ready);
        shutdown_xr();
        EXPECT_EQ(live_handles(), 0u);
    }
}

// The colour choice against what the runtime lists and what the context can do.
const char* g_version_text = nullptr;
bool g_hide_srgb_extensions = false;
// Replaces the version text, or the extension list with one that names no sRGB extension, and
// passes other queries to the real context. It reads the globals at the time of the call, so with
// both at rest it changes nothing even while installed.
const char* string_hook(unsigned name) {
    if (name == GL_VERSION && g_version_text) return g_version_text;
    const char* real = reinterpret_cast<const char*>(glGetString(name));
    if (name == GL_EXTENSIONS && g_hide_srgb_extensions) return "GL_ARB_texture_float";
    return real;
}

TEST_F(XrSession, ColourFormatEdgeCases) {
    struct Row {
        const char* env;  // QOVA_XR_SRGB_SWAPCHAIN, null: unset
        const char* formats;
        const char* version;
        bool hide_extensions;
        int64_t format;  // 0: initialisation fails
        bool enabled;
        bool fallback;
    };
    // Choosing RGBA8 through the switch is not a fallback; ending up with it because sRGB is not
    // offered or the context cannot use it is. The last two rows pair the version text "2.1 Mesa"
    // with a runtime minimum of 2.0, since the version check would otherwise fail before a format
    // is chosen.
    const Row rows[] = {
        {nullptr, "formats GL_SRGB8_ALPHA8 GL_RGBA8", nullptr, false, GL_SRGB8_ALPHA8, true, false},
        {"0", "formats GL_SRGB8_ALPHA8 GL_RGBA8", nullptr, false, GL_RGBA8, false, false},
        {"off", "formats GL_SRGB8_ALPHA8 GL_RGBA8", nullptr, false, GL_RGBA8, false, false},
        {nullptr, "formats GL_RGBA8", nullptr, false, GL_RGBA8, false, true},
        // A 2.x context without either sRGB extension and only sRGB offered.
        {nullptr, "formats GL_SRGB8_ALPHA8\ngl_version 2.0 4.6", "2.1 Mesa", true, 0, false, false},
        {nullptr, "formats GL_SRGB8_ALPHA8 GL_RGBA8\ngl_version 2.0 4.6", "2.1 Mesa", true, GL_RGBA8, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.formats);
        if (row.env) kvtest::set_environment_value("QOVA_XR_SRGB_SWAPCHAIN", row.env);
        else kvtest::unset_environment_value("QOVA_XR_SRGB_SWAPCHAIN");
        ::recomp::reload_launch_environment();
        g_version_text = row.version;
        g_hide_srgb_extensions = row.hide_extensions;
        XrGlHooks hooks;
        hooks.gl_string = string_hook;
        set_xr_gl_hooks(hooks);
        std::string error;
        const bool up = start(row.formats, error);
        EXPECT_EQ(up, row.format != 0) << error;
        if (!up) {
            EXPECT_EQ(error, "Runtime has no usable XR color swapchain format");
        }
        // Holds for the failing row as well: its expected format is 0, so a failed choice must
        // leave the field at zero.
        EXPECT_EQ(xr_layer().colour.swapchain_format, row.format);
        EXPECT_EQ(xr_layer().colour.srgb_enabled, row.enabled);
        EXPECT_EQ(xr_layer().colour.srgb_fallback, row.fallback);
        if (up) {
            EXPECT_EQ(counts().frames_submitted, 0u);
        }
        shutdown_xr();
        set_xr_gl_hooks({});
    }
    g_version_text = nullptr;
    g_hide_srgb_extensions = false;
    kvtest::unset_environment_value("QOVA_XR_SRGB_SWAPCHAIN");
    ::recomp::reload_launch_environment();
}

TEST_F(XrSession, VersionTextWithoutTwoNumbersCountsAsZero) {
    // Text without numbers is taken as version 0.0. That is below the default script's minimum, so
    // the first start fails, but it meets a minimum of 0.0, so the second succeeds.
    g_version_text = "Mesa";
    XrGlHooks hooks;
    hooks.gl_string = string_hook;
    set_xr_gl_hooks(hooks);
    std::string error;
    EXPECT_FALSE(start("", error));
    EXPECT_EQ(error, "OpenGL context below runtime minimum");
    shutdown_xr();
    EXPECT_TRUE(start("gl_version 0.0 4.6", error)) << error;  // a runtime that asks for nothing
    g_version_text = nullptr;
}

// The sentence names the windowing system's context interface
// (KV_GL_CONTEXT_INTERFACE: GLX on X11, WGL on Windows).
TEST_F(XrSession, NoCurrentGlxContextFailsWithASentence) {
    std::string error;
    xrtest::arm_script("unpaced");
    // Takes the context away from this thread while the window stays open, so the layer finds none
    // when it looks for the current one.
    SDL_GL_MakeCurrent(window_, nullptr);
    XrGlHooks hooks;
    // glGetString has nothing to answer from without a context, so the hook supplies a version
    // that passes the minimum. The failure then comes from the context check and not from the
    // version check.
    hooks.gl_string = [](unsigned name) -> const char* { return name == GL_VERSION ? "4.5" : ""; };
    set_xr_gl_hooks(hooks);
    EXPECT_FALSE(initialize_xr(error));
    EXPECT_EQ(error, "The window's OpenGL context is not a current " KV_GL_CONTEXT_INTERFACE
                     " context, which OpenXR needs");
    shutdown_xr();
    EXPECT_EQ(live_handles(), 0u);
    // The window and context are shared by the tests of this suite and made current only in the
    // suite's set-up, so without this the next test would run with no context.
    SDL_GL_MakeCurrent(window_, context_);
}

}  // namespace

