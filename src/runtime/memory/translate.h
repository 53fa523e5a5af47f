#pragma once
// Parts of the guest address translator that natives and tests use beside
// translate_guest_address (declared in the guest contract).
#include <cstdint>
#include <string>

#include "runtime/contract/guest_contract.h"

namespace recomp {

// The translator's first step: the PI status word at 0xA4600010, and words of
// the cartridge window from 0xB0000000 (copied into the calling thread's
// scratch word, valid until that thread's next cartridge access). Null when
// the address is neither.
uint8_t* map_guest_physical_word(uint32_t address);

// The calling thread's "fault in progress" flag: set while it posts the guest
// fault event, so that a fault raised meanwhile skips the event. The function
// lookup's TLB step shares it.
bool guest_fault_in_progress();
void set_guest_fault_in_progress(bool value);

// The text of the fault error for `address`.
std::string unmapped_access_message(uint32_t address);

}  // namespace recomp
