/*
 * Starts and joins the real event threads on the system clock. A test scripts the next renderer
 * context, builds ConsoleEvents with make_events and starts it through init_events, or through
 * start_vi_thread_only for the clock alone. The context, the callbacks and the join hook append to
 * g_log, whose order shows how startup and shutdown interleave. After a full start, an orderly end
 * needs the exit flag set and exit_signal released before join_event_threads.
 */
#include <gtest/gtest.h>


#include "event_fakes.h"
#include "runtime/os/events/console_events.h"
#include "runtime/os/sync/host_semaphore.h"
#include "test_console.h"

using namespace consoleos;
using namespace event_fakes;

namespace {

// What the next created context looks like, and what happened to it.
struct ContextScript {
    bool valid = true;
    uint32_t setup_result = 0;
    uint32_t api = renderer::kApiVulkan;
};
// Has no lock of its own: it is written before a case starts its threads and again only after they
// have been joined.
ContextScript g_script;
std::mutex g_log_mutex;
std::vector<std::string> g_log;
std::vector<std::string> g_messages;
// Counts ticks nobody has waited for yet, so a tick that fires before the test calls acquire is
// not lost.
consoleos::HostSemaphore g_vi_ticks;

void log(std::string s) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.push_back(std::move(s));
}

class LoggedContext final : public FakeContext {
public:
    ~LoggedContext() override { log("destroyed"); }
    // Goes to the global log because the call list inside FakeContext dies with the context,
    // before a test could read it.
    void shutdown() override { log("shutdown"); }
};

std::unique_ptr<renderer::RendererContext> make_context(uint8_t*, WindowHandle, uint8_t) {
    auto context = std::make_unique<LoggedContext>();
    context->valid = g_script.valid;
    context->setup_result = g_script.setup_result;
    context->api = g_script.api;
    log("created");
    return context;
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_script = {};
        g_log.clear();
        g_messages.clear();
        // Ticks left over from an earlier test would let the next acquire return before the new
        // clock has ticked.
        while (g_vi_ticks.try_acquire()) {
        }
        RspCallbacks rsp;
        rsp.init_tables = [] { log("rsp_init"); };
        RendererCallbacks renderer;
        renderer.create_render_context = make_context;
        EventCallbacks event;
        event.on_vi = [] { g_vi_ticks.release(); };
        event.on_gfx_ready = [] { log("gfx_ready"); };
        ErrorHandlingCallbacks error;
        error.show_message = [](const char* text) { g_messages.emplace_back(text); };
        console.change([&](PortTables& t) {
            t.rsp = rsp;
            t.renderer = renderer;
            t.event = event;
            t.error = error;
        });
        rec.env.wait_for_exit_signal = [this] {
            // Logged after the wait, so the entry marks when the exit was noticed, not when
            // waiting began.
            exit_signal.acquire();
            log("exit_signal");
        };
    }
    std::unique_ptr<ConsoleEvents> make_events() {
        ConsoleEvents::Options options;
        options.on_joined = [](const char* thread) { log(std::string("joined ") + thread); };
        return std::make_unique<ConsoleEvents>(system_clock(), rec.env, std::move(options));
    }

    RecordingEnvironment rec;
    consoleos::HostSemaphore exit_signal;
    // The tables of SetUp, and none after the test.
    TestConsole console;
};

const std::string kPrefix = "An error has been encountered on startup: ";
const std::string kTail = "\nPlease make sure your GPU drivers and your OS are up to date.";

}  // namespace

TEST_F(StartupTest, SetupFailureTexts) {
    struct Case {
        uint32_t result;
        std::vector<std::string> messages;
    };
    // Results 1 to 4 each have a text, the third built from the name of the graphics API; 5 ends
    // the start without one.
    const Case cases[] = {
        {1, {kPrefix + "Failed to load dynamic libraries. Make sure the DLLs are next to the recomp executable."}},
        {2, {kPrefix + "Vulkan is not supported on this platform. Please select a different graphics API."}},
        {3, {kPrefix + "Unable to initialize " + "Vulkan" + "." + kTail}},
        {4, {kPrefix + "Unable to find compatible graphics device." + kTail}},
        {5, {}},
        // An invalid context that claims success: no text, but no VI clock either.
        {0, {}},
    };
    for (const Case& c : cases) {
        g_messages.clear();
        g_log.clear();
        g_script.valid = false;
        g_script.setup_result = c.result;
        auto events = make_events();
        try {
            events->init_events(nullptr, {});
            // Reached only if init_events returns normally, which would mean that the failure was
            // swallowed.
            ADD_FAILURE() << "no error for result " << c.result;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to initialize the renderer");
        }
        EXPECT_EQ(g_messages, c.messages) << "result " << c.result;
        EXPECT_FALSE(events->vi_thread_running());
        // Result and API are published even when the start fails.
        EXPECT_EQ(events->published_setup_result(), c.result);
        EXPECT_EQ(events->published_graphics_api(), renderer::kApiVulkan);
        // Still needed after a failed start: the Gfx and SP Task threads exist and are joined,
        // while no VI Thread shows up in the log. The context is destroyed without a shutdown
        // call.
        events->join_event_threads();
        EXPECT_EQ(g_log, (std::vector<std::string>{"created", "destroyed", "joined Gfx Thread", "joined SP Task Thread"}));
    }
}

TEST_F(StartupTest, ValidContextStartsTheClockAndShutsDownInOrder) {
    auto events = make_events();
    events->init_events(nullptr, {});
    EXPECT_TRUE(events->vi_thread_running());
    g_vi_ticks.acquire();  // the first tick fires at once
    g_vi_ticks.acquire();
    // Set before the signal, so the thread that the signal wakes already finds the flag up.
    rec.exit = true;
    exit_signal.release();
    events->join_event_threads();
    EXPECT_FALSE(events->vi_thread_running());
    // The context is shut down and destroyed before the Gfx Thread is joined, so its whole life
    // ends within that thread's run.
    EXPECT_EQ(g_log, (std::vector<std::string>{"created", "gfx_ready", "rsp_init", "exit_signal", "shutdown",
                                               "destroyed", "joined Gfx Thread", "joined VI Thread",
                                               "joined SP Task Thread"}));
}

TEST_F(StartupTest, ViOnlyClockWaitsForABindingThenPosts) {
    auto events = make_events();
    events->start_vi_thread_only(nullptr);
    EXPECT_TRUE(events->vi_thread_running());
    EXPECT_EQ(events->total_vi_count(), 0u);
    // try_acquire does not wait, so this looks only at what has happened up to now.
    EXPECT_FALSE(g_vi_ticks.try_acquire()) << "no tick before the VI event is bound";
    events->vi_set_event(0x80300000, 7, 1);
    g_vi_ticks.acquire();
    g_vi_ticks.acquire();
    // The exit flag was never set here: joining is enough to stop a clock that was started alone.
    events->join_event_threads();
    EXPECT_FALSE(events->vi_thread_running());
    // Posting is on although the game has not started.
    std::vector<Post> posts = rec.take_posts();
    // At least two, since further ticks may fire between the second acquire and the join.
    ASSERT_GE(posts.size(), 2u);
    EXPECT_EQ(posts[0], (Post{0x80300000, 7, false, kSourceVi}));
}

TEST_F(StartupTest, SpTaskThreadRunsTasksAndPostsSp) {
    // Static, so that the lambda below can use it without a capture; reset on the next line
    // because it outlives the test.
    static std::atomic<int> runs{0};
    runs = 0;
    RspCallbacks rsp;
    rsp.execute_task = [](uint8_t*, const OSTask*) {
        runs.fetch_add(1);
        return true;
    };
    // Replaces the whole RSP table, so the init_tables callback from SetUp is gone for this test
    // as well.
    console.change([&](PortTables& t) { t.rsp = rsp; });
    auto events = make_events();
    events->set_event_mesg(kEventSp, 0x80400000, 3);
    events->init_events(nullptr, {});
    OSTask task{};
    events->post_sp_task(&task);
    rec.exit = true;
    exit_signal.release();
    events->join_event_threads();  // the null task ends the thread after the real one
    // One run for two queue entries: the null task that ends the thread is never executed.
    EXPECT_EQ(runs.load(), 1);
    bool sp_posted = false;
    for (const Post& p : rec.take_posts()) sp_posted |= p == Post{0x80400000, 3, false, kSourceSp};
    EXPECT_TRUE(sp_posted);
}

TEST_F(StartupTest, FailedRspTaskEndsTheProcessWithStatusOne) {
    // In this style the child runs the test binary afresh instead of continuing from a fork, which
    // matters because the statement starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement has no end of its own: the child's main thread keeps consuming ticks until the
    // failed task makes the process exit with 1.
    EXPECT_EXIT(
        {
            RspCallbacks rsp;
            rsp.execute_task = [](uint8_t*, const OSTask*) { return false; };
            console.change([&](PortTables& t) { t.rsp = rsp; });
            auto events = make_events();
            events->init_events(nullptr, {});
            static OSTask task{};
            events->post_sp_task(&task);
            for (;;) g_vi_ticks.acquire();
        },
        ::testing::ExitedWithCode(1), "");
}
