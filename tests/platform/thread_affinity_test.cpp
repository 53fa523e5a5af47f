// Pinning a thread: it then runs on that processor only, and a processor the
// system does not have is refused without changing where the thread runs.
#include <gtest/gtest.h>

#include <sched.h>

#include <thread>
#include <vector>

#include "platform/thread_affinity.h"

namespace {

TEST(ThreadAffinity, APinnedThreadRunsOnItsProcessorOnly) {
    const std::vector<int> usable = platform::usable_processors();
    ASSERT_FALSE(usable.empty());
    for (std::size_t i = 1; i < usable.size(); ++i) EXPECT_LT(usable[i - 1], usable[i]) << "lowest first";

    // The list is ascending, so this is the highest processor; with more than one usable it
    // differs from the lowest.
    const int target = usable.back();
    std::vector<int> after;
    int running_on = -1;
    bool pinned = false;
    // Affinity belongs to the calling thread, so pinning and both readings happen inside a thread
    // of its own, and the test runner keeps its full set.
    std::thread t([&] {
        pinned = platform::pin_current_thread(target);
        after = platform::usable_processors();
        running_on = sched_getcpu();
    });
    t.join();
    EXPECT_TRUE(pinned);
    EXPECT_EQ(after, std::vector<int>{target});
    EXPECT_EQ(running_on, target);
    EXPECT_EQ(platform::usable_processors(), usable) << "only the pinned thread changed";
}

TEST(ThreadAffinity, AProcessorThatDoesNotExistIsRefused) {
    std::vector<int> before, after;
    // Both start as true, the wrong answer, so only a call that returns false can pass.
    bool negative = true, too_large = true;
    std::thread t([&] {
        before = platform::usable_processors();
        negative = platform::pin_current_thread(-1);
        // 1 << 20 is 1048576, far beyond the 1024 processors a glibc cpu_set_t can hold.
        too_large = platform::pin_current_thread(1 << 20);
        after = platform::usable_processors();
    });
    t.join();
    EXPECT_FALSE(negative);
    EXPECT_FALSE(too_large);
    EXPECT_EQ(after, before);
}

}  // namespace
