#include "child_process.h"

// This system cannot copy a running process: the child is this program
// started again on the running case.
int run_in_child(const std::function<void()>& body) { return run_in_started_child(body); }
