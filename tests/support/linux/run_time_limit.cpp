#include "run_time_limit.h"

#include <unistd.h>

namespace kvtest {

// SIGALRM's default action ends the process (status 128 + 14 to a waiter).
void end_process_after(unsigned seconds) { ::alarm(seconds); }

}  // namespace kvtest
