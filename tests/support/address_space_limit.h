#pragma once
// A bound on how much address space this process may take, for tests of code
// that must refuse a huge buffer before trying it: under the bound a try
// fails at once instead of succeeding on a machine with the memory. Only some
// systems have such a bound for a process (windows/ has none).

#include <cstddef>

namespace kvtest {

// Whether this system can bound a process's address space.
bool address_space_limits_exist();

// Bounds this process's address space to `bytes` for the rest of its life;
// false when the bound could not be set (or the system has none).
bool limit_address_space(std::size_t bytes);

}  // namespace kvtest
