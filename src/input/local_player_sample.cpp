#include "input/local_player_sample.h"

namespace qova::kelvane::recomp {

void LocalPlayerSample::set_look_active(bool active) {
    std::lock_guard lock(mutex_);
    const std::uint8_t flag = active ? 1 : 0;
    if (totals_.look_active == flag) return;
    totals_.input_epoch += 1;
    totals_.look_active = flag;
    totals_.input = 0;
    totals_.yaw_total = 0.0;
    totals_.pitch_total = 0.0;
    prev_yaw_ = 0.0;
    prev_pitch_ = 0.0;
}

void LocalPlayerSample::add_look(double yaw, double pitch, bool look_spring) {
    std::lock_guard lock(mutex_);
    if (!totals_.look_active) return;
    totals_.yaw_total += yaw;
    if (!look_spring) totals_.pitch_total += pitch;
    totals_.input += 1;
}

LookTotals LocalPlayerSample::take_look(double& yaw_delta, double& pitch_delta) {
    std::lock_guard lock(mutex_);
    yaw_delta = totals_.yaw_total - prev_yaw_;
    pitch_delta = totals_.pitch_total - prev_pitch_;
    prev_yaw_ = totals_.yaw_total;
    prev_pitch_ = totals_.pitch_total;
    return totals_;
}

LookTotals LocalPlayerSample::look_totals() {
    std::lock_guard lock(mutex_);
    return totals_;
}

LocalPlayerSample& local_player_sample() {
    static LocalPlayerSample sample;
    return sample;
}

}  // namespace qova::kelvane::recomp
