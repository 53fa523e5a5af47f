// The room is the thread's alternate signal stack.
#include "fault_stack.h"

#include <signal.h>

namespace kvtest {

FaultStack current_fault_stack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) != 0) return {};
    return {current.ss_size, current.ss_sp};
}

}  // namespace kvtest
