// The process's end removes the local controls block while the presenting
// thread still publishes: the block goes once, nothing is written after it,
// and the publisher goes on counting.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/process_identity.h"
#include "child_process.h"
#include "desktop/local_controls_sample.h"
#include "desktop/presentation_clock.h"
#include "platform/shared_memory.h"

namespace {
using namespace qova::kelvane::recomp;

std::atomic<int64_t> g_now{1000000000};

TEST(LocalControlsSampleThreads, EndWhilePublishing) {
    EXPECT_IN_CHILD({
        PresentationClock clock;
        clock.now_ns = [] { return g_now.fetch_add(250000000) + 250000000; };  // a write every 4th call
        set_presentation_clock(clock);
        const std::string name = "/QOVA_Kelvane_LocalControls_thread_" + std::to_string(platform::current_process_id());
        LocalControlsPublisher publisher(true, [&](platform::SharedMemoryRegion& region) {
            platform::SharedMemoryFailure failure;
            return region.create(name, kLocalControlsBlockBytes, platform::SharedMemoryCreate::create_new, failure);
        });
        std::atomic<bool> started{false};
        std::thread presenter([&] {
            for (uint64_t n = 1; n <= 20000; ++n) {
                publisher.publish(n, PlayerViewPrediction{}, neutral_xr_input_snapshot());
                started.store(true);
            }
        });
        while (!started.load()) std::this_thread::yield();
        publisher.end();
        EXPECT_FALSE(platform::shared_memory_name_exists(name));
        presenter.join();
        EXPECT_EQ(publisher.presentations(), 20000u);
        EXPECT_FALSE(publisher.has_block());
        EXPECT_FALSE(platform::shared_memory_name_exists(name));
        platform::remove_shared_memory_name(name);
    });
}

}  // namespace
