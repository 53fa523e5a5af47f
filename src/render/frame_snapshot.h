#pragma once
// One decoded frame as the presenter receives it: the recording of the frame's
// backend operations and what belongs to it. Published once and never changed
// afterwards; readers share it through counted references.
#include <cstdint>

#include "graphics/raw_backend.h"
#include "render/decoded_frame.h"

namespace qova::kelvane::recomp {

struct LocalPlayerPresentation {
    uint8_t valid = 0;
    uint32_t actor = 0;
    uint64_t completed = 0;
    uint64_t continuity = 0;
    uint64_t time = 0;
    float origin[3] = {};
    float view_matrix[16] = {};
    float yaw = 0.0f;
    float pitch = 0.0f;
    // The input epoch of the look input the game had applied when it
    // published the view; the late pose continues look input only within it.
    // 0 (no epoch: epochs start at 1) in a record that holds no view.
    uint64_t applied_epoch = 0;
};

}  // namespace qova::kelvane::recomp

namespace qova {

template <class Presentation>
struct N64FrameSnapshotOf {
    N64DecodedFrame frame;
    uint64_t generation = 0;
    double decode_milliseconds = 0.0;
    RawFast3DStats stats;
    uint8_t non_gameplay_frame = 1;
    uint8_t non_level_frame = 0;
    int64_t published_at = 0;  // steady-clock nanoseconds
    Presentation presentation{};
};

}  // namespace qova
