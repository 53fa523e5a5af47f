// The event service: the VI and Gfx-ready events (the first VI starts the
// game), the main thread's message pump with its quit message, and runtime
// messages.
#include "host/entry/host_callbacks.h"

#include <atomic>
#include <mutex>
#include <string>

#include "host/entry/host_callback_state.h"
#include "host/launcher/host_launch_state.h"
#include "host/run/run_checks.h"
#include "host/run/run_status.h"
#include "platform/quit_signals.h"
#include "runtime/start/runtime_start.h"

namespace qova::kelvane {
namespace {

// Read by the VI callback, which the runtime's event table holds as a plain function pointer.
std::atomic<bool> g_quit_message{false};
std::mutex g_game_id_mutex;
std::string g_game_id = kGameId;

}  // namespace

void set_host_game_id(std::string game_id) {
    std::lock_guard lock(g_game_id_mutex);
    g_game_id = std::move(game_id);
}

void post_quit_message() { g_quit_message.store(true); }

void pump_window_messages(void*) {
    // SIGINT and SIGTERM stand for the quit message on this system.
    static std::atomic<bool> signal_taken{false};
    if (platform::quit_signal_received() && !signal_taken.exchange(true)) g_quit_message.store(true);
    if (g_quit_message.exchange(false)) {
        run_counters().shutdown_requested.store(1);
        ::recomp::quit_game();
    }
}

void handle_vertical_interrupt() {
    RunCounters& counters = run_counters();
    if (counters.start_requested_after_gfx_init.exchange(1) == 0) {
        std::string game_id;
        {
            std::lock_guard lock(g_game_id_mutex);
            game_id = g_game_id;
        }
        ::recomp::begin_game(game_id, "");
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

void reset_event_callbacks_state() {
    g_quit_message.store(false);
    set_host_game_id(kGameId);
}

}  // namespace qova::kelvane
