#pragma once
// Natives standing for guest functions that must never run: each one is a
// guest trap (a bad request) carrying the address of the function it replaces.
#include <cstdint>

#include "runtime/contract/guest_contract.h"

void trap_guest_0040184c(uint8_t* rdram, GuestContext* ctx);
void trap_guest_004037d4(uint8_t* rdram, GuestContext* ctx);
void trap_guest_00264b1c(uint8_t* rdram, GuestContext* ctx);
void trap_guest_00264b2c(uint8_t* rdram, GuestContext* ctx);
void trap_guest_002ad870(uint8_t* rdram, GuestContext* ctx);
void trap_guest_002b2400(uint8_t* rdram, GuestContext* ctx);
