#pragma once
// Whether the system has anything mapped at an address of this process, for
// tests that check a reservation was given back whole.
#include <cstdint>

namespace kvtest {

// True when the page holding `address` is mapped (reserved or committed);
// false when the address is free for the system to hand out again.
bool page_is_mapped(const std::uint8_t* address);

}  // namespace kvtest
