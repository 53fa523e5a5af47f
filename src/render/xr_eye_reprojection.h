#pragma once
// Moving the game's geometry into a VR eye when the frame's camera was
// corrected by the late pose: which batches were drawn with the player's own
// view, their vertices through the predicted camera, and the eye pose that
// has the same effect for the retained path. The predicted-view block is the
// eye pass's `PlayerViewPrediction`: presented view F, render view P.
#include "graphics/raw_backend.h"
#include "render/player_view_prediction.h"
#include "weapons/xr_eye_frame.h"

namespace qova::kelvane::recomp {

// True when the block is valid, the state is a perspective one that is not a
// substitute draw, and its matrix inverts to the frame's view within 0.003
// per axis element and 1 game unit in position.
bool matches_predicted_view(const N64RawFast3DDrawState& state, const PlayerViewPrediction& block);

// The vertex as the predicted camera sees the point the frame camera saw,
// back through the state's matrix. Unchanged when the block is invalid.
N64RawFast3DVertex reproject_through_predicted_view(const N64RawFast3DVertex& vertex,
                                                     const N64RawFast3DDrawState& state,
                                                     const PlayerViewPrediction& block);

// The eye turned and moved so that geometry drawn with the frame's view shows
// the predicted view. The eye unchanged when the block is invalid, u is not a
// finite value above 0, or the rotation gives no unit quaternion.
XrEyeFrame adjust_eye_for_predicted_view(const XrEyeFrame& eye, const PlayerViewPrediction& block,
                                         float units_per_metre);

}  // namespace qova::kelvane::recomp
