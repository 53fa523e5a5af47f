#pragma once
// Two stderr trace lines of the desktop presentation, for watching look input
// reach the picture (presenting thread only; the counts are the presenting
// renderer's, for as long as it lives):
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

class PresentationTraces {
public:
    // Before the frame's replay.
    void trace_local_presentation(std::uint64_t generation, const PlayerViewPrediction& prediction);

    // After pacing, with the refresh rate pacing used.
    void trace_local_sample(std::uint64_t generation, const PlayerViewPrediction& prediction, int refresh_hz);

private:
    std::uint64_t present_count_ = 0;
    std::uint64_t sample_count_ = 0;
    std::int64_t sample_noted_at_ = 0;
};

}  // namespace qova::kelvane::recomp
