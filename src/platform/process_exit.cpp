/*
 * Flushes the standard streams by hand, because _exit skips stdio's own flushing.
 */
#include "platform/process_exit.h"

#include <cstdio>
#include <unistd.h>

namespace platform {

void quick_exit_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

}  // namespace platform
