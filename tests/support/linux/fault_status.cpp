#include "fault_status.h"

#include <csignal>

namespace kvtest {

int fault_end_status() { return 128 + SIGSEGV; }

// An overflow is a SIGSEGV like any other bad access.
const char* stack_overflow_code_text() { return "0xC0000005"; }

}  // namespace kvtest
