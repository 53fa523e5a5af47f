/*
 * Each native ignores its arguments and raises the same kind of trap, so the constant alone tells
 * which function was reached and must match the address in the native's name.
 */
#include "runtime/natives/trap_natives.h"

#include "runtime/memory/guest_trap.h"

using namespace recomp;

void trap_guest_0040184c(uint8_t*, GuestContext*) { guest_trap(kTrapBadRequest, 0x0040184Cu); }
void trap_guest_004037d4(uint8_t*, GuestContext*) { guest_trap(kTrapBadRequest, 0x004037D4u); }
void trap_guest_00264b1c(uint8_t*, GuestContext*) { guest_trap(kTrapBadRequest, 0x00264B1Cu); }
void trap_guest_00264b2c(uint8_t*, GuestContext*) { guest_trap(kTrapBadRequest, 0x00264B2Cu); }
void trap_guest_002ad870(uint8_t*, GuestContext*) { guest_trap(kTrapBadRequest, 0x002AD870u); }
void trap_guest_002b2400(uint8_t*, GuestContext*) { guest_trap(kTrapBadRequest, 0x002B2400u); }
