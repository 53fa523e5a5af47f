#pragma once
// Runs a test body in a child process whose /dev/shm is a small tmpfs of its
// own, in a private mount namespace: a full device is met for real, and the
// machine's /dev/shm is never filled. The child ends itself after an alarm,
// so a body that hangs fails instead of holding the test up.
//
// Making the namespace needs the privilege to mount (root, or a user
// namespace the system allows). Without it the body does not run and
// `skip_reason` says why, for GTEST_SKIP.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

#include "linux/quiet_fork.h"

namespace kvtest {

// The child's exit status when the namespace could not be made.
inline constexpr int kNoSmallSharedMemory = 77;

// Returns the child's exit status (1 when an assertion failed in the body,
// 128 + the signal that ended it), or kNoSmallSharedMemory with
// `skip_reason` set.
inline int run_with_small_shared_memory(std::size_t bytes, const std::function<void()>& body,
                                        std::string& skip_reason) {
    skip_reason.clear();
    int reason_pipe[2];
    if (::pipe(reason_pipe) != 0) {
        skip_reason = std::string("pipe: ") + std::strerror(errno);
        return kNoSmallSharedMemory;
    }
    const pid_t pid = quiet_fork();
    if (pid == 0) {
        ::close(reason_pipe[0]);
        ::alarm(60);
        const std::string size = "size=" + std::to_string(bytes) + ",mode=1777";
        const char* failed = nullptr;
        if (::unshare(CLONE_NEWNS) != 0) {
            failed = "unshare(CLONE_NEWNS)";
        } else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            failed = "making / a private mount";
        } else if (::mount("kv-small-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0) {
            failed = "mounting a small tmpfs on /dev/shm";
        }
        if (failed != nullptr) {
            const std::string why = std::string(failed) + ": " + std::strerror(errno);
            (void)!::write(reason_pipe[1], why.data(), why.size());
            ::_exit(kNoSmallSharedMemory);
        }
        ::close(reason_pipe[1]);
        body();
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    ::close(reason_pipe[1]);
    char buffer[256];
    ssize_t n;
    std::string why;
    while ((n = ::read(reason_pipe[0], buffer, sizeof buffer)) > 0) why.append(buffer, static_cast<std::size_t>(n));
    ::close(reason_pipe[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    const int result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (result == kNoSmallSharedMemory && !why.empty()) skip_reason = "no private /dev/shm: " + why;
    return result;
}

}  // namespace kvtest
