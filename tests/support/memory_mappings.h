#pragma once
// How the system has the memory of this process mapped, for tests of code
// that makes code at run time: what a page allows, and whether any page is
// writable and executable at once.
#include <string>
#include <vector>

namespace kvtest {

// What the page holding `p` allows, as "rwx" with "-" for each right it
// lacks; empty when nothing is mapped there.
std::string page_permissions(const void* p);

// One line per mapping of the process that is writable and executable at
// once (its addresses and rights); empty when there is none.
std::vector<std::string> writable_executable_mappings();

}  // namespace kvtest
