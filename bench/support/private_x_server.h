#pragma once
// Benchmarks that need a window: without a display the benchmark runs itself
// again under xvfb-run on a private X server (a 1024x768 screen).

namespace kvbench {

// True when DISPLAY is unset or empty.
bool display_missing();

// Replaces the process with `xvfb-run -a ... argv`; returns 1 (after saying
// why) only when that cannot start.
int run_again_on_private_x_server(int argc, char** argv);

}  // namespace kvbench
