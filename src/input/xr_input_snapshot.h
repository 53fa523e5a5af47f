#pragma once
// The VR controllers' input record as the OpenXR layer publishes it. Until
// that layer runs, readers get the neutral record.
#include <cstdint>

namespace qova::kelvane::recomp {

struct XrPoseSample {
    bool valid = false;
    float position[3] = {0.0f, 0.0f, 0.0f};
    float orientation[4] = {0.0f, 0.0f, 0.0f, 1.0f};  // x, y, z, w
};

struct XrHandSample {
    XrPoseSample grip_pose;
    XrPoseSample aim_pose;
    float stick_x = 0.0f;
    float stick_y = 0.0f;
    float trigger = 0.0f;
    float squeeze = 0.0f;
    bool primary = false;    // X on the left hand, A on the right
    bool secondary = false;  // Y on the left hand, B on the right
};

struct XrInputSnapshot {
    bool actions_ready = false;
    bool input_active = false;
    bool menu_pressed = false;
    std::uint64_t sequence = 0;
    std::int64_t display_time = 0;
    std::int64_t pose_ns = 0;
    XrPoseSample head;
    XrHandSample left;
    XrHandSample right;
    std::int64_t predicted_display_time = 0;
    std::uint32_t target_time_source = 0;  // 0 none, 1 display time, 2 present moment
    std::int64_t target_time = 0;
    std::uint64_t space_epoch = 0;
};

// Every field zero except the identity orientations (the member defaults).
inline XrInputSnapshot neutral_xr_input_snapshot() { return XrInputSnapshot{}; }

}  // namespace qova::kelvane::recomp
