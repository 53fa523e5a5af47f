#pragma once
// The look-input half of the process-wide local player sample: the renderer
// switches look input on and off and adds mouse look to its totals; the look
// sampling reads the totals and their change since the previous read.
//
// Lock order: the renderer's input mutex may be held while this record's
// mutex is taken, never the other way round.
#include <cstdint>
#include <mutex>

namespace qova::kelvane::recomp {

struct LookTotals {
    std::uint64_t input_epoch = 1;
    std::uint64_t input = 0;
    double yaw_total = 0.0;
    double pitch_total = 0.0;
    std::uint8_t look_active = 0;
};

class LocalPlayerSample {
public:
    // When the flag changes: a new input epoch, the count and totals restart
    // at 0 (and the totals remembered by the look sampling with them).
    void set_look_active(bool active);
    // While look input is active: adds one look input; the pitch only without
    // look spring.
    void add_look(double yaw, double pitch, bool look_spring);
    // The present totals, and their change since the previous take.
    LookTotals take_look(double& yaw_delta, double& pitch_delta);
    LookTotals look_totals();

    std::mutex& mutex() noexcept { return mutex_; }

private:
    std::mutex mutex_;
    LookTotals totals_;
    double prev_yaw_ = 0.0;
    double prev_pitch_ = 0.0;
};

LocalPlayerSample& local_player_sample();

}  // namespace qova::kelvane::recomp
