#pragma once
// What the input callback asks of the in-game menu and the game hooks on every
// poll: the menu's refresh (until the in-game PC options menu exists, there is
// no menu to redraw) and whether the player actor the game hooks noted is
// under player control.
#include <cstdint>

namespace qova::kelvane {

void pc_options_refresh(uint8_t* rdram);
bool local_player_controllable(uint8_t* rdram, bool in_gameplay);

}  // namespace qova::kelvane
