#pragma once
// What the input callback asks of the in-game menu and the game hooks on every
// poll. Until the in-game PC options menu and the player hooks exist, these do
// their least: no menu to redraw, and no noted player actor (so the local
// player never counts as steerable).
#include <cstdint>

namespace qova::kelvane {

void pc_options_refresh(uint8_t* rdram);
bool local_player_controllable(uint8_t* rdram, bool in_gameplay);

}  // namespace qova::kelvane
