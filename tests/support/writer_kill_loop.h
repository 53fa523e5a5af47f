#pragma once
// Crash safety of a file writer: a child process writes for ever while the
// parent kills it at varied moments, mostly inside a write, and then checks
// what the file holds. The writer counts each write that has returned in
// memory the two processes share, so the check knows the last write that
// surely happened; the next one may or may not have.
//
// Where the system can copy a running process (linux/), the writer is that
// copy and starts with everything the test had made. Elsewhere (windows/)
// the writer is this test program started again on the running case, which
// runs from its start: the test keeps its files in a CaseFolder
// (case_folder.h), where the writer finds the test's own, and makes nothing
// there when in_killed_writer() says the process is the writer.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>


namespace kvtest {

struct WriterKillLoop {
    int rounds = 220;
    // Each round lets the writer finish a random 0 to most_writes_first writes,
    // then kills it a random 0 to most_delay_us microseconds later.
    int most_writes_first = 3;
    int most_delay_us = 2000;

    // Where the count of a round starts: the writes already counted, for a
    // writer that goes on numbering across rounds. Empty: every round from 0.
    std::function<std::uint64_t(int round)> start;
    // Runs in the child: writes for ever, storing the number of the last write
    // that returned (counting on from `start`) in `done`. It never returns; a
    // writer that fails ends its process with a status of its own, which the
    // loop reports as a writer that ended by itself.
    std::function<void(int round, std::uint64_t start, std::atomic<std::uint64_t>& done)> writer;
    // Runs in the parent after each kill, with the count the writer had reached.
    std::function<void(int round, std::uint64_t completed)> check;
};

// Runs the rounds. The moments come from a random seed, which every failure's
// trace names. Stops at the first fatal failure, its own or the check's: wrap
// the call in ASSERT_NO_FATAL_FAILURE. In the writer's own process it runs
// the writer and never returns.
void run_writer_kill_loop(const WriterKillLoop& loop);

// True in a writer's own process when it is the test program started again
// (so the test's set-up has already been made by the test).
bool in_killed_writer();

}  // namespace kvtest
