// The windowed presenter's live-frame channel where shared memory is a
// Windows named mapping: a name the system refuses and an object at the name
// too small for the channel, each with the failed step and the system's code.
#include <gtest/gtest.h>

#include <string>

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
    EXPECT_EQ(run_status_snapshot().detail, "CreateFileMappingW failed:123");  // ERROR_INVALID_NAME
    context.handle_sp_task(task);
    const RunCounters& c = run_counters();
    EXPECT_EQ(c.graphics_bridge_attempt_count.load(), 1u);
    EXPECT_EQ(c.graphics_bridge_rejection_count.load(), 1u);
    EXPECT_EQ(c.graphics_bridge_success_count.load(), 0u);
    EXPECT_EQ(c.graphics_bridge_first_success_sequence.load(), 0u);
    EXPECT_EQ(c.godot_live_frame_publish_count.load(), 0u);
    EXPECT_EQ(c.godot_live_frame_last_task_sequence.load(), 0u);
}

// An object at the name that another program made smaller than the channel
// (a mapping's size is fixed when it is made): the context fails and the
// object is left as it was.
TEST_F(WindowedPresenterLive, ASmallerObjectAtTheNameFailsTheContext) {
    platform::SharedMemoryRegion other;
    platform::SharedMemoryFailure failure;
    ASSERT_TRUE(other.create(name, 4096, platform::SharedMemoryCreate::open_or_create, failure));
    other.data()[0] = 0x5A;
    {
        WindowedPresenterContext context(nullptr, presenter);
        EXPECT_FALSE(context.is_valid());
        EXPECT_EQ(run_status_snapshot().failure_code, "godot_live_backend_init_failed");
        EXPECT_EQ(run_status_snapshot().detail, "MapViewOfFile failed:87");  // ERROR_INVALID_PARAMETER
    }
    platform::SharedMemoryRegion view;
    ASSERT_TRUE(view.open_read_only(name, 4096, failure));
    EXPECT_EQ(view.data()[0], 0x5A);
}

}  // namespace
