#pragma once
// Runtime support routines beside the ones the guest contract declares.
#include <cstdint>

#include "runtime/contract/guest_contract.h"

namespace recomp {

// The break handler: called by do_break with the break's guest address. Nothing
// in the program sets it; without it a break ends the process.
using BreakHandler = void (*)(uint32_t vram);
void set_break_handler(BreakHandler handler);

}  // namespace recomp

// v0 := 0x800000, the console's memory size, as a 64-bit value.
void get_memory_size_native(uint8_t* rdram, GuestContext* ctx);
