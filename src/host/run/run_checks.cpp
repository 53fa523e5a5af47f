/*
 * Decides when a run ends by checkpoint, tick bound or deadline. The tick and handoff checks
 * compare the run's progress with the chosen checkpoint, while the watchdog loop compares a clock
 * with its deadline. Each outcome goes to the run status record, which also raises the shutdown
 * flag. The watchdog polls that same flag, so it ends quietly when something else has already
 * stopped the run.
 */
#include "host/run/run_checks.h"

#include <chrono>
#include <thread>

#include "host/run/run_status.h"

namespace qova::kelvane {

namespace {
constexpr int64_t kWatchdogPollNs = 5'000'000;

// The flag is set first because recording the pass requests shutdown, and a report made after that
// must find it set.
void pass(const char* detail) {
    run_counters().checkpoint_reached.exchange(1);
    record_checkpoint_passed(detail);
}
}  // namespace

std::optional<RunCheckpoint> parse_run_checkpoint(std::string_view name) {
    for (RunCheckpoint c : {RunCheckpoint::None, RunCheckpoint::MainHandoff, RunCheckpoint::FirstVi,
                            RunCheckpoint::FirstGraphicsTask, RunCheckpoint::MultipleGraphicsTasks}) {
        // Parsing goes through the name function, so each spelling exists once; a new enumerator
        // must also join the list above.
        if (run_checkpoint_name(c) == name) return c;
    }
    return std::nullopt;
}

std::string_view run_checkpoint_name(RunCheckpoint checkpoint) {
    switch (checkpoint) {
        case RunCheckpoint::None: return "none";
        case RunCheckpoint::MainHandoff: return "main-handoff";
        case RunCheckpoint::FirstVi: return "first-vi";
        case RunCheckpoint::FirstGraphicsTask: return "first-graphics-task";
        case RunCheckpoint::MultipleGraphicsTasks: return "multiple-graphics-tasks";
    }
    return "none";
}

void run_vi_checks(RunCheckpoint checkpoint, uint64_t max_vi, uint64_t vi_count) {
    RunCounters& counters = run_counters();
    if (checkpoint == RunCheckpoint::FirstVi) {
        pass("bounded VI checkpoint reached");
    } else if (checkpoint == RunCheckpoint::FirstGraphicsTask && counters.graphics_task_count.load() >= 1) {
        pass("first headless graphics task completed its renderer callback");
    } else if (checkpoint == RunCheckpoint::MultipleGraphicsTasks && counters.graphics_task_count.load() >= 2 &&
               counters.sp_dp_completion_progress_observed.load() && vi_count >= 2) {
        // The tick bound is tested last: if the checkpoint is met on the very tick that reaches
        // the bound, the run passes.
        pass("multiple graphics tasks prove SP/DP scheduler progress");
    } else if (max_vi != 0 && vi_count >= max_vi) {
        record_run_failure("max_vi_reached", "requested Gate 6 checkpoint was not reached before the VI bound");
    }
}

bool pass_main_handoff_checkpoint(RunCheckpoint checkpoint) {
    if (checkpoint != RunCheckpoint::MainHandoff) return false;
    pass("generated recomp_entrypoint reached the native main handoff");
    return true;
}

WatchdogClock steady_watchdog_clock() {
    return {[] {
                return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                std::chrono::steady_clock::now().time_since_epoch())
                                                .count());
            },
            [](int64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }};
}

void deadline_watchdog(uint64_t max_seconds, std::stop_token stop, const WatchdogClock& clock) {
    // The deadline is fixed once, in nanoseconds: 2 seconds add 2,000,000,000. With 0 the first
    // check already fails the run, so a run without a deadline must not start this loop.
    const int64_t deadline = clock.now_ns() + static_cast<int64_t>(max_seconds) * 1'000'000'000;
    for (;;) {
        if (stop.stop_requested() || run_counters().shutdown_requested.load()) return;
        if (clock.now_ns() >= deadline) {
            record_run_failure("max_seconds_reached", "runtime exceeded the requested diagnostic deadline");
            return;
        }
        clock.sleep_ns(kWatchdogPollNs);
    }
}

}  // namespace qova::kelvane
