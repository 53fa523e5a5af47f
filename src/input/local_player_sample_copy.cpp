/*
 * Copies the view, the look totals and the counters under a single hold of the sample's mutex, so
 * the values belong together; the taken and applied groups are not copied.
 */
#include "input/local_player_sample_copy.h"

#include <mutex>

namespace qova::kelvane::recomp {

LocalPlayerSampleCopy copy_local_player_sample(LocalPlayerSample& sample) {
    std::lock_guard lock(sample.mutex());
    LocalPlayerSampleCopy copy;
    copy.view = sample.view;
    copy.input_epoch = sample.input_epoch;
    copy.input = sample.input;
    copy.yaw_total = sample.yaw_total;
    copy.pitch_total = sample.pitch_total;
    copy.look_active = sample.look_active;
    copy.begins = sample.begins;
    copy.checks = sample.checks;
    copy.errors = sample.errors;
    return copy;
}

}  // namespace qova::kelvane::recomp
