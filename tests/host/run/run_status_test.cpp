/*
 * Checks how a run reaches its final status and who may decide it: recorded failures, checkpoints,
 * the checks on each VI tick and the deadline watchdog. They write to one status and one set of
 * counters shared by the process, which run_status_snapshot and run_counters read back. Each case
 * that changes this state runs in a child process, so it begins at "starting" with zero counts.
 * The last test covers the JSON text escaping by itself.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "child_process.h"
#include "host/run/run_checks.h"
#include "host/run/run_status.h"

namespace {

using namespace qova::kelvane;

// Global because the quit hook is a plain function pointer and cannot carry state. Each child
// counts from 0, so nothing resets it.
int g_quits = 0;
void count_quit() { ++g_quits; }

// One step of a sequence: a failure, a checkpoint, or a counted VI tick.
struct Step {
    enum Kind { Failure, Checkpoint, ViTick } kind;
    const char* a = "";
    const char* b = "";
};

// One list of steps and the state expected after the last of them; quits is how often the quit
// hook must have run.
struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
    const char* status;
    const char* code;
    const char* detail;
    int quits;
    int exit_code;
};

class RunStatusSequences : public ::testing::TestWithParam<SequenceCase> {};

// The hook runs once per record, also for a failure that is not kept, while shutdown_requested
// stays a flag of 0 or 1 however many records were made.
TEST_P(RunStatusSequences, FirstFailureWinsAndEveryRecordRequestsShutdown) {
    const SequenceCase& c = GetParam();
    EXPECT_IN_CHILD({
        set_run_quit_hook(&count_quit);
        EXPECT_EQ(run_status_snapshot().status, "starting");
        for (const Step& s : c.steps) {
            if (s.kind == Step::Failure) record_run_failure(s.a, s.b);
            if (s.kind == Step::Checkpoint) record_checkpoint_passed(s.a);
        }
        RunStatusSnapshot snap = run_status_snapshot();
        EXPECT_EQ(snap.status, c.status);
        EXPECT_EQ(snap.failure_code, c.code);
        EXPECT_EQ(snap.detail, c.detail);
        EXPECT_EQ(g_quits, c.quits);
        EXPECT_EQ(run_counters().shutdown_requested.load(), c.quits > 0 ? 1 : 0);
        EXPECT_EQ(run_exit_code(snap), c.exit_code);
    });
}

// Status and failure code can disagree. In checkpoint_after_failure the checkpoint replaces status
// and detail but leaves "runtime_message" as the code, and the exit code is still 6. So the exit
// code follows the failure code, not the word "passed". In two_failures the second record changes
// nothing visible but still asks to quit, giving 2.
INSTANTIATE_TEST_SUITE_P(
    Sequences, RunStatusSequences,
    ::testing::Values(
        SequenceCase{"nothing", {}, "starting", "", "", 0, 0},
        SequenceCase{"checkpoint_only", {{Step::Checkpoint, "bounded VI checkpoint reached"}}, "passed", "",
                     "bounded VI checkpoint reached", 1, 0},
        SequenceCase{"two_failures",
                     {{Step::Failure, "runtime_message", "first"}, {Step::Failure, "xr_presentation_failed", "second"}},
                     "failed", "runtime_message", "first", 2, 6},
        SequenceCase{"failure_after_checkpoint",
                     {{Step::Checkpoint, "bounded VI checkpoint reached"}, {Step::Failure, "max_vi_reached", "bound"}},
                     "failed", "max_vi_reached", "bound", 2, 6},
        SequenceCase{"checkpoint_after_failure",
                     {{Step::Failure, "runtime_message", "boom"}, {Step::Checkpoint, "bounded VI checkpoint reached"}},
                     "passed", "runtime_message", "bounded VI checkpoint reached", 2, 6}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike record_run_failure, a startup failure replaces one that is already recorded. The single
// quit counted here comes from the earlier runtime failure.
TEST(RunStatus, StartupFailuresWriteDirectlyWithoutQuitting) {
    EXPECT_IN_CHILD({
        set_run_quit_hook(&count_quit);
        record_run_failure("runtime_message", "earlier");
        record_startup_failure("rom_validation_failed", "Runtime validation code -1");
        RunStatusSnapshot snap = run_status_snapshot();
        EXPECT_EQ(snap.failure_code, "rom_validation_failed");
        EXPECT_EQ(snap.detail, "Runtime validation code -1");
        EXPECT_EQ(g_quits, 1);
    });
}

// Eight threads make 1600 competing records. Cutting "code_" (5 characters) and "detail_" (7)
// leaves the thread number on both sides, so a code from one thread paired with a detail from
// another would show.
TEST(RunStatus, ConcurrentFailuresKeepExactlyOneWinner) {
    EXPECT_IN_CHILD({
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([i] {
                for (int k = 0; k < 200; ++k) record_run_failure("code_" + std::to_string(i), "detail_" + std::to_string(i));
            });
        for (auto& t : threads) t.join();
        RunStatusSnapshot snap = run_status_snapshot();
        EXPECT_EQ(snap.status, "failed");
        EXPECT_EQ(snap.failure_code.substr(5), snap.detail.substr(7));  // code and detail of the same call
    });
}

// Describes one run of ticks with the counters held constant. A max_vi of 0 means no bound, as
// none_without_bound shows over ten ticks.
struct ViCase {
    const char* name;
    RunCheckpoint checkpoint;
    uint64_t max_vi;
    uint64_t graphics_tasks;
    bool sp_dp_progress;
    uint64_t ticks;          // counted ticks run
    uint64_t decided_at;     // tick at which the status first changed, 0 = never
    const char* status;
    const char* code;
    const char* detail;
};

class ViChecks : public ::testing::TestWithParam<ViCase> {};

TEST_P(ViChecks, DecideOnTheRightTick) {
    const ViCase& c = GetParam();
    EXPECT_IN_CHILD({
        run_counters().graphics_task_count.store(c.graphics_tasks);
        run_counters().sp_dp_completion_progress_observed.store(c.sp_dp_progress);
        uint64_t decided = 0;
        for (uint64_t n = 1; n <= c.ticks; ++n) {
            run_vi_checks(c.checkpoint, c.max_vi, n);
            if (!decided && run_status_snapshot().status != "starting") decided = n;
        }
        EXPECT_EQ(decided, c.decided_at);
        RunStatusSnapshot snap = run_status_snapshot();
        EXPECT_EQ(snap.status, c.status);
        EXPECT_EQ(snap.failure_code, c.code);
        EXPECT_EQ(snap.detail, c.detail);
        EXPECT_EQ(run_counters().checkpoint_reached.load(), std::string(c.status) == "passed" ? 1 : 0);
    });
}

// Two cases fix the order of decisions. In checkpoint_before_bound the checkpoint and the bound of
// 1 fall on the same tick, and the checkpoint wins. In multiple_from_second_tick two tasks and the
// progress flag are there from the start, yet tick 1 must not pass; tick 2 does. Without the flag,
// multiple_needs_progress stays undecided for all four ticks.
INSTANTIATE_TEST_SUITE_P(
    Ticks, ViChecks,
    ::testing::Values(
        // The first VI callback is not counted, so the third counted tick is the fourth callback.
        ViCase{"max_vi_3", RunCheckpoint::None, 3, 0, false, 5, 3, "failed", "max_vi_reached",
               "requested Gate 6 checkpoint was not reached before the VI bound"},
        ViCase{"first_vi", RunCheckpoint::FirstVi, 0, 0, false, 3, 1, "passed", "", "bounded VI checkpoint reached"},
        ViCase{"first_graphics_task_waits", RunCheckpoint::FirstGraphicsTask, 0, 0, false, 4, 0, "starting", "", ""},
        ViCase{"first_graphics_task", RunCheckpoint::FirstGraphicsTask, 0, 1, false, 2, 1, "passed", "",
               "first headless graphics task completed its renderer callback"},
        ViCase{"multiple_needs_progress", RunCheckpoint::MultipleGraphicsTasks, 0, 2, false, 4, 0, "starting", "", ""},
        ViCase{"multiple_from_second_tick", RunCheckpoint::MultipleGraphicsTasks, 0, 2, true, 4, 2, "passed", "",
               "multiple graphics tasks prove SP/DP scheduler progress"},
        ViCase{"checkpoint_before_bound", RunCheckpoint::FirstVi, 1, 0, false, 2, 1, "passed", "",
               "bounded VI checkpoint reached"},
        ViCase{"none_without_bound", RunCheckpoint::None, 0, 5, true, 10, 0, "starting", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Checkpoints, NamesRoundTripAndUnknownNamesAreRefused) {
    for (const char* name : {"none", "main-handoff", "first-vi", "first-graphics-task", "multiple-graphics-tasks"}) {
        auto c = parse_run_checkpoint(name);
        ASSERT_TRUE(c) << name;
        EXPECT_EQ(run_checkpoint_name(*c), name);
    }
    // Names must match exactly, capitals included, and an empty name is refused rather than read
    // as "none".
    EXPECT_FALSE(parse_run_checkpoint("First-VI"));
    EXPECT_FALSE(parse_run_checkpoint(""));
}

// Another chosen checkpoint must leave the status untouched, so the refused call comes first,
// while the status is still "starting".
TEST(Checkpoints, MainHandoffPassesOnlyWhenChosen) {
    EXPECT_IN_CHILD({
        EXPECT_FALSE(pass_main_handoff_checkpoint(RunCheckpoint::FirstVi));
        EXPECT_EQ(run_status_snapshot().status, "starting");
        EXPECT_TRUE(pass_main_handoff_checkpoint(RunCheckpoint::MainHandoff));
        EXPECT_EQ(run_status_snapshot().detail, "generated recomp_entrypoint reached the native main handoff");
        EXPECT_EQ(run_counters().checkpoint_reached.load(), 1);
    });
}

// A fake clock that advances only when the watchdog sleeps.
struct FakeClock {
    int64_t now = 1'000;
    int sleeps = 0;
    // Both functions hold a pointer to this object, so it must outlive the watchdog call and stay
    // where it is.
    WatchdogClock clock() {
        return {[this] { return now; }, [this](int64_t ns) {
                    now += ns;
                    ++sleeps;
                }};
    }
};

// 1'000'000'000 ns in steps of 5'000'000 ns gives exactly 200 sleeps. The clock starts at 1'000
// rather than 0, so the deadline has to be counted from the first reading.
TEST(DeadlineWatchdog, RecordsTheDeadlineWithinOnePoll) {
    EXPECT_IN_CHILD({
        FakeClock fake;
        std::stop_source stop;
        deadline_watchdog(1, stop.get_token(), fake.clock());
        EXPECT_EQ(fake.sleeps, 200);  // 1 s in 5 ms polls
        EXPECT_EQ(fake.now, 1'000 + 1'000'000'000);
        RunStatusSnapshot snap = run_status_snapshot();
        EXPECT_EQ(snap.failure_code, "max_seconds_reached");
        EXPECT_EQ(snap.detail, "runtime exceeded the requested diagnostic deadline");
    });
}

// The first call has its stop requested beforehand and must return before it sleeps. The second
// gets a token whose source is already gone and can never ask for a stop, so only
// shutdown_requested can end it without a recorded deadline.
TEST(DeadlineWatchdog, EndsQuietlyOnStopOrShutdown) {
    EXPECT_IN_CHILD({
        FakeClock fake;
        std::stop_source stop;
        stop.request_stop();
        deadline_watchdog(1, stop.get_token(), fake.clock());
        EXPECT_EQ(fake.sleeps, 0);
        run_counters().shutdown_requested.store(1);
        deadline_watchdog(1, std::stop_source().get_token(), fake.clock());
        EXPECT_EQ(run_status_snapshot().status, "starting");
    });
}

// Uses the real clock with an hour to go, so join returns soon only if the stop is noticed. The
// request may arrive before the thread begins its work; the token keeps it.
TEST(DeadlineWatchdog, RealThreadStopsWhenAsked) {
    EXPECT_IN_CHILD({
        std::jthread watchdog([](std::stop_token st) { deadline_watchdog(3600, st); });
        watchdog.request_stop();
        watchdog.join();
        EXPECT_EQ(run_status_snapshot().status, "starting");
    });
}

TEST(EscapeJsonText, EscapesQuotesBackslashesAndEveryControlCharacter) {
    EXPECT_EQ(escape_json_text("a\tb\"c\\d"), "a\\tb\\\"c\\\\d");
    EXPECT_EQ(escape_json_text("line\r\nnext"), "line\\r\\nnext");
    // Bytes from 0x80 up are copied unchanged, so UTF-8 text such as this two-byte letter stays
    // intact.
    EXPECT_EQ(escape_json_text("caf\xC3\xA9"), "caf\xC3\xA9");
    // The other control characters, NUL included, as \u00XX; DEL and
    // everything from the space up are copied.
    const struct {
        std::string text;
        std::string escaped;
    } controls[] = {
        {std::string("x\x01y"), "x\\u0001y"},
        {std::string("\0", 1), "\\u0000"},
        {std::string("\x08\x0b\x0c"), "\\u0008\\u000b\\u000c"},
        {std::string("\x1f\x1b["), "\\u001f\\u001b["},
        {std::string(" ~\x7f"), std::string(" ~\x7f")},
    };
    for (const auto& c : controls) EXPECT_EQ(escape_json_text(c.text), c.escaped);
    // Every byte below 0x20 comes out as printable ASCII.
    for (int b = 0; b < 0x20; ++b) {
        for (char out : escape_json_text(std::string(1, static_cast<char>(b)))) {
            // char may be signed, and without the cast a byte of 0x80 or more would compare as
            // negative.
            EXPECT_GE(static_cast<unsigned char>(out), 0x20) << b;
        }
    }
}

}  // namespace
