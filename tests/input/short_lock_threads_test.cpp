// The short lock of the player records under contention from real threads:
// every increment made under it is kept, and a holder that stays a while
// (as one the system preempted would) lets the waiters through afterwards,
// past their spinning and yielding. The sanitizers judge the ordering.
#include "input/short_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace qova::kelvane::recomp {
namespace {

TEST(ShortLockThreads, EveryIncrementUnderTheLockIsKept) {
    ShortLock lock;
    std::uint64_t count = 0;  // guarded by lock, deliberately not atomic
    constexpr int kThreads = 4, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard guard(lock);
                ++count;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(count, std::uint64_t{kThreads} * kRounds);
}

TEST(ShortLockThreads, WaitersGetThroughAfterALongHold) {
    ShortLock lock;
    std::vector<int> order;  // guarded by lock
    std::atomic<int> waiting{0};
    lock.lock();
    std::vector<std::thread> threads;
    for (int t = 1; t <= 3; ++t) {
        threads.emplace_back([&, t] {
            waiting.fetch_add(1);
            std::lock_guard guard(lock);
            order.push_back(t);
        });
    }
    while (waiting.load() != 3) std::this_thread::yield();
    // Long enough for every waiter to spin and yield through to its sleeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    order.push_back(0);
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
    for (auto& t : threads) t.join();
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], 0);  // nobody got in while it was held
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

}  // namespace
}  // namespace qova::kelvane::recomp
