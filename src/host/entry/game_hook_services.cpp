/*
 * Forwards two calls to the recomp namespace, so host code can make them without including the
 * game's headers.
 */
#include "host/entry/game_hook_services.h"

#include "game/hooks/player_view_slots.h"
#include "game/menu/pc_options_natives.h"

namespace qova::kelvane {

void pc_options_refresh(uint8_t* rdram) { recomp::pc_options_refresh(rdram); }

bool local_player_controllable(uint8_t* rdram, bool in_gameplay) {
    return recomp::local_player_controllable(rdram, in_gameplay);
}

}  // namespace qova::kelvane
