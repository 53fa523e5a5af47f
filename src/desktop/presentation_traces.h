#pragma once
// Two stderr trace lines of the desktop presentation, for watching look input
// reach the picture (presenting thread only; the counts live for the process):
//
//   KV_LOCAL_PRESENT  every 120th desktop presentation of a frame, while
//                     QOVA_LOCAL_PRESENTATION_TRACE is set (to any value, even
//                     empty; read at each of those presentations): the frame's
//                     generation and its late pose.
//   KV_LOCAL_SAMPLE   after pacing, while QOVA_LOCAL_CONTROL_SAMPLE is exactly
//                     "1", when more than 999,999,999 ns passed since the last
//                     line (or the first presentation): the local player
//                     sample, the late pose and the pacing refresh rate.
#include <cstdint>

#include "render/player_view_prediction.h"

namespace qova::kelvane::recomp {

// Before the frame's replay.
void trace_local_presentation(std::uint64_t generation, const PlayerViewPrediction& prediction);

// After pacing, with the refresh rate pacing used.
void trace_local_sample(std::uint64_t generation, const PlayerViewPrediction& prediction, int refresh_hz);

}  // namespace qova::kelvane::recomp
