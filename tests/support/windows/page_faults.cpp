/*
 * Reads this process's page fault total since it started, soft faults included; a failed query
 * gives 0.
 */
#include <windows.h>
#include <psapi.h>

#include "freed_memory_faults.h"

namespace kvtest {

long page_faults_so_far() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return long(counters.PageFaultCount);
}

}  // namespace kvtest
