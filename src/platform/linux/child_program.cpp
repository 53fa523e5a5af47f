#include "platform/child_program.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

void write_all(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

}  // namespace

bool run_program_with_input(const char* program, const char* argument, const char* input, std::size_t length) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (child == 0) {
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        close(fds[1]);
        char* const argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
        execv(program, argv);
        _exit(127);
    }
    close(fds[0]);
    // The program may end before it has read everything; that must not end us.
    signal(SIGPIPE, SIG_IGN);
    write_all(fds[1], input, length);
    close(fds[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

}  // namespace platform
