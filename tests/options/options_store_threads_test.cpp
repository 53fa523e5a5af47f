// Many threads reading and changing the store at once: every snapshot is a
// whole record, every effective change is counted once, and the file at the
// end holds the last record.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "options/binding_capture.h"
#include "options/options_store.h"
#include "options_test_support.h"

namespace {
using namespace qova::kelvane::recomp;
using options_test::read_text;
using options_test::TempFolder;

TEST(OptionsStoreThreads, ConcurrentSnapshotsChangesAndCaptures) {
    TempFolder dir;
    PortOptionsStore store(dir / "port-options.json");
    constexpr int kWriters = 3;
    constexpr int kReaders = 3;
    constexpr int kChangesPerWriter = 40;
    std::atomic<std::uint64_t> effective{0};
    std::atomic<bool> torn{false};
    std::atomic<bool> stop{false};

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kChangesPerWriter; ++i) {
                // gamma and saturation always change together.
                const float v = 0.5f + static_cast<float>((w * kChangesPerWriter + i) % 100) / 100.0f;
                if (store.apply_change([v](PortOptions& o) {
                        o.gamma = v;
                        o.saturation = v;
                    })) {
                    effective.fetch_add(1);
                }
                (void)store.master_volume();
            }
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            std::uint64_t last = 0;
            while (!stop.load()) {
                const PortOptions o = store.snapshot();
                if (o.gamma != o.saturation) torn.store(true);
                const std::uint64_t count = store.change_count();
                if (count < last) torn.store(true);
                last = count;
                (void)store.capture_active();
            }
        });
    }
    // A capture feeder on its own thread, as the render thread would be.
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
            store.select_binding(0, static_cast<std::uint32_t>(i % 19));
            store.begin_capture(0);
            store.update_capture(true, true);
            if (store.capture_input(0, static_cast<InputCode>(100 + i))) effective.fetch_add(1);
            store.update_capture(true, true);
        }
    });
    for (int i = 0; i < kWriters; ++i) threads[i].join();
    threads.back().join();
    stop.store(true);
    for (int i = kWriters; i < kWriters + kReaders; ++i) threads[i].join();

    EXPECT_FALSE(torn.load());
    EXPECT_EQ(store.change_count(), 1 + effective.load());
    EXPECT_EQ(read_text(dir / "port-options.json"), format_port_options_text(store.snapshot()));
}

}  // namespace
