#pragma once
// Whether this system can copy a running process, so that a child starts
// with everything the test had made (run_in_child's child is such a copy
// only where it can; child_process.h).

namespace kvtest {

bool running_processes_can_be_copied();

}  // namespace kvtest

// Ends the running test as skipped where a child cannot be a copy of the test.
#define KV_SKIP_WITHOUT_PROCESS_COPIES()                                                     \
    do {                                                                                     \
        if (!::kvtest::running_processes_can_be_copied())                                   \
            GTEST_SKIP() << "this system cannot copy a running process (a child starts anew)"; \
    } while (0)
