#pragma once
// Natives of the signal processor: loading and starting an RSP task. An audio
// task runs here at once; a graphics task goes to the installed renderer.
#include <cstdint>

#include "runtime/contract/guest_contract.h"

namespace recomp {

// The task address sp_task_load_native recorded for the calling thread.
uint32_t loaded_sp_task();

}  // namespace recomp

// Records the task address for the calling thread; v0 = that address.
void sp_task_load_native(uint8_t* rdram, GuestContext* ctx);
// Starts the loaded task: an audio task runs and posts the SP message; a
// graphics task posts the SP message, goes to the renderer, then posts the DP
// message. Any other task, or one not loaded first, is a guest trap.
void sp_task_start_native(uint8_t* rdram, GuestContext* ctx);
