/*
 * Steps a timer service by hand on the test's own thread, with a fake clock and scripted actions
 * in place of the real queue. A test writes timer records into guest memory, queues actions and
 * calls step(), which takes up the actions, waits for the earliest timer through take_for and then
 * posts or gives way to a new action. Waits move the same clock that the service reads, so post
 * times can be compared exactly. The ordered set and the real action queue are also tested by
 * themselves.
 */
#include <gtest/gtest.h>

#include <deque>

#include "event_fakes.h"
#include "guest_memory_fixture.h"
#include "runtime/os/events/timers.h"

using namespace consoleos;
using event_fakes::FakeClock;
using namespace std::chrono_literals;

namespace {

// Actions a test queues by hand; a timed wait advances the fake clock by the
// whole milliseconds the real queue would wait, unless an action is due.
class ScriptedActions final : public TimerActionSource {
public:
    explicit ScriptedActions(FakeClock& clock) : clock_(clock) {}
    bool try_take(TimerAction& action) override {
        if (ready.empty()) return false;
        action = ready.front();
        ready.pop_front();
        return true;
    }
    void take(TimerAction& action) override {
        // The assertion returns from take alone and leaves action unchanged; it turns what would
        // be an endless wait into a test failure.
        ASSERT_FALSE(ready.empty()) << "the timer thread would wait for ever";
        try_take(action);
    }
    bool take_for(TimerAction& action, uint64_t microseconds) override {
        waits.push_back(microseconds);
        // The interruption comes once and at the start of the wait: the clock does not move,
        // though the wait is already listed.
        if (arrives_during_wait) {
            action = *arrives_during_wait;
            arrives_during_wait.reset();
            return true;
        }
        clock_.advance(std::chrono::milliseconds(microseconds / 1000));
        return false;
    }

    std::deque<TimerAction> ready;
    std::optional<TimerAction> arrives_during_wait;
    std::vector<uint64_t> waits;

private:
    FakeClock& clock_;
};

class TimerTest : public GuestMemoryTest {
protected:
    void write_timer(uint32_t timer, uint64_t interval, uint64_t deadline, uint32_t queue, uint32_t message) {
        write_u64(timer + kTimerIntervalOffset, interval);
        write_u64(timer + kTimerDeadlineOffset, deadline);
        direct_u32(rdram, timer + kTimerQueueOffset) = queue;
        direct_u32(rdram, timer + kTimerMessageOffset) = message;
    }
    // Guest doubleword: high word first.
    void write_u64(uint32_t a, uint64_t v) {
        direct_u32(rdram, a) = uint32_t(v >> 32);
        direct_u32(rdram, a + 4) = uint32_t(v);
    }
    uint64_t read_u64(uint32_t a) { return (uint64_t(direct_u32(rdram, a)) << 32) | direct_u32(rdram, a + 4); }

    // The post callback holds this and stamps each post with the fake time, so a service must not
    // outlive the fixture.
    TimerService make_service() {
        return TimerService(rdram, clock, actions, [this](uint32_t q, uint32_t m) {
            posts.push_back({q, m, clock.since_base_ns()});
        });
    }

    struct TimerPost {
        uint32_t queue, message;
        int64_t at_ns;
    };
    FakeClock clock;
    // Holds a reference to the clock above, so a timed wait here also moves the time the service
    // reads.
    ScriptedActions actions{clock};
    std::vector<TimerPost> posts;
};

}  // namespace

// The order is (10, 0x200), (50, 0x100), (50, 0x300). A second insert of a timer is refused even
// when it brings another deadline.
TEST(TimerSetTest, OrdersByDeadlineThenHostAddressAndHoldsEachTimerOnce) {
    TimerSet set;
    EXPECT_TRUE(set.insert(0x80000300, 50, 0x300));
    EXPECT_TRUE(set.insert(0x80000100, 50, 0x100));
    EXPECT_TRUE(set.insert(0x80000200, 10, 0x200));
    EXPECT_FALSE(set.insert(0x80000100, 5, 0x100));  // already there: no change
    EXPECT_EQ(set.order(), (std::vector<uint32_t>{0x80000200, 0x80000100, 0x80000300}));
    EXPECT_TRUE(set.erase(0x80000100));
    EXPECT_FALSE(set.erase(0x80000100));
    EXPECT_EQ(set.order(), (std::vector<uint32_t>{0x80000200, 0x80000300}));
    EXPECT_EQ(set.take_first().timer, 0x80000200u);
    EXPECT_EQ(set.size(), 1u);
}

// Both are due at 1 ms and are added in reverse address order, so arrival order would post message
// 2 first. The first step waits 1000 us; at the second the time left is exactly 0, which still
// goes through take_for.
TEST_F(TimerTest, TimersWithTheSameDeadlineExpireInHostAddressOrder) {
    write_timer(0x80100040, 0, 46875, 0x80200000, 2);
    write_timer(0x80100000, 0, 46875, 0x80200000, 1);
    actions.ready = {{0x80100040, TimerAction::kAdd}, {0x80100000, TimerAction::kAdd}};
    TimerService service = make_service();
    service.step();
    service.step();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].message, 1u);
    EXPECT_EQ(posts[1].message, 2u);
    EXPECT_EQ(actions.waits, (std::vector<uint64_t>{1000, 0}));
    EXPECT_TRUE(service.timers().empty());
}

TEST_F(TimerTest, DeadlineChangedInGuestMemoryKeepsTheSetConsistent) {
    // The order uses the deadline read at insertion; removal finds the timer by address.
    write_timer(0x80100000, 0, 1000, 0x80200000, 1);
    write_timer(0x80100040, 0, 2000, 0x80200000, 2);
    actions.ready = {{0x80100000, TimerAction::kAdd}, {0x80100040, TimerAction::kAdd}};
    actions.arrives_during_wait = TimerAction{0x80100000, TimerAction::kRemove};
    TimerService service = make_service();
    write_u64(0x80100000 + kTimerDeadlineOffset, 999999);
    service.step();  // waits for the first timer, the removal arrives
    EXPECT_EQ(service.timers().order(), std::vector<uint32_t>{0x80100040});
    EXPECT_TRUE(posts.empty());
}

// The service is waiting for the 5 ms timer, taken out of the set, when the 1 ms timer arrives. It
// must put the first one back, or that timer would be lost; the next step then picks the nearer
// one.
TEST_F(TimerTest, ActionDuringTheWaitPutsTheTimerBack) {
    write_timer(0x80100000, 0, 46875 * 5, 0x80200000, 7);
    write_timer(0x80100040, 0, 46875, 0x80200000, 8);
    actions.ready = {{0x80100000, TimerAction::kAdd}};
    actions.arrives_during_wait = TimerAction{0x80100040, TimerAction::kAdd};
    TimerService service = make_service();
    service.step();
    EXPECT_EQ(service.timers().order(), (std::vector<uint32_t>{0x80100040, 0x80100000}));
    service.step();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].message, 8u);
}

TEST_F(TimerTest, PastDeadlinePostsAtOnceAndSubMillisecondWaitsExpire) {
    write_timer(0x80100000, 0, 10, 0x80200000, 3);
    actions.ready = {{0x80100000, TimerAction::kAdd}};
    clock.set_since_base(1ms);
    TimerService service = make_service();
    service.step();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_TRUE(actions.waits.empty());  // remaining was negative: no wait
    EXPECT_EQ(posts[0].queue, 0x80200000u);
}

// Each new deadline is the time of the post plus the interval: 1 + 1 = 2 ms, then 4 + 1 = 5 ms,
// then 5 + 1 = 6 ms. The last one is written back to the guest record, and the timer stays in the
// set.
TEST_F(TimerTest, PeriodicTimerCountsEachDeadlineFromThePreviousPost) {
    write_timer(0x80100000, 46875, 46875, 0x80200000, 9);
    actions.ready = {{0x80100000, TimerAction::kAdd}};
    TimerService service = make_service();
    service.step();  // waits 1 ms, posts at 1 ms
    clock.advance(3ms);  // the thread was late: lateness is not made up
    service.step();
    service.step();
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0].at_ns, 1'000'000);
    EXPECT_EQ(posts[1].at_ns, 4'000'000);  // deadline 2 ms was long past
    EXPECT_EQ(posts[2].at_ns, 5'000'000);  // 1 ms after the previous post
    EXPECT_EQ(read_u64(0x80100000 + kTimerDeadlineOffset), 6u * 46875u);
    EXPECT_TRUE(service.timers().contains(0x80100000));
}

// 0xA0100000 and 0x80100000 are two views of physical address 0x100000, so the action's address
// leads to the same fields.
TEST_F(TimerTest, Kseg1TimerReadsTheSameRecord) {
    write_timer(0x80100000, 0, 0, 0x80200000, 4);  // written through KSEG0
    actions.ready = {{0xA0100000, TimerAction::kAdd}};
    TimerService service = make_service();
    service.step();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].message, 4u);
}

TEST(TimerQueue, RealQueueDropsTheMillisecondFraction) {
    TimerActionQueue queue;
    TimerAction action;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.take_for(action, 900));  // under 1 ms: no wait at all
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    // The action is queued first, so the take finds it without needing its 5 ms.
    queue.post({0x80100000, TimerAction::kRemove});
    ASSERT_TRUE(queue.take_for(action, 5000));
    EXPECT_EQ(action.kind, TimerAction::kRemove);
}
