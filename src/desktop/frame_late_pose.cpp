#include "desktop/frame_late_pose.h"

#include <mutex>

#include "input/local_player_sample.h"
#include "render/xr_late_pose.h"

namespace qova::kelvane::recomp {

PlayerViewPrediction predict_frame_player_view(const LocalPlayerPresentation& presented, std::int64_t now_ns) {
    // A frame without a player view needs no look at the sample.
    if (!presented.valid) return PlayerViewPrediction{};
    // The prediction reads several of the sample's fields that belong
    // together; it is short, so it runs under the sample's mutex instead of
    // on a copy.
    LocalPlayerSample& sample = local_player_sample();
    std::lock_guard lock(sample.mutex());
    return predict_player_view(presented, sample, now_ns);
}

}  // namespace qova::kelvane::recomp
