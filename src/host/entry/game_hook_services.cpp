#include "host/entry/game_hook_services.h"

#include "game/menu/pc_options_natives.h"

namespace qova::kelvane {

void pc_options_refresh(uint8_t* rdram) { recomp::pc_options_refresh(rdram); }

bool local_player_controllable(uint8_t*, bool) { return false; }

}  // namespace qova::kelvane
