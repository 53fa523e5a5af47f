// Sleeping on a word's address: a wait on a word that no longer holds the
// expected value returns at once, a sleeper is woken by a wake (one or all),
// a timed wait ends by itself, and two threads hand a turn to each other
// many thousand times through it without losing one. The data handed over
// with the word is plain memory, so ThreadSanitizer checks the ordering the
// contract promises.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "platform/address_wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The two ways to wait: untimed, and timed with a timeout far longer than the test.
struct WaitKind {
    const char* name;
    std::function<bool(const std::atomic<uint32_t>&, uint32_t)> wait;  // true unless it timed out
};

const WaitKind kWaitKinds[] = {
    {"untimed",
     [](const std::atomic<uint32_t>& word, uint32_t expected) {
         platform::wait_on_address(word, expected);
         return true;
     }},
    {"timed", [](const std::atomic<uint32_t>& word,
                 uint32_t expected) { return platform::wait_on_address_for(word, expected, 60s); }},
};

// Waits up to ten seconds for `count` to reach `wanted`.
bool reaches(const std::atomic<int>& count, int wanted) {
    const auto deadline = Clock::now() + 10s;
    while (count.load() < wanted && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return count.load() >= wanted;
}

TEST(AddressWait, AWaitOnAWordThatHoldsAnotherValueReturnsAtOnce) {
    for (const WaitKind& kind : kWaitKinds) {
        const std::atomic<uint32_t> word{7};
        const auto start = Clock::now();
        EXPECT_TRUE(kind.wait(word, 6)) << kind.name;
        EXPECT_LT(Clock::now() - start, 5s) << kind.name;
    }
    const std::atomic<uint32_t> word{7};
    EXPECT_TRUE(platform::wait_on_address_for(word, 6, 0ns)) << "no sleep, and the word differs";
}

// The waiter is asleep when the word changes; a change alone does not wake a
// sleeper, so only the wake can end its one wait. What was written before the
// change is seen after the wait.
TEST(AddressWait, AWakeEndsTheWaitOfASleeper) {
    for (const WaitKind& kind : kWaitKinds) {
        std::atomic<uint32_t> word{0};
        int payload = 0;
        std::atomic<int> returned{0};
        bool timed_out = false;
        int seen = -1;
        std::thread waiter([&] {
            timed_out = !kind.wait(word, 0);
            if (word.load(std::memory_order_acquire) == 1) seen = payload;
            returned.fetch_add(1);
        });
        std::this_thread::sleep_for(50ms);  // the waiter now sleeps
        payload = 42;
        word.store(1, std::memory_order_release);
        platform::wake_one_waiter(word);
        const bool woke = reaches(returned, 1);
        if (!woke) platform::wake_all_waiters(word);  // let the thread end before the test fails
        waiter.join();
        EXPECT_TRUE(woke) << kind.name << ": the wake did not end the wait";
        EXPECT_FALSE(timed_out) << kind.name;
        EXPECT_EQ(seen, 42) << kind.name;
    }
}

// A waiter that has not fallen asleep yet when the word changes returns at
// once; every one that sleeps needs the wake. Either way each ends its one wait.
TEST(AddressWait, AWakeOfAllEndsTheWaitOfEverySleeper) {
    constexpr int kWaiters = 8;
    for (const WaitKind& kind : kWaitKinds) {
        std::atomic<uint32_t> word{0};
        std::atomic<int> entered{0};
        std::atomic<int> returned{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < kWaiters; ++i) {
            waiters.emplace_back([&] {
                entered.fetch_add(1);
                kind.wait(word, 0);
                returned.fetch_add(1);
            });
        }
        ASSERT_TRUE(reaches(entered, kWaiters));
        std::this_thread::sleep_for(50ms);  // most, likely all, sleep now
        word.store(1, std::memory_order_release);
        platform::wake_all_waiters(word);
        const bool all_woke = reaches(returned, kWaiters);
        const int woke = returned.load();
        while (returned.load() < kWaiters) {  // let the threads end before the test fails
            platform::wake_all_waiters(word);
            std::this_thread::sleep_for(1ms);
        }
        for (auto& t : waiters) t.join();
        EXPECT_TRUE(all_woke) << kind.name << ": " << woke << " of " << kWaiters << " woke";
    }
}

// Without a wake the timed wait ends by itself, never before its timeout (a
// spurious wake may end one sleep early; the wait goes on for the rest).
TEST(AddressWait, TheTimeoutEndsAWaitThatNoWakeEnds) {
    const std::chrono::nanoseconds timeouts[] = {-1ms, 0ns, 1ms, 20ms};
    for (auto timeout : timeouts) {
        const std::atomic<uint32_t> word{3};
        const auto start = Clock::now();
        const auto deadline = start + timeout;
        bool ended_by_timeout = false;
        for (int sleeps = 0; sleeps < 1000 && !ended_by_timeout; ++sleeps) {
            ended_by_timeout = !platform::wait_on_address_for(word, 3, std::max<std::chrono::nanoseconds>(deadline - Clock::now(), 0ns));
        }
        const auto waited = Clock::now() - start;
        EXPECT_TRUE(ended_by_timeout) << timeout.count() << " ns";
        EXPECT_GE(waited, timeout) << timeout.count() << " ns";
        EXPECT_LT(waited, timeout + 5s) << timeout.count() << " ns";
    }
}

// Two threads pass a turn to each other through one word: each sleeps until
// the word says it is its turn, writes plain data for the other, then passes
// the turn and wakes it. A lost wake would hang the test; a handoff without
// the order of the word would show as a wrong value (or a race report).
TEST(AddressWait, TwoThreadsHandATurnToEachOtherManyThousandTimes) {
    constexpr uint32_t kHandoffs = 20'000;
    std::atomic<uint32_t> turn{0};  // even: the first thread's turn, odd: the second's
    uint32_t baton = 0;             // written by the thread whose turn it is
    uint32_t wrong[2] = {0, 0};

    auto side = [&](uint32_t parity) {
        for (;;) {
            uint32_t now = turn.load(std::memory_order_acquire);
            while (now < kHandoffs && now % 2 != parity) {
                platform::wait_on_address(turn, now);
                now = turn.load(std::memory_order_acquire);
            }
            if (now >= kHandoffs) return;
            if (baton != now) ++wrong[parity];
            baton = now + 1;
            turn.store(now + 1, std::memory_order_release);
            platform::wake_one_waiter(turn);
        }
    };
    const auto start = Clock::now();
    std::thread second(side, 1u);
    side(0u);
    second.join();
    EXPECT_EQ(turn.load(), kHandoffs);
    EXPECT_EQ(baton, kHandoffs);
    EXPECT_EQ(wrong[0] + wrong[1], 0u);
    std::printf("%u handoffs in %.3f s\n", kHandoffs,
                std::chrono::duration<double>(Clock::now() - start).count());
}

}  // namespace
