#include "platform/child_processes.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <mutex>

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

}  // namespace

void end_children_with_their_parent() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(note_forking_process, nullptr, tie_child_to_parent); });
}

}  // namespace platform
