// The host threads' semaphore: every release counts, whether it comes before
// the acquire or while the acquirer sleeps, from however many threads; a
// timed acquire ends without a release; two threads ping-pong through a pair
// of them many thousand times; and the thread a release lets on may destroy
// the semaphore at once. Data handed over is plain memory, so
// ThreadSanitizer checks the order the semaphore promises.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/os/sync/host_semaphore.h"

namespace {

using consoleos::HostSemaphore;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(HostSemaphore, CountsGivenAtTheStartAndReleasedBeforeTheAcquireAreEachTakenOnce) {
    HostSemaphore semaphore{2};
    semaphore.release();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(semaphore.try_acquire()) << i;
    EXPECT_FALSE(semaphore.try_acquire());
    semaphore.release();
    semaphore.acquire();  // takes it without waiting
    EXPECT_FALSE(semaphore.try_acquire_for(0ms));
}

TEST(HostSemaphore, AnAcquireSleepsUntilAReleaseAndSeesWhatWasWrittenBeforeIt) {
    HostSemaphore semaphore;
    int payload = 0;
    std::atomic<bool> passed{false};
    int seen = -1;
    std::thread waiter([&] {
        semaphore.acquire();
        seen = payload;
        passed.store(true);
    });
    std::this_thread::sleep_for(50ms);  // the waiter sleeps by now
    EXPECT_FALSE(passed.load()) << "an acquire passed without a release";
    payload = 42;
    semaphore.release();
    waiter.join();
    EXPECT_EQ(seen, 42);
}

// A timed acquire takes a count that is there or comes in time, and ends by
// itself (never before its timeout) when none comes.
TEST(HostSemaphore, ATimedAcquireTakesACountInTimeOrEndsAfterItsTimeout) {
    struct Case {
        const char* name;
        int counts_before;
        std::chrono::milliseconds release_after;  // negative: no release
        std::chrono::milliseconds timeout;
        bool taken;
    };
    const Case cases[] = {
        {"a count there, no time", 1, -1ms, 0ms, true},
        {"none, no time", 0, -1ms, 0ms, false},
        {"none comes", 0, -1ms, 30ms, false},
        {"one comes in time", 0, 20ms, 10'000ms, true},
    };
    for (const Case& c : cases) {
        HostSemaphore semaphore{static_cast<uint32_t>(c.counts_before)};
        std::thread releaser;
        if (c.release_after >= 0ms) {
            releaser = std::thread([&] {
                std::this_thread::sleep_for(c.release_after);
                semaphore.release();
            });
        }
        const auto start = Clock::now();
        const bool taken = semaphore.try_acquire_for(c.timeout);
        const auto waited = Clock::now() - start;
        if (releaser.joinable()) releaser.join();
        EXPECT_EQ(taken, c.taken) << c.name;
        if (!taken) {
            EXPECT_GE(waited, c.timeout) << c.name;
        }
        EXPECT_LT(waited, 5s) << c.name;
        EXPECT_FALSE(semaphore.try_acquire()) << c.name << ": a count too many";
    }
}

// Releasers and acquirers at once, the acquirers often asleep: every release
// is taken exactly once.
TEST(HostSemaphore, ManyReleasersAndSleepingAcquirersCountExactly) {
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    HostSemaphore semaphore;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                if (i % 2 == 0) {
                    semaphore.acquire();
                } else {
                    while (!semaphore.try_acquire_for(1ms)) {
                    }
                }
            }
        });
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                semaphore.release();
                if ((i + t) % 500 == 0) std::this_thread::sleep_for(1ms);  // let the acquirers fall asleep
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(semaphore.try_acquire()) << "more taken than released, or a count left over";
}

// The case that hangs where a standard library falls back to its own
// waiting: two threads passing a turn back and forth through two semaphores.
TEST(HostSemaphore, TwoThreadsPingPongManyThousandTimes) {
    constexpr int kRounds = 20'000;
    HostSemaphore ping;
    HostSemaphore pong;
    int baton = 0;
    int wrong = 0;
    std::thread other([&] {
        for (int r = 0; r < kRounds; ++r) {
            ping.acquire();
            if (baton != 2 * r + 1) ++wrong;
            ++baton;
            pong.release();
        }
    });
    for (int r = 0; r < kRounds; ++r) {
        if (baton != 2 * r) ++wrong;
        ++baton;
        ping.release();
        pong.acquire();
    }
    other.join();
    EXPECT_EQ(baton, 2 * kRounds);
    EXPECT_EQ(wrong, 0);
}

// A release touches the semaphore no more once its count is there: the
// thread it lets on destroys it at once (AddressSanitizer would see a touch
// after that). Some releases find the acquirer asleep, so they also wake it.
TEST(HostSemaphore, TheThreadAReleaseLetsOnMayDestroyTheSemaphoreAtOnce) {
    for (int i = 0; i < 1000; ++i) {
        auto semaphore = std::make_unique<HostSemaphore>();
        HostSemaphore* raw = semaphore.get();
        const bool late = i % 10 == 0;
        std::thread releaser([raw, late] {
            if (late) std::this_thread::sleep_for(1ms);
            raw->release();
        });
        semaphore->acquire();
        semaphore.reset();
        releaser.join();
    }
}

}  // namespace
