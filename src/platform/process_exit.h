#pragma once
// Ending the process at once.

namespace platform {

// Ends the process with `status` without running static destructors or atexit
// handlers (other threads may still be inside guest code). Standard streams are
// flushed first so that what was already printed is not lost.
[[noreturn]] void quick_exit_process(int status);

}  // namespace platform

namespace platform {

// Blocks the calling thread for ever, for a thread that must not go on while
// another one ends the process (a second fault while the first is reported).
// Async-signal-safe.
[[noreturn]] void wait_for_process_end();

}  // namespace platform
