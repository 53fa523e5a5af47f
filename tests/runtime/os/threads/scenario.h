#pragma once
// Guest-thread scenarios for the console OS tests.
//
// Guest threads are plain functions against the guest contract, registered by
// entry address. The runtime's records (registry, running queue, contexts,
// posted messages) are process-wide, so every scenario that starts guest
// threads runs in a child process of its own (RUN_SCENARIO): the test body
// runs there, its expectations are checked there, and the child's exit status
// carries the verdict back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "guest_memory_fixture.h"
#include "runtime/contract/guest_contract.h"
#include "runtime/os/events/console.h"
#include "runtime/os/sync/host_semaphore.h"
#include "runtime/os/threads/contextless_handoff.h"
#include "runtime/os/threads/guest_threads.h"
#include "runtime/os/threads/message_queue.h"
#include "runtime/os/threads/thread_queue.h"

namespace scenario {

// Guest addresses used by the scenarios.
inline constexpr uint32_t thread_record(int n) { return 0x80100000u + 0x200u * static_cast<uint32_t>(n); }
inline constexpr uint32_t mesg_queue(int n) { return 0x80110000u + 0x40u * static_cast<uint32_t>(n); }
inline constexpr uint32_t mesg_ring(int n) { return 0x80120000u + 0x100u * static_cast<uint32_t>(n); }
inline constexpr uint32_t stack_top(int n) { return 0x80300000u + 0x1000u * static_cast<uint32_t>(n); }
inline constexpr uint32_t entry_address(int n) { return 0x80001000u + 0x100u * static_cast<uint32_t>(n); }

inline std::unordered_map<uint32_t, GuestFunction*>& entries() {
    static std::unordered_map<uint32_t, GuestFunction*> table;
    return table;
}

// The guest thread entry as the runtime start provides it: a fresh context
// with sp and a0, in the FR=0 view, calling the registered function.
inline void run_entry(uint8_t* rdram, uint32_t entry, uint64_t sp, uint64_t argument) {
    GuestContext ctx{};
    ctx.gpr[guest_reg::sp] = sp;
    ctx.gpr[guest_reg::a0] = argument;
    set_fr0(&ctx);
    entries().at(entry)(rdram, &ctx);
}

struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
};
inline Log& log() {
    static Log l;
    return l;
}
inline void note(const std::string& line) {
    std::lock_guard lock(log().mutex);
    log().lines.push_back(line);
}
inline std::vector<std::string> lines() {
    std::lock_guard lock(log().mutex);
    return log().lines;
}

inline consoleos::HostSemaphore& done() {
    static consoleos::HostSemaphore s;
    return s;
}

// Ends a scenario from the guest thread that runs last: tells the test and
// never gives control back.
[[noreturn]] inline void finish() {
    done().release();
    static consoleos::HostSemaphore never;
    for (;;) never.acquire();
}

// The scenario's scheduler hooks, read by the scenario's console (built by
// install() and kept to the process's end); a scenario changes them before it
// creates its threads.
inline consoleos::GuestThreadHooks& hooks() {
    static consoleos::GuestThreadHooks table;
    return table;
}

inline void install() {
    hooks().entry_runner = &run_entry;
    hooks().contextless_handoff = &consoleos::accept_contextless_handoff;
    static const consoleos::PortTables port;
    static const consoleos::Console* console = new consoleos::Console(port, {}, hooks());
    (void)console;
}

// Creates a guest thread running `f` with argument `arg`.
inline void create(uint8_t* rdram, int n, GuestFunction* f, int32_t priority, uint32_t arg = 0) {
    entries()[entry_address(n)] = f;
    consoleos::create_thread(rdram, thread_record(n), n, entry_address(n), arg, stack_top(n), priority);
}

// Starts thread n from the (contextless) test thread and waits until a guest
// thread calls finish().
inline void start_and_wait(uint8_t* rdram, int n) {
    consoleos::start_thread(rdram, thread_record(n));
    done().acquire();
}

// Threads of a scenario that end by returning: the last one to end finishes
// the scenario instead (a guest thread ending with nothing runnable would stop
// the process).
inline int& threads_left() {
    static int n = 0;
    return n;
}
inline void end_thread() {
    if (--threads_left() == 0) finish();
}

// Ends the child; its failures go to stderr, which the parent shows when the child fails.
[[noreturn]] inline void end_child() {
    if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
        const ::testing::TestResult* result = info->result();
        for (int i = 0; i < result->total_part_count(); ++i) {
            const ::testing::TestPartResult& r = result->GetTestPartResult(i);
            if (r.failed()) {
                std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
            }
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace scenario

// Runs the statements in a child process; the test fails when any expectation
// inside failed, or when the child's stderr does not match `stderr_regex`.
#define RUN_SCENARIO_STDERR(stderr_regex, ...)                  \
    do {                                                        \
        GTEST_FLAG_SET(death_test_style, "threadsafe");         \
        auto scenario_body_ = [&]() { __VA_ARGS__; };           \
        EXPECT_EXIT(                                            \
            {                                                   \
                scenario::install();                            \
                scenario_body_();                               \
                scenario::end_child();                          \
            },                                                  \
            ::testing::ExitedWithCode(0), stderr_regex);        \
    } while (0)
#define RUN_SCENARIO(...) RUN_SCENARIO_STDERR("", __VA_ARGS__)

// The statements must end the process abnormally with stderr matching `regex`.
#define EXPECT_SCENARIO_DEATH(regex, ...)                       \
    do {                                                        \
        GTEST_FLAG_SET(death_test_style, "threadsafe");         \
        auto scenario_body_ = [&]() { __VA_ARGS__; };           \
        EXPECT_DEATH(                                           \
            {                                                   \
                scenario::install();                            \
                scenario_body_();                               \
            },                                                  \
            regex);                                             \
    } while (0)
