#pragma once
// Whether the local player is under player control, from the guest records.
#include <cstdint>

namespace qova::kelvane::recomp {

enum PlayerState : uint32_t {
    kPlayerInvalid = 0,          // no player actor
    kPlayerNotInGameplay = 1,
    kPlayerNotControllable = 2,
    kPlayerControllable = 3,
};

// Not in gameplay: 1. No RDRAM, or the actor fails the player actor test or
// its control or view record address fails its test: 0. Control state above
// 3: 0; 1..3: 2. State 0: 3 when the gate word 0x80140804 is 0, else 3 unless
// the control record's byte 146 is 0xFF (then 2).
uint32_t classify_player_state(const uint8_t* rdram, uint32_t actor, bool in_gameplay);

}  // namespace qova::kelvane::recomp
