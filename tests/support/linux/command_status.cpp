#include "command_status.h"

#include <sys/wait.h>

namespace kvtest {

// The shell's wait status: the exit status sits inside it.
int command_exit_status(int result) {
    if (result == -1 || !WIFEXITED(result)) return -1;
    return WEXITSTATUS(result);
}

}  // namespace kvtest

namespace kvtest {

bool commands_run_in_a_posix_shell() { return true; }

}  // namespace kvtest
