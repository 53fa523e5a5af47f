// The controller snapshots: actions synced and read once per OpenXR frame,
// poses located at the display time and at the present moment, both records
// published under the XR input mutex for readers on any thread.
#include "render/xr_input.h"

#include <chrono>
#include <mutex>

#include "platform/monotonic_clock.h"
#include "platform/xr_graphics_binding.h"
#include "render/xr_layer_state.h"

namespace qova::kelvane::recomp {
namespace {

// The controller snapshots, written by the XR frame loop and read by the game's hooks (C ABI).
std::mutex g_input_mutex;
// Both records are guarded by g_input_mutex and replaced together, but each reader function locks
// separately. A caller that needs a matching pair has to compare the sequence numbers of its two
// copies.
XrInputSnapshot g_display;
XrInputSnapshot g_now;
uint64_t g_input_sequence = 0;  // guarded by g_input_mutex

XrAction action(XrActionId id) { return xr_layer().actions[static_cast<uint32_t>(id)]; }

XrActionStateGetInfo state_info(XrActionId id) {
    XrActionStateGetInfo info{XR_TYPE_ACTION_STATE_GET_INFO};
    info.action = action(id);
    info.subactionPath = xr_action_hand_path(id);
    return info;
}

// On an error or an inactive action this returns false and leaves x and y untouched, so the
// neutral values already in the record stand. read_float and read_boolean keep the same rule.
bool read_vector(XrActionId id, float& x, float& y) {
    const XrActionStateGetInfo info = state_info(id);
    XrActionStateVector2f state{XR_TYPE_ACTION_STATE_VECTOR2F};
    if (xrGetActionStateVector2f(xr_layer().session, &info, &state) < 0 || !state.isActive) return false;
    x = state.currentState.x;
    y = state.currentState.y;
    return true;
}

bool read_float(XrActionId id, float& value) {
    const XrActionStateGetInfo info = state_info(id);
    XrActionStateFloat state{XR_TYPE_ACTION_STATE_FLOAT};
    if (xrGetActionStateFloat(xr_layer().session, &info, &state) < 0 || !state.isActive) return false;
    value = state.currentState;
    return true;
}

bool read_boolean(XrActionId id, bool& value) {
    const XrActionStateGetInfo info = state_info(id);
    XrActionStateBoolean state{XR_TYPE_ACTION_STATE_BOOLEAN};
    if (xrGetActionStateBoolean(xr_layer().session, &info, &state) < 0 || !state.isActive) return false;
    value = state.currentState == XR_TRUE;
    return true;
}

// Converts a local space pose with the current origin and marks the slot valid last. The origin
// must have been captured before; locate_xr_poses checks that for all its slots.
void set_recentred(XrPoseSample& slot, const XrPosef& pose) {
    const float position[3] = {pose.position.x, pose.position.y, pose.position.z};
    const float orientation[4] = {pose.orientation.x, pose.orientation.y, pose.orientation.z, pose.orientation.w};
    xr_recentre_position(position, slot.position);
    xr_recentre_orientation(orientation, slot.orientation);
    slot.valid = true;
}

// A successful call is not enough, since the runtime can return a location whose orientation or
// position is not valid. Both flags must be set before pose is written; a position without an
// orientation, for example, is refused.
bool locate(XrSpace space, XrTime t, XrPosef& pose) {
    XrSpaceLocation location{XR_TYPE_SPACE_LOCATION};
    if (xrLocateSpace(space, xr_layer().local_space, t, &location) < 0) return false;
    const XrSpaceLocationFlags needed = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
    if ((location.locationFlags & needed) != needed) return false;
    pose = location.pose;
    return true;
}

// Each failure returns before the slot is written, so its valid flag keeps the value the caller
// gave it. The caller must therefore pass a slot already marked not valid.
void locate_xr_hand_pose(XrActionId id, XrSpace space, XrPoseSample& slot, XrTime t) {
    const XrActionStateGetInfo info = state_info(id);
    XrActionStatePose state{XR_TYPE_ACTION_STATE_POSE};
    if (xrGetActionStatePose(xr_layer().session, &info, &state) < 0 || !state.isActive) return;
    XrPosef pose;
    if (!locate(space, t, pose)) return;
    set_recentred(slot, pose);
}

// Fills the head and hand slots of the record for time t. The fallback replaces only the head, as
// the hands have no substitute. Without a captured origin no slot is written, because a pose in
// raw local space would be mistaken for a recentred one.
void locate_xr_poses(XrInputSnapshot& record, XrTime t, const XrHeadPose* fallback) {
    XrLayerState& xr = xr_layer();
    XrPosef head{};
    bool have_head = locate(xr.view_space, t, head);
    if (!have_head && fallback) {
        head.orientation = {fallback->orientation[0], fallback->orientation[1], fallback->orientation[2],
                            fallback->orientation[3]};
        head.position = {fallback->position[0], fallback->position[1], fallback->position[2]};
        have_head = true;
    }
    if (!xr.origin_captured) return;
    if (have_head) set_recentred(record.head, head);
    locate_xr_hand_pose(XrActionId::LeftPose, xr.left_grip_space, record.left.grip_pose, t);
    locate_xr_hand_pose(XrActionId::RightPose, xr.right_grip_space, record.right.grip_pose, t);
    locate_xr_hand_pose(XrActionId::RightAimPose, xr.right_aim_space, record.right.aim_pose, t);
}

// The present moment as an XrTime through the runtime's conversion from the
// monotonic clock; 0 when there is none.
XrTime present_xr_time() {
    XrLayerState& xr = xr_layer();
    if (!xr.convert_time) return 0;
    platform::MonotonicTime now;
    if (!platform::read_monotonic_clock(now)) return 0;
    XrTime converted = 0;
    if (!platform::convert_monotonic_to_xr_time(xr.convert_time, xr.instance, now, converted)) return 0;
    return converted;
}

}  // namespace

int64_t xr_input_steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The counter is raised and both records are stored under one lock, so the pair shares a sequence
// number and a space epoch. If the last number was 41, both records carry 42, whatever sequence
// the caller passed in.
void publish_xr_input_snapshots(XrInputSnapshot display, XrInputSnapshot now) {
    std::lock_guard lock(g_input_mutex);
    if (display.pose_ns == 0) display.pose_ns = xr_input_steady_now_ns();
    ++g_input_sequence;
    display.sequence = now.sequence = g_input_sequence;
    display.space_epoch = now.space_epoch = xr_layer().space_epoch;
    g_display = display;
    g_now = now;
}

// Only the display record carries actions_ready; the record for the present moment stays neutral.
void publish_xr_input_idle(bool actions_ready) {
    XrInputSnapshot display = neutral_xr_input_snapshot();
    display.actions_ready = actions_ready;
    publish_xr_input_snapshots(display, neutral_xr_input_snapshot());
}

XrInputSnapshot read_xr_input_snapshot() {
    std::lock_guard lock(g_input_mutex);
    return g_display;
}

XrInputSnapshot read_xr_input_snapshot_now() {
    std::lock_guard lock(g_input_mutex);
    return g_now;
}

// Builds the display record first, then derives the present one from it. Each path publishes
// exactly once, so readers see a new sequence number even when the session has no focus and the
// input is neutral.
void sync_xr_input(int64_t t, const XrHeadPose* fallback) {
    XrLayerState& xr = xr_layer();
    XrInputSnapshot d = neutral_xr_input_snapshot();
    d.actions_ready = xr.actions_ready;
    d.input_active = xr.actions_ready && xr.session_state == XR_SESSION_STATE_FOCUSED;
    d.display_time = d.predicted_display_time = d.target_time = t;
    d.target_time_source = 1;
    if (!d.input_active) {
        publish_xr_input_snapshots(d, neutral_xr_input_snapshot());
        return;
    }
    XrActiveActionSet active{xr.action_set, XR_NULL_PATH};
    XrActionsSyncInfo sync{XR_TYPE_ACTIONS_SYNC_INFO};
    sync.countActiveActionSets = 1;
    sync.activeActionSets = &active;
    // The action states read below are those of the latest sync, so this has to come first. On
    // failure the record is published as inactive rather than with states left from an earlier
    // frame.
    if (xrSyncActions(xr.session, &sync) < 0) {
        d.input_active = false;
        publish_xr_input_snapshots(d, neutral_xr_input_snapshot());
        return;
    }
    read_vector(XrActionId::LeftStick, d.left.stick_x, d.left.stick_y);
    read_vector(XrActionId::RightStick, d.right.stick_x, d.right.stick_y);
    read_float(XrActionId::RightTrigger, d.right.trigger);
    read_float(XrActionId::RightGrip, d.right.squeeze);
    read_boolean(XrActionId::LeftMenu, d.menu_pressed);
    bool click = false;
    const bool pressed = read_boolean(XrActionId::RightStickClick, click) && click;
    // Acts on the press, not on the hold: clicks read as false, true, true, false over four frames
    // make one request, in the second frame.
    if (pressed && !xr.previous_reset_click) request_xr_recentre_flag();
    xr.previous_reset_click = pressed;
    read_boolean(XrActionId::LeftX, d.left.primary);
    read_boolean(XrActionId::LeftY, d.left.secondary);
    read_boolean(XrActionId::RightA, d.right.primary);
    read_boolean(XrActionId::RightB, d.right.secondary);
    locate_xr_poses(d, t, fallback);

    // The present record shares the sticks, trigger and buttons of this sync; only times and poses
    // differ. The valid flags are cleared since locating only ever sets them, and a failed locate
    // would otherwise pass off a display time pose as a present one.
    XrInputSnapshot n = d;
    n.head.valid = n.left.grip_pose.valid = n.right.grip_pose.valid = n.right.aim_pose.valid = false;
    n.display_time = n.predicted_display_time = n.target_time = 0;
    n.target_time_source = 0;
    n.pose_ns = xr_input_steady_now_ns();
    const XrTime u = present_xr_time();
    // Zero means there is no converted time. A time before earliest_pose_time is refused too: with
    // a limit of 1000, a time of 999 leaves the target time at 0 and all poses not valid, while
    // 1000 is located.
    if (u > 0 && u >= xr.earliest_pose_time) {
        n.target_time = u;
        n.target_time_source = 2;
        // No fallback here, because the caller's head pose was supplied for the display time and
        // not for u.
        locate_xr_poses(n, u, nullptr);
    }
    publish_xr_input_snapshots(d, n);
}

}  // namespace qova::kelvane::recomp
