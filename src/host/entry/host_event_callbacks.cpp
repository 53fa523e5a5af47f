// The event service: the VI and Gfx-ready events (the first VI starts the
// game), the main thread's message pump with its quit message, and runtime
// messages.
#include "host/entry/host_callbacks.h"

#include <atomic>
#include <string>

#include "host/entry/host_callback_state.h"
#include "host/entry/host_port.h"
#include "host/launcher/host_launch_state.h"
#include "host/run/run_checks.h"
#include "host/run/run_status.h"
#include "platform/quit_signals.h"
#include "runtime/start/runtime_start.h"

namespace qova::kelvane {

void post_quit_message() {
    if (HostPort* port = running_host_port()) port->quit_message().store(true);
}

void pump_window_messages(void*) {
    // SIGINT and SIGTERM stand for the quit message on this system.
    static std::atomic<bool> signal_taken{false};
    HostPort* port = running_host_port();
    const bool posted = port != nullptr && port->quit_message().exchange(false);
    const bool signalled = platform::quit_signal_received() && !signal_taken.exchange(true);
    if (posted || signalled) {
        run_counters().shutdown_requested.store(1);
        ::recomp::quit_game();
    }
}

void handle_vertical_interrupt() {
    RunCounters& counters = run_counters();
    if (counters.start_requested_after_gfx_init.exchange(1) == 0) {
        const HostPort* port = running_host_port();
        ::recomp::begin_game(port != nullptr ? port->game_id() : std::string(kGameId), "");
        return;
    }
    const uint64_t vi = counters.vi_count.fetch_add(1) + 1;
    const HostLaunchState& launch = host_launch_state();
    run_vi_checks(launch_checkpoint(), launch.max_vi, vi);
}

void mark_gfx_initialized() { run_counters().gfx_initialized.store(1); }

void report_runtime_message(const char* text) {
    record_run_failure("runtime_message", text ? text : "unknown runtime message");
}

}  // namespace qova::kelvane
