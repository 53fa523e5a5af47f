// The desktop renderer with the real SDL2 library in a real window: the test
// runs itself again on a private display when none is present.
#include <gtest/gtest.h>

#include <string>

#include "desktop/desktop_renderer.h"
#include "desktop/sdl_entry_points.h"
#include "environment_values.h"
#include "runtime/launch/launch_environment.h"
#include "xvfb_rerun.h"

namespace {
using namespace qova::kelvane::recomp;

// The renderer this program drives: one per process, as the game has one per
// run (a case that needs a fresh one runs in a child process of its own).
KelvaneDesktopRenderer& desktop_renderer() {
    static KelvaneDesktopRenderer renderer;
    return renderer;
}

TEST(MouseSensitivity, OnlyAWholeValueInRangeReplacesTheDefault) {
    struct Case {
        const char* text;
        float value;
    } cases[] = {
        {"0.5", 0.5f}, {"2", 0.04f}, {"0.0001", 0.04f}, {"0.5x", 0.04f}, {"", 0.04f}, {nullptr, 0.04f},
        {"1", 1.0f},   {"0.001", 0.001f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(parse_mouse_sensitivity(c.text), c.value) << (c.text ? c.text : "null");
}

TEST(DesktopRenderer, StopWithoutStartDoesNothing) {
    desktop_renderer().shutdown();
    EXPECT_EQ(desktop_renderer().status_text(), "Desktop");
    EXPECT_TRUE(desktop_renderer().poll_events());  // not open: true at once
    EXPECT_EQ(desktop_renderer().input_status().connected, 0);
}


TEST(DesktopRenderer, OpensAWindowWithAContext) {
    if (kvtest::rerun_under_xvfb()) return;
    kvtest::set_environment_value("QOVA_XR_PRESENTATION", "independent");
    kvtest::set_environment_value("QOVA_MOUSE_SENSITIVITY", "0.5");
    ::recomp::reload_launch_environment();
    KelvaneDesktopRenderer& renderer = desktop_renderer();
    std::string error;
    ASSERT_TRUE(desktop_renderer().initialize(error, false)) << error;
    void* window = renderer.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(desktop_renderer().independent_presentation());
    EXPECT_EQ(desktop_renderer().status_text(), "Desktop active");
    EXPECT_EQ(desktop_renderer().presentation_status().mode(), PresentationMode::Desktop);
    EXPECT_FLOAT_EQ(renderer.mouse_sensitivity(), 0.5f);
    const PadInputState status = desktop_renderer().input_status();
    EXPECT_EQ(status.connected, 1);
    EXPECT_EQ(status.device_name, "Keyboard + Mouse");
    // A second initialize keeps the one window; a later change of the
    // presentation variable changes nothing.
    kvtest::set_environment_value("QOVA_XR_PRESENTATION", "blocking");
    ::recomp::reload_launch_environment();
    EXPECT_TRUE(desktop_renderer().initialize(error, false));
    EXPECT_EQ(renderer.window(), window);
    EXPECT_TRUE(desktop_renderer().poll_events());
    EXPECT_TRUE(desktop_renderer().present_latest(error)) << error;
    desktop_renderer().shutdown();
    EXPECT_EQ(desktop_renderer().status_text(), "Renderer stopped");
    EXPECT_EQ(renderer.window(), nullptr);
    desktop_renderer().shutdown();
    EXPECT_TRUE(desktop_renderer().independent_presentation());
    // The last input state stays readable after the stop.
    EXPECT_EQ(desktop_renderer().input_status().device_name, "Keyboard + Mouse");
}

}  // namespace
