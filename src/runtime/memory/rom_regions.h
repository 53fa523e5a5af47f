#pragma once
// ROM-backed regions: copies of cartridge ranges placed at synthetic guest
// addresses from 0x00800000 up, for guest code that reads cartridge data
// through a pointer. Regions are created by map_rom_range_native and never
// removed; the list is read and appended under its own mutex.
#include <cstdint>

#include "runtime/contract/guest_contract.h"

namespace recomp {

// The host pointer for `address` inside a region, or null when none holds it.
uint8_t* find_rom_backed_address(uint32_t address);

// Number of regions (for tests and diagnostics).
std::size_t rom_backed_region_count();

}  // namespace recomp

// Native: a0 = length in bytes, a2 = cartridge address; v0 = the guest address
// of a new region holding a copy of that range. Bad requests trap with code 3.
void map_rom_range_native(uint8_t* rdram, GuestContext* ctx);
