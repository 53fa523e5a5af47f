// Start -> quit -> join of the running console's event services. The exit flag is
// never cleared and the services start once per process, so every cycle runs
// in a child process of its own.
#include <gtest/gtest.h>

#include <atomic>

#include "child_process.h"
#include "event_fakes.h"
#include "runtime/os/events/console.h"
#include "runtime/os/events/console_events.h"
#include "runtime/os/sync/host_semaphore.h"

using namespace consoleos;

namespace {

std::atomic<bool> g_exit{false};
std::atomic<bool> g_started{false};
consoleos::HostSemaphore g_ticks;
consoleos::HostSemaphore g_exit_signal;

std::unique_ptr<renderer::RendererContext> make_context(uint8_t*, WindowHandle, uint8_t) {
    auto context = std::make_unique<event_fakes::FakeContext>();
    context->independent = true;
    return context;
}

// One run as the runtime start drives it; the exit code tells what went wrong.
int run_cycle() {
    EventEnvironment env;
    env.enqueue_external_message = [](uint32_t, uint32_t, bool, int32_t) {};
    env.is_game_started = [] { return g_started.load(); };
    env.exit_requested = [] { return g_exit.load(); };
    env.wait_for_exit_signal = [] { g_exit_signal.acquire(); };
    RendererCallbacks renderer;
    renderer.create_render_context = make_context;
    EventCallbacks events;
    events.on_vi = [] {
        g_started = true;  // the host selects the game at the first tick
        g_ticks.release();
    };
    PortTables tables;
    tables.renderer = renderer;
    tables.event = events;
    const Console console(tables, env);
    init_events(nullptr, {});
    if (!vi_thread_running()) return 3;
    g_ticks.acquire();
    g_exit = true;  // quit
    g_exit_signal.release();
    join_event_threads();
    return vi_thread_running() ? 4 : 0;
}

}  // namespace

TEST(EventCycle, StartQuitJoinHundredTimesWithoutAHang) {
    for (int cycle = 0; cycle < 100; ++cycle) {
        // A hang ends the child by its time limit (status 128 + 14); -1: no child.
        const int status = run_in_child_for(20, run_cycle);
        ASSERT_NE(status, -1) << "cycle " << cycle << ": no child process";
        ASSERT_LT(status, 128) << "cycle " << cycle << " ended from outside (" << status << ")";
        ASSERT_EQ(status, 0) << "cycle " << cycle;
    }
}
