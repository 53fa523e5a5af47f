// The semaphore a guest thread waits on for control: every signal counts,
// whether it comes before the wait, during its spin or while the waiter
// sleeps in the operating system, and whichever thread sends it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/os/threads/running_semaphore.h"

namespace {

using consoleos::detail::RunningSemaphore;

TEST(RunningSemaphore, SignalsBeforeTheWaitAreKeptOneForEachWait) {
    RunningSemaphore semaphore;
    for (int i = 0; i < 3; ++i) semaphore.signal();
    std::atomic<int> passed{0};
    std::thread waiter([&] {
        for (int i = 0; i < 3; ++i) {
            semaphore.wait();
            passed.fetch_add(1);
        }
        semaphore.wait();  // the fourth needs a fourth signal
        passed.fetch_add(1);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (passed.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(passed.load(), 3);
    // Long past any spin: the waiter now sleeps in the operating system.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(passed.load(), 3);
    semaphore.signal();
    waiter.join();
    EXPECT_EQ(passed.load(), 4);
}

// A ping-pong where each side sometimes pauses long enough for the other to
// fall asleep, so wakes from the spin and from the sleep both happen, and
// signals from several threads into one waiter: nothing lost, nothing extra.
TEST(RunningSemaphore, HandoffsFromSpinAndSleepAndManySignallersCountExactly) {
    RunningSemaphore ping;
    RunningSemaphore pong;
    constexpr int kRounds = 400;
    std::thread other([&] {
        bool slot = false;
        for (int r = 0; r < kRounds; ++r) {
            ping.wait(std::exchange(slot, false));
            if (r % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            slot = pong.signal_taking_slot();
        }
        if (slot) {  // a slot is given back by a wait: one that ends at once
            ping.signal();
            ping.wait(true);
        }
    });
    bool slot = false;
    for (int r = 0; r < kRounds; ++r) {
        slot = ping.signal_taking_slot();
        if (r % 70 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        pong.wait(std::exchange(slot, false));
    }
    other.join();

    RunningSemaphore many;
    constexpr int kSignallers = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> signallers;
    for (int s = 0; s < kSignallers; ++s) {
        signallers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) many.signal();
        });
    }
    for (int i = 0; i < kSignallers * kEach; ++i) many.wait();
    for (auto& t : signallers) t.join();
    std::atomic<bool> extra{false};
    std::thread late([&] {
        many.wait();
        extra.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(extra.load()) << "a wait passed without a signal";
    many.signal();
    late.join();
    EXPECT_TRUE(extra.load());
}

}  // namespace
