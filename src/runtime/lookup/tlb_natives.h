#pragma once
// The natives of the generated code that fill the guest TLB, and the mapping
// the function lookup makes by itself on a miss at the first page of a code
// section. Every change of an entry is mirrored into the code mappings, so that
// sections loaded in physical memory become callable at their virtual
// addresses.
#include <cstdint>

#include "runtime/contract/guest_contract.h"
#include "runtime/layout/game_addresses.h"

// a0 index, a1 page mask, a2 virtual address, a3 even page, sp+16 odd page,
// sp+20 attribute. An index of 32 or more is ignored.
void map_tlb_native(uint8_t* rdram, GuestContext* ctx);
// a0 index.
void unmap_tlb_native(uint8_t* rdram, GuestContext* ctx);
// Every code mapping goes; entries 0-30 are reset, entry 31 keeps translating.
void unmap_tlb_all_native(uint8_t* rdram, GuestContext* ctx);
// a0 virtual address; v0 the zero-extended physical address, or -1.
void virtual_to_physical_native(uint8_t* rdram, GuestContext* ctx);

namespace recomp {

// Where the game places its code: cartridge offset c lives at physical c - 0xC00.
inline constexpr uint32_t kCodeLoadBias = 0xC00;
// The on-miss mapping passes the map native its stack words on
// game_addresses::kHostCallStack.

// On a TLB miss at `address`: when it lies in the first 4 KiB page of a code
// section whose bytes are already at physical (cartridge offset - 0xC00), loads
// that page's sections if needed and maps the page through a TLB entry. Takes
// the section/TLB mutex. True when the address is mapped afterwards.
bool map_section_page_on_miss(uint8_t* rdram, uint32_t address);

}  // namespace recomp
