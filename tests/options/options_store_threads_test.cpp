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

// Callers that hold the mutex and write the instance in place, while other
// threads keep their own snapshots fresh with refresh(): every copy a reader
// gets is a whole record, and once the writers are done each reader's next
// refresh gives the last record written.
TEST(OptionsStoreThreads, WritesInPlaceReachReadersThatRefresh) {
    TempFolder dir;
    PortOptionsStore store(dir / "port-options.json");
    constexpr int kWriters = 2;
    constexpr int kReaders = 2;
    constexpr int kWritesPerWriter = 200;
    std::atomic<bool> torn{false};
    std::atomic<bool> stop{false};
    std::vector<PortOptions> last(kReaders);
    std::vector<std::uint64_t> last_seen(kReaders, PortOptionsStore::kNotRefreshed);
    // The defaults bind two different keys there: a reader that refreshes
    // before the first write would take them for a torn record. Every
    // record from here on has the two equal.
    {
        std::lock_guard lock(store.mutex());
        store.ensure_loaded_locked();
        store.options_locked().keyBind[0].alternate = store.options_locked().keyBind[0].primary;
    }

    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 1; i <= kWritesPerWriter; ++i) {
                std::lock_guard lock(store.mutex());
                store.ensure_loaded_locked();
                // These two always change together.
                const auto code = static_cast<InputCode>(w * kWritesPerWriter + i);
                store.options_locked().keyBind[0].primary = code;
                store.options_locked().keyBind[0].alternate = code;
            }
        });
    }
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            while (!stop.load()) {
                if (store.refresh(last[r], last_seen[r]) &&
                    last[r].keyBind[0].primary != last[r].keyBind[0].alternate) {
                    torn.store(true);
                }
            }
        });
    }
    for (std::thread& t : writers) t.join();
    stop.store(true);
    for (std::thread& t : readers) t.join();

    EXPECT_FALSE(torn.load());
    const PortOptions now = store.snapshot();
    for (int r = 0; r < kReaders; ++r) {
        SCOPED_TRACE(r);
        store.refresh(last[r], last_seen[r]);
        EXPECT_EQ(last_seen[r], store.change_count());
        EXPECT_TRUE(port_options_equal(last[r], now));
    }
}

}  // namespace
