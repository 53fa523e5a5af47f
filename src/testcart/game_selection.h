#pragma once
// The game this program is built for: the test cartridge by default, or the
// player's generated game code when the build points KV_GAME_SOURCES at it
// (those sources then define these three functions, with the game's own
// GameEntry values and digest).
#include "runtime/game/game_entry.h"
#include "runtime/natives/rsp_runner.h"

namespace game_selection {

// Registers the game's code section table and its GameEntry.
void register_selected_game();
recomp::GameEntry selected_game_entry();
// The game's recompiled audio microcode (the RSP routine of its audio tasks).
recomp::RspMicrocodeRoutine selected_audio_microcode();

}  // namespace game_selection
