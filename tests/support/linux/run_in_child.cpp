/*
 * Forks, runs the body in the copy and turns its wait status into one number, such as 139 for a
 * SIGSEGV (128 + 11).
 */
#include "child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "linux/quiet_fork.h"

int run_in_child(const std::function<void()>& body) {
    pid_t pid = kvtest::quiet_fork();
    if (pid == 0) {
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        // _exit skips the exit handlers and static destructors copied from the parent, and stdio's
        // flush with them.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}
