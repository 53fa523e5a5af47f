// The precise sleep never returns before its deadline, whether the deadline
// is past, inside the final wait, a fraction of a millisecond or several
// milliseconds away, and it goes on working when signals interrupt it.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/precise_sleep.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(PreciseSleep, NeverReturnsBeforeTheDeadline) {
    const std::chrono::nanoseconds aheads[] = {-5ms, 0ns, 20us, 149us, 151us, 300us, 2300us, 16'666'667ns};
    for (auto ahead : aheads) {
        for (int i = 0; i < 5; ++i) {
            const Clock::time_point deadline = Clock::now() + ahead;
            platform::sleep_until_steady(deadline);
            EXPECT_GE(Clock::now(), deadline) << ahead.count() << " ns ahead";
        }
    }
}

TEST(PreciseSleep, DeadlinesOnAGridAreEachReachedInTurn) {
    // Absolute deadlines: every one is reached, and none is returned from early.
    const Clock::time_point start = Clock::now();
    for (int k = 1; k <= 30; ++k) {
        const Clock::time_point deadline = start + k * 1'666'667ns;
        platform::sleep_until_steady(deadline);
        EXPECT_GE(Clock::now(), deadline) << k;
    }
}

void on_signal(int) {}

TEST(PreciseSleep, SignalsThatInterruptTheSleepDoNotEndItEarly) {
    struct sigaction action {};
    action.sa_handler = on_signal;  // no SA_RESTART: the sleep is interrupted
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    const pthread_t sleeper = pthread_self();
    std::atomic<bool> done{false};
    std::thread signaller([&] {
        while (!done.load()) {
            pthread_kill(sleeper, SIGUSR1);
            std::this_thread::sleep_for(1ms);
        }
    });
    const Clock::time_point deadline = Clock::now() + 30ms;
    platform::sleep_until_steady(deadline);
    const Clock::time_point woke = Clock::now();
    done = true;
    signaller.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GE(woke, deadline);
}

}  // namespace
