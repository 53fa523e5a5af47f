#pragma once
// The game side of a graphics task: what the renderer is handed of the game
// with each task (render/task_game_view.h), read here from guest memory and
// from the published player views, so that the renderer reads no game state.
#include <cstdint>

#include "render/task_game_view.h"

namespace qova::kelvane::recomp {

// The two frame flags read from the guest's state: whether the frame is not
// gameplay and whether it is not a level. A missing or short RDRAM block is
// not gameplay; a level is ruled out only when the in-level byte is readable.
void guest_frame_flags(const uint8_t* rdram, uint64_t rdram_size, bool& non_gameplay, bool& non_level);

// The player's weapon as the in-game weapon model needs it: false, `out`
// untouched, when RDRAM (8 MiB) is missing, the game is not in play, `player`
// is not a live player actor with usable control and view records, or the
// weapon number (the snapshot's, else the actor's) is outside 1..14. The
// snapshot's weapon, display list and view matrix win over the actor's.
bool read_weapon_source(const uint8_t* rdram, uint64_t rdram_size, uint32_t player, const PlayerViewSnapshot* view,
                        WeaponSource& out);

// Everything of the game for the task whose display list is
// [data_address, data_address + data_size): the flags, the published view
// drawn with that list and the player's weapon.
TaskGameView read_task_game_view(const uint8_t* rdram, uint64_t rdram_size, uint32_t data_address,
                                 uint32_t data_size);

}  // namespace qova::kelvane::recomp
