#pragma once
// The published player views: two slots (one per viewport) and the noted
// player actor, all under one mutex, the view mutex. The publish hook fills
// the slots on the game thread; the task's game view (task_game_view_reader.h)
// looks up the view of each graphics task's display list and hands it to the
// renderer with the task, which is why the snapshot's record is declared with
// the renderer; the input callback asks whether the noted player is under
// player control.
//
// Lock order: nothing else is held while the view mutex is taken (publication
// copies from the local player sample first, then takes the view mutex).
#include <cstdint>

#include "render/task_game_view.h"  // PlayerViewSnapshot

namespace qova::kelvane::recomp {

// A slot stops matching this long after its publication, and a noted actor
// is ignored this long after its note.
inline constexpr uint64_t kPlayerViewFreshNs = 250'000'000;

// Stores a snapshot for viewport i (0 or 1); any larger i empties both slots.
void store_player_view_snapshot(uint32_t viewport, const PlayerViewSnapshot& snapshot);

// The fresh snapshot whose weapon display list (segment bits cleared) lies in
// [address, address + size) (segment bits cleared), slot 0 first; the empty
// snapshot when none does, when size is 0 or when the range ends past 8 MiB.
PlayerViewSnapshot find_player_view_snapshot(uint32_t address, uint32_t size);

// Called by the generated code on entry of 0x00218B84 (a1: the actor): notes
// the actor when it passes the player actor test.
void game_hook_note_player_actor(uint8_t* rdram, uint32_t actor);

// Once per controller read: true when the actor noted in the last 0.25 s is
// controllable. Out of gameplay the noted actor is forgotten.
bool local_player_controllable(uint8_t* rdram, bool in_gameplay);

// Empties both slots and forgets the noted actor (tests).
void reset_player_views();

}  // namespace qova::kelvane::recomp
