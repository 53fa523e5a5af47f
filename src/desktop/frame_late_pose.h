#pragma once
// The late pose of a presented frame: the frame's player view turned and
// moved by what the local player did since the game drew it.
#include <cstdint>

#include "render/frame_snapshot.h"
#include "render/player_view_prediction.h"

namespace qova::kelvane::recomp {

// The prediction for the frame's player view `presented` at `now_ns`
// (steady clock), from the process's local player sample read under its
// mutex. The invalid (all-zero) record when the frame holds no player view or
// the sample does not belong to it (see predict_player_view).
PlayerViewPrediction predict_frame_player_view(const LocalPlayerPresentation& presented, std::int64_t now_ns);

}  // namespace qova::kelvane::recomp
