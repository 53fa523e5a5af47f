#pragma once
// The part of the writer kill loop (writer_kill_loop.h) that each system does
// its own way: the count the two processes share, and one round's writer,
// started, let write and killed.
#include <cstdint>
#include <memory>

#include "writer_kill_loop.h"

namespace kvtest::detail {

class WriterRounds {
public:
    WriterRounds();  // makes the shared count
    ~WriterRounds();
    WriterRounds(const WriterRounds&) = delete;
    WriterRounds& operator=(const WriterRounds&) = delete;

    // False when the shared count could not be made.
    bool ready() const;

    // Starts the writer of `round`, counting on from `start`, waits until it
    // has finished `writes_first` writes and kills it `delay_us` microseconds
    // later; `completed` is the count it had reached. Fails the test (fatally)
    // when the writer ended by itself.
    void kill_one(const WriterKillLoop& loop, int round, std::uint64_t start, std::uint64_t writes_first,
                  int delay_us, std::uint64_t& completed);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// In a writer's own process started again: runs the loop's writer and never
// returns. Elsewhere it returns at once.
void run_writer_if_this_is_one(const WriterKillLoop& loop);

}  // namespace kvtest::detail
