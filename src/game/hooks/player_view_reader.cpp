// read_player_view: the player's view from the guest records, with the limits
// and injected flags of this update's look injection.
#include <cmath>
#include <cstring>

#include "game/hooks/hook_clock.h"
#include "game/hooks/look_hooks.h"
#include "game/hooks/player_guest.h"

namespace qova::kelvane::recomp {

PlayerView read_player_view(const uint8_t* rdram, uint32_t actor) {
    PlayerView v;
    read_player_view_at(v, rdram, actor, player_hook_now_ns());
    return v;
}

void read_player_view_at(PlayerView& v, const uint8_t* rdram, uint32_t actor, uint64_t now) {
    namespace g = player_guest;
    using namespace game_addresses;
    v = PlayerView{};
    if (!g::is_player_actor(rdram, actor)) return;
    const uint32_t view = g::word(rdram, actor + player_actor::kViewRecord);
    if (!g::pointer_ok(view, 0x7FF000u) || g::byte(rdram, kInLevelByte) != 1 || g::word(rdram, kPauseWord) != 0 ||
        int32_t(g::word(rdram, actor + player_actor::kHealth)) <= 0 ||
        g::word(rdram, view + player_view_record::kBlockWord) != 0) {
        return;
    }
    v.valid = 1;
    v.actor = actor;
    v.time = now;
    for (uint32_t i = 0; i < 3; ++i) {
        v.origin[i] = g::real(rdram, actor + player_actor::kPosition + 4 * i);
        if (!std::isfinite(v.origin[i])) v.valid = 0;
    }
    const LookInjectionState& s = look_injection_state();
    v.yaw = g::real(rdram, actor + player_actor::kYaw);
    v.pitch_min = s.pitch_min;
    v.pitch_max = s.pitch_max;
    v.yaw_injected = (s.yaw_done && s.yaw_turning) ? 1 : 0;
    v.pitch_injected = s.pitch_done ? 1 : 0;
    if (g::word(rdram, actor + player_actor::kViewBlockWord) != 0 ||
        g::real(rdram, actor + player_actor::kViewBlockFloat) > 0.0f) {
        v.valid = 0;
    }
    v.pitch = g::real(rdram, actor + player_actor::kPitch);
    if (!std::isfinite(v.yaw) || !std::isfinite(v.pitch)) v.valid = 0;
    // The 16 host-order floats as one block (read one by one, each would be
    // read again after every store into `v`, which may lie in guest memory).
    static_assert(sizeof v.view_matrix == 64);
    std::memcpy(v.view_matrix, rdram + g::offset(view + player_view_record::kMatrix), sizeof v.view_matrix);
}

}  // namespace qova::kelvane::recomp
