// Child processes that end with their parent, and the programs a thread
// started ended on request, with real processes. Each case runs in a child process of its
// own, which takes over the orphans of its children (a subreaper) so that it
// can see how they ended.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "child_process.h"
#include "platform/child_processes.h"
#include "platform/child_program.h"
#include "platform/process_identity.h"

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

// A program started by start_child_program that waits for ever (until it is
// ended).
std::optional<platform::ChildProgram> start_sleeper() {
    return platform::start_child_program("/bin/sh", {"-c", "while :; do sleep 1; done"});
}

TEST(ChildProcesses, OnlyTheChildrenOfTheNamedThreadAreKilled) {
    EXPECT_IN_CHILD({
        std::optional<platform::ChildProgram> first;
        std::optional<platform::ChildProgram> second;
        std::atomic<bool> started{false};
        std::atomic<int> box_thread{0};
        // The thread stays alive while its children are ended, as a thread
        // waiting for its box does.
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        std::thread box([&] {
            box_thread = platform::current_thread_id();
            first = start_sleeper();
            second = start_sleeper();
            started = true;
            char byte;
            (void)!read(go[0], &byte, 1);
        });
        std::optional<platform::ChildProgram> own = start_sleeper();
        ASSERT_TRUE(own);
        while (!started) std::this_thread::yield();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(platform::end_child_programs_of_thread(box_thread), 2);
        EXPECT_TRUE(first->wait().ended);
        EXPECT_TRUE(second->wait().ended);
        EXPECT_EQ(platform::end_child_programs_of_thread(box_thread), 0);
        int status = 0;
        EXPECT_EQ(waitpid(-1, &status, WNOHANG), 0) << "another thread's child was ended";
        (void)!write(go[1], "x", 1);
        box.join();
        EXPECT_TRUE(own->end());
        EXPECT_TRUE(own->wait().ended);
    });
}

}  // namespace
