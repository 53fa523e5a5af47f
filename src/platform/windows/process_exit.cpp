#include "platform/process_exit.h"

#include <windows.h>

#include <cstdio>

namespace platform {

void quick_exit_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Not ExitProcess: that runs every library's detach code while other
    // threads may hold its locks. Ending the process runs nothing of it.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    // The end of the process is on its way once the call returns.
    for (;;) Sleep(INFINITE);
}

}  // namespace platform

namespace platform {

void wait_for_process_end() {
    for (;;) Sleep(INFINITE);
}

}  // namespace platform
