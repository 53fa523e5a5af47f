// The windowed presenter's live-frame channel where shared memory is a POSIX
// object in /dev/shm: an object another user owns, a device without room, and
// a name the system refuses, each with the system's own error.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "child_process.h"
#include "small_shared_memory.h"
#include "windowed_presenter_fixture.h"

namespace {
using namespace windowed_presenter_test;

// A channel that could not be made refuses every scene: a task it refuses
// is a rejection of the bridge, never a publication.
TEST_F(WindowedPresenterLive, TaskTheChannelRefusesIsNotPublished) {
    presenter.live_frame_name = "/kv/live/frame/with/slashes";
    gbikit::RdramBuilder rd(8u << 20);
    const consoleos::OSTask task = triangle_task(rd);
    WindowedPresenterContext context(rd.data(), presenter);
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
    WindowedPresenterContext context(nullptr, presenter);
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
        WindowedPresenterContext context(nullptr, presenter);
        EXPECT_FALSE(context.is_valid());
        EXPECT_EQ(run_status_snapshot().failure_code, "godot_live_backend_init_failed");
        EXPECT_EQ(run_status_snapshot().detail, "posix_fallocate failed:28");
        EXPECT_FALSE(platform::shared_memory_name_exists(name));
    }, skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    EXPECT_EQ(status, 0);  // 135: SIGBUS
}

}  // namespace
