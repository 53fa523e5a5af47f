#pragma once
// A process id that no process has now: that of a process this test started
// and saw end (linux/, windows/). The system may give the id to another
// process later, but not at once.
#include <cstdint>

namespace kvtest {

std::uint32_t ended_process_id();

}  // namespace kvtest
