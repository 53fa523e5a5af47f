#pragma once
// What the input callback asks of the in-game menu and the game hooks on every
// poll: the PC OPTIONS menu redraws its rows when their texts changed, and
// whether the player actor the game hooks noted is under player control.
#include <cstdint>

namespace qova::kelvane {

void pc_options_refresh(uint8_t* rdram);
bool local_player_controllable(uint8_t* rdram, bool in_gameplay);

}  // namespace qova::kelvane
