#include "game/hooks/look_hooks.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <type_traits>

#include "game/hooks/hook_clock.h"
#include "game/hooks/hook_input_sources.h"
#include "game/hooks/player_guest.h"
#include "input/input_mapping.h"
#include "input/local_sample_switches.h"
#include "options/options_store.h"

namespace qova::kelvane::recomp {
namespace {

namespace g = player_guest;
using namespace game_addresses;

constexpr float kTwoPi = 6.2831855f;
constexpr uint32_t kViewRecordSpan = 0x7FF000u;
constexpr uint32_t kControlSpan = 0x7FFFE8u;

// Everything one player update shares, used only on its game thread. The
// options snapshot is kept from update to update and copied again only when
// the store has counted a change since (`options_seen`).
struct PlayerUpdate {
    LookInjectionState state;
    LookInputSample look;
    PortOptions options;
    uint64_t options_seen = PortOptionsStore::kNotRefreshed;
};

PlayerUpdate& player_update() {
    static PlayerUpdate update;
    return update;
}

float frame_ticks(const uint8_t* rdram) { return g::real(rdram, kFrameTicksFloat); }

bool sample_switch_on() { return local_control_sample_enabled() || local_state_sample_enabled(); }

// The guest state in which the hooks may turn the player: a level runs, the
// game is not paused, the player lives and its view record is in use.
bool view_record_usable(const uint8_t* rdram, uint32_t actor, uint32_t& view) {
    view = g::word(rdram, actor + player_actor::kViewRecord);
    return g::pointer_ok(view, kViewRecordSpan) && g::byte(rdram, kInLevelByte) == 1 &&
           g::word(rdram, kPauseWord) == 0 && int32_t(g::word(rdram, actor + player_actor::kHealth)) > 0 &&
           g::word(rdram, view + player_view_record::kBlockWord) == 0;
}

// The look input of this update as applied: under the sample mutex, when the
// look copy belongs to the sample's present epoch.
void mark_applied_locked(LocalPlayerSample& sample, const LookInputSample& look, bool yaw, bool pitch) {
    if ((!yaw && !pitch) || look.input_epoch != sample.input_epoch) return;
    sample.applied.epoch = look.input_epoch;
    sample.applied.input = look.look_sample_count;
    if (yaw) sample.applied.yaw_total = look.yaw_total;
    if (pitch) sample.applied.pitch_total = look.pitch_total;
}

void mark_applied(const LookInputSample& look, bool yaw, bool pitch) {
    LocalPlayerSample& sample = local_player_sample();
    std::lock_guard lock(sample.mutex());
    mark_applied_locked(sample, look, yaw, pitch);
}

}  // namespace

LookInjectionState& look_injection_state() { return player_update().state; }
const LookInputSample& player_update_look_copy() { return player_update().look; }

void reset_look_injection() {
    PlayerUpdate& u = player_update();
    u.state = LookInjectionState{};
    u.look = LookInputSample{};
    u.options = PortOptions{};
    u.options_seen = PortOptionsStore::kNotRefreshed;
}

bool inject_view_angle(LookInjectionState& state, uint8_t* rdram, uint32_t actor, uint32_t actor2,
                       uint32_t control, int axis) {
    const bool pitch_axis = axis == 1;
    if (pitch_axis && state.look_spring) return false;  // with look spring the game keeps its own pitch
    if (!state.active || actor != state.actor || actor2 != actor || rdram == nullptr) return false;
    if (!g::is_player_actor(rdram, actor)) return false;
    uint32_t view = 0;
    if (!view_record_usable(rdram, actor, view) || !g::pointer_ok(control, kControlSpan)) return false;
    if (pitch_axis ? state.pitch_done : state.yaw_done) return true;  // nothing is written twice

    if (pitch_axis) {
        const float lo = g::real(rdram, control + look_control::kPitchMin);
        const float hi = g::real(rdram, control + look_control::kPitchMax);
        const float p = g::real(rdram, actor + player_actor::kPitch);
        if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(p)) return false;
        if (!(lo <= hi) || lo < -1.58f || hi > 1.58f) return false;
        const float moved = p + state.pitch_delta;
        if (std::isnan(moved)) return false;  // a non-finite look delta is not applied
        state.pitch_min = lo;
        state.pitch_max = hi;
        g::set_real(rdram, actor + player_actor::kPitch, std::clamp(moved, lo, hi));
        state.pitch_done = 1;
        return true;
    }
    const float turn = g::real(rdram, control + look_control::kTurnInput);
    const float y = g::real(rdram, actor2 + player_actor::kYaw);
    if (!std::isfinite(turn) || !std::isfinite(y)) return false;
    if (turn == 0.0f) {
        state.yaw_turning = 0;
        state.yaw_done = 1;
        return true;  // handled: the game does not turn, and neither do we
    }
    float wrapped = std::fmod(y + state.yaw_delta, kTwoPi);
    if (!std::isfinite(wrapped)) return false;
    if (wrapped < 0.0f) wrapped += kTwoPi;
    state.yaw_turning = 1;
    g::set_real(rdram, actor2 + player_actor::kYaw, wrapped);
    state.yaw_done = 1;
    return true;
}

void game_hook_player_update_begin(uint8_t* rdram, uint32_t actor) {
    if (!g::is_player_actor(rdram, actor)) return;
    const PlayerHookInputSources sources = player_hook_input_sources();
    if (int32_t(g::word(rdram, actor + player_actor::kHealth)) <= 0 || g::word(rdram, kPauseWord) != 0) {
        (void)sources.take_weapon_switch();  // a switch asked for meanwhile is dropped
    }
    const uint64_t now = player_hook_now_ns();
    {
        LocalPlayerSample& sample = local_player_sample();
        std::lock_guard lock(sample.mutex());
        sample.begins += 1;
        sample.begin_time = now;
    }
    PlayerUpdate& u = player_update();
    // Made in place: the source writes its result straight into the look
    // copy. (Assigned, it would go through a temporary whose fresh narrow
    // stores the copy's wide loads would have to wait for.)
    static_assert(std::is_trivially_destructible_v<LookInputSample>);
    ::new (static_cast<void*>(&u.look)) LookInputSample(sources.take_look_input());
    (void)refresh_port_options_snapshot(u.options, u.options_seen);
    LookInjectionState& s = u.state;
    s.actor = actor;
    s.yaw_done = s.pitch_done = 0;
    s.yaw_turning = 0;
    s.look_spring = u.options.lookSpring ? 1 : 0;
    if (u.options.inputProfile == 0 && g::is_player_actor(rdram, actor)) {
        s.active = 1;
        const auto [yaw, pitch] = look_delta_radians(u.look, u.options, frame_ticks(rdram));
        s.yaw_delta = yaw;
        s.pitch_delta = pitch;
    } else {
        s.active = 0;
        s.yaw_delta = s.pitch_delta = 0.0f;
    }
}

uint32_t game_hook_view_pitch(uint8_t* rdram, uint32_t actor, uint32_t actor2, uint32_t control) {
    PlayerUpdate& u = player_update();
    LookInjectionState& s = u.state;
    const bool check = sample_switch_on() && g::actor_shape_ok(rdram, actor);
    const float before = check ? g::real(rdram, actor + player_actor::kPitch) : 0.0f;
    const bool was_done = s.pitch_done != 0;
    if (!inject_view_angle(s, rdram, actor, actor2, control, 1)) return 0;
    if (check) {
        const auto d = look_delta_radians(u.look, u.options, frame_ticks(rdram));
        const float expected = std::clamp(before + (was_done ? 0.0f : d.second), s.pitch_min, s.pitch_max);
        const float now = g::real(rdram, actor + player_actor::kPitch);
        local_player_sample().record_check(std::fabs(now - expected) < 0.0001f);
    }
    mark_applied(u.look, false, true);
    return 1;
}

uint32_t game_hook_view_yaw(uint8_t* rdram, uint32_t actor, uint32_t actor2, uint32_t control) {
    PlayerUpdate& u = player_update();
    LookInjectionState& s = u.state;
    const bool check = sample_switch_on() && g::actor_shape_ok(rdram, actor);
    const float before = check ? g::real(rdram, actor + player_actor::kYaw) : 0.0f;
    const bool was = s.yaw_done && s.yaw_turning;
    if (!inject_view_angle(s, rdram, actor, actor2, control, 0)) return 0;
    if (check && s.yaw_done && s.yaw_turning) {
        const auto d = look_delta_radians(u.look, u.options, frame_ticks(rdram));
        const float now = g::real(rdram, actor + player_actor::kYaw);
        const double off = std::remainder(double(now) - double(before) - (was ? 0.0 : double(d.first)),
                                          double(kTwoPi));
        local_player_sample().record_check(std::fabs(off) < 0.0001);
    }
    mark_applied(u.look, true, false);
    return 1;
}

uint32_t game_hook_look_spring(uint8_t* rdram, uint32_t actor, uint32_t game_value) {
    if (!g::is_player_actor(rdram, actor)) return game_value;
    return port_options_look_spring() ? 1u : 0u;
}

void game_hook_player_update_end(uint8_t* rdram, uint32_t actor) {
    if (!g::is_player_actor(rdram, actor)) return;
    PlayerUpdate& u = player_update();
    const LookInjectionState& s = u.state;
    PlayerView v = read_player_view(rdram, actor);
    LocalPlayerSample& sample = local_player_sample();
    std::lock_guard lock(sample.mutex());
    // Look input counts as consumed even when the game did not turn.
    mark_applied_locked(sample, u.look, !(s.yaw_done && s.yaw_turning), s.pitch_done == 0);
    // What the new view takes from the old one is worked out first; then v,
    // whose stores the lock has long since made visible, is copied in whole
    // and the fields made here are written into the sample's view itself.
    // (Filling them into v and copying v afterwards reads back stores still
    // in flight, which the processor cannot forward to the copy's wide loads.)
    PlayerView& view = sample.view;
    const uint64_t completed = view.completed + 1;
    const int64_t period = (actor == view.actor && view.time > 0) ? int64_t(v.time - view.time) : 0;
    const double dx = double(v.origin[0]) - view.origin[0], dy = double(v.origin[1]) - view.origin[1],
                 dz = double(v.origin[2]) - view.origin[2];
    const bool moved_far = !(dx * dx + dy * dy + dz * dz <= 10000.0);
    const bool broken = !view.valid || !v.valid || actor != view.actor || moved_far;
    const uint64_t continuity = view.continuity + (broken ? 1 : 0);
    view = v;
    view.completed = completed;
    view.begin_time = sample.begin_time;
    view.work = int64_t(v.time - sample.begin_time);
    view.period = period;
    view.applied_epoch = sample.applied.epoch;
    view.applied_input = sample.applied.input;
    view.applied_yaw_total = sample.applied.yaw_total;
    view.applied_pitch_total = sample.applied.pitch_total;
    view.continuity = continuity;
}

}  // namespace qova::kelvane::recomp
