// The windowed presenter (the host's renderer context) against a fake desktop renderer.
// The run status and counters are process-wide: every case starts them
// afresh, so the cases pass alone or all in one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "child_process.h"
#include "gbi_kit.h"
#include "graphics/live_frame_backend.h"
#include "host/entry/windowed_presenter_context.h"
#include "host/entry/host_callbacks.h"
#include "host/launcher/host_launch_state.h"
#include "host/run/run_status.h"
#include "platform/shared_memory.h"
#include "small_shared_memory.h"
#include "platform/process_identity.h"

namespace {
using namespace qova::kelvane;

struct Fake {
    bool init_ok = true;
    std::string init_error = "no display";
    bool window_open = true;
    bool present_ok = true;
    int stops = 0;
    std::vector<std::string> boxes;
} g_fake;

uint32_t g_task_address = 0x80100000u;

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

class WindowedPresenter : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = Fake{};
        reset_host_callbacks_for_testing();
        reset_run_status_for_testing();
        set_desktop_renderer_port_for_testing(fake_port());
        set_display_list_task_source_for_testing([] { return g_task_address; });
    }
};

TEST_F(WindowedPresenter, OpensTheDesktopAndStopsIt) {
    WindowedPresenterContext context(reinterpret_cast<uint8_t*>(0x1000));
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

TEST_F(WindowedPresenter, FailedDesktopStartIsRecorded) {
    g_fake.init_ok = false;
    WindowedPresenterContext context(nullptr);
    const RunStatusSnapshot status = run_status_snapshot();
    EXPECT_EQ(status.failure_code, "desktop_renderer_init_failed");
    EXPECT_EQ(status.detail, "no display");
    EXPECT_EQ(desktop_renderer_active().load(), 0);
}

TEST_F(WindowedPresenter, ClosedWindowEndsTheRunWithoutFailure) {
    WindowedPresenterContext context(nullptr);
    g_fake.window_open = false;
    context.present_independent_frame();
    EXPECT_EQ(run_counters().shutdown_requested.load(), 1);
    EXPECT_EQ(run_exit_code(run_status_snapshot()), 0);
}

TEST_F(WindowedPresenter, FailedPresentIsRecorded) {
    WindowedPresenterContext context(nullptr);
    g_fake.present_ok = false;
    context.present_independent_frame();
    EXPECT_EQ(run_status_snapshot().failure_code, "xr_presentation_failed");
    EXPECT_EQ(run_status_snapshot().detail, "swap failed");
}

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
    WindowedPresenterContext context(nullptr);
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
    EXPECT_EQ(run_status_snapshot().detail, "bounded rejection for graphics task 2 at 0x80100000");
    // Accepted tasks went to the live route, which found no RDRAM: counted, no failure.
    EXPECT_EQ(run_counters().graphics_bridge_attempt_count.load(), 2u);
    EXPECT_EQ(run_counters().graphics_bridge_rejection_count.load(), 2u);
    EXPECT_EQ(run_counters().sp_dp_completion_progress_observed.load(), 1);
}

// The live-frame channel under the launch flag, without a desktop.
class WindowedPresenterLive : public WindowedPresenter {
protected:
    void SetUp() override {
        WindowedPresenter::SetUp();
        LaunchOptions options;
        options.desktop_presentation = 0;
        options.live_frame = 1;
        store_host_launch_state(options);
        set_live_frame_channel_name_for_testing(name);
    }
    void TearDown() override {
        store_host_launch_state(LaunchOptions{});
        set_live_frame_channel_name_for_testing("");
        platform::remove_shared_memory_name(name);
    }
    const std::string name = "/kv_headless_live_" + std::to_string(platform::current_process_id());
};

// An F3DEX2 task of one triangle in `rd`.
consoleos::OSTask triangle_task(gbikit::RdramBuilder& rd) {
    namespace x2 = gbikit::f3dex2;
    const uint32_t v = rd.vertices({{0, 0, 0, 0, 0, {255, 0, 0, 255}},
                                    {10, 0, 0, 0, 0, {0, 255, 0, 255}},
                                    {0, 10, 0, 0, 0, {0, 0, 255, 255}}});
    const uint32_t list = rd.list({x2::vtx(3, 0, 0x80000000u | v), x2::tri1(0, 1, 2), x2::end_dl()});
    const uint32_t ucode = rd.text("text", 64);
    const uint32_t data = rd.text(gbikit::kF3dex2Banner, 256);
    rd.os_task(0x100, 1, 0x80000000u | ucode, 64, 0x80000000u | data, 256, 0x80000000u | list, 24);
    consoleos::OSTask task{};
    task.type = consoleos::kGraphicsTaskType;
    task.ucode = 0x80000000u | ucode;
    task.ucode_size = 64;
    task.ucode_data = 0x80000000u | data;
    task.ucode_data_size = 256;
    task.data_ptr = 0x80000000u | list;
    task.data_size = 24;
    return task;
}

TEST_F(WindowedPresenterLive, EachGraphicsTaskIsPublished) {
    gbikit::RdramBuilder rd(8u << 20);
    consoleos::OSTask task = triangle_task(rd);

    WindowedPresenterContext context(rd.data());
    ASSERT_TRUE(context.is_valid()) << run_status_snapshot().detail;
    platform::SharedMemoryRegion view;
    platform::SharedMemoryFailure failure;
    ASSERT_TRUE(view.open_read_only(name, qova::kelvane::kLiveFrameMappingBytes, failure));
    context.handle_sp_task(task);
    context.handle_sp_task(task);
    const RunCounters& c = run_counters();
    EXPECT_EQ(c.graphics_bridge_success_count.load(), 2u);
    EXPECT_EQ(c.graphics_bridge_first_success_sequence.load(), 1u);
    EXPECT_EQ(c.godot_live_frame_publish_count.load(), 2u);
    EXPECT_EQ(c.godot_live_frame_last_task_sequence.load(), 2u);
    uint64_t counter = 0, sequence = 0;
    uint32_t draws = 0, triangles = 0;
    std::memcpy(&counter, view.data() + 24, 8);
    std::memcpy(&sequence, view.data() + 32, 8);
    std::memcpy(&draws, view.data() + 44, 4);
    std::memcpy(&triangles, view.data() + 48, 4);
    EXPECT_EQ(counter, 4u);
    EXPECT_EQ(sequence, 2u);
    EXPECT_EQ(draws, 1u);
    EXPECT_EQ(triangles, 1u);
    EXPECT_EQ(std::memcmp(view.data() + 64, "QOVASCN", 8), 0);
    EXPECT_TRUE(run_status_snapshot().failure_code.empty());

    // A task the decoder refuses is counted and publishes nothing.
    task.data_size = 0;
    context.handle_sp_task(task);
    EXPECT_EQ(c.graphics_bridge_rejection_count.load(), 1u);
    EXPECT_EQ(c.godot_live_frame_publish_count.load(), 2u);
    std::memcpy(&counter, view.data() + 24, 8);
    EXPECT_EQ(counter, 4u);
}

// A channel that could not be made refuses every scene: a task it refuses
// is a rejection of the bridge, never a publication.
TEST_F(WindowedPresenterLive, TaskTheChannelRefusesIsNotPublished) {
    set_live_frame_channel_name_for_testing("/kv/live/frame/with/slashes");
    gbikit::RdramBuilder rd(8u << 20);
    const consoleos::OSTask task = triangle_task(rd);
    WindowedPresenterContext context(rd.data());
    EXPECT_FALSE(context.is_valid());
    EXPECT_EQ(run_status_snapshot().failure_code, "godot_live_backend_init_failed");
    EXPECT_EQ(run_status_snapshot().detail, "shm_open failed:22");
    context.handle_sp_task(task);
    const RunCounters& c = run_counters();
    EXPECT_EQ(c.graphics_bridge_attempt_count.load(), 1u);
    EXPECT_EQ(c.graphics_bridge_rejection_count.load(), 1u);
    EXPECT_EQ(c.graphics_bridge_success_count.load(), 0u);
    EXPECT_EQ(c.graphics_bridge_first_success_sequence.load(), 0u);
    EXPECT_EQ(c.godot_live_frame_publish_count.load(), 0u);
    EXPECT_EQ(c.godot_live_frame_last_task_sequence.load(), 0u);
}

TEST_F(WindowedPresenterLive, ForeignObjectAtTheNameFailsTheContext) {
    if (platform::effective_user_id() != 0) GTEST_SKIP() << "making another user's object needs root";
    EXPECT_IN_CHILD({
        ASSERT_EQ(::setgid(65534), 0);
        ASSERT_EQ(::setuid(65534), 0);
        platform::SharedMemoryRegion region;
        platform::SharedMemoryFailure failure;
        ASSERT_TRUE(region.create(name, 4096, platform::SharedMemoryCreate::open_or_create, failure));
    });
    WindowedPresenterContext context(nullptr);
    EXPECT_FALSE(context.is_valid());
    EXPECT_EQ(run_status_snapshot().failure_code, "godot_live_backend_init_failed");
    EXPECT_EQ(run_status_snapshot().detail, "fstat failed:1");
    struct stat st {};
    ASSERT_EQ(::stat(("/dev/shm" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);  // left as it was
}

// A /dev/shm (a 4 MiB tmpfs of the child's own) without room for the
// channel's 16 MiB: the context fails with the reservation's error instead of
// the process dying with SIGBUS while it clears the mapping, and the half-made
// object is not left behind to fill the device.
TEST_F(WindowedPresenterLive, ChannelWithoutRoomFailsTheContext) {
    std::string skip;
    const int status = kvtest::run_with_small_shared_memory(4u << 20, [&] {
        WindowedPresenterContext context(nullptr);
        EXPECT_FALSE(context.is_valid());
        EXPECT_EQ(run_status_snapshot().failure_code, "godot_live_backend_init_failed");
        EXPECT_EQ(run_status_snapshot().detail, "posix_fallocate failed:28");
        EXPECT_FALSE(platform::shared_memory_name_exists(name));
    }, skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    EXPECT_EQ(status, 0);  // 135: SIGBUS
}

TEST_F(WindowedPresenterLive, WithoutTheFlagNoSharedMemoryAppears) {
    LaunchOptions options;
    options.desktop_presentation = 0;
    store_host_launch_state(options);
    const bool per_user_before = platform::shared_memory_name_exists(qova::kelvane::live_frame_channel_name());
    {
        WindowedPresenterContext context(nullptr);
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
    WindowedPresenterContext context(nullptr);
    context.bridge_task(nullptr);
    EXPECT_EQ(run_status_snapshot().detail, "renderer received a null OSTask");
}

}  // namespace
