#pragma once
// What the host's callback files share among themselves, beyond
// host_callbacks.h: the launch checkpoint and each service's part of
// reset_host_callbacks_for_testing.
#include "host/run/run_checks.h"

namespace qova::kelvane {

// The checkpoint the launch asked for (None when it named none).
RunCheckpoint launch_checkpoint();

void reset_audio_callbacks_state();  // the RSP audio microcode routine
void reset_game_start_state();       // the main handoff count
void reset_event_callbacks_state();  // the quit message and the game id

}  // namespace qova::kelvane
