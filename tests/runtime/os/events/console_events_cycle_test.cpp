// Start -> quit -> join of the running console's event services. The exit flag is
// never cleared and the services start once per process, so every cycle runs
// in a child process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <sys/wait.h>
#include <unistd.h>

#include "linux/quiet_fork.h"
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
    set_event_environment(env);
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
    const Console console(tables);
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
        pid_t child = kvtest::quiet_fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(20);  // a hang ends the child with SIGALRM
            _exit(run_cycle());
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "cycle " << cycle << " ended by signal " << WTERMSIG(status);
        ASSERT_EQ(WEXITSTATUS(status), 0) << "cycle " << cycle;
    }
}
