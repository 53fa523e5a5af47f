#pragma once
// The late pose of one presented frame: the frame's camera turned and moved
// to the player's look and position at presentation time. The presenter
// keeps one per presented frame; the eye passes and the local controls
// diagnostics read it. An invalid record is all zero.
#include <cstdint>

namespace qova::kelvane::recomp {

struct PlayerViewPrediction {
    bool render_valid = false;
    // The inverse of the frame's view matrix: rows right, up and forward as
    // unit vectors, then the camera position row.
    float presented_view[16] = {};
    // The presented view turned and moved to the present look and position
    // (same row layout).
    float render_view[16] = {};
    float late_yaw = 0.0f;    // radians turned since the frame
    float late_pitch = 0.0f;  // radians
    std::uint64_t render_input = 0;          // the local player sample's input counter
    std::uint64_t render_player_update = 0;  // its count of completed player updates

    // Rows of the render view.
    const float* render_up() const { return render_view + 4; }
    const float* render_origin() const { return render_view + 12; }
};

}  // namespace qova::kelvane::recomp
