#pragma once
// What the game side read of the game for one graphics task, handed to the
// renderer with the task: the frame's two gameplay flags, the published
// player view drawn with the task's display list and the player's weapon as
// the in-game weapon model needs it. The renderer never reads game state from
// guest memory itself; the game hooks fill this record (game/hooks/
// task_game_view_reader.h) and the presenter passes it on.
#include <cstdint>

#include "input/local_player_sample.h"

namespace qova::kelvane::recomp {

// One published player view: the player actor, its weapon and view matrix as
// the publish hook saw them, and the view the input pass used.
struct PlayerViewSnapshot {
    uint32_t actor = 0;                // 0 marks an empty snapshot
    uint32_t weapon_display_list = 0;  // the actor's word 936
    uint32_t weapon_slot = 0;          // the actor's halfword 1582
    float view_matrix[16] = {};        // the view record's matrix
    uint64_t published = 0;            // steady-clock nanoseconds
    PlayerView view;
};

// The player actor, its records and its weapon list as the game leaves them
// while it draws the first-person weapon. weapon 0: no usable weapon.
struct WeaponSource {
    unsigned weapon = 0;
    uint32_t display_list = 0;
    float view_matrix[16] = {};
};

struct TaskGameView {
    // The defaults are what a task without readable game state gets.
    bool non_gameplay_frame = true;
    bool non_level_frame = false;
    PlayerViewSnapshot player;  // empty when no published view matches the task
    WeaponSource weapon;
};

}  // namespace qova::kelvane::recomp
