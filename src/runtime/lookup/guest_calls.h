#pragma once
// What the generated guest code (and mod code) calls to find guest functions at
// run time. Like the support routines of the guest contract these live in the
// global namespace: they are named by generated code.
#include <cstdint>

#include "runtime/contract/guest_contract.h"

// Every jump or call through a register: the host function for the guest code
// now present at `address`. The file and line of the call site are accepted
// for the generated code's sake and ignored. Never returns null: an address
// nothing resolves ends the process with status 1 after the
// unresolved-function handler.
GuestFunction* resolve_indirect_call(uint8_t* rdram, GuestContext* ctx, uint32_t address, const char* file, int line);

// The loaded-function map alone (handed to mod code under this name); a
// missing address ends the process with status 1 after the handler.
GuestFunction* get_function(uint32_t address);

// Current base address of every section slot (table address, load address or
// alias base); reallocated at every game start. Mod code reads it.
extern uint32_t* section_addresses;
