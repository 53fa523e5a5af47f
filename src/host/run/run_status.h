#pragma once
// How the run is going: one process-wide RunStatus ("starting", "passed",
// "failed") with the first failure's code and detail, and RunCounters, the
// atomic flags and counters the host's callbacks update as the run goes on.
// Recording a failure or a passed checkpoint also asks the runtime to quit.
#include <atomic>
#include <cstdint>
#include <string>

namespace qova::kelvane {

struct RunStatusSnapshot {
    std::string status;        // "starting", "passed" or "failed"
    std::string failure_code;  // snake_case, empty while nothing failed
    std::string detail;
};

// Any thread. The first failure of a run wins; every call requests shutdown.
void record_run_failure(std::string failure_code, std::string detail);
// Any thread. Sets "passed" and the detail; the failure code is kept.
void record_checkpoint_passed(std::string detail);
// Start-up failures before a run exists: the three fields are written as
// given, without the first-failure test and without asking the runtime to quit.
void record_startup_failure(std::string failure_code, std::string detail);

RunStatusSnapshot run_status_snapshot();

// The program's exit code once a run has ended: 6 when a failure code was
// recorded (also when a checkpoint passed after it), else 0.
int run_exit_code(const RunStatusSnapshot& snapshot);

// What recording a failure or a checkpoint calls to end the run (the runtime's
// quit request). Installed by the program entry; none until then.
using RunQuitHook = void (*)();
void set_run_quit_hook(RunQuitHook hook);

// The run report's JSON string escaping: tab, line feed, carriage return,
// quotation mark and backslash get their short escapes, every other control
// character (below 0x20) becomes \u00XX; every other byte, non-ASCII UTF-8
// included, is copied as is.
std::string escape_json_text(const std::string& text);

// Flags are set with an atomic exchange, counters with atomic increments; each
// value is read on its own (there is no common snapshot).
struct RunCounters {
    std::atomic<uint8_t> gfx_initialized{0};
    std::atomic<uint8_t> start_requested_after_gfx_init{0};
    std::atomic<uint8_t> runtime_initialized{0};
    std::atomic<uint8_t> rdram_allocated_and_protected{0};
    std::atomic<uint8_t> renderer_context_created{0};
    std::atomic<uint8_t> generated_entrypoint_invoked{0};
    std::atomic<uint8_t> checkpoint_reached{0};
    std::atomic<uint64_t> vi_count{0};
    std::atomic<uint64_t> graphics_task_count{0};
    std::atomic<uint64_t> graphics_bridge_attempt_count{0};
    std::atomic<uint64_t> graphics_bridge_success_count{0};
    std::atomic<uint64_t> graphics_bridge_rejection_count{0};
    std::atomic<uint64_t> graphics_bridge_first_success_sequence{0};
    std::atomic<uint64_t> godot_live_frame_publish_count{0};
    std::atomic<uint64_t> godot_live_frame_last_task_sequence{0};
    std::atomic<uint64_t> screen_update_count{0};
    std::atomic<uint64_t> malformed_graphics_task_count{0};
    std::atomic<uint8_t> sp_dp_completion_progress_observed{0};
    std::atomic<uint8_t> renderer_shutdown_cleanly{0};
    std::atomic<uint8_t> controller_pak_selftest_executed{0};
    std::atomic<uint8_t> controller_pak_selftest_passed{0};
    std::atomic<uint8_t> shutdown_requested{0};
};

RunCounters& run_counters();

// Back to the state of a fresh process: "starting" with no failure, every
// counter and flag 0, no quit hook. For tests that run several cases in one
// process, while nothing else touches the run.
void reset_run_status_for_testing();

}  // namespace qova::kelvane
