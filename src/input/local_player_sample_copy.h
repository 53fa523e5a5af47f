#pragma once
// A locked copy of the local player sample's shared block: the player view
// with the look input's epoch, count and totals, the look-active flag, the
// update begins and the look-injection checks. Readers that format or compare
// several fields take one copy so that the fields belong together.
#include <cstdint>

#include "input/local_player_sample.h"

namespace qova::kelvane::recomp {

struct LocalPlayerSampleCopy {
    PlayerView view;
    std::uint64_t input_epoch = 1;
    std::uint64_t input = 0;
    double yaw_total = 0.0;
    double pitch_total = 0.0;
    std::uint8_t look_active = 0;
    std::uint64_t begins = 0;
    std::uint64_t checks = 0;
    std::uint64_t errors = 0;
};

// Takes the sample's mutex for the copy.
LocalPlayerSampleCopy copy_local_player_sample(LocalPlayerSample& sample);

}  // namespace qova::kelvane::recomp
