/*
 * Steps the VI clock by hand with a fake clock, so the deadline of each tick, the graphics actions
 * it queues and the messages it posts can be checked exactly. Tick k is due k/60 s after the time
 * base. Before the game starts a tick feeds dummy workloads to the renderer and posts nothing;
 * afterwards it posts AI messages on every tick and VI messages at the rate set by the retrace
 * count. Other tests cover late and far-off deadlines, event bindings, address conversion and the
 * exit flag.
 */
#include <gtest/gtest.h>

#include "event_fakes.h"
#include "runtime/os/events/console_events.h"

using namespace consoleos;
using namespace event_fakes;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kViQueue = 0x80300000, kViMessage = 0x11;
constexpr uint32_t kAiQueue = 0x80300100, kAiMessage = 0x22;

class ViTest : public ::testing::Test {
protected:
    // Empties the queue, so calling it after every tick gives the actions of that tick alone.
    std::vector<GfxAction> drain_actions() {
        std::vector<GfxAction> out;
        GfxAction a;
        while (events.gfx_actions().try_take(a)) out.push_back(a);
        return out;
    }
    std::vector<Post> posts_of(int32_t source) {
        std::vector<Post> out;
        // Takes the posts of all sources and drops those that don't match, so a second call for
        // another source finds nothing from the same ticks.
        for (const Post& p : rec.take_posts())
            if (p.source == source) out.push_back(p);
        return out;
    }
    // Ticks n times and returns the ticks (0-based) on which a VI message was posted.
    std::vector<int> vi_post_ticks(int n) {
        std::vector<int> ticks;
        for (int i = 0; i < n; ++i) {
            EXPECT_TRUE(events.vi_tick());
            // Posts are taken after every tick to tie them to it; a tick that posted twice would
            // appear twice in the result.
            for (const Post& p : rec.take_posts())
                if (p.source == kSourceVi) ticks.push_back(i);
        }
        return ticks;
    }
    // The grid instant cut down to a whole microsecond, a lower bound for range checks: k = 1
    // gives 16,666,000 ns, while the exact instant below is 16,666,667 ns.
    static int64_t grid_ns(uint64_t k) { return int64_t(k * 1'000'000 / 60) * 1000; }
    // The grid instant k/60 s itself, rounded up to the nanosecond.
    static int64_t exact_grid_ns(uint64_t k) { return int64_t((k * 1'000'000'000 + 59) / 60); }

    FakeClock clock;
    RecordingEnvironment rec;
    ConsoleEvents events{clock, rec.env};
};

}  // namespace

TEST(ViAddress, ToPhysicalAddress) {
    struct Case {
        uint32_t in, out;
    };
    // Addresses from 0x80000000 to 0xBFFFFFFF lose their top three bits, so 0xBFFFFFFF becomes
    // 0x1FFFFFFF. The neighbours just outside, 0x7FFFFFFF and 0xC0000000, come back unchanged.
    for (Case c : {Case{0x80700000, 0x00700000}, Case{0xA0001000, 0x00001000}, Case{0xBFFFFFFF, 0x1FFFFFFF},
                   Case{0xC0000000, 0xC0000000}, Case{0x7FFFFFFF, 0x7FFFFFFF}, Case{0x00400000, 0x00400000}}) {
        EXPECT_EQ(to_physical_address(c.in), c.out) << std::hex << c.in;
    }
}

TEST_F(ViTest, FirstTickFiresAtOnceAndLaterTicksFallOnTheGrid) {
    ASSERT_TRUE(events.vi_tick());
    // Tick 0 is due at the time base itself, where the fake clock starts, so there is nothing to
    // wait for.
    EXPECT_TRUE(clock.waits().empty());
    EXPECT_EQ(events.total_vi_count(), 1u);
    for (uint64_t k = 1; k <= 120; ++k) {
        ASSERT_TRUE(events.vi_tick());
        int64_t now = clock.since_base_ns();
        EXPECT_GE(now, grid_ns(k)) << k;
        EXPECT_LT(now, grid_ns(k) + 1'000'000) << k;
        EXPECT_EQ(now, exact_grid_ns(k)) << k;  // not rounded to a whole millisecond
        // One ahead of k because the tick at the time base has already been counted.
        EXPECT_EQ(events.total_vi_count(), k + 1);
    }
    EXPECT_TRUE(clock.sleeps().empty()) << "no whole-millisecond sleeps";
}

TEST_F(ViTest, WakingLateByAFractionOfATickKeepsTheGridWithoutDrift) {
    // Every wake comes 0.4 ms late; the deadlines are counted from the time
    // base, so tick k still waits for k/60 s and the lateness never adds up.
    clock.set_lateness(400us);
    ASSERT_TRUE(events.vi_tick());
    // 600 ticks make a drift obvious: if each lateness were carried over, the last deadline would
    // be off by about 240 ms.
    for (uint64_t k = 1; k <= 600; ++k) {
        ASSERT_TRUE(events.vi_tick());
        ASSERT_EQ(clock.waits().back(), exact_grid_ns(k)) << k;
        ASSERT_EQ(clock.since_base_ns(), exact_grid_ns(k) + 400'000) << k;
        ASSERT_EQ(events.total_vi_count(), k + 1);
    }
}

TEST_F(ViTest, DummyWorkloadBeforeTheGameStarts) {
    // Both events are bound, so the missing posts at the end come from the game status and not
    // from a missing binding.
    events.vi_set_event(kViQueue, kViMessage, 1);
    events.set_event_mesg(kEventAi, kAiQueue, kAiMessage);
    std::vector<uint32_t> dummies;
    std::vector<ViRegisters> screens;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(events.vi_tick());
        for (const GfxAction& a : drain_actions()) {
            if (auto* d = std::get_if<DummyWorkloadAction>(&a)) dummies.push_back(d->framebuffer);
            if (auto* s = std::get_if<ScreenUpdateAction>(&a)) screens.push_back(s->registers);
        }
    }
    // Two framebuffers take turns, 0x25800 bytes apart.
    EXPECT_EQ(dummies, (std::vector<uint32_t>{0x80700000, 0x80725800, 0x80700000, 0x80725800}));
    ASSERT_EQ(screens.size(), 4u);
    EXPECT_EQ(screens[0], ViRegisters{});  // the block of the previous tick: none yet
    const ViRegisters expected_a{0x311E, 0x00700280, 320,        2,          0,          0x03E52239, 525,
                                 3093,   0x0C150C15, 0x006C02EC, 0x002501FF, 0x000E0204, 0x200,      0x400};
    EXPECT_EQ(screens[1], expected_a);
    // Registers lag one tick behind the dummies, and origin is the physical framebuffer address
    // plus 0x280: the second dummy, 0x80725800, gives 0x00725A80 on the third tick.
    EXPECT_EQ(screens[2].origin, 0x00725A80u);
    EXPECT_EQ(screens[3].origin, 0x00700280u);
    EXPECT_TRUE(rec.take_posts().empty()) << "no guest message before the game starts";
    EXPECT_EQ(events.current_vi_slot().mode, &kDefaultViMode);
    EXPECT_EQ(events.next_vi_slot().framebuffer, events.current_vi_slot().framebuffer);
}

TEST_F(ViTest, RetraceCountSetsTheVIMessageRate) {
    struct Case {
        uint32_t retrace;
        std::vector<int> ticks;
    };
    // A retrace count of 0 counts as 1 instead of waiting 2^32 ticks.
    for (const Case& c : {Case{1, {0, 1, 2, 3, 4, 5}}, Case{2, {0, 2, 4}}, Case{3, {0, 3}}, Case{0, {0, 1, 2, 3, 4, 5}}}) {
        // A new clock, environment and instance for each case, so no countdown carries over; the
        // first tick then posts for every retrace count.
        FakeClock c_clock;
        RecordingEnvironment c_rec;
        c_rec.game_started = true;
        ConsoleEvents c_events(c_clock, c_rec.env);
        c_events.vi_set_event(kViQueue, kViMessage, c.retrace);
        std::vector<int> ticks;
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(c_events.vi_tick());
            for (const Post& p : c_rec.take_posts()) {
                // Skips the other sources, so the ticks collected here belong to VI messages
                // alone.
                if (p.source != kSourceVi) continue;
                EXPECT_EQ(p, (Post{kViQueue, kViMessage, false, kSourceVi}));
                ticks.push_back(i);
            }
        }
        EXPECT_EQ(ticks, c.ticks) << "retrace " << c.retrace;
    }
}

TEST_F(ViTest, AiMessageOnEveryTickOnceTheGameStarted) {
    events.set_event_mesg(kEventAi, kAiQueue, kAiMessage);
    rec.game_started = true;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(events.vi_tick());
    std::vector<Post> ai = posts_of(kSourceAi);
    ASSERT_EQ(ai.size(), 3u);
    EXPECT_EQ(ai[0], (Post{kAiQueue, kAiMessage, false, kSourceAi}));
}

TEST_F(ViTest, TickWithoutAViQueuePostsNothingButReloadsTheCountdown) {
    rec.game_started = true;
    // Queue 0 means no binding. The message due on tick 0 is dropped and not delivered later, when
    // a queue is set.
    events.vi_set_event(0, kViMessage, 2);
    EXPECT_TRUE(vi_post_ticks(2).empty());
    events.vi_set_event(kViQueue, kViMessage, 2);
    // The countdown was reloaded with 2 on tick 0, so tick 2 posts (index 0 here).
    EXPECT_EQ(vi_post_ticks(4), (std::vector<int>{0, 2}));
}

TEST_F(ViTest, StalledTickPostsOnceAndResumesOnTheGrid) {
    rec.game_started = true;
    events.vi_set_event(kViQueue, kViMessage, 1);
    ASSERT_EQ(vi_post_ticks(3).size(), 3u);
    // This clears the precise waits as well, so the check after the late tick sees that tick
    // alone.
    clock.clear_sleeps();
    clock.advance(58'333'333ns);  // 3.5 ticks late
    // The skipped ticks are not made up for: one message, although the retrace count is 1.
    EXPECT_EQ(vi_post_ticks(1).size(), 1u);
    EXPECT_TRUE(clock.waits().empty()) << "a late tick does not sleep";
    uint64_t k = events.total_vi_count();
    // The count jumps to match the time. Three ticks end at 33.3 ms and the stall moves the clock
    // to 91.7 ms, which is 5.5 ticks, so the count becomes 6 and the next tick is due at 100 ms.
    EXPECT_EQ(k, uint64_t(clock.since_base_ns() * 60 / 1'000'000'000) + 1);
    ASSERT_TRUE(events.vi_tick());
    EXPECT_GE(clock.since_base_ns(), grid_ns(k));
    EXPECT_LT(clock.since_base_ns(), grid_ns(k) + 1'000'000);
    EXPECT_EQ(rec.take_posts().size(), 1u);
}

TEST_F(ViTest, DeadlineFarAheadIsReplacedByNow) {
    struct Case {
        std::chrono::nanoseconds ahead;
        bool sleeps;
    };
    // A deadline 1.5 s ahead is still waited for, one 2 s ahead no longer is, so the limit lies
    // between them.
    for (Case c : {Case{3s, false}, Case{2s, false}, Case{1500ms, true}, Case{10ms, true}}) {
        FakeClock c_clock;
        RecordingEnvironment c_rec;
        ConsoleEvents c_events(c_clock, c_rec.env);
        c_clock.set_since_base(5s);
        ASSERT_TRUE(c_events.vi_tick());
        uint64_t k = c_events.total_vi_count();
        // k is the number of the next tick, so this puts the clock the given span before its
        // deadline, up to a microsecond more because grid_ns rounds down.
        c_clock.set_since_base(std::chrono::nanoseconds(grid_ns(k)) - c.ahead);  // the clock went back
        c_clock.clear_sleeps();
        ASSERT_TRUE(c_events.vi_tick());
        EXPECT_EQ(!c_clock.waits().empty(), c.sleeps) << c.ahead.count();
    }
}

TEST_F(ViTest, EventBindingsAndTheirSources) {
    struct Case {
        uint32_t event;
        void (ConsoleEvents::*post)();
        int32_t source;
    };
    const Case cases[] = {{kEventSp, &ConsoleEvents::post_sp_message, kSourceSp},
                          {kEventSi, &ConsoleEvents::post_si_event_message, kSourceSi},
                          {kEventPi, &ConsoleEvents::post_pi_message, kSourcePi},
                          {kEventDp, &ConsoleEvents::post_dp_message, kSourceDp}};
    for (const Case& c : cases) {
        (events.*c.post)();
        EXPECT_TRUE(rec.take_posts().empty()) << "unbound event " << c.event;
        // Queue and message are derived from the event number, so a post that used another event's
        // binding would not match.
        events.set_event_mesg(c.event, 0x80400000 + c.event, c.event * 10);
        (events.*c.post)();
        EXPECT_EQ(rec.take_posts(), (std::vector<Post>{{0x80400000 + c.event, c.event * 10, false, c.source}}));
    }
}

TEST_F(ViTest, BindingOtherEventNumbersChangesNothing) {
    // With the game started, a silent tick can only mean that none of these numbers bound the VI
    // or AI event.
    rec.game_started = true;
    for (uint32_t e : {3u, 7u, 0u, 13u}) events.set_event_mesg(e, 0x80400000, 5);
    events.post_sp_message();
    events.post_dp_message();
    ASSERT_TRUE(events.vi_tick());
    EXPECT_TRUE(rec.take_posts().empty());
}

TEST_F(ViTest, ExitAndStopEndTheClock) {
    rec.exit = true;
    // False tells the caller to stop ticking; with the flag already up, even the very first tick
    // returns it.
    EXPECT_FALSE(events.vi_tick());
}
