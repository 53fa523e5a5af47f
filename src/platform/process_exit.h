#pragma once
// Ending the process at once.

namespace platform {

// Ends the process with `status` without running static destructors or atexit
// handlers (other threads may still be inside guest code). Standard streams are
// flushed first so that what was already printed is not lost.
[[noreturn]] void quick_exit_process(int status);

}  // namespace platform
