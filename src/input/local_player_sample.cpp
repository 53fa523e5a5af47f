/*
 * Keeps running totals of look input under one mutex. add_look grows them, take_look returns what
 * was added since the previous take, and set_look_active opens a new epoch with everything at
 * zero.
 */
#include "input/local_player_sample.h"

#include "input/local_sample_switches.h"

namespace qova::kelvane::recomp {

void LocalPlayerSample::set_look_active(bool active) {
    std::lock_guard lock(mutex_);
    const std::uint8_t flag = active ? 1 : 0;
    // Setting the same flag again must change nothing, or look input not yet taken would be lost.
    if (look_active == flag) return;
    input_epoch += 1;
    look_active = flag;
    input = 0;
    yaw_total = 0.0;
    pitch_total = 0.0;
    taken = LookGroup{input_epoch, 0, 0.0, 0.0};
    applied = LookGroup{input_epoch, 0, 0.0, 0.0};
}

void LocalPlayerSample::add_look(double yaw, double pitch, bool look_spring) {
    std::lock_guard lock(mutex_);
    if (!look_active) return;
    yaw_total += yaw;
    // Look spring drops the pitch, but the input still counts.
    if (!look_spring) pitch_total += pitch;
    input += 1;
}

LookTotals LocalPlayerSample::take_look(double& yaw_delta, double& pitch_delta) {
    std::lock_guard lock(mutex_);
    // Deltas come from totals, so none is lost between takes: a total of 0.5 with 0.3 taken gives
    // 0.2.
    yaw_delta = yaw_total - taken.yaw_total;
    pitch_delta = pitch_total - taken.pitch_total;
    taken = LookGroup{input_epoch, input, yaw_total, pitch_total};
    return LookTotals{input_epoch, input, yaw_total, pitch_total, look_active};
}

LookTotals LocalPlayerSample::look_totals() {
    std::lock_guard lock(mutex_);
    return LookTotals{input_epoch, input, yaw_total, pitch_total, look_active};
}

void LocalPlayerSample::record_check(bool matched) {
    if (!local_control_sample_enabled() && !local_state_sample_enabled()) return;
    std::lock_guard lock(mutex_);
    checks += 1;
    if (!matched) errors += 1;
}

LocalPlayerSample& local_player_sample() {
    static LocalPlayerSample sample;
    return sample;
}

}  // namespace qova::kelvane::recomp
