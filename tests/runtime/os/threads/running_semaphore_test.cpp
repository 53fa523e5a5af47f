// The semaphore a guest thread waits on for control: every signal counts,
// whether it comes before the wait, during its spin or while the waiter
// sleeps in the operating system, and whichever thread sends it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "platform/thread_affinity.h"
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
        RunningSemaphore::Handover handed;
        for (int r = 0; r < kRounds; ++r) {
            ping.wait(std::exchange(handed, {}));
            if (r % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            handed = pong.signal_taking_slot();
        }
        if (handed.slot) {  // a slot is given back by a wait: one that ends at once
            ping.signal();
            ping.wait({true, false});
        }
    });
    RunningSemaphore::Handover handed;
    for (int r = 0; r < kRounds; ++r) {
        handed = ping.signal_taking_slot();
        if (r % 70 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        pong.wait(std::exchange(handed, {}));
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

// A handoff says whether it woke its waiter from a sleep in the operating
// system: the wait that follows it then knows the answer cannot come before
// that waiter is back on a core.
TEST(RunningSemaphore, AHandoffSaysWhetherItWokeASleeper) {
    RunningSemaphore semaphore;
    EXPECT_FALSE(semaphore.signal_taking_slot().woke_sleeper) << "no waiter at all";
    semaphore.wait();  // takes that signal at once

    std::atomic<bool> woken{false};
    std::thread waiter([&] {
        semaphore.wait();
        woken.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // long past any spin
    const RunningSemaphore::Handover handed = semaphore.signal_taking_slot();
    waiter.join();
    EXPECT_TRUE(woken.load());
    EXPECT_TRUE(handed.woke_sleeper);
    EXPECT_FALSE(handed.slot) << "a sleeper holds no spin slot";
}

// Where the process may run on one core, a wait that woke a sleeper gives
// up its time slice now and then while it spins: handoffs round a ring of
// three still count exactly. The way waits spin is chosen at a process's
// first wait, so the ring runs in a process of its own, pinned first.
[[noreturn]] void ring_of_three_pinned_to_one_core() {
    const std::vector<int> usable = platform::usable_processors();
    if (usable.empty() || !platform::pin_current_thread(usable.front())) std::_Exit(2);
    constexpr int kThreads = 3, kRounds = 300;
    RunningSemaphore ring[kThreads];
    std::atomic<int> passes{0};
    std::vector<std::thread> members;
    for (int i = 1; i < kThreads; ++i) {
        members.emplace_back([&, i] {
            RunningSemaphore::Handover handed;
            for (int r = 0; r < kRounds; ++r) {
                ring[i].wait(std::exchange(handed, {}));
                passes.fetch_add(1, std::memory_order_relaxed);
                handed = ring[(i + 1) % kThreads].signal_taking_slot();
            }
            if (handed.slot) {
                ring[i].signal();
                ring[i].wait({true, false});
            }
        });
    }
    RunningSemaphore::Handover handed;
    for (int r = 0; r < kRounds; ++r) {
        handed = ring[1].signal_taking_slot();
        ring[0].wait(std::exchange(handed, {}));
        passes.fetch_add(1, std::memory_order_relaxed);
    }
    for (auto& t : members) t.join();
    std::_Exit(passes.load() == kThreads * kRounds ? 0 : 1);
}

TEST(RunningSemaphore, ARingOfThreeOnOneCoreCountsExactly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ring_of_three_pinned_to_one_core(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
