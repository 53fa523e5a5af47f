#pragma once
// The scene decoder's input memory: the whole task-start RDRAM snapshot (live
// mode) and/or a copied window per segment (captured-segment mode).
#include <cstdint>
#include <vector>

#include "graphics/task_route.h"

namespace qova::kelvane {

struct CapturedSegments {
    std::vector<uint8_t> captures[32];  // per segment, bytes from its base on
    uint8_t captured[32] = {};          // 1 when the segment's capture exists
    std::vector<uint8_t> rdram;         // the whole snapshot, big-endian bytes
    SegmentTable segments;              // the table the task started from

    // The capture of segment `segment` (below 32, captured), else null.
    const std::vector<uint8_t>* find_segment(uint32_t segment) const {
        if (segment >= 32 || captured[segment] != 1) return nullptr;
        return &captures[segment];
    }
};

}  // namespace qova::kelvane
