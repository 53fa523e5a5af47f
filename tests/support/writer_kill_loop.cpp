/*
 * Draws each round's random moments, has WriterRounds start and kill the writer, and passes the
 * count reached to the loop's check.
 */
#include "writer_kill_loop.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "writer_kill_round.h"

namespace kvtest {

void run_writer_kill_loop(const WriterKillLoop& loop) {
    // Comes before the count is made: a process started again as the writer never gets past this
    // call.
    detail::run_writer_if_this_is_one(loop);
    detail::WriterRounds rounds;
    ASSERT_TRUE(rounds.ready()) << "no shared memory for the write count";

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> writes_first(0, loop.most_writes_first);
    std::uniform_int_distribution<int> delay_us(0, loop.most_delay_us);

    for (int round = 0; round < loop.rounds; ++round) {
        const std::uint64_t start = loop.start ? loop.start(round) : 0;
        const auto wanted = static_cast<std::uint64_t>(writes_first(random));
        const int delay = delay_us(random);
        std::uint64_t completed = 0;
        rounds.kill_one(loop, round, start, wanted, delay, completed);
        // A fatal assertion leaves only the function it stands in, so one in kill_one is looked
        // for here, before the check runs.
        if (::testing::Test::HasFatalFailure()) return;
        loop.check(round, completed);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace kvtest
