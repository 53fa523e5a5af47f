// Graphics tasks in, pictures out: every task is decoded once on the game
// thread that started it and, with independent presentation, published as the
// latest recorded frame; the thread that owns the window replays the latest
// frame into the window and paces the swaps to the display.
#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "desktop/desktop_audio_hooks.h"
#include "desktop/desktop_renderer.h"
#include "desktop/frame_late_pose.h"
#include "desktop/local_controls_sample.h"
#include "desktop/presentation_state.h"
#include "desktop/presentation_traces.h"
#include "desktop/sdl_entry_points.h"
#include "desktop/xr_eye_presentation.h"
#include "graphics/task_route.h"
#include "platform/current_gl_context.h"
#include "platform/precise_sleep.h"
#include "render/frame_snapshot_pool.h"
#include "render/gl_backend.h"
#include "render/gl_entry_points.h"
#include "render/gl_window.h"
#include "render/texture_cache.h"
#include "render/xr_frame_loop.h"
#include "render/xr_retained_draw.h"
#include "render/xr_session.h"
#include "render/xr_virtual_screen.h"
#include "runtime/launch/launch_environment.h"
#include "runtime/layout/console_records.h"

namespace qova::kelvane::recomp {
namespace {

std::mutex g_status_mutex;
PresentationMode g_status_mode = PresentationMode::Desktop;
std::string g_status_text = "Desktop";
std::atomic<uint64_t> g_status_generation{0};

std::mutex g_snapshot_mutex;
std::shared_ptr<const DesktopFrameSnapshot> g_published;

PresentationClock g_clock;

constexpr int64_t kSecondNs = 1000000000;
constexpr int64_t kXrReadyTimeoutNs = 15 * kSecondNs;
constexpr int64_t kAudioPacingPeriodNs = 16666666;
constexpr const char* kVrUnavailable = "VR unavailable: ";

int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void presentation_sleep_ms(int64_t milliseconds) {
    if (g_clock.sleep_ms) {
        g_clock.sleep_ms(milliseconds);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

PresentationMode current_mode() {
    std::lock_guard lock(g_status_mutex);
    return g_status_mode;
}

// Keeps the backend's view of the XR flag in step with ours; written only on
// a change so that backends on other threads never see a needless write.
void set_xr_active(bool active) {
    presentation_globals().xr_active = active;
    if (presenter_state().xr_presentation_active != active) presenter_state().xr_presentation_active = active;
}

bool audio_desktop_pacing() {
    static const bool enabled = [] {
        const ::recomp::LaunchValue& value = ::recomp::launch_environment().audio_desktop_pacing;
        return value && *value == "1";
    }();
    return enabled;
}

struct DesktopPresentContext {
    SDL_Window* window = nullptr;
    std::shared_ptr<const DesktopFrameSnapshot> snapshot;
    std::string& error;
    int64_t work_start = 0;
    int32_t audio_context = 0;
};

// The window's display mode, at most once a second; a new rate tries vertical
// sync again.
void poll_refresh_rate(SDL_Window* window, int64_t now) {
    PresentationGlobals& g = presentation_globals();
    if (g.refresh_polled_at != 0 && now - g.refresh_polled_at < kSecondNs) return;
    g.refresh_polled_at = now;
    const SdlEntryPoints& s = sdl();
    const int display = s.GetWindowDisplayIndex(window);
    if (display < 0) return;
    SDL_DisplayMode mode{};
    if (s.GetCurrentDisplayMode(display, &mode) != 0) return;
    const int hz = mode.refresh_rate >= 20 && mode.refresh_rate <= 1000 ? mode.refresh_rate : 60;
    if (hz != g.refresh_hz) {
        g.refresh_hz = hz;
        g.fast_swap_count = 0;
        g.software_pacing = false;
        g.pacing_deadline = 0;
    }
}

bool present_desktop_frame(DesktopPresentContext& context) {
    PresentationGlobals& g = presentation_globals();
    const SdlEntryPoints& s = sdl();
    const int64_t frame_start = presentation_now_ns();
    poll_refresh_rate(context.window, frame_start);
    const int64_t audio_pace_start = presentation_now_ns();
    set_swap_interval(g.software_pacing ? 0 : 1);

    if (!context.snapshot) {
        // A cleared picture, whatever the last replay left enabled.
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClearDepth(1.0);
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        s.GL_SwapWindow(context.window);
        pace_desktop_frame(frame_start);
        return true;
    }

    presenter_state().eye = nullptr;
    const DesktopFrameSnapshot& frame = *context.snapshot;
    ReplayedFrameInfo info;
    info.non_gameplay_frame = frame.non_gameplay_frame != 0;
    info.non_level_frame = frame.non_level_frame != 0;
    OpenGlFast3DBackend backend(context.window, frame.generation, context.snapshot, info);
    backend.set_triangle_batching(true);
    // The late pose: the frame's camera moved on by the player's look and
    // walk since the game drew it.
    const PlayerViewPrediction prediction = predict_frame_player_view(frame.presentation, presentation_now_ns());
    trace_local_presentation(frame.generation, prediction);
    if (!frame.frame.replay(backend, context.error)) return false;
    if (!backend.present_to_window()) {
        context.error = "desktop window present failed";
        return false;
    }
    if (context.work_start != 0) {
        desktop_audio_record_presentation_work(context.audio_context,
                                               static_cast<uint64_t>(desktop_audio_metrics_now() - context.work_start));
    }
    pace_desktop_frame(frame_start);
    publish_local_controls_sample(frame.generation, prediction, neutral_xr_input_snapshot());
    trace_local_sample(frame.generation, prediction, g.refresh_hz);
    if (audio_desktop_pacing()) presentation_sleep_until(audio_pace_start + kAudioPacingPeriodNs);
    return true;
}

// VR stopped by a failure while the game runs: the picture is back on the
// desktop and the headset shows nothing, so the reason goes into the status
// and, once, onto standard error, where a player who never opens the menu
// still finds it.
void fall_back_to_desktop(const std::string& reason) {
    const std::string text = kVrUnavailable + reason;
    stop_xr(text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

uint32_t task_word(const uint8_t* rdram, uint32_t offset) {
    // Host RDRAM holds native words, so an aligned guest word reads as is.
    uint32_t word;
    std::memcpy(&word, rdram + offset, 4);
    return word;
}

}  // namespace

PresentationGlobals& presentation_globals() {
    static PresentationGlobals globals;
    return globals;
}

void set_presentation_clock(const PresentationClock& clock) { g_clock = clock; }

int64_t presentation_now_ns() { return (g_clock.now_ns ? g_clock.now_ns : steady_now_ns)(); }

void presentation_sleep_until(int64_t target_ns) {
    if (!g_clock.sleep_ms) {
        platform::sleep_until_steady(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(target_ns)));
        return;
    }
    for (int64_t now = presentation_now_ns(); now < target_ns; now = presentation_now_ns()) {
        const int64_t remaining = target_ns - now;
        presentation_sleep_ms((remaining + 999999) / 1000000);
    }
}

void set_presentation_status(PresentationMode mode, const std::string& text) {
    std::lock_guard lock(g_status_mutex);
    const bool changed = mode != g_status_mode || text != g_status_text;
    g_status_mode = mode;
    g_status_text = text;
    if (changed) g_status_generation.fetch_add(1);
}

std::shared_ptr<const DesktopFrameSnapshot> published_frame_snapshot() {
    std::lock_guard lock(g_snapshot_mutex);
    return g_published;
}

void drop_published_snapshot() {
    std::shared_ptr<const DesktopFrameSnapshot> old;
    {
        std::lock_guard lock(g_snapshot_mutex);
        old.swap(g_published);
    }
}

void reset_desktop_pacing() {
    PresentationGlobals& g = presentation_globals();
    g.swap_interval = -1;
    g.refresh_hz = 60;
    g.fast_swap_count = 0;
    g.software_pacing = false;
    g.refresh_polled_at = 0;
    g.pacing_deadline = 0;
}

void pace_desktop_frame(int64_t frame_start_ns) {
    PresentationGlobals& g = presentation_globals();
    const int64_t elapsed = presentation_now_ns() - frame_start_ns;
    const int64_t period = kSecondNs / g.refresh_hz;
    if (!g.software_pacing) {
        if (g.swap_interval == 1) {
            if (elapsed >= period / 2) {
                g.fast_swap_count = 0;
                return;
            }
            if (++g.fast_swap_count < 8) return;
        }
        // Vertical sync does not hold the swap back: from the next frame on
        // the swap interval is 0 and the presenter sleeps to the period.
        g.software_pacing = true;
        g.pacing_deadline = 0;
    }
    // The next deadline on the grid, unless there is none yet or it would lie
    // more than a period after this frame began (a grid left over from before
    // a pause): then the grid starts a period after this frame's start.
    int64_t deadline = g.pacing_deadline + period;
    if (g.pacing_deadline == 0 || deadline > frame_start_ns + period) deadline = frame_start_ns + period;
    const int64_t now = presentation_now_ns();
    if (deadline <= now) {
        // Behind: show this frame at once and count the next period from now.
        g.pacing_deadline = now;
        return;
    }
    g.pacing_deadline = deadline;
    presentation_sleep_until(deadline);
}

void install_window_presentation() {
    GlWindowHooks hooks;
    hooks.drawable_size = [](void* window, int* width, int* height) {
        sdl().GL_GetDrawableSize(static_cast<SDL_Window*>(window), width, height);
    };
    hooks.swap_window = [](void* window) { sdl().GL_SwapWindow(static_cast<SDL_Window*>(window)); };
    hooks.get_proc_address = [](const char* name) { return sdl().GL_GetProcAddress(name); };
    hooks.current_context = [] { return platform::current_gl_context_handle(); };
    set_gl_window_hooks(hooks);
    presenter_state().independent_presentation = presentation_globals().independent_presentation.load();
}

void release_presentation_gl_objects() {
    shutdown_xr();
    release_xr_virtual_screen();
    presenter_state().eye = nullptr;
    // The retained program and buffer go first: they use the buffer entry
    // points. Each is deleted only on the context that made it.
    shutdown_retained_geometry();
    reset_buffer_entry_points();
    triangle_path_counters() = {};
    process_texture_cache().clear();
}

bool start_xr(std::string& error) {
    PresentationGlobals& g = presentation_globals();
    if (current_mode() == PresentationMode::XrActive) return true;
    set_presentation_status(PresentationMode::StartingXr, "Starting XR");
    bool started = false;
    if (!g.xr_capable_context) {
        error = "OpenGL fallback context does not meet XR graphics requirements";
    } else {
        started = initialize_xr(error);
    }
    if (started) {
        set_xr_active(true);
        if (xr_session_running()) {
            g.xr_ready_deadline = 0;
            set_presentation_status(PresentationMode::XrActive, xr_session_focused()
                                                                    ? "VR active; headset focused"
                                                                    : "VR active; waiting for headset focus");
        } else {
            g.xr_ready_deadline = uint64_t(presentation_now_ns() + kXrReadyTimeoutNs);
            set_presentation_status(PresentationMode::StartingXr, "Starting VR; waiting for session readiness");
        }
        return true;
    }
    shutdown_xr();
    g.xr_ready_deadline = 0;
    set_xr_active(false);
    set_presentation_status(PresentationMode::Desktop, kVrUnavailable + error);
    return false;
}

void stop_xr(const std::string& final_text) {
    if (current_mode() != PresentationMode::Desktop) set_presentation_status(PresentationMode::Stopping, "Stopping XR");
    set_xr_active(false);
    presentation_globals().xr_ready_deadline = 0;
    shutdown_xr();
    set_presentation_status(PresentationMode::Desktop, final_text);
}

void apply_presentation_request() {
    const auto request = static_cast<PresentationRequest>(
        presentation_globals().pending_request.exchange(static_cast<uint32_t>(PresentationRequest::None)));
    switch (request) {
    case PresentationRequest::EnterVr: {
        std::string scratch;  // the status carries the outcome
        start_xr(scratch);
        break;
    }
    case PresentationRequest::ReturnToPc:
        if (current_mode() != PresentationMode::Desktop) stop_xr("Returned to PC");
        else set_presentation_status(PresentationMode::Desktop, "Desktop active");
        break;
    case PresentationRequest::None: break;
    }
}

bool KelvaneDesktopRenderer::submit_graphics_task(uint8_t* rdram, uint64_t rdram_size, uint32_t task_address,
                                                  std::string& error) {
    return submit_graphics_task(rdram, rdram_size, task_address, TaskGameView{}, error);
}

bool KelvaneDesktopRenderer::submit_graphics_task(uint8_t* rdram, uint64_t rdram_size, uint32_t task_address,
                                                  const TaskGameView& game, std::string& error) {
    std::lock_guard lock(renderer_mutex_);
    if (shutdown_started_) return true;
    PresentationGlobals& g = presentation_globals();
    const int64_t work_start = desktop_audio_metrics_now();
    const bool independent = g.independent_presentation.load();

    if (!initialized_) {
        if (independent) {
            // Only the thread that owns the window may open it.
            error = "Decode before graphics-owner initialization";
            return false;
        }
        const ::recomp::LaunchValue& openxr = ::recomp::launch_environment().openxr;
        if (!initialize(error, openxr && *openxr == "1")) return false;
    }
    if (!independent) {
        const SdlEntryPoints& s = sdl();
        if (s.GL_MakeCurrent(static_cast<SDL_Window*>(window_), gl_context_) != 0) {
            error = sdl_error_text();
            return false;
        }
        apply_presentation_request();
        set_swap_interval(g.xr_active ? 0 : 1);
    }

    // The OSTask's words are read straight from host RDRAM, so the whole
    // record has to lie inside it.
    const uint32_t task_offset = consoleos::physical_offset(task_address);
    if (!rdram || (task_offset & 3) != 0 || uint64_t(task_offset) + sizeof(consoleos::OSTask) > rdram_size) {
        error = "graphics task record lies outside RDRAM";
        return false;
    }

    uint64_t generation = 0;
    {
        std::lock_guard stats_lock(stats_mutex_);
        generation = ++frame_generation_;
    }

    OpenGlFast3DBackend backend(window_, generation);
    backend.set_game_view(game);
    // A recorded frame goes into a snapshot of the pool: the backend records
    // into that snapshot's arrays, which still have the room of earlier frames.
    const bool recorded = independent || g.xr_active;
    std::shared_ptr<DesktopFrameSnapshot> snapshot;
    if (recorded) {
        snapshot = frame_snapshot_pool().acquire();
        backend.recording() = std::move(snapshot->frame);
    }
    GraphicsTaskRequest request;
    request.sequence = generation;
    request.task_address = task_address;
    request.ucode_address = task_word(rdram, task_offset + consoleos::kTaskUcode);
    request.ucode_size = task_word(rdram, task_offset + consoleos::kTaskUcodeSize);
    request.ucode_data_address = task_word(rdram, task_offset + consoleos::kTaskUcodeData);
    request.ucode_data_size = task_word(rdram, task_offset + consoleos::kTaskUcodeDataSize);
    request.data_address = task_word(rdram, task_offset + consoleos::kTaskDataPtr);
    request.data_size = task_word(rdram, task_offset + consoleos::kTaskDataSize);
    request.rdram = rdram;
    request.rdram_size = rdram_size;
    const int64_t decode_start = presentation_now_ns();

    GraphicsTaskRouter router(&backend);
    const TaskRouteResult result = route_raw_graphics_task(router, request, backend);
    const int64_t decode_end = presentation_now_ns();
    if (snapshot) snapshot->frame = std::move(backend.recording());  // the arrays go back either way
    if (!result.ok) {
        error = result.message;
        return false;
    }
    if (work_start != 0) {
        desktop_audio_record_render_work(desktop_audio_measurement_context(),
                                         static_cast<uint64_t>(desktop_audio_metrics_now() - work_start), independent);
    }
    if (!recorded) return true;  // already on the screen

    snapshot->generation = generation;
    snapshot->decode_milliseconds = double(decode_end - decode_start) / 1000000.0;
    snapshot->stats = backend.interpreter_stats();
    snapshot->non_gameplay_frame = backend.non_gameplay_frame() ? 1 : 0;
    snapshot->non_level_frame = backend.non_level_frame() ? 1 : 0;
    snapshot->presentation = backend.presentation();
    snapshot->published_at = presentation_now_ns();

    std::shared_ptr<const DesktopFrameSnapshot> previous = std::move(snapshot);
    {
        std::lock_guard snapshot_lock(g_snapshot_mutex);
        g_published.swap(previous);
    }
    previous.reset();  // the old frame goes back to the pool once its last reader lets go

    if (independent) return true;
    return present_latest(error);
}

bool KelvaneDesktopRenderer::present_latest(std::string& error) {
    const int64_t work_start = desktop_audio_metrics_now();
    const int32_t audio_context = desktop_audio_measurement_context();
    if (!initialized_) {
        error = "Presentation before desktop initialization";
        return false;
    }
    PresentationGlobals& g = presentation_globals();
    const SdlEntryPoints& s = sdl();
    auto* window = static_cast<SDL_Window*>(window_);
    if (s.GL_MakeCurrent(window, gl_context_) != 0) {
        error = sdl_error_text();
        return false;
    }
    if (g.independent_presentation) apply_presentation_request();
    if (!g.xr_active && (s.GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0) {
        presentation_sleep_ms(30);
        return true;
    }
    DesktopPresentContext context{window, published_frame_snapshot(), error, work_start, audio_context};
    if (!g.xr_active) {
        error.clear();
        return present_desktop_frame(context);
    }
    if (!initialize_xr(error)) {
        fall_back_to_desktop("XR initialization failed: " + error);
        error.clear();
        return present_desktop_frame(context);
    }
    set_swap_interval(0);  // the runtime paces
    XrEyePassState eyes;
    eyes.window = window;
    eyes.error = &error;
    eyes.snapshot = context.snapshot;
    XrFrameResult result;
    const bool has_frame = context.snapshot != nullptr;
    bool ran = false;
    try {
        ran = run_xr_frame([&eyes](const XrEyeFrame& eye) { return present_xr_eye(eyes, eye); },
                           [&eyes] { return mirror_latest_to_desktop(eyes); }, error, has_frame, &result);
    } catch (...) {
        presenter_state().eye = nullptr;
        throw;
    }
    presenter_state().eye = nullptr;
    if (!ran) {
        fall_back_to_desktop(error.empty() ? std::string("OpenXR frame/session failed") : error);
        error.clear();
        return present_desktop_frame(context);
    }
    const PresentationMode old_mode = current_mode();
    if (xr_session_running()) {
        g.xr_ready_deadline = 0;
        set_presentation_status(PresentationMode::XrActive, xr_session_focused()
                                                                ? "VR active; headset focused"
                                                                : "VR active; waiting for headset focus");
    } else if (old_mode == PresentationMode::XrActive) {
        g.xr_ready_deadline = uint64_t(presentation_now_ns() + kXrReadyTimeoutNs);
        set_presentation_status(PresentationMode::StartingXr, "Starting VR; session restarting");
    }
    const uint64_t deadline = g.xr_ready_deadline.load();
    if (current_mode() == PresentationMode::StartingXr && deadline != 0 &&
        presentation_now_ns() >= int64_t(deadline)) {
        fall_back_to_desktop("OpenXR session did not become ready within 15 seconds");
        g.xr_ready_deadline = 0;
        error.clear();
        return present_desktop_frame(context);
    }
    if (!result.began) {
        presentation_sleep_ms(1);
        if (!xr_session_running()) {
            error.clear();
            return present_desktop_frame(context);
        }
    }
    // Only a frame whose eyes reached the headset counts, with what the eyes
    // drew: their snapshot (perhaps newer than the one taken above), their
    // late pose and their controllers' record.
    if (result.submitted && eyes.snapshot)
        publish_local_controls_sample(eyes.snapshot->generation, eyes.prediction, eyes.input);
    return true;
}

void KelvaneDesktopRenderer::queue_presentation_request(bool return_to_pc) {
    presentation_globals().pending_request.store(
        static_cast<uint32_t>(return_to_pc ? PresentationRequest::ReturnToPc : PresentationRequest::EnterVr));
    std::lock_guard lock(g_status_mutex);
    const std::string text = return_to_pc ? "Return to PC queued" : "Enter VR queued";
    if (text != g_status_text) {
        g_status_text = text;
        g_status_generation.fetch_add(1);
    }
}

std::string KelvaneDesktopRenderer::status_text() {
    std::lock_guard lock(g_status_mutex);
    return g_status_text;
}

PresentationMode desktop_renderer_presentation_mode() {
    std::lock_guard lock(g_status_mutex);
    return g_status_mode;
}
uint64_t desktop_renderer_status_generation() { return g_status_generation.load(); }
std::string desktop_renderer_status_text() { return desktop_renderer().status_text(); }

}  // namespace qova::kelvane::recomp
