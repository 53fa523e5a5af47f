#pragma once
// What the entry-point files share beyond the state: poses of spaces, action
// poses and the read-back of swapchain images.
#include "runtime_state.h"

namespace kvxr {

// The pose of `space` in LOCAL, and its location flags.
void space_in_local(const SpaceObject& space, XrPosef* pose, XrSpaceLocationFlags* flags);

// The pose of an action space's hand in LOCAL; flags 0 when the action is not
// active for that hand.
void action_pose_in_local(const ActionObject& action, XrPath subaction, XrPosef* pose, XrSpaceLocationFlags* flags);

// Index of "/user/hand/left" (0) or "/user/hand/right" (1), or -1.
int hand_of_path(XrPath path);

// Reads image `index` of the swapchain in the rectangle into eye image `eye`
// (top row first) as the headset shows it: the colour components as the
// display emits them, sRGB-encoded (a linear image's values are linear light,
// an sRGB image's are decoded first); alpha as stored. The session's context
// must be current.
void read_back(const SwapchainObject& swapchain, uint32_t index, const XrRect2Di& rect, uint32_t eye);

// Is the session's GL context current on this thread?
bool session_context_current(const SessionObject& session);

}  // namespace kvxr
