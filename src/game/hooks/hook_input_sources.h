#pragma once
// Where the player-update hook takes its look input and weapon switches:
// the desktop presenter's facade by default. Tests and benchmarks put
// scripted sources in its place.
#include <cstdint>

#include "input/input_records.h"

namespace qova::kelvane::recomp {

struct PlayerHookInputSources {
    LookInputSample (*take_look_input)() = nullptr;
    uint8_t (*take_weapon_switch)() = nullptr;
};

PlayerHookInputSources player_hook_input_sources();
// Replaces the sources; a null member restores that facade function. Not for
// use while hooks run on other threads.
void set_player_hook_input_sources(const PlayerHookInputSources& sources);

}  // namespace qova::kelvane::recomp
