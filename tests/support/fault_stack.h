#pragma once
// The room the calling thread keeps for a fault handler when its own stack
// has run out, as the system reports it (platform/crash_signals.h prepares
// it), so that tests check the system's answer and not only the service's.
#include <cstddef>

namespace kvtest {

struct FaultStack {
    std::size_t bytes = 0;        // 0: the thread has none
    const void* where = nullptr;  // its start; null where the room is the end of the thread's own stack
};

FaultStack current_fault_stack();

}  // namespace kvtest
