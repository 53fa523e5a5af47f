#include "fault_status.h"

#include <csignal>

namespace kvtest {

int fault_end_status() { return 128 + SIGSEGV; }

}  // namespace kvtest
