#pragma once
// The VR weapon switch (the PREV WEAPON and NEXT WEAPON inputs) as the game's
// own weapon change. The generated code of the game's weapon change at
// 0x00217F4C calls, first argument the RDRAM base:
//   on entry: game_hook_vr_weapon_switch (a1 the actor) -> the direction
//     (0 none, 1 previous, 2 next), which it keeps;
//   after storing its own next weapon at actor + 1904:
//     game_hook_vr_cycle_weapon (the context, s0 the actor, that direction),
//     which may put another weapon slot there.
#include <cstdint>

#include "runtime/contract/guest_contract.h"

namespace qova::kelvane::recomp {

// The pending switch request of the renderer, taken (consumed): 1 previous,
// 2 next, 0 none.
uint8_t vr_weapon_switch_requested();

// The request for the local player actor (the actor's range, word 1492 0 and
// the player tag); 0, with the request left pending, for any other actor.
uint32_t game_hook_vr_weapon_switch(uint8_t* rdram, uint32_t actor);

// For the living player in a running, unpaused level with a current slot
// 0..21: next asks the game's 0x0022FAD8 (a0 actor) for the slot; previous
// searches the previous weapon group first, then further back, wrapping from
// 1 to 7 and reaching the current group last, for the first slot of the
// group the player holds (the game's 0x0022EAE0, a0 actor, a1 slot). A slot
// 0..21 other than the current one becomes the requested slot; otherwise the
// game's own choice stands. The game is called on a copy of the context, so
// the caller's registers are as they were.
void game_hook_vr_cycle_weapon(uint8_t* rdram, GuestContext* ctx, uint32_t actor, uint32_t direction);

}  // namespace qova::kelvane::recomp
