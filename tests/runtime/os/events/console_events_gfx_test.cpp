/*
 * Runs passes of the graphics loop by hand against a fake renderer context. Actions posted to the
 * queue are taken by gfx_pass and become calls on the context; a context with independent
 * presentation then gets one present per pass, while any other context has the pass wait briefly
 * for a single action. The fixture hands its own queue to ConsoleEvents through the options to see
 * those waits, and the tests read the order of events from the context's call log.
 */
#include <gtest/gtest.h>

#include <thread>

#include "event_fakes.h"
#include "runtime/os/events/console_events.h"
#include "runtime/os/sync/host_semaphore.h"

using namespace consoleos;
using namespace event_fakes;

namespace {

// The real queue, with its timed waits recorded.
class WatchedQueue final : public GfxActionQueue {
public:
    // Recorded before the call is passed on, so a wait that times out without an action counts
    // too.
    bool take_for(GfxAction& action, uint64_t microseconds) override {
        timed_waits.fetch_add(1);
        last_timeout = microseconds;
        return GfxActionQueue::take_for(action, microseconds);
    }
    std::atomic<int> timed_waits{0};
    std::atomic<uint64_t> last_timeout{0};
};

class GfxTest : public ::testing::Test {
protected:
    GfxTest() {
        auto queue = std::make_unique<WatchedQueue>();
        // Ownership moves into events below; this pointer only borrows the queue and is valid as
        // long as events lives.
        watched = queue.get();
        ConsoleEvents::Options options;
        options.gfx_actions = std::move(queue);
        events = std::make_unique<ConsoleEvents>(clock, rec.env, std::move(options));
    }
    void post_dummies(int n) {
        // The index serves as the framebuffer, so the call log reads "dummy 0", "dummy 1" and so
        // on, in posting order.
        for (int i = 0; i < n; ++i) events->gfx_actions().post(DummyWorkloadAction{uint32_t(i)});
    }
    static int count(const std::vector<std::string>& calls, const std::string& prefix) {
        int n = 0;
        // rfind with position 0 can match only at the start, so this tests for a prefix, and the
        // bool adds 0 or 1.
        for (const std::string& c : calls) n += c.rfind(prefix, 0) == 0;
        return n;
    }

    FakeClock clock;
    RecordingEnvironment rec;
    WatchedQueue* watched = nullptr;
    std::unique_ptr<ConsoleEvents> events;
    FakeContext context;
};

}  // namespace

TEST_F(GfxTest, WithoutIndependentPresentationOneActionPerPassAndAOneMillisecondWait) {
    post_dummies(3);
    events->gfx_pass(context);
    EXPECT_EQ(context.take_calls(), std::vector<std::string>{"dummy 0"});
    EXPECT_EQ(watched->timed_waits.load(), 1);
    EXPECT_EQ(watched->last_timeout.load(), 1000u);
    events->gfx_pass(context);
    events->gfx_pass(context);
    // The log was emptied after the first pass, so these two are the remaining dummies, one from
    // each later pass.
    EXPECT_EQ(count(context.take_calls(), "dummy"), 2);
}

// The limit keeps a long queue from holding back the present: 70 actions are split into 64 and 6,
// with a present after each part.
TEST_F(GfxTest, IndependentPresentationDrainsUpTo64WithoutWaitingThenPresents) {
    context.independent = true;
    post_dummies(70);
    events->gfx_pass(context);
    std::vector<std::string> calls = context.take_calls();
    EXPECT_EQ(count(calls, "dummy"), 64);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "present");
    events->gfx_pass(context);
    calls = context.take_calls();
    EXPECT_EQ(count(calls, "dummy"), 6);
    EXPECT_EQ(calls.back(), "present");
    events->gfx_pass(context);  // nothing queued: no wait, still one present
    EXPECT_EQ(context.take_calls(), std::vector<std::string>{"present"});
    EXPECT_EQ(watched->timed_waits.load(), 0);
}

TEST_F(GfxTest, ExitFlagStopsTheDrainAndThePresent) {
    context.independent = true;
    // The flag goes up inside the first action. The five dummies behind it stay queued and no
    // present follows, so the flag must be looked at between actions and again before presenting.
    context.on_sp_task = [this](const OSTask&) { rec.exit = true; };
    events->gfx_actions().post(SpTaskAction{0x80200000, {}});
    post_dummies(5);
    events->gfx_pass(context);
    EXPECT_EQ(context.take_calls(), std::vector<std::string>{"sp_task"});
}

TEST_F(GfxTest, BlockingPresentLetsTheNextPassCatchUp) {
    // The renderer context paces presentation; while its present blocks, the
    // VI clock keeps queueing and the next pass drains what piled up.
    context.independent = true;
    consoleos::HostSemaphore posted;
    context.on_present = [&] {
        if (context.on_present) {
            auto producer = std::thread([&] {
                for (int i = 0; i < 5; ++i) events->gfx_actions().post(ScreenUpdateAction{});
                posted.release();
            });
            // The present returns only after all five updates are queued; a queue lock held across
            // the present would block the producer and hang the test here.
            posted.acquire();
            producer.join();
        }
    };
    events->gfx_pass(context);
    // Without this the second pass would start another producer from its own present.
    context.on_present = nullptr;
    EXPECT_EQ(context.take_calls(), std::vector<std::string>{"present"});
    events->gfx_pass(context);
    std::vector<std::string> calls = context.take_calls();
    EXPECT_EQ(count(calls, "screen_update"), 5);
    EXPECT_EQ(calls.back(), "present");
}

TEST_F(GfxTest, SpTaskPostsSpThenDpAroundTheTaskWithItsAddressVisible) {
    events->set_event_mesg(kEventSp, 0x80400000, 1);
    events->set_event_mesg(kEventDp, 0x80400010, 2);
    uint32_t seen_task = 0;
    uint32_t seen_type = 0;
    context.on_sp_task = [&](const OSTask& task) {
        seen_task = current_display_list_task();
        seen_type = task.type;
        // Taking the posts here proves that SP was sent before the task ran, and empties the log
        // so that the last check sees DP alone.
        EXPECT_EQ(rec.take_posts(), (std::vector<Post>{{0x80400000, 1, false, kSourceSp}}));
    };
    OSTask task{};
    task.type = kGraphicsTaskType;
    events->handle_action(context, SpTaskAction{0x80123450, task});
    EXPECT_EQ(seen_task, 0x80123450u);
    EXPECT_EQ(seen_type, kGraphicsTaskType);
    EXPECT_EQ(current_display_list_task(), 0u);
    EXPECT_EQ(rec.take_posts(), (std::vector<Post>{{0x80400010, 2, false, kSourceDp}}));
}

TEST_F(GfxTest, ScreenUpdateStoresTheBlockAndPublishesRateAndScale) {
    // Both values differ from the fake's defaults of 60 and 1.0, so a match below shows that they
    // were read from the context during the update.
    context.refresh_rate = 144;
    context.resolution_scale = 1.5f;
    ViRegisters block{};
    block.origin = 0x00700280;
    block.width = 320;
    events->handle_action(context, ScreenUpdateAction{block});
    EXPECT_EQ(events->get_vi_state(), block);
    EXPECT_EQ(events->published_refresh_rate(), 144u);
    EXPECT_EQ(events->published_resolution_scale(), 1.5f);
    events->handle_action(context, UpdateConfigAction{});
    EXPECT_EQ(context.take_calls(), (std::vector<std::string>{"screen_update", "update_config"}));
}
