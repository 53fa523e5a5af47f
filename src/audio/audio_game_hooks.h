#pragma once
// The diagnostics' view of the game: which measurement context the game is in,
// read from its own variables, and the hook the generated code calls in place
// of the game's audio producer, which times it.
#include <cstdint>

#include "audio/audio_diagnostics.h"
#include "runtime/contract/guest_contract.h"

namespace qova::kelvane::audio {

// Menu without guest memory; else, through the guest memory rules: not in a
// level is menu, paused is guest_pause, no screen transition is gameplay,
// anything else menu.
AudioMeasurementContext classify_audio_context(uint8_t* rdram);

}  // namespace qova::kelvane::audio

// Called by the generated code of the producer's caller in place of the audio
// producer function: sets the measurement context from the game's variables,
// runs the generated code of the producer (as the code section table lists
// it) and records its time in the producer channel. Named by generated code,
// so in the global namespace.
void game_hook_audio_producer(uint8_t* rdram, GuestContext* ctx);
