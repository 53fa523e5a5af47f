#include "process_copies.h"

namespace kvtest {

// fork copies the calling process.
bool running_processes_can_be_copied() { return true; }

}  // namespace kvtest
