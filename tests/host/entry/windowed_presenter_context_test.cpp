// The windowed presenter (the host's renderer context) against a fake desktop renderer.
// The run status and counters are process-wide: every case starts them
// afresh, so the cases pass alone or all in one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "windowed_presenter_fixture.h"

namespace {
using namespace windowed_presenter_test;

// The base address is only a marker: no graphics task is handed over here, and host_rdram() just
// has to give the same pointer back.
TEST_F(WindowedPresenter, OpensTheDesktopAndStopsIt) {
    WindowedPresenterContext context(reinterpret_cast<uint8_t*>(0x1000), presenter);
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
    // Read while the context is still alive, so the one stop comes from the explicit shutdown()
    // and not from the destructor, which runs after the last check.
    EXPECT_EQ(g_fake.stops, 1);
    EXPECT_EQ(desktop_renderer_active().load(), 0);
    EXPECT_EQ(run_counters().renderer_shutdown_cleanly.load(), 1);
    EXPECT_EQ(run_status_snapshot().failure_code, "");
}

TEST_F(WindowedPresenter, FailedDesktopStartIsRecorded) {
    // The fake has to be set to fail before the context is built, because the constructor is what
    // starts the desktop. The detail checked below is the text the fake writes into its error
    // argument.
    g_fake.init_ok = false;
    WindowedPresenterContext context(nullptr, presenter);
    const RunStatusSnapshot status = run_status_snapshot();
    EXPECT_EQ(status.failure_code, "desktop_renderer_init_failed");
    EXPECT_EQ(status.detail, "no display");
    EXPECT_EQ(desktop_renderer_active().load(), 0);
}

TEST_F(WindowedPresenter, ClosedWindowEndsTheRunWithoutFailure) {
    WindowedPresenterContext context(nullptr, presenter);
    // Closed only after a successful start, so it is the next present that finds the window gone.
    // That asks for a shutdown but leaves the exit code at 0.
    g_fake.window_open = false;
    context.present_independent_frame();
    EXPECT_EQ(run_counters().shutdown_requested.load(), 1);
    EXPECT_EQ(run_exit_code(run_status_snapshot()), 0);
}

TEST_F(WindowedPresenter, FailedPresentIsRecorded) {
    WindowedPresenterContext context(nullptr, presenter);
    g_fake.present_ok = false;
    context.present_independent_frame();
    EXPECT_EQ(run_status_snapshot().failure_code, "xr_presentation_failed");
    EXPECT_EQ(run_status_snapshot().detail, "swap failed");
}

// The limit is 0x80800000, the end of 8 MiB from 0x80000000. From 0x807FFF00, 0x100 bytes end
// exactly there and are accepted, while 0x101 bytes pass it by one and are refused, as is a start
// at 0x80800000 itself with size 0.
TEST_F(WindowedPresenter, BridgeBounds) {
    struct Case {
        uint32_t data, data_size, ucode_data, ucode_data_size;
        bool accepted;
    } cases[] = {
        {0x80100000u, 0x40, 0, 0, true},
        {0x80800000u, 0, 0, 0, false},
        {0x807FFF00u, 0x100, 0, 0, true},
        {0x807FFF00u, 0x101, 0, 0, false},
    };
    WindowedPresenterContext context(nullptr, presenter);
    // A running total compared after each row (0, 1, 1, 2), so a wrong decision shows at the row
    // that caused it.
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
    // The first refusal, row two, stays recorded although row four is refused later. The address
    // is the one the fixture's task source returns, not the refused data pointer.
    EXPECT_EQ(run_status_snapshot().detail, "bounded rejection for graphics task 2 at 0x80100000");
    // Accepted tasks went to the live route, which found no RDRAM: counted, no failure.
    EXPECT_EQ(run_counters().graphics_bridge_attempt_count.load(), 2u);
    // These are the two accepted rows, turned down by the live route. The two malformed ones never
    // count as attempts and appear only in the malformed count.
    EXPECT_EQ(run_counters().graphics_bridge_rejection_count.load(), 2u);
    EXPECT_EQ(run_counters().sp_dp_completion_progress_observed.load(), 1);
}

TEST_F(WindowedPresenterLive, EachGraphicsTaskIsPublished) {
    gbikit::RdramBuilder rd(8u << 20);
    consoleos::OSTask task = triangle_task(rd);

    WindowedPresenterContext context(rd.data(), presenter);
    ASSERT_TRUE(context.is_valid()) << run_status_snapshot().detail;
    platform::SharedMemoryRegion view;
    platform::SharedMemoryFailure failure;
    // A second, read-only mapping of the same object, as a reader would have it. It can be opened
    // only after the constructor has made the channel.
    ASSERT_TRUE(view.open_read_only(name, qova::kelvane::kLiveFrameMappingBytes, failure));
    context.handle_sp_task(task);
    // The same task again, to tell the first success (sequence stays 1) from the last task
    // (sequence moves to 2).
    context.handle_sp_task(task);
    const RunCounters& c = run_counters();
    EXPECT_EQ(c.graphics_bridge_success_count.load(), 2u);
    EXPECT_EQ(c.graphics_bridge_first_success_sequence.load(), 1u);
    EXPECT_EQ(c.godot_live_frame_publish_count.load(), 2u);
    EXPECT_EQ(c.godot_live_frame_last_task_sequence.load(), 2u);
    uint64_t counter = 0, sequence = 0;
    uint32_t draws = 0, triangles = 0;
    // Fields are copied from fixed byte offsets, so a change of the header layout fails here. Two
    // publishes leave the counter at 4, two steps for each.
    std::memcpy(&counter, view.data() + 24, 8);
    std::memcpy(&sequence, view.data() + 32, 8);
    std::memcpy(&draws, view.data() + 44, 4);
    std::memcpy(&triangles, view.data() + 48, 4);
    EXPECT_EQ(counter, 4u);
    EXPECT_EQ(sequence, 2u);
    EXPECT_EQ(draws, 1u);
    EXPECT_EQ(triangles, 1u);
    // The scene follows the 64-byte header; the eighth byte compared is the literal's terminating
    // zero.
    EXPECT_EQ(std::memcmp(view.data() + 64, "QOVASCN", 8), 0);
    EXPECT_TRUE(run_status_snapshot().failure_code.empty());

    // A task the decoder refuses is counted and publishes nothing.
    task.data_size = 0;
    context.handle_sp_task(task);
    EXPECT_EQ(c.graphics_bridge_rejection_count.load(), 1u);
    EXPECT_EQ(c.godot_live_frame_publish_count.load(), 2u);
    // The mapped counter is read again besides the publish count, since it is what a reader of the
    // channel sees.
    std::memcpy(&counter, view.data() + 24, 8);
    EXPECT_EQ(counter, 4u);
}

TEST_F(WindowedPresenterLive, WithoutTheFlagNoSharedMemoryAppears) {
    LaunchOptions options;
    options.desktop_presentation = 0;
    // Replaces the options the fixture stored, which had the live frame on, and must come before
    // the context is built.
    store_host_launch_state(options);
    // Another program of the same user may already hold this name, so the case compares before and
    // after instead of demanding absence. The test's own name carries the process id and can be
    // demanded absent.
    const bool per_user_before = platform::shared_memory_name_exists(qova::kelvane::live_frame_channel_name());
    {
        WindowedPresenterContext context(nullptr, presenter);
        EXPECT_TRUE(context.is_valid());
        consoleos::OSTask task{};
        task.type = consoleos::kGraphicsTaskType;
        task.data_ptr = 0x80100000u;
        task.data_size = 8;
        context.handle_sp_task(task);
        EXPECT_EQ(run_counters().godot_live_frame_publish_count.load(), 0u);
        EXPECT_FALSE(platform::shared_memory_name_exists(name));
        EXPECT_EQ(platform::shared_memory_name_exists(qova::kelvane::live_frame_channel_name()), per_user_before);
    }
}

TEST_F(WindowedPresenter, NullTaskIsMalformed) {
    WindowedPresenterContext context(nullptr, presenter);
    // Called directly because handle_sp_task is given a task object and so cannot be handed a null
    // one.
    context.bridge_task(nullptr);
    EXPECT_EQ(run_status_snapshot().detail, "renderer received a null OSTask");
}

}  // namespace
