#include "command_status.h"

namespace kvtest {

// The command processor's exit code, as it is.
int command_exit_status(int result) { return result; }

}  // namespace kvtest
