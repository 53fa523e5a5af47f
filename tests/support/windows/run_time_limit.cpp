#include "run_time_limit.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kvtest {
namespace {

// Each bound counts; a watcher whose bound was replaced lets it be.
std::atomic<unsigned long> g_bound{0};

}  // namespace

// The status is the one a process ended by its alarm has elsewhere, so that a
// hang reads the same on every system.
void end_process_after(unsigned seconds) {
    const unsigned long bound = ++g_bound;
    if (seconds == 0) return;
    std::thread([bound, seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        if (g_bound.load() == bound) ::TerminateProcess(::GetCurrentProcess(), 128 + 14);
    }).detach();
}

}  // namespace kvtest
