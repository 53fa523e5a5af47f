#pragma once
// How the system has the memory of this process mapped, for tests of code
// that makes code at run time (what a page allows, and whether any page is
// writable and executable at once) and for tests that check a reservation
// was given back whole (whether anything is mapped at an address).
#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

// True when the page holding `address` is mapped (reserved or committed);
// false when the address is free for the system to hand out again.
bool page_is_mapped(const std::uint8_t* address);

// What the page holding `p` allows, as "rwx" with "-" for each right it
// lacks; empty when nothing is mapped there.
std::string page_permissions(const void* p);

// One line per mapping of the process that is writable and executable at
// once (its addresses and rights); empty when there is none.
std::vector<std::string> writable_executable_mappings();

}  // namespace kvtest
