// The controller snapshots against the test runtime: buttons, sticks and
// poses of a FOCUSED session, the records outside FOCUSED, the recentre
// click, and the present-moment record with and without the time conversion.
#include "render/xr_input.h"
#include "render/xr_layer_state.h"
#include "xr_runtime_fixture.h"

namespace {

using namespace qova::kelvane::recomp;
using xrtest::counts;

class XrInput : public xrtest::XrWindowTest {
protected:
    // Renders n cleared frames through the full frame path, which is what gets the input records
    // published. A failed ASSERT_TRUE returns from this helper only, not from the calling test, so
    // the test would go on with fewer frames behind it.
    static void frames(int n) {
        std::string error;
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(run_xr_frame(clear_eye(0, 0, 0), [] { return true; }, error, true, nullptr)) << error;
        }
    }
};

TEST_F(XrInput, FocusedSessionPublishesButtonsSticksAndPoses) {
    std::string error;
    // The script sets the device state before the session runs. Right b is left out on purpose: it
    // gives the secondary button a false to check beside the pressed primary.
    ASSERT_TRUE(start("input left thumbstick_y 1\ninput right a 1\ninput right trigger 0.75\n"
                      "input left menu 1\ninput left x 1",
                      error))
        << error;
    ASSERT_TRUE(run_until_focused());
    frames(2);
    const XrInputSnapshot d = read_xr_input_snapshot();
    // No frame runs between the two reads, so both records must come from one publication. The
    // sequence comparison below relies on that.
    const XrInputSnapshot n = read_xr_input_snapshot_now();
    EXPECT_TRUE(d.actions_ready);
    EXPECT_TRUE(d.input_active);
    EXPECT_EQ(d.left.stick_y, 1.0f);
    EXPECT_TRUE(d.right.primary);
    EXPECT_FALSE(d.right.secondary);
    EXPECT_EQ(d.right.trigger, 0.75f);
    EXPECT_TRUE(d.menu_pressed);
    EXPECT_TRUE(d.left.primary);
    EXPECT_TRUE(d.head.valid);
    EXPECT_TRUE(d.left.grip_pose.valid);
    EXPECT_TRUE(d.right.grip_pose.valid);
    EXPECT_TRUE(d.right.aim_pose.valid);
    EXPECT_FALSE(d.left.aim_pose.valid);  // no action feeds it
    // The source tells which clock the poses were located for: 1 the predicted display time, 2 the
    // present moment, 0 no usable time, in which case no pose is valid.
    EXPECT_EQ(d.target_time_source, 1u);
    EXPECT_EQ(d.display_time, counts().last_predicted_display_time);
    EXPECT_EQ(d.predicted_display_time, d.display_time);
    // The right grip at (0.2, -0.4, -0.3) in LOCAL, the origin at the head (0, 0, 0).
    EXPECT_NEAR(d.right.grip_pose.position[0], 0.2f, 1e-5f);
    EXPECT_NEAR(d.right.grip_pose.position[1], -0.4f, 1e-5f);
    EXPECT_NEAR(d.right.grip_pose.position[2], -0.3f, 1e-5f);
    // The same buttons, poses at the present moment.
    EXPECT_EQ(n.sequence, d.sequence);
    EXPECT_TRUE(n.right.primary);
    EXPECT_EQ(n.display_time, 0);
    EXPECT_EQ(n.target_time_source, 2u);
    EXPECT_GT(n.target_time, 0);
    EXPECT_TRUE(n.head.valid);
    EXPECT_TRUE(n.right.aim_pose.valid);
    EXPECT_GT(n.pose_ns, 0);
    EXPECT_EQ(n.space_epoch, xr_layer().space_epoch);
}

TEST_F(XrInput, VisibleButNotFocusedPublishesNoInput) {
    std::string error;
    ASSERT_TRUE(start("states_at_begin SYNCHRONIZED VISIBLE\ninput right a 1", error)) << error;
    // Frames are run directly, without run_until_focused(), because this script takes the session
    // no further than VISIBLE.
    frames(3);
    const XrInputSnapshot d = read_xr_input_snapshot();
    const XrInputSnapshot n = read_xr_input_snapshot_now();
    EXPECT_TRUE(d.actions_ready);
    EXPECT_FALSE(d.input_active);
    EXPECT_FALSE(d.right.primary);
    EXPECT_FALSE(d.head.valid);
    // Timing does not depend on focus: the display record still carries the predicted time of the
    // last frame, while the present-moment record is wholly neutral.
    EXPECT_EQ(d.display_time, counts().last_predicted_display_time);
    EXPECT_FALSE(n.actions_ready);
    EXPECT_FALSE(n.right.primary);
    EXPECT_EQ(n.target_time_source, 0u);
}

TEST_F(XrInput, HeldThumbstickClickRecentresOnce) {
    std::string error;
    ASSERT_TRUE(start("", error)) << error;
    ASSERT_TRUE(run_until_focused());
    frames(2);
    const uint64_t epoch = xr_layer().space_epoch;
    xrtest::apply_script("input right thumbstick_click 1");
    // Six frames with the click held must raise the epoch by one, not six, because the recentre
    // acts on the press and not on the held state.
    frames(6);
    EXPECT_EQ(xr_layer().space_epoch, epoch + 1);
    xrtest::apply_script("input right thumbstick_click 0");
    // The release has to be seen by a frame before the next press counts as new. Without these
    // frames the second click would look like one long hold.
    frames(2);
    xrtest::apply_script("input right thumbstick_click 1");
    frames(2);
    EXPECT_EQ(xr_layer().space_epoch, epoch + 2);
    EXPECT_TRUE(read_xr_input_snapshot().head.valid);  // captured again at once
}

TEST_F(XrInput, WithoutTimeConversionThePresentRecordHasNoPoses) {
    std::string error;
    // Only the present-moment poses need the time conversion. The stick value and input_active
    // come through without it, so a missing conversion costs the poses and not the controls.
    ASSERT_TRUE(start("timespec_absent\ninput left thumbstick_x -1", error)) << error;
    ASSERT_TRUE(run_until_focused());
    frames(2);
    const XrInputSnapshot n = read_xr_input_snapshot_now();
    EXPECT_EQ(n.target_time_source, 0u);
    EXPECT_EQ(n.target_time, 0);
    EXPECT_FALSE(n.head.valid);
    EXPECT_FALSE(n.right.grip_pose.valid);
    EXPECT_EQ(n.left.stick_x, -1.0f);
    EXPECT_TRUE(n.input_active);
}

TEST_F(XrInput, NoPosesBeforeTheOriginIsCaptured) {
    std::string error;
    ASSERT_TRUE(start("view_flags 0x1", error)) << error;  // views never valid: no origin
    ASSERT_TRUE(run_until_focused());
    frames(2);
    const XrInputSnapshot d = read_xr_input_snapshot();
    // Input and poses are gated separately: the session is focused and its buttons are live, yet
    // each pose stays invalid as long as there is no origin to express it in.
    EXPECT_TRUE(d.input_active);
    EXPECT_FALSE(d.head.valid);
    EXPECT_FALSE(d.left.grip_pose.valid);
    EXPECT_FALSE(d.right.aim_pose.valid);
    EXPECT_FALSE(read_xr_input_snapshot_now().head.valid);
}

TEST_F(XrInput, ShutdownPublishesNeutralRecords) {
    std::string error;
    ASSERT_TRUE(start("input right a 1", error)) << error;
    ASSERT_TRUE(run_until_focused());
    frames(1);
    // Proves the button was published as pressed. Without this, the false values after the
    // shutdown could simply mean that it never arrived.
    ASSERT_TRUE(read_xr_input_snapshot().right.primary);
    shutdown_xr();
    EXPECT_FALSE(read_xr_input_snapshot().actions_ready);
    EXPECT_FALSE(read_xr_input_snapshot().right.primary);
    EXPECT_FALSE(read_xr_input_snapshot_now().right.primary);
}

}  // namespace
