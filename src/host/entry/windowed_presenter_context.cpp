/*
 * Implements the renderer context through which the Gfx Thread drives the game window, plus a
 * bridge that routes display-list tasks. Construction reads the launch flags, opens the optional
 * live-frame backend and the desktop renderer, and hands the RDRAM pointer to the host, from which
 * the bridge later fetches it. After that, screen updates and independent frames poll the window,
 * and a closed window or a failed present ends the run. Progress and failures are reported through
 * the shared run counters and record_run_failure rather than by return values or exceptions.
 */
#include "host/entry/windowed_presenter_context.h"

#include <cstdio>
#include <utility>

#include "desktop/desktop_renderer.h"
#include "host/entry/host_callbacks.h"
#include "host/entry/host_port.h"
#include "host/launcher/error_box.h"
#include "host/launcher/host_launch_state.h"
#include "host/run/run_status.h"
#include "runtime/os/events/console_events.h"
#include "runtime/start/runtime_start.h"

namespace qova::kelvane {
namespace {

constexpr uint64_t kRdramSize = 0x800000;

// The modulo drops the top three address bits, so 0x80001000 and 0xA0001000 both become 0x1000.
// The size is compared with the room left after p, which cannot wrap because p is already known to
// be below 8 MiB. For 0x807FFFF0 the room is 0x10 bytes: size 0x10 fits, 0x11 does not. With size
// 0 only the address is tested.
bool pair_fits(uint32_t address, uint32_t size) {
    const uint64_t p = address % 0x20000000u;
    if (size != 0) return p < kRdramSize && size <= kRdramSize - p;
    return address == 0 || p < kRdramSize;
}

void end_run_for_closed_window() {
    // Stored before the quit call, so code that reacts to the quit can already see that a shutdown
    // was requested.
    run_counters().shutdown_requested.store(1);
    ::recomp::quit_game();
}

}  // namespace

DesktopRendererPort desktop_renderer_port() {
    // The entries are matched to the port's fields by position, so their order must follow the
    // struct. The lambda only turns the presentation mode into a plain uint32_t.
    return {
        recomp::desktop_renderer_initialize,
        [] { return static_cast<uint32_t>(recomp::desktop_renderer_presentation_mode()); },
        recomp::desktop_renderer_status_text,
        recomp::desktop_renderer_independent_presentation,
        recomp::desktop_renderer_poll_events,
        recomp::desktop_renderer_present_latest,
        recomp::desktop_renderer_stop,
        show_error_box,
    };
}

uint32_t gfx_thread_display_list_task() { return consoleos::current_display_list_task(); }

WindowedPresenterContext::WindowedPresenterContext(uint8_t* rdram, PresenterParts parts) : parts_(std::move(parts)) {
    const HostLaunchState& launch = host_launch_state();
    if (launch.live_frame) {
        live_frame_backend_ = parts_.live_frame_name.empty()
                                  ? std::make_unique<GodotLiveFrameBackend>()
                                  : std::make_unique<GodotLiveFrameBackend>(parts_.live_frame_name);
    }
    // The router gets a raw pointer, null without the live_frame flag. The backend member is
    // declared before the router, so it is destroyed after it and the pointer stays valid for the
    // router's whole life.
    router_ = GraphicsTaskRouter(live_frame_backend_.get());
    RunCounters& counters = run_counters();
    counters.renderer_context_created.store(1);
    counters.rdram_allocated_and_protected.store(rdram != nullptr ? 1 : 0);
    receive_host_rdram(rdram);
    if (launch.desktop_presentation) {
        std::string error;
        // A failed start does not throw: the failure is recorded and construction goes on, with
        // the active flag left unset.
        if (!parts_.renderer.initialize(error, launch.start_in_xr != 0)) {
            record_run_failure("desktop_renderer_init_failed", error);
        } else {
            desktop_renderer_active().exchange(1);
            // When an XR start was asked for but the mode reads 0, the player is shown the
            // renderer's status text, if it has one, and the run continues.
            if (launch.start_in_xr && parts_.renderer.presentation_mode() == 0) {
                const std::string status = parts_.renderer.status_text();
                if (!status.empty()) parts_.renderer.show_error_box(status);
            }
        }
    }
    if (live_frame_backend_ && !live_frame_backend_->is_open()) {
        record_run_failure("godot_live_backend_init_failed", live_frame_backend_->last_error());
    }
}

WindowedPresenterContext::~WindowedPresenterContext() = default;

// Only the live-frame backend decides this; without one the context is valid even if the desktop
// renderer failed to start, which is reported as a run failure instead.
bool WindowedPresenterContext::is_valid() { return !live_frame_backend_ || live_frame_backend_->is_open(); }

void WindowedPresenterContext::handle_screen_update() {
    run_counters().screen_update_count.fetch_add(1);
    if (host_launch_state().desktop_presentation && !parts_.renderer.poll_events()) end_run_for_closed_window();
}

bool WindowedPresenterContext::uses_independent_presentation() {
    return host_launch_state().desktop_presentation && parts_.renderer.independent_presentation();
}

// Does not test the desktop_presentation flag itself, so a caller has to ask
// uses_independent_presentation first. Events are polled before presenting so that nothing is
// drawn to a window that was just closed.
void WindowedPresenterContext::present_independent_frame() {
    if (!parts_.renderer.poll_events()) {
        end_run_for_closed_window();
        return;
    }
    std::string error;
    if (!parts_.renderer.present_latest(error)) {
        // The cause is recorded before quitting. Unlike a closed window, this path leaves
        // shutdown_requested alone.
        record_run_failure("xr_presentation_failed", error);
        ::recomp::quit_game();
    }
}

void WindowedPresenterContext::shutdown() {
    if (host_launch_state().desktop_presentation) {
        // Depends on the launch flag, not on whether initialize succeeded, so stop is also called
        // after a failed start.
        parts_.renderer.stop();
        desktop_renderer_active().exchange(0);
    }
    run_counters().renderer_shutdown_cleanly.store(1);
}

void WindowedPresenterContext::bridge_task(const consoleos::OSTask* task) {
    RunCounters& counters = run_counters();
    if (!task) {
        counters.malformed_graphics_task_count.fetch_add(1);
        record_run_failure("malformed_graphics_task", "renderer received a null OSTask");
        return;
    }
    // Numbers start at 1, which keeps 0 free to mean "no success yet" below. A task refused as
    // malformed still uses up a number; a null one does not.
    const uint64_t sequence = counters.graphics_task_count.fetch_add(1) + 1;
    const uint32_t task_address = parts_.task_source();
    const bool accepted = task->type == consoleos::kGraphicsTaskType && task_address != 0 &&
                          pair_fits(task->data_ptr, task->data_size) && pair_fits(task->ucode, task->ucode_size) &&
                          pair_fits(task->ucode_data, task->ucode_data_size);
    if (!accepted) {
        counters.malformed_graphics_task_count.fetch_add(1);
        // The longest text is 70 characters (36 of wording, 20 digits, 6 for " at 0x", 8 hex
        // digits), so it fits with its terminator.
        char text[96];
        std::snprintf(text, sizeof(text), "bounded rejection for graphics task %llu at 0x%08X",
                      static_cast<unsigned long long>(sequence), task_address);
        record_run_failure("malformed_graphics_task", text);
        return;
    }
    GraphicsTaskRequest request;
    request.sequence = sequence;
    request.task_address = task_address;
    request.data_address = task->data_ptr;
    request.data_size = task->data_size;
    request.ucode_address = task->ucode;
    request.ucode_size = task->ucode_size;
    request.ucode_data_address = task->ucode_data;
    request.ucode_data_size = task->ucode_data_size;
    request.rdram = host_rdram();
    request.rdram_size = kRdramSize;
    const TaskRouteResult result = route_live_graphics_task(router_, request);
    counters.graphics_bridge_attempt_count.fetch_add(1);
    if (result.ok) {
        counters.graphics_bridge_success_count.fetch_add(1);
        uint64_t expected = 0;
        // Swaps only while the stored value is still 0, so the first success stays: if task 1 is
        // rejected and tasks 2 and 3 succeed, it remains 2.
        counters.graphics_bridge_first_success_sequence.compare_exchange_strong(expected, sequence);
        if (live_frame_backend_) {
            counters.godot_live_frame_publish_count.fetch_add(1);
            counters.godot_live_frame_last_task_sequence.store(sequence);
        }
    } else {
        counters.graphics_bridge_rejection_count.fetch_add(1);
    }
    // Reaching a second task counts as progress whether or not it was routed, but a malformed task
    // returns before this point.
    if (sequence >= 2) counters.sp_dp_completion_progress_observed.store(1);
}

std::unique_ptr<consoleos::renderer::RendererContext> create_windowed_presenter_context(
    uint8_t* rdram, consoleos::WindowHandle, uint8_t) {
    const HostPort* port = running_host_port();
    return std::make_unique<WindowedPresenterContext>(rdram, port ? port->presenter() : PresenterParts{});
}

}  // namespace qova::kelvane
