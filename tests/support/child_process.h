#pragma once
// Runs a test body in a forked child, for code with process-wide state that a
// test must see fresh. GoogleTest assertions inside the body work as usual:
// the child prints failures and exits with 1 when any happened.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "linux/quiet_fork.h"

// Returns the child's exit status (or 128 + signal).
inline int run_in_child(const std::function<void()>& body) {
    pid_t pid = kvtest::quiet_fork();
    if (pid == 0) {
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

#define EXPECT_IN_CHILD(body) EXPECT_EQ(run_in_child([&] { body; }), 0)
