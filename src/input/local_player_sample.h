#pragma once
// The process-wide local player sample: the player's last published view and
// the look input's progress, shared by the renderer (look input) and the game
// hooks (view publication, look application).
//
// Lock order: the renderer's input mutex may be held while this record's
// mutex is taken, never the other way round.
#include <cstdint>
#include <mutex>

#include "input/short_lock.h"

namespace qova::kelvane::recomp {

struct PlayerView {
    std::uint8_t valid = 0;
    std::uint8_t yaw_injected = 1;
    std::uint8_t pitch_injected = 1;
    std::uint32_t actor = 0;
    std::uint64_t completed = 0;
    std::uint64_t continuity = 0;
    std::uint64_t time = 0;
    std::uint64_t begin_time = 0;
    std::int64_t period = 0;
    std::int64_t work = 0;
    float origin[3] = {0.0f, 0.0f, 0.0f};
    float view_matrix[16] = {};
    float yaw = 0.0f;
    float pitch = 0.0f;
    float pitch_min = -1.570796f;
    float pitch_max = 1.570796f;
    std::uint64_t applied_epoch = 1;
    std::uint64_t applied_input = 0;
    double applied_yaw_total = 0.0;
    double applied_pitch_total = 0.0;
};

// One hand-over point of look input: its epoch, input count and totals.
struct LookGroup {
    std::uint64_t epoch = 1;
    std::uint64_t input = 0;
    double yaw_total = 0.0;
    double pitch_total = 0.0;
};

// The look fields as the renderer reads them.
struct LookTotals {
    std::uint64_t input_epoch = 1;
    std::uint64_t input = 0;
    double yaw_total = 0.0;
    double pitch_total = 0.0;
    std::uint8_t look_active = 0;
};

class LocalPlayerSample {
public:
    // When the flag changes: the input epoch goes up by 1, the count and the
    // totals restart at 0, and the taken and applied groups restart at
    // (epoch, 0, 0, 0).
    void set_look_active(bool active);
    // While look input is active: adds one look input; the pitch only without
    // look spring.
    void add_look(double yaw, double pitch, bool look_spring);
    // The present totals and their change since the previous take; the
    // present totals become the taken group.
    LookTotals take_look(double& yaw_delta, double& pitch_delta);
    LookTotals look_totals();
    // One look injection check of the game hooks: counted (and a mismatch
    // counted as an error) only while a local sample switch is on.
    void record_check(bool matched);

    // Every field below is guarded by mutex().
    ShortLock& mutex() noexcept { return mutex_; }
    PlayerView view;
    std::uint64_t input_epoch = 1;
    std::uint64_t input = 0;
    double yaw_total = 0.0;
    double pitch_total = 0.0;
    std::uint8_t look_active = 0;
    std::uint64_t begins = 0;
    std::uint64_t checks = 0;
    std::uint64_t errors = 0;
    LookGroup taken;
    LookGroup applied;
    std::uint64_t begin_time = 0;

private:
    ShortLock mutex_;
};

LocalPlayerSample& local_player_sample();

}  // namespace qova::kelvane::recomp
