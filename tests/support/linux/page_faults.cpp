/*
 * Adds up the minor and major faults of the whole process, its threads included.
 */
#include <sys/resource.h>

#include "freed_memory_faults.h"

namespace kvtest {

long page_faults_so_far() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

}  // namespace kvtest
