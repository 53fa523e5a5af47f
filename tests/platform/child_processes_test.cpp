// Child processes that end with their parent, and a thread's children ended
// on request, with real processes. Each case runs in a child process of its
// own, which takes over the orphans of its children (a subreaper) so that it
// can see how they ended.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "child_process.h"
#include "platform/child_processes.h"

namespace {

// A child that waits for ever (until a signal ends it).
pid_t fork_sleeper() {
    const pid_t pid = fork();
    if (pid == 0) {
        for (;;) pause();
    }
    return pid;
}

// How process `pid` (a child, or an orphan this process took over) ended.
int end_signal_of(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 1000 + WEXITSTATUS(status);
}

TEST(ChildProcesses, AChildEndsWhenItsParentIsKilled) {
    EXPECT_IN_CHILD({
        alarm(30);  // a child that was not ended must not hang the test
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        const pid_t parent = fork();
        if (parent == 0) {
            platform::end_children_with_their_parent();
            const pid_t sleeper = fork_sleeper();
            (void)!write(pipe_fds[1], &sleeper, sizeof sleeper);
            for (;;) pause();
        }
        close(pipe_fds[1]);
        pid_t sleeper = -1;
        ASSERT_EQ(read(pipe_fds[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
        kill(parent, SIGKILL);
        EXPECT_EQ(end_signal_of(parent), SIGKILL);
        // The orphan comes to this process, ended by the rule.
        EXPECT_EQ(end_signal_of(sleeper), SIGKILL);
    });
}

TEST(ChildProcesses, WithoutTheRuleAChildOutlivesItsParent) {
    EXPECT_IN_CHILD({
        alarm(30);  // a child that was not ended must not hang the test
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        const pid_t parent = fork();
        if (parent == 0) {
            const pid_t sleeper = fork_sleeper();
            (void)!write(pipe_fds[1], &sleeper, sizeof sleeper);
            for (;;) pause();
        }
        close(pipe_fds[1]);
        pid_t sleeper = -1;
        ASSERT_EQ(read(pipe_fds[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
        kill(parent, SIGKILL);
        EXPECT_EQ(end_signal_of(parent), SIGKILL);
        int status = 0;
        EXPECT_EQ(waitpid(sleeper, &status, WNOHANG), 0) << "the orphan ended";
        kill(sleeper, SIGKILL);
        EXPECT_EQ(end_signal_of(sleeper), SIGKILL);
    });
}

TEST(ChildProcesses, OnlyTheChildrenOfTheNamedThreadAreKilled) {
    EXPECT_IN_CHILD({
        std::atomic<pid_t> first{-1};
        std::atomic<pid_t> second{-1};
        std::atomic<int> box_thread{0};
        // The thread stays alive while its children are ended, as a thread
        // waiting for its box does.
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        std::thread box([&] {
            box_thread = platform::current_thread_id();
            first = fork_sleeper();
            second = fork_sleeper();
            char byte;
            (void)!read(go[0], &byte, 1);
        });
        const pid_t own = fork_sleeper();
        while (second == -1) std::this_thread::yield();
        EXPECT_EQ(platform::kill_children_of_thread(box_thread), 2);
        EXPECT_EQ(end_signal_of(first), SIGKILL);
        EXPECT_EQ(end_signal_of(second), SIGKILL);
        EXPECT_EQ(platform::kill_children_of_thread(box_thread), 0);
        int status = 0;
        EXPECT_EQ(waitpid(own, &status, WNOHANG), 0) << "another thread's child was ended";
        (void)!write(go[1], "x", 1);
        box.join();
        kill(own, SIGKILL);
        EXPECT_EQ(end_signal_of(own), SIGKILL);
    });
}

}  // namespace
