#pragma once
// The test cartridge's player: two actors, their per-frame update with the
// game's look step, the view build and the view publication, and the frame's
// world and weapon sub-lists. The calls of the player hooks stand where the
// generated code of the game has them.
#include <cstdint>

#include "runtime/contract/guest_contract.h"

namespace testcart {

// Lays out both actors and their records (once, at level start).
void set_up_players(uint8_t* rdram);
// One frame of both actors: the note, the update with its look step, then the
// view build and its publication. Sets the game's frame globals first (they
// lie in the boot copy's range, so they are set only once the game runs).
void run_player_frame(uint8_t* rdram, GuestContext* ctx);
// Writes the world and weapon sub-lists, their vertices and the world matrix
// (the player's view matrix in the console's form).
void write_player_lists(uint8_t* rdram);

}  // namespace testcart
