/*
 * Grades whether the local player can steer, by reading guest records in an order where each read
 * depends on the tests before it.
 */
#include "game/hooks/player_state.h"

#include "game/hooks/player_guest.h"

namespace qova::kelvane::recomp {

uint32_t classify_player_state(const uint8_t* rdram, uint32_t actor, bool in_gameplay) {
    using namespace game_addresses;
    namespace g = player_guest;
    if (!in_gameplay) return kPlayerNotInGameplay;
    if (!g::is_player_actor(rdram, actor)) return kPlayerInvalid;
    const uint32_t control = g::word(rdram, actor + player_actor::kControlRecord);
    const uint32_t view = g::word(rdram, actor + player_actor::kViewRecord);
    // The control span leaves room for the steer byte read last: 0x7FFF6C + 146 = 0x7FFFFE, still
    // inside the 8 MiB.
    if (!g::pointer_ok(control, 0x7FFF6Cu) || !g::pointer_ok(view, 0x7FFECCu)) return kPlayerInvalid;
    const uint32_t state = g::word(rdram, actor + player_actor::kControlState);
    // Unsigned compare, so a negative word is invalid too.
    if (state > 3) return kPlayerInvalid;
    if (state != 0) return kPlayerNotControllable;
    if (g::word(rdram, kControlGateWord) == 0) return kPlayerControllable;
    return g::byte(rdram, control + player_control_record::kSteerByte) != 0xFF ? kPlayerControllable
                                                                               : kPlayerNotControllable;
}

}  // namespace qova::kelvane::recomp
