#pragma once
// The late pose: the frame's camera turned and moved by the player's look and
// movement since the game drew the frame.
#include <cstdint>

#include "input/local_player_sample.h"
#include "render/frame_snapshot.h"
#include "render/player_view_prediction.h"

namespace qova::kelvane::recomp {

// Samples older than this before the presentation time give no late pose.
inline constexpr std::int64_t kLatePoseMaxSampleAgeNs = 250'000'000;

// The prediction for `presented` (the frame's view) from `sample` (a locked
// copy or a sample read under its mutex) at `time_ns` (steady clock). The
// invalid (all-zero) record when the views are of different actors or
// continuities, the sample is after `time_ns` or more than 250 ms before it,
// or the frame's view matrix does not invert. Look input that the game had
// not yet applied is added only while the look state's input epoch is the
// one the frame and the sample's view recorded.
PlayerViewPrediction predict_player_view(const LocalPlayerPresentation& presented, const LocalPlayerSample& sample,
                                         std::int64_t time_ns);

}  // namespace qova::kelvane::recomp
