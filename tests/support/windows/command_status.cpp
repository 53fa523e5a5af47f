#include "command_status.h"

namespace kvtest {

// The command processor's exit code, as it is.
int command_exit_status(int result) { return result; }

}  // namespace kvtest

namespace kvtest {

// The command processor, with this system's tools only.
bool commands_run_in_a_posix_shell() { return false; }

}  // namespace kvtest
