#pragma once
// Diagnostic ends of a run: a named checkpoint that passes the run, a bound on
// VI ticks, and a wall-clock deadline watched by its own thread. No launch
// option sets them in this program (the checkpoint is "none", the bound and
// the deadline 0), but the mechanism is complete.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>

namespace qova::kelvane {

enum class RunCheckpoint { None, MainHandoff, FirstVi, FirstGraphicsTask, MultipleGraphicsTasks };

// "none", "main-handoff", "first-vi", "first-graphics-task", "multiple-graphics-tasks".
std::optional<RunCheckpoint> parse_run_checkpoint(std::string_view name);
std::string_view run_checkpoint_name(RunCheckpoint checkpoint);

// The checks of one counted VI tick, with `vi_count` the new count. The first
// check that applies acts and the tick's checks end.
void run_vi_checks(RunCheckpoint checkpoint, uint64_t max_vi, uint64_t vi_count);

// The main-handoff checkpoint, on the first entry of the native main handoff.
// True when the checkpoint passed (the game's main function is then not run).
bool pass_main_handoff_checkpoint(RunCheckpoint checkpoint);

// A steady clock in nanoseconds, and a sleep, injectable for tests.
struct WatchdogClock {
    std::function<int64_t()> now_ns;
    std::function<void(int64_t)> sleep_ns;
};
WatchdogClock steady_watchdog_clock();

// The watchdog thread's body: ends when stop is requested or shutdown was
// requested; records "max_seconds_reached" once the deadline has passed.
void deadline_watchdog(uint64_t max_seconds, std::stop_token stop, const WatchdogClock& clock = steady_watchdog_clock());

}  // namespace qova::kelvane
