/*
 * Finds the processors the calling thread may run on and ties the thread to one of them; an empty
 * list means the query failed.
 */
#include "platform/thread_affinity.h"

#include <pthread.h>
#include <sched.h>

namespace platform {

std::vector<int> usable_processors() {
    std::vector<int> out;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0) return out;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) out.push_back(cpu);
    }
    return out;
}

bool pin_current_thread(int processor) {
    // CPU_SET must not be given an index outside the fixed-size set.
    if (processor < 0 || processor >= CPU_SETSIZE) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

}  // namespace platform
