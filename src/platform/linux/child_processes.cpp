#include "platform/child_processes.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>

namespace platform {
namespace {

// The forking process, noted just before each fork; the child compares its
// parent with it to catch a parent that died before the rule took hold.
volatile pid_t g_forking_process = 0;

extern "C" void note_forking_process() { g_forking_process = getpid(); }

// Runs in the new child, where only async-signal-safe calls are allowed
// (the fork may come from a signal handler).
extern "C" void tie_child_to_parent() {
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (getppid() != g_forking_process) raise(SIGKILL);
}

std::vector<pid_t> children_of_thread(int thread) {
    std::vector<pid_t> pids;
    std::ifstream list("/proc/self/task/" + std::to_string(thread) + "/children");
    pid_t pid = 0;
    while (list >> pid) pids.push_back(pid);
    return pids;
}

bool still_child_of_thread(int thread, pid_t pid) {
    for (pid_t child : children_of_thread(thread)) {
        if (child == pid) return true;
    }
    return false;
}

}  // namespace

void end_children_with_their_parent() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(note_forking_process, nullptr, tie_child_to_parent); });
}

int kill_children_of_thread(int thread) {
    int signalled = 0;
    for (pid_t pid : children_of_thread(thread)) {
        // A child that its thread waits for right now may be reaped, and its
        // number reused, between the listing and the signal: the signal goes
        // through a handle of the process, taken while it is still listed.
        const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (handle < 0) {
            if (errno == ENOSYS && kill(pid, SIGKILL) == 0) ++signalled;
            continue;
        }
        if (still_child_of_thread(thread, pid) &&
            syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0) == 0) {
            ++signalled;
        }
        close(handle);
    }
    return signalled;
}

}  // namespace platform
