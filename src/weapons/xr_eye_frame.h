#pragma once
// What the per-eye renderer is handed: the eye image's size, the eye's pose
// in the recentred space (metres) and the view's field of view (radians:
// left, right, up, down).
#include <cstdint>

namespace qova::kelvane::recomp {

struct XrEyeFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    float orientation[4] = {0.0f, 0.0f, 0.0f, 1.0f};  // x, y, z, w
    float position[3] = {0.0f, 0.0f, 0.0f};
    float fov[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

}  // namespace qova::kelvane::recomp
