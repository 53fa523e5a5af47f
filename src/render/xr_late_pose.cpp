/*
 * Turns the difference between the view a frame was drawn with and a newer player sample into a
 * corrected camera matrix. Checks run first and return an untouched record; then yaw and pitch
 * changes are worked out, applied as rotations, and the movement is added to the translation row.
 */
#include "render/xr_late_pose.h"

#include <cmath>

#include "weapons/xr_pose_math.h"

namespace qova::kelvane::recomp {
namespace {

constexpr float kTwoPi = 6.2831855f;

}  // namespace

PlayerViewPrediction predict_player_view(const LocalPlayerPresentation& presented, const LocalPlayerSample& sample,
                                         std::int64_t time_ns) {
    const PlayerView& view = sample.view;
    PlayerViewPrediction out{};
    if (!presented.valid || !view.valid) return out;
    if (presented.actor != view.actor || presented.continuity != view.continuity) return out;
    // The order matters: a negative time must go before the cast, and a later sample before the
    // unsigned subtraction below, which would wrap.
    if (time_ns < 0 || view.time > static_cast<std::uint64_t>(time_ns)) return out;
    if (static_cast<std::uint64_t>(time_ns) - view.time > static_cast<std::uint64_t>(kLatePoseMaxSampleAgeNs)) {
        return out;
    }
    PlayerViewPrediction result{};
    if (!invert_view_matrix(presented.view_matrix, result.presented_view)) return out;
    for (int i = 0; i < 16; ++i) result.render_view[i] = result.presented_view[i];

    // Takes the short way round: yaws of 3.1 and -3.1 differ by 6.2, which becomes about -0.083.
    float late_yaw = std::remainder(view.yaw - presented.yaw, kTwoPi);
    float pitch_change = 0.0f;
    if (sample.look_active && sample.input_epoch == presented.applied_epoch &&
        sample.input_epoch == view.applied_epoch) {
        if (view.yaw_injected) late_yaw = static_cast<float>(sample.yaw_total - view.applied_yaw_total) + late_yaw;
        if (view.pitch_injected) pitch_change = static_cast<float>(sample.pitch_total - view.applied_pitch_total);
    }
    // Limits the final pitch, not the change. With pitch 1.4, change 0.3, maximum 1.5 and
    // presented pitch 1.35, late_pitch is 0.15.
    float target = view.pitch + pitch_change;
    if (target > view.pitch_max) {
        target = view.pitch_max;
    } else if (target < view.pitch_min) {
        target = view.pitch_min;
    }
    const float late_pitch = target - presented.pitch;

    static constexpr float kVertical[3] = {0.0f, 1.0f, 0.0f};
    for (int row = 0; row < 3; ++row) rotate_about_axis(result.render_view + row * 4, kVertical, late_yaw);
    // Pitch turns about the right axis after yaw, so row 0 must be rotated already.
    const float right[3] = {result.render_view[0], result.render_view[1], result.render_view[2]};
    rotate_about_axis(result.render_view + 4, right, -late_pitch);
    rotate_about_axis(result.render_view + 8, right, -late_pitch);
    for (int j = 0; j < 3; ++j) result.render_view[12 + j] += view.origin[j] - presented.origin[j];

    result.late_yaw = late_yaw;
    result.late_pitch = late_pitch;
    result.render_input = sample.input;
    result.render_player_update = view.completed;
    result.render_valid = true;
    return result;
}

}  // namespace qova::kelvane::recomp
