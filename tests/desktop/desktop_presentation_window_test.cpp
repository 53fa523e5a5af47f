// Recorded graphics tasks presented in the game window with the real SDL2
// library (Mesa's software rasteriser), read back from what the display
// shows of the window. The test runs itself again on a private display when
// none is present.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "desktop/desktop_renderer.h"
#include "desktop/sdl_entry_points.h"
#include "gbi_kit.h"
#include "render/gl_entry_points.h"
#include "render/gl_window.h"
#include "environment_values.h"
#include "runtime/launch/launch_environment.h"
#include "window_picture.h"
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


struct TaskImage {
    RdramBuilder rd{1u << 20};

    uint32_t task(const std::vector<Cmd>& cmds) {
        const uint32_t ucode = rd.text("text", 64);
        const uint32_t ucode_data = rd.text(kF3dex2Banner, 256);
        const uint32_t list = rd.list(cmds);
        const uint32_t at = rd.alloc(64);
        rd.os_task(at, 1, 0x80000000 | ucode, 64, 0x80000000 | ucode_data, 256, 0x80000000 | list,
                   uint32_t(cmds.size() * 8));
        return 0x80000000 | at;
    }
    // A background fill and, when `triangle_colour` is not 0, one shaded
    // triangle over the middle of the frame.
    uint32_t scene(uint32_t fill_color, uint32_t triangle_colour = 0) {
        namespace x2 = f3dex2;
        std::vector<Cmd> cmds{rdp::set_other_mode(rdp::G_CYC_FILL, 0), rdp::set_fill_color(fill_color),
                              rdp::fill_rect(0, 0, 639, 479)};
        if (triangle_colour) {
            const uint8_t r = uint8_t(triangle_colour >> 24), g = uint8_t(triangle_colour >> 16),
                          b = uint8_t(triangle_colour >> 8);
            const uint32_t vp = rd.viewport(640, 480, 511, 640, 480, 511);
            const uint32_t projection = rd.identity();
            const uint32_t modelview = rd.scale(0.01f);
            const uint32_t verts = rd.vertices({{-80, -80, 0, 0, 0, {r, g, b, 255}},
                                                {80, -80, 0, 0, 0, {r, g, b, 255}},
                                                {0, 80, 0, 0, 0, {r, g, b, 255}}});
            for (const Cmd& c : std::vector<Cmd>{rdp::set_other_mode(rdp::G_CYC_1CYCLE, 0), x2::viewport(vp),
                                                 x2::matrix(projection, x2::MTX_PROJECTION | x2::MTX_LOAD),
                                                 x2::matrix(modelview, x2::MTX_LOAD),
                                                 x2::clear_geometry_mode(x2::G_LIGHTING | x2::G_CULL_BACK),
                                                 x2::set_geometry_mode(x2::G_SHADE), x2::vtx(3, 0, 0x80000000u | verts),
                                                 x2::tri1(0, 1, 2)})
                cmds.push_back(c);
        }
        cmds.push_back(f3dex2::end_dl());
        return task(cmds);
    }
    bool submit(uint32_t task_address, std::string& error) {
        return desktop_renderer().submit_graphics_task(rd.data(), rd.size(), task_address, error);
    }
};

// What the display shows at (x, y) of the game window's drawing area.
std::array<uint8_t, 3> window_pixel(int x, int y) {
    const kvtest::WindowPicture picture = kvtest::capture_window_picture("Kelvane Recompiled");
    if (x >= picture.width || y >= picture.height) return {1, 2, 3};
    const uint8_t* p = picture.at(x, y);
    return {p[0], p[1], p[2]};
}

bool near(const std::array<uint8_t, 3>& p, int r, int g, int b) {
    return std::abs(p[0] - r) <= 8 && std::abs(p[1] - g) <= 8 && std::abs(p[2] - b) <= 8;
}

std::string show(const std::array<uint8_t, 3>& p) {
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

TEST(PresentedWindow, RecordedTasksAppearInTheWindow) {
    // The X11 driver and Mesa keep allocations for the life of the process
    // (some in libraries unloaded at exit), so leak checks stay with the
    // stand-in SDL tests.
    kvtest::add_sanitizer_option("ASAN_OPTIONS", "detect_leaks=0");
    if (kvtest::rerun_under_xvfb("LIBGL_ALWAYS_SOFTWARE=1")) return;
    kvtest::set_environment_value("QOVA_XR_PRESENTATION", "independent");
    ::recomp::reload_launch_environment();
    std::string error;
    ASSERT_TRUE(desktop_renderer().initialize(error, false)) << error;
    int w = 0, h = 0;
    sdl().GL_GetDrawableSize(static_cast<SDL_Window*>(desktop_renderer().window()), &w, &h);
    ASSERT_EQ(w, 960);
    ASSERT_EQ(h, 720);

    // No frame yet: a black picture.
    ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
    EXPECT_TRUE(near(window_pixel(w / 2, h / 2), 0, 0, 0)) << show(window_pixel(w / 2, h / 2));

    TaskImage image;
    // Two tasks before the presenter runs: the second one is shown.
    ASSERT_TRUE(image.submit(image.scene(0xF801F801), error)) << error;  // red
    ASSERT_TRUE(image.submit(image.scene(0x07C107C1), error)) << error;  // green
    ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
    EXPECT_TRUE(near(window_pixel(w / 2, h / 2), 0, 255, 0)) << show(window_pixel(w / 2, h / 2));
    EXPECT_TRUE(near(window_pixel(4, 4), 0, 255, 0)) << show(window_pixel(4, 4));

    // A blue background with a yellow triangle in the middle.
    ASSERT_TRUE(image.submit(image.scene(0x003F003F, 0xFFFF0000), error)) << error;
    ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
    EXPECT_TRUE(near(window_pixel(w / 2, h / 2), 255, 255, 0)) << show(window_pixel(w / 2, h / 2));
    EXPECT_TRUE(near(window_pixel(4, 4), 0, 0, 255)) << show(window_pixel(4, 4));
    // The same frame again: presenting replays, it does not decode.
    ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
    EXPECT_TRUE(near(window_pixel(w / 2, h / 2), 255, 255, 0)) << show(window_pixel(w / 2, h / 2));
    const std::shared_ptr<const DesktopFrameSnapshot> published = desktop_renderer().latest_frame();
    ASSERT_NE(published, nullptr) << "no frame was published";
    EXPECT_EQ(published->generation, 3u);
    // The triangle went through the stream buffer: the program's hooks name
    // the current context.
    EXPECT_TRUE(buffer_entry_points().ready) << buffer_entry_points().reason;
    EXPECT_GT(triangle_path_counters().stream_draws, 0u);

    desktop_renderer().shutdown();
    EXPECT_EQ(desktop_renderer().status_text(), "Renderer stopped");
    // Both GL records are back to their first state for the next context.
    EXPECT_FALSE(buffer_entry_points().tried);
    EXPECT_EQ(buffer_entry_points().stream_buffer, 0u);
    EXPECT_STREQ(buffer_entry_points().reason, "not_initialized");
    EXPECT_FALSE(retained_geometry_program().tried);
    EXPECT_STREQ(retained_geometry_program().reason, "not_initialized");
}

}  // namespace
