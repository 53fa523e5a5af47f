/*
 * Sends SIGTERM to the calling process itself.
 */
#include "desktop_quit.h"

#include <signal.h>
#include <unistd.h>

namespace kvtest {

void ask_this_program_to_quit() { ::kill(::getpid(), SIGTERM); }

}  // namespace kvtest
