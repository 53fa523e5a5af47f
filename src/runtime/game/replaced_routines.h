#pragma once
// Routines of the game that the port runs natively in place of their guest
// code: the record-table read, the call into the game's TLB-mapped code and
// the flag-bit update. They know the game's own addresses and record layouts.
#include <cstdint>

#include "runtime/contract/guest_contract.h"

// v0 = word 2 of record a0 in the game's record table, v1 = the table's address.
void read_record_table_word_native(uint8_t* rdram, GuestContext* ctx);
// Calls the guest function at 0x0042D190 through the lookup.
void call_guest_0042d190_native(uint8_t* rdram, GuestContext* ctx);
// Sets the flag bit the record's index names, or copies the flag source's two
// words into the record when the index has no bit.
void update_flag_bits_native(uint8_t* rdram, GuestContext* ctx);
