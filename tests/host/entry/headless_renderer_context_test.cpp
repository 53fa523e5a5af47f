// The renderer context against a fake desktop renderer.
// Each case runs in its own process (the run status and counters are
// process-wide).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/entry/headless_renderer_context.h"
#include "host/entry/host_callbacks.h"
#include "host/run/run_status.h"

namespace {
using namespace qova::kelvane;

// The switches and records behind the fake port. A case flips a flag to make one port call fail,
// then reads `stops` or the run status to see what the context did about it.
struct Fake {
    bool init_ok = true;
    std::string init_error = "no display";
    bool window_open = true;
    bool present_ok = true;
    int stops = 0;
    std::vector<std::string> boxes;
} g_fake;

// Handed out by the task source that SetUp installs. It lies outside g_fake, so SetUp does not
// reset it.
uint32_t g_task_address = 0x80100000u;

// The functions read g_fake when they are called, so a flag changed after the context is built
// still takes effect. They are matched to the port's members by position, so their order must stay
// as it is.
DesktopRendererPort fake_port() {
    return {
        [](std::string& error, bool) {
            if (!g_fake.init_ok) error = g_fake.init_error;
            return g_fake.init_ok;
        },
        [] { return 0u; },
        [] { return std::string("Desktop active"); },
        [] { return true; },
        [] { return g_fake.window_open; },
        [](std::string& error) {
            if (!g_fake.present_ok) error = "swap failed";
            return g_fake.present_ok;
        },
        [] { ++g_fake.stops; },
        [](const std::string& text) { g_fake.boxes.push_back(text); },
    };
}

class Headless : public ::testing::Test {
protected:
    void SetUp() override {
        // g_fake is a global that the port's functions share, so it goes back to its defaults
        // before a case changes it.
        g_fake = Fake{};
        reset_host_callbacks_for_testing();
        set_desktop_renderer_port_for_testing(fake_port());
        set_display_list_task_source_for_testing([] { return g_task_address; });
    }
};

TEST_F(Headless, OpensTheDesktopAndStopsIt) {
    // A made-up address; the case only checks that host_rdram gives the same pointer back.
    HeadlessRendererContext context(reinterpret_cast<uint8_t*>(0x1000));
    EXPECT_TRUE(context.is_valid());
    EXPECT_EQ(desktop_renderer_active().load(), 1);
    EXPECT_EQ(host_rdram(), reinterpret_cast<uint8_t*>(0x1000));
    EXPECT_EQ(context.get_display_refresh_rate(), 60u);
    EXPECT_EQ(context.get_resolution_scale(), 1.0f);
    EXPECT_TRUE(context.uses_independent_presentation());
    context.present_independent_frame();
    context.handle_screen_update();
    EXPECT_EQ(run_counters().screen_update_count.load(), 1u);
    EXPECT_EQ(run_counters().shutdown_requested.load(), 0);
    context.shutdown();
    EXPECT_EQ(g_fake.stops, 1);
    EXPECT_EQ(desktop_renderer_active().load(), 0);
    EXPECT_EQ(run_counters().renderer_shutdown_cleanly.load(), 1);
    EXPECT_EQ(run_status_snapshot().failure_code, "");
}

TEST_F(Headless, FailedDesktopStartIsRecorded) {
    // This has to be set before the context is built, because the constructor is what starts the
    // desktop.
    g_fake.init_ok = false;
    HeadlessRendererContext context(nullptr);
    const RunStatusSnapshot status = run_status_snapshot();
    EXPECT_EQ(status.failure_code, "desktop_renderer_init_failed");
    EXPECT_EQ(status.detail, "no display");
    EXPECT_EQ(desktop_renderer_active().load(), 0);
}

TEST_F(Headless, ClosedWindowEndsTheRunWithoutFailure) {
    HeadlessRendererContext context(nullptr);
    // The window was still open while the context was built, so it is the present call that
    // notices the closing and asks for the shutdown.
    g_fake.window_open = false;
    context.present_independent_frame();
    EXPECT_EQ(run_counters().shutdown_requested.load(), 1);
    EXPECT_EQ(run_exit_code(run_status_snapshot()), 0);
}

TEST_F(Headless, FailedPresentIsRecorded) {
    HeadlessRendererContext context(nullptr);
    g_fake.present_ok = false;
    context.present_independent_frame();
    EXPECT_EQ(run_status_snapshot().failure_code, "xr_presentation_failed");
    EXPECT_EQ(run_status_snapshot().detail, "swap failed");
}

// The rows probe the end of guest memory at 0x80800000. 0x807FFF00 + 0x100 ends exactly there and
// is accepted, while 0x101 goes one byte too far. A start at 0x80800000 is refused even with size
// 0.
TEST_F(Headless, BridgeBounds) {
    struct Case {
        uint32_t data, data_size, ucode_data, ucode_data_size;
        bool accepted;
    } cases[] = {
        {0x80100000u, 0x40, 0, 0, true},
        {0x80800000u, 0, 0, 0, false},
        {0x807FFF00u, 0x100, 0, 0, true},
        {0x807FFF00u, 0x101, 0, 0, false},
    };
    HeadlessRendererContext context(nullptr);
    // The running total is compared after each task, so a wrong decision shows at its own row and
    // cannot be evened out by a later one.
    uint64_t refused = 0;
    for (const Case& c : cases) {
        consoleos::OSTask task{};
        task.type = consoleos::kGraphicsTaskType;
        task.data_ptr = c.data;
        task.data_size = c.data_size;
        task.ucode_data = c.ucode_data;
        task.ucode_data_size = c.ucode_data_size;
        context.handle_sp_task(task);
        if (!c.accepted) ++refused;
        EXPECT_EQ(run_counters().malformed_graphics_task_count.load(), refused) << std::hex << c.data;
    }
    EXPECT_EQ(run_status_snapshot().failure_code, "malformed_graphics_task");
    // The address in the text is g_task_address from the task source; the refused rows have their
    // data at 0x80800000 and 0x807FFF00.
    EXPECT_EQ(run_status_snapshot().detail, "bounded rejection for graphics task 2 at 0x80100000");
    // Accepted tasks went to the (refusing) live route: counted, no failure.
    EXPECT_EQ(run_counters().graphics_bridge_attempt_count.load(), 2u);
    EXPECT_EQ(run_counters().graphics_bridge_rejection_count.load(), 2u);
    EXPECT_EQ(run_counters().sp_dp_completion_progress_observed.load(), 1);
}

TEST_F(Headless, NullTaskIsMalformed) {
    HeadlessRendererContext context(nullptr);
    // bridge_task takes a pointer, so the null case is tried here and not through handle_sp_task,
    // which is given the task itself.
    context.bridge_task(nullptr);
    EXPECT_EQ(run_status_snapshot().detail, "renderer received a null OSTask");
}

}  // namespace
