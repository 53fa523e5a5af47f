// The published controller records against readers on game threads: each
// copy is one whole publication (its fields agree with each other), the
// sequence only grows, and the sanitizers judge the locking.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "render/xr_input.h"

namespace qova::kelvane::recomp {
namespace {

// A record whose every field is derived from `n`, so that a torn copy shows.
XrInputSnapshot stamped(uint64_t n, bool display) {
    XrInputSnapshot s = neutral_xr_input_snapshot();
    s.actions_ready = true;
    s.input_active = true;
    s.display_time = display ? int64_t(n) : 0;
    s.predicted_display_time = s.display_time;
    s.target_time = int64_t(n);
    s.target_time_source = display ? 1 : 2;
    s.pose_ns = int64_t(n);
    s.left.stick_x = float(n % 1000);
    s.right.trigger = float(n % 1000);
    s.head.valid = true;
    s.head.position[0] = float(n % 1000);
    return s;
}

void expect_whole(const XrInputSnapshot& s, bool display) {
    if (s.pose_ns == 0) return;  // the neutral record before the first publication
    const uint64_t n = uint64_t(s.target_time);
    ASSERT_EQ(s.pose_ns, int64_t(n));
    ASSERT_EQ(s.left.stick_x, float(n % 1000));
    ASSERT_EQ(s.right.trigger, float(n % 1000));
    ASSERT_EQ(s.head.position[0], float(n % 1000));
    ASSERT_EQ(s.display_time, display ? int64_t(n) : 0);
    ASSERT_EQ(s.predicted_display_time, s.display_time);
}

TEST(XrInputThreads, ReadersOnGameThreadsSeeWholePublications) {
    constexpr uint64_t kPublications = 20000;
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            uint64_t last_display = 0, last_now = 0;
            while (!stop.load()) {
                const XrInputSnapshot d = read_xr_input_snapshot();
                const XrInputSnapshot n = read_xr_input_snapshot_now();
                expect_whole(d, true);
                expect_whole(n, false);
                ASSERT_GE(d.sequence, last_display);
                ASSERT_GE(n.sequence, last_now);
                // Both come from one publication when the sequences agree.
                if (d.sequence == n.sequence && d.sequence != 0) {
                    ASSERT_EQ(d.target_time, n.target_time);
                }
                last_display = d.sequence;
                last_now = n.sequence;
            }
        });
    }
    const uint64_t before = read_xr_input_snapshot().sequence;
    for (uint64_t i = 1; i <= kPublications; ++i) publish_xr_input_snapshots(stamped(i, true), stamped(i, false));
    stop.store(true);
    for (std::thread& t : readers) t.join();
    const XrInputSnapshot last = read_xr_input_snapshot();
    EXPECT_EQ(last.sequence, before + kPublications);
    EXPECT_EQ(read_xr_input_snapshot_now().sequence, last.sequence);
    EXPECT_EQ(last.target_time, int64_t(kPublications));
    EXPECT_NE(last.space_epoch, 0u);
}

TEST(XrInputThreads, IdlePublicationIsNeutralWithOrWithoutActions) {
    publish_xr_input_idle(true);
    XrInputSnapshot d = read_xr_input_snapshot();
    XrInputSnapshot n = read_xr_input_snapshot_now();
    EXPECT_TRUE(d.actions_ready);
    EXPECT_FALSE(d.input_active);
    EXPECT_FALSE(d.head.valid);
    EXPECT_EQ(d.head.orientation[3], 1.0f);
    EXPECT_GT(d.pose_ns, 0);  // stamped at publication
    EXPECT_FALSE(n.actions_ready);
    EXPECT_EQ(n.pose_ns, 0);
    EXPECT_EQ(d.sequence, n.sequence);
    publish_xr_input_idle(false);
    d = read_xr_input_snapshot();
    EXPECT_FALSE(d.actions_ready);
    EXPECT_EQ(d.sequence, n.sequence + 1);
}

}  // namespace
}  // namespace qova::kelvane::recomp
