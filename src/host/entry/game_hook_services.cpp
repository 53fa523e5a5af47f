#include "host/entry/game_hook_services.h"

namespace qova::kelvane {

void pc_options_refresh(uint8_t*) {}

bool local_player_controllable(uint8_t*, bool) { return false; }

}  // namespace qova::kelvane
