/*
 * Ends the process without running exit handlers or static destructors, flushing only stdout and
 * stderr, or parks the calling thread forever.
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

namespace platform {

void wait_for_process_end() {
    for (;;) pause();
}

}  // namespace platform
