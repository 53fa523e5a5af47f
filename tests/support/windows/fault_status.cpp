#include "fault_status.h"

namespace kvtest {

// The child-program service counts an exception code as an end from
// outside (child_case.h's shell_status gives 128 + 9 for it).
int fault_end_status() { return 128 + 9; }

// EXCEPTION_STACK_OVERFLOW.
const char* stack_overflow_code_text() { return "0xC00000FD"; }

}  // namespace kvtest
