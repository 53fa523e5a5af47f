#pragma once
// The look, aim and player-update hooks. The generated code calls them at
// fixed places of the player's per-frame update (first argument the RDRAM
// base, then the register values named below):
//   0x00226A10 early: game_hook_player_update_begin (s0 the actor)
//   0x002231B0:       game_hook_view_pitch, game_hook_view_yaw (s0 actor,
//                     s2 the actor again, s1 the look control record);
//                     non-zero: the caller skips its own pitch or yaw code
//   0x00263150 (a1), 0x002231B0 (s0): game_hook_look_spring (the actor,
//                     the game's look-spring byte); the result goes in v0
//   0x00226A10 late:  game_hook_player_update_end (s0 the actor)
// With the classic input profile the view hooks return 0 and the game's own
// look code runs. A failed test gives the neutral result; nothing is
// reported. Hooks and the injection state run on the game thread of the
// player update only.
#include <cstdint>

#include "input/input_records.h"
#include "input/local_player_sample.h"
#include "options/port_options.h"

namespace qova::kelvane::recomp {

struct LookInjectionState {
    float pitch_min = -1.570796f;  // the limits found in the last pitch injection
    float pitch_max = 1.570796f;
    uint8_t yaw_turning = 0;       // the last yaw injection found the game's turn input non-zero
    uint32_t actor = 0;            // the actor of this update
    uint8_t look_spring = 0;       // lookSpring at update begin
    uint8_t active = 0;            // injection is on for this update
    uint8_t yaw_done = 0;
    uint8_t pitch_done = 0;
    float yaw_delta = 0.0f;        // radians
    float pitch_delta = 0.0f;
};

// The process-wide injection state, this update's look copy and the options
// taken at update begin.
LookInjectionState& look_injection_state();
const LookInputSample& player_update_look_copy();

// Injects one axis (0 yaw, 1 pitch) into the actor; false when any test
// fails (the game's own code then runs). An axis already done in this update
// is not written again (true).
bool inject_view_angle(LookInjectionState& state, uint8_t* rdram, uint32_t actor, uint32_t actor2,
                       uint32_t control, int axis);

// The player's view as the guest records hold it now (the defaults when the
// actor or its view record fails a test).
PlayerView read_player_view(const uint8_t* rdram, uint32_t actor);
// The same into `out`, with the time of reading given (one clock reading
// serves a caller that stamps something else at the same moment). Filled in
// place so that a caller keeping the view inside a larger record need not
// copy it there.
void read_player_view_at(PlayerView& out, const uint8_t* rdram, uint32_t actor, uint64_t now);

void game_hook_player_update_begin(uint8_t* rdram, uint32_t actor);
void game_hook_player_update_end(uint8_t* rdram, uint32_t actor);
uint32_t game_hook_view_pitch(uint8_t* rdram, uint32_t actor, uint32_t actor2, uint32_t control);
uint32_t game_hook_view_yaw(uint8_t* rdram, uint32_t actor, uint32_t actor2, uint32_t control);
uint32_t game_hook_look_spring(uint8_t* rdram, uint32_t actor, uint32_t game_value);

// Back to the start state (tests).
void reset_look_injection();

}  // namespace qova::kelvane::recomp
