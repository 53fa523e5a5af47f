#pragma once
// fork() for tests whose process already runs other threads (a service made
// at static initialisation, say). A child gets a copy of every lock but only
// the forking thread: a lock another thread held at that moment stays held
// for good. The sanitizers' allocators take their locks with no fork
// handlers, so a thread caught inside an allocation (its own start-up
// allocates) leaves the child hanging at its first allocation of that size.
// quiet_fork() waits until every other thread is blocked in the kernel
// (sleeping, not runnable), a few samples in a row, then forks.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace kvtest {

// True when every thread of this process but the caller is asleep;
// `others` counts them.
inline bool other_threads_asleep(int& others) {
    const std::string self = std::to_string(static_cast<long>(::syscall(SYS_gettid)));
    std::error_code error;
    others = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        if (task.path().filename() == self) continue;
        ++others;
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The state follows the name, which is in parentheses and may hold any byte.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos || close + 2 >= text.size()) continue;  // the thread has ended
        const char state = text[close + 2];
        if (state != 'S' && state != 'Z' && state != 'X') return false;
    }
    return !error;
}

// Waits (up to five seconds, then goes on) for the other threads to be
// asleep in three samples 200 us apart, flushes the standard streams and
// forks. With no other thread it forks at once.
inline pid_t quiet_fork() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int quiet = 0;
    int others = 0;
    while (quiet < 3 && std::chrono::steady_clock::now() < give_up) {
        quiet = other_threads_asleep(others) ? quiet + 1 : 0;
        if (others == 0) {
            quiet = 3;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (quiet < 3) std::fprintf(stderr, "quiet_fork: other threads kept running; forking anyway\n");
    std::fflush(nullptr);
    return ::fork();
}

}  // namespace kvtest
