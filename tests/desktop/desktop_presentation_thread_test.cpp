// A game thread submitting graphics tasks, the window's thread presenting the
// latest frame and a menu thread queueing requests, all at once (also run
// under ThreadSanitizer), over the stand-in SDL2 library.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "environment_values.h"
#include "desktop/desktop_renderer.h"
#include "desktop/presentation_clock.h"
#include "desktop/sdl_entry_points.h"
#include "gbi_kit.h"
#include "runtime/launch/launch_environment.h"

namespace {
using namespace qova::kelvane::recomp;
using namespace gbikit;

// The renderer this program drives: one per process, as the game has one per
// run (a case that needs a fresh one runs in a child process of its own).
KelvaneDesktopRenderer& desktop_renderer() {
    static KelvaneDesktopRenderer renderer;
    return renderer;
}

std::atomic<int64_t> g_now{1000000000000};

TEST(PresentationThreads, TasksArePublishedWhileTheLatestIsPresented) {
    kvtest::set_environment_value("QOVA_XR_PRESENTATION", "independent");
    ::recomp::reload_launch_environment();
    set_sdl2_library_name(KV_SDL_FAKE);
    PresentationClock clock;
    clock.now_ns = [] { return g_now.fetch_add(1000); };
    clock.sleep_ms = [](int64_t ms) { g_now.fetch_add(ms * 1000000); };
    set_presentation_clock(clock);
    std::string error;
    ASSERT_TRUE(desktop_renderer().initialize(error, false)) << error;

    constexpr int kTasks = 100;
    RdramBuilder rd{1u << 20};
    const uint32_t ucode = rd.text("text", 64);
    const uint32_t ucode_data = rd.text(kF3dex2Banner, 256);
    const std::vector<Cmd> cmds{rdp::set_other_mode(rdp::G_CYC_FILL, 0), rdp::set_fill_color(0xF801F801),
                                rdp::fill_rect(0, 0, 639, 479), f3dex2::end_dl()};
    const uint32_t list = rd.list(cmds);
    rd.os_task(0x100, 1, 0x80000000 | ucode, 64, 0x80000000 | ucode_data, 256, 0x80000000 | list,
               uint32_t(cmds.size() * 8));

    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread game([&] {
        std::string e;
        for (int i = 0; i < kTasks; ++i)
            if (!desktop_renderer().submit_graphics_task(rd.data(), rd.size(), 0x80000100, e)) failures.fetch_add(1);
        done = true;
    });
    std::thread menu([&] {
        for (int i = 0; i < 50; ++i) {
            desktop_renderer().queue_presentation_request(i % 2);
            (void)desktop_renderer().status_text();
            (void)desktop_renderer().presentation_status().mode();
        }
    });
    uint64_t last = 0;
    int presents = 0;
    while (!done || presents < 10) {
        std::string e;
        ASSERT_TRUE(desktop_renderer().present_latest(e)) << e;
        auto snapshot = desktop_renderer().latest_frame();
        const uint64_t seen = snapshot ? snapshot->generation : 0;
        EXPECT_GE(seen, last);
        last = seen;
        ++presents;
    }
    game.join();
    menu.join();
    std::string e;
    ASSERT_TRUE(desktop_renderer().present_latest(e)) << e;
    EXPECT_EQ(failures.load(), 0);
    const std::shared_ptr<const DesktopFrameSnapshot> published = desktop_renderer().latest_frame();
    ASSERT_NE(published, nullptr) << "no frame was published";
    EXPECT_EQ(published->generation, uint64_t(kTasks));
    desktop_renderer().shutdown();
    EXPECT_EQ(desktop_renderer().latest_frame(), nullptr);
}

}  // namespace
