// The room is the stack guarantee: the part of the thread's own stack kept
// for the handler of an overflow.
#include "fault_stack.h"

#include <windows.h>

namespace kvtest {

FaultStack current_fault_stack() {
    ULONG bytes = 0;  // 0 asks without changing it
    if (!SetThreadStackGuarantee(&bytes)) return {};
    return {bytes, nullptr};
}

}  // namespace kvtest
