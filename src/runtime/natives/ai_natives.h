#pragma once
// Natives of the audio interface: the DAC rate, the queue status and the next
// buffer, all answered by the installed audio output.
#include <cstdint>

#include "runtime/contract/guest_contract.h"

// Sets the output rate from the video clock as the console's DAC divider
// gives it; v0 = the rate obtained, or -1 for a rate the divider cannot make.
void ai_set_frequency_native(uint8_t* rdram, GuestContext* ctx);
// v0 = the full bit while the output's queue is full (or no output is installed).
void ai_get_status_native(uint8_t* rdram, GuestContext* ctx);
// Queues a buffer of RDRAM samples; v0 = 0 when the output took it, else -1.
void ai_set_next_buffer_native(uint8_t* rdram, GuestContext* ctx);
