#pragma once
// The publish hook: the generated code calls it in 0x0021CBAC, after that
// routine's call of 0x00249E08 (which builds the view matrix), with the RDRAM
// base and s1 (the actor). It publishes the player's view for the viewport
// being drawn (the word 0x800CD63C): a full snapshot when the player is
// controllable and its weapon list and view record pass their tests, else the
// empty snapshot; a viewport above 1 empties both slots.
#include <cstdint>

namespace qova::kelvane::recomp {

void game_hook_publish_player_view(uint8_t* rdram, uint32_t actor);

}  // namespace qova::kelvane::recomp
