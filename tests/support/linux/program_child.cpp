#include "program_child.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "linux/quiet_fork.h"
#include "program_child_run.h"

// The child is a copy of the test process, made with fork(): it has the
// closures of `child` already, and its collected streams come back through a
// pipe.
namespace kvtest {
namespace {

// Sends `stream` to a file made anew; a child that cannot ends with 90.
void send_to_file(int stream, const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, stream) < 0) ::_exit(90);
    ::close(fd);
}

[[noreturn]] void run_in_child(const ProgramChild& child, int collect_fd) {
    ::alarm(child.alarm_seconds);
    if (child.collect_stdout) ::dup2(collect_fd, STDOUT_FILENO);
    if (child.collect_stderr) ::dup2(collect_fd, STDERR_FILENO);
    if (collect_fd >= 0) ::close(collect_fd);
    if (!child.collect_stdout && !child.stdout_file.empty()) send_to_file(STDOUT_FILENO, child.stdout_file);
    if (!child.collect_stderr && !child.stderr_file.empty()) {
        if (child.stderr_file == child.stdout_file && !child.collect_stdout) {
            ::dup2(STDOUT_FILENO, STDERR_FILENO);
        } else {
            send_to_file(STDERR_FILENO, child.stderr_file);
        }
    }
    ::_exit(run_the_program(child));
}

}  // namespace

// Without an X display no toolkit window can open.
bool program_child_withholds_windows() { return true; }

ProgramRun run_program_child(const ProgramChild& child) {
    ProgramRun run;
    const bool collect = child.collect_stdout || child.collect_stderr;
    int collect_pipe[2] = {-1, -1};
    if (collect) {
        EXPECT_EQ(::pipe(collect_pipe), 0);
    }
    const pid_t pid = quiet_fork();
    if (pid == 0) {
        if (collect) ::close(collect_pipe[0]);
        run_in_child(child, collect_pipe[1]);
    }
    EXPECT_GT(pid, 0) << "the program's process could not be started";
    if (collect) ::close(collect_pipe[1]);
    if (pid > 0 && child.during) child.during(ProgramProcess{static_cast<std::uint32_t>(pid)});
    if (collect) {
        char buffer[512];
        ssize_t n;
        while ((n = ::read(collect_pipe[0], buffer, sizeof(buffer))) > 0) run.collected.append(buffer, n);
        ::close(collect_pipe[0]);
    }
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return run;
}

}  // namespace kvtest
