#include "platform/background_process.h"

#include <unistd.h>

#include <cstdlib>

namespace platform {
namespace {

// The copy's end of the pipe; closing it tells the waiting process to end.
int g_release_fd = -1;

}  // namespace

bool continue_in_background() {
    int released[2];
    if (pipe(released) != 0) return false;
    pid_t child = fork();
    if (child < 0) {
        close(released[0]);
        close(released[1]);
        return false;
    }
    if (child > 0) {
        // Wait until the copy closes its end, or ends.
        close(released[1]);
        char byte;
        while (read(released[0], &byte, 1) > 0) {
        }
        std::exit(0);
    }
    close(released[0]);
    g_release_fd = released[1];
    setsid();
    return true;
}

void release_waiting_starter() {
    if (g_release_fd >= 0) close(g_release_fd);
    g_release_fd = -1;
}

}  // namespace platform
