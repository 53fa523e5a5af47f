#include "process_copies.h"

namespace kvtest {

// A new process always starts from a program's beginning here.
bool running_processes_can_be_copied() { return false; }

}  // namespace kvtest
