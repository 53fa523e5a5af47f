// Children that end with the program on Windows: the process puts itself in
// a job that ends every process in it when its last handle closes. Only this
// process holds that handle (it is not inherited), so the job closes when the
// process ends, however it ends; every process started from here on is made
// inside the job, whoever starts it, and so are the processes they start.
#include "platform/child_processes.h"

#include <windows.h>

#include <mutex>

namespace platform {

void end_children_with_their_parent() {
    static std::once_flag once;
    std::call_once(once, [] {
        HANDLE job = CreateJobObjectW(nullptr, nullptr);
        if (!job) return;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        // A program started to outlive this one leaves the job at its start
        // (child_program.h).
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
        if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
            !AssignProcessToJobObject(job, GetCurrentProcess())) {
            CloseHandle(job);
            return;
        }
        // The handle is left open on purpose: the process's end closes it.
    });
}

}  // namespace platform
