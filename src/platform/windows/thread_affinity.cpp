#include "platform/thread_affinity.h"

#include <windows.h>

namespace platform {

// Within the processor group the process runs in (at most 64 processors),
// which is every processor of an ordinary machine.
namespace {
constexpr int kMaskBits = static_cast<int>(sizeof(DWORD_PTR) * 8);
}

std::vector<int> usable_processors() {
    std::vector<int> out;
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) || process_mask == 0) return out;
    // The system reads a thread's mask only while setting a new one: set the
    // process's (which every thread's lies within) and put the old one back.
    const HANDLE self = GetCurrentThread();
    const DWORD_PTR thread_mask = SetThreadAffinityMask(self, process_mask);
    if (thread_mask == 0) return out;
    SetThreadAffinityMask(self, thread_mask);
    for (int cpu = 0; cpu < kMaskBits; ++cpu) {
        if (thread_mask & (DWORD_PTR(1) << cpu)) out.push_back(cpu);
    }
    return out;
}

bool pin_current_thread(int processor) {
    if (processor < 0 || processor >= kMaskBits) return false;
    return SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR(1) << processor) != 0;
}

}  // namespace platform
