// The snapshot pool between a recording thread and a presenting thread: a
// snapshot the presenter holds is never handed out again, so what it reads
// stays what was published until it lets go (ThreadSanitizer watches the
// hand-over).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "render/frame_snapshot_pool.h"

namespace {

using qova::kelvane::recomp::FrameSnapshotPool;
using qova::kelvane::recomp::PooledFrameSnapshot;

TEST(SnapshotPoolThreads, HeldSnapshotsStayAsPublished) {
    FrameSnapshotPool pool;
    std::mutex published_mutex;
    std::shared_ptr<const PooledFrameSnapshot> published;
    std::atomic<bool> done{false};
    std::atomic<int> presented{0};
    std::atomic<int> torn{0};

    std::thread presenter([&] {
        while (!done.load()) {
            std::shared_ptr<const PooledFrameSnapshot> held;
            {
                std::lock_guard lock(published_mutex);
                held = published;
            }
            if (!held) continue;
            const uint64_t generation = held->generation;
            // Replay the frame a few times: it must not change under us.
            for (int pass = 0; pass < 3; ++pass) {
                if (held->frame.frame_sizes().size() != 1 || held->frame.frame_sizes()[0].width != generation ||
                    held->frame.commands().size() != 2 + generation % 7 || held->generation != generation)
                    torn.fetch_add(1);
            }
            presented.fetch_add(1);
        }
    });

    std::string e;
    for (uint64_t generation = 1; generation <= 3000; ++generation) {
        std::shared_ptr<PooledFrameSnapshot> s = pool.acquire();
        ASSERT_TRUE(s->frame.begin_frame(uint32_t(generation), 240, e));
        for (uint64_t i = 0; i < generation % 7; ++i) ASSERT_TRUE(s->frame.clear_depth(e));
        ASSERT_TRUE(s->frame.end_frame(e));
        s->generation = generation;
        std::shared_ptr<const PooledFrameSnapshot> previous = std::move(s);
        {
            std::lock_guard lock(published_mutex);
            published.swap(previous);
        }
        previous.reset();
    }
    while (presented.load() < 10) std::this_thread::yield();
    done = true;
    presenter.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_LE(pool.created(), 3u);
    {
        std::lock_guard lock(published_mutex);
        published.reset();
    }
    EXPECT_EQ(pool.idle(), pool.created());
}

}  // namespace
