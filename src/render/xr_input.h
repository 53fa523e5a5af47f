#pragma once
// The Touch controllers' input as the OpenXR frame loop samples it once per
// frame, published as two records under one mutex: poses at the frame's
// predicted display time (for drawing) and at the present moment (for aiming
// in the game, which runs ahead of the display). Any thread may copy them.
#include <cstdint>

#include "input/xr_input_snapshot.h"

namespace qova::kelvane::recomp {

// A head pose the frame loop located itself (local space).
struct XrHeadPose {
    float orientation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float position[3] = {0.0f, 0.0f, 0.0f};
};

// Samples the actions and the poses for display time `display_time` and
// publishes both records; `fallback` stands in for the head when the view
// space cannot be located (null: none). Called by the frame loop only.
void sync_xr_input(int64_t display_time, const XrHeadPose* fallback);

// Stores both records under the XR input mutex with a new sequence number and
// the space epoch (and the display record's pose_ns, when 0, set to now).
void publish_xr_input_snapshots(XrInputSnapshot display, XrInputSnapshot now);

// Publishes the idle pair: with `actions_ready` the display record says so,
// all else neutral.
void publish_xr_input_idle(bool actions_ready);

// Copies of the published records (neutral before the first publication).
XrInputSnapshot read_xr_input_snapshot();
XrInputSnapshot read_xr_input_snapshot_now();

// The steady clock the records' pose_ns uses (nanoseconds).
int64_t xr_input_steady_now_ns();

}  // namespace qova::kelvane::recomp
