/*
 * Opens the game window and its OpenGL context, turns graphics tasks into frames, and shows them
 * on the desktop or through OpenXR. A task is either drawn straight into the window or recorded
 * into a pooled snapshot and published; present_latest then takes the latest snapshot to the
 * desktop or to the XR frame loop, falling back to the desktop picture when XR fails. The context
 * is released at the end of opening, so each path that draws first makes it current on its own
 * thread. Submission and shutdown exclude each other through renderer_mutex_, while initialize and
 * present_latest take no such lock because a submission calls them with it held. The free
 * functions at the end forward to the running console's renderer and supply defaults when there is
 * none.
 */
#include "desktop/desktop_renderer.h"

#include <GL/gl.h>

#include <utility>

#include "desktop/desktop_audio_hooks.h"
#include "desktop/graphics_task_record.h"
#include "desktop/local_controls_sample.h"
#include "desktop/presentation_clock.h"
#include "desktop/sdl_entry_points.h"
#include "desktop/window_presentation.h"
#include "desktop/xr_eye_presentation.h"
#include "render/frame_snapshot_pool.h"
#include "render/gl_backend.h"
#include "render/gl_window.h"
#include "render/xr_frame_loop.h"
#include "render/xr_session.h"
#include "runtime/launch/launch_environment.h"
#include "runtime/os/events/console.h"

namespace qova::kelvane::recomp {
namespace {

constexpr uint32_t kInitFlags = SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS;
constexpr uint32_t kWindowFlags =
    SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
// Pins the combined SDL bits at compile time: 0x20 + 0x2000 + 0x4000 gives 0x6020, and 0x2 + 0x4 +
// 0x20 + 0x2000 gives 0x2026. A change to either flag set has to change this line too.
static_assert(kInitFlags == 0x6020 && kWindowFlags == 0x2026);

}  // namespace

// The call_once makes the first opening decide for all renderers sharing this object; later calls
// change nothing. An unset value, or any text other than exactly "independent", leaves the flag
// false.
void LaunchPresentation::read_once() {
    std::call_once(read_, [this] {
        const ::recomp::LaunchValue& value = ::recomp::launch_environment().xr_presentation;
        independent_ = value && *value == "independent";
    });
}

// The input keeps a callback that captures this object and asks xr_ for its state, so the renderer
// must stay at one address; its copy operations are deleted. Members are built in declaration
// order, which puts audio_ and xr_ in place before input_.
KelvaneDesktopRenderer::KelvaneDesktopRenderer(DesktopRendererParts parts)
    : audio_(parts.audio),
      launch_(parts.launch ? std::move(parts.launch) : std::make_shared<LaunchPresentation>()),
      input_(desktop_xr_input_source([this] { return xr_.active(); }), audio_) {}

// Returns true at once when already open. window_, gl_context_ and initialized_ are set only near
// the end, so a failed attempt leaves the renderer unopened and a later call starts over.
bool KelvaneDesktopRenderer::initialize(std::string& error, bool start_xr) {
    if (initialized_) return true;
    // Has to precede the independent_presentation() call below, which answers false until the
    // launch value has been read.
    launch_->read_once();
    xr_.reset_for_open();
    status_.set(PresentationMode::Desktop, "Desktop starting");

    // The SDL library is loaded at run time, so this must succeed before anything is called
    // through sdl().
    if (!load_sdl2(error)) return false;
    install_window_presentation(independent_presentation());
    const SdlEntryPoints& s = sdl();
    if (s.Init(kInitFlags) != 0) {
        error = sdl_error_text();
        return false;
    }
    // SDL takes these attributes as requests for what is created afterwards, so they are set
    // before the window and its context.
    s.GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    s.GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    s.GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_Window* window = s.CreateSdlWindow("Kelvane Recompiled", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        960, 720, kWindowFlags);
    if (!window) {
        error = sdl_error_text();
        desktop_audio_stop(audio_);
        s.Quit();
        return false;
    }
    SDL_GLContext context = s.GL_CreateContext(window);
    if (!context) {
        // A driver without a 4.3 compatibility context still runs the game on
        // the desktop with a 2.1 one; VR is then refused.
        xr_.refuse_xr_context();
        // Profiles exist only from OpenGL 3.2 on, so the profile request is cleared before asking
        // for 2.1. The same window is kept for the second attempt.
        s.GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
        s.GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        s.GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
        context = s.GL_CreateContext(window);
    }
    if (!context) {
        // The error text is taken before the cleanup calls, which could replace SDL's last error.
        // What exists so far is then undone in the order shutdown uses: window, audio, SDL.
        error = sdl_error_text();
        s.DestroyWindow(window);
        desktop_audio_stop(audio_);
        s.Quit();
        return false;
    }
    // Starting in VR turns off the wait for the monitor's refresh; a desktop start keeps it at one
    // refresh per swap.
    pacing_.set_swap_interval(start_xr ? 0 : 1);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glEnable(GL_DEPTH_TEST);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Shows a cleared black window until the first frame arrives.
    s.GL_SwapWindow(window);
    if (start_xr) {
        std::string xr_error;  // the status text carries the outcome
        // Both answers are checked, so a start that reports success without XR being active also
        // gets the desktop swap interval back. A failed XR start does not fail the opening.
        if (!xr_.start(xr_error) || !xr_.active()) pacing_.set_swap_interval(1);
    } else {
        status_.set(PresentationMode::Desktop, "Desktop active");
    }
    // A context can be current on only one thread at a time. Releasing it here lets whichever
    // thread draws next make it current.
    s.GL_MakeCurrent(window, nullptr);
    window_ = window;
    gl_context_ = context;
    // A renderer opened again after a stop presents and stops like a new one.
    shutdown_started_ = 0;
    initialized_ = 1;

    const char* sensitivity = ::recomp::launch_text(::recomp::launch_environment().mouse_sensitivity);
    input_.start(parse_mouse_sensitivity(sensitivity));
    return true;
}

// The lock waits for a submission in progress to finish. A second call, or a call on a renderer
// that was not opened, returns without touching anything.
void KelvaneDesktopRenderer::shutdown() {
    std::lock_guard lock(renderer_mutex_);
    if (!initialized_ || shutdown_started_) return;
    shutdown_started_ = 1;
    // Drops the renderer's hold on the latest frame; a reader that already holds it keeps its own
    // reference.
    published_.drop();
    xr_.forget_for_shutdown();
    status_.set(PresentationMode::Stopping, "Stopping renderer");
    close_controller();
    const SdlEntryPoints& s = sdl();
    auto* window = static_cast<SDL_Window*>(window_);
    // OpenGL objects can be released only while their context is current, so this comes before the
    // context is deleted and is skipped if it cannot be made current.
    if (s.GL_MakeCurrent(window, gl_context_) == 0) release_presentation_gl_objects();
    s.GL_MakeCurrent(window, nullptr);
    s.GL_DeleteContext(gl_context_);
    pacing_.reset();
    s.DestroyWindow(window);
    desktop_audio_stop(audio_);
    s.Quit();
    status_.set(PresentationMode::Desktop, "Renderer stopped");
    window_ = nullptr;
    gl_context_ = nullptr;
    // shutdown_started_ stays 1 here, so tasks arriving later are dropped until initialize runs
    // again.
    initialized_ = 0;
}

// --- input ---

bool KelvaneDesktopRenderer::open_controller(int device_index) {
    // SDL is loaded by initialize, so no device can be opened before it.
    if (!initialized_) return false;
    return input_.open_controller(device_index);
}

void KelvaneDesktopRenderer::close_controller() { input_.close_controller(); }
void KelvaneDesktopRenderer::set_relative_mouse(bool enabled) { input_.set_relative_mouse(enabled); }
void KelvaneDesktopRenderer::poll_controller() { input_.poll_controller(); }
void KelvaneDesktopRenderer::reset_input_state(bool focused) { input_.rules().reset_input_state(focused); }

bool KelvaneDesktopRenderer::poll_events() {
    // True means "keep running": a renderer without a window must not look like one whose window
    // was closed.
    if (!initialized_) return true;
    return input_.pump(window_);
}

PadInputState KelvaneDesktopRenderer::sample_pad_input(bool in_gameplay, bool player_controllable) {
    return input_.rules().sample_pad_input(in_gameplay, player_controllable);
}
void KelvaneDesktopRenderer::sample_pad_input_into(PadInputState& out, bool in_gameplay, bool player_controllable) {
    input_.rules().sample_pad_input_into(out, in_gameplay, player_controllable);
}
PadInputState KelvaneDesktopRenderer::input_status() { return input_.rules().input_status(); }
LookInputSample KelvaneDesktopRenderer::sample_look_input() { return input_.rules().sample_look_input(); }
uint8_t KelvaneDesktopRenderer::take_weapon_switch_request() { return input_.rules().take_weapon_switch_request(); }
float KelvaneDesktopRenderer::mouse_sensitivity() { return input_.rules().mouse_sensitivity(); }

// --- frames and presentation ---

bool KelvaneDesktopRenderer::submit_graphics_task(uint8_t* rdram, uint64_t rdram_size, uint32_t task_address,
                                                  std::string& error) {
    return submit_graphics_task(rdram, rdram_size, task_address, TaskGameView{}, error);
}

// Independent presentation records and publishes without making the context current. VR without
// independent presentation records, publishes and presents on this same thread. The plain desktop
// draws while decoding and publishes nothing.
bool KelvaneDesktopRenderer::submit_graphics_task(uint8_t* rdram, uint64_t rdram_size, uint32_t task_address,
                                                  const TaskGameView& game, std::string& error) {
    std::lock_guard lock(renderer_mutex_);
    // Checked before the lazy opening below; otherwise a task arriving after shutdown would open
    // the window again. Such a task counts as handled.
    if (shutdown_started_) return true;
    const int64_t work_start = desktop_audio_metrics_now(audio_);
    const bool independent = independent_presentation();

    if (!initialized_) {
        if (independent) {
            // Only the thread that owns the window may open it.
            error = "Decode before graphics-owner initialization";
            return false;
        }
        // VR at the lazy opening needs the launch value to be exactly "1"; unset or other text
        // starts on the desktop.
        const ::recomp::LaunchValue& openxr = ::recomp::launch_environment().openxr;
        if (!initialize(error, openxr && *openxr == "1")) return false;
    }
    if (!independent) {
        const SdlEntryPoints& s = sdl();
        if (s.GL_MakeCurrent(static_cast<SDL_Window*>(window_), gl_context_) != 0) {
            error = sdl_error_text();
            return false;
        }
        // A queued switch between desktop and headset takes effect here, between tasks and with
        // the context current, so one task is handled entirely in one mode. The swap interval then
        // follows the resulting mode.
        xr_.apply_request();
        pacing_.set_swap_interval(xr_.active() ? 0 : 1);
    }

    // The OSTask's words are read straight from host RDRAM, so the whole
    // record has to lie inside it.
    GraphicsTaskRequest request;
    if (!read_graphics_task_record(rdram, rdram_size, task_address, request)) {
        error = "graphics task record lies outside RDRAM";
        return false;
    }

    uint64_t generation = 0;
    {
        std::lock_guard stats_lock(stats_mutex_);
        // Counting starts at 1. A task that fails to decode still uses up its number: if 5 fails
        // after 4 was published, the next published frame is 6.
        generation = ++frame_generation_;
    }
    request.sequence = generation;

    OpenGlFast3DBackend backend(window_, generation);
    backend.set_game_view(game);
    // A recorded frame goes into a snapshot of the pool: the backend records
    // into that snapshot's arrays, which still have the room of earlier frames.
    const bool recorded = independent || xr_.active();
    std::shared_ptr<DesktopFrameSnapshot> snapshot;
    if (recorded) {
        snapshot = frame_snapshot_pool().acquire();
        backend.recording() = std::move(snapshot->frame);
    }
    const int64_t decode_start = presentation_now_ns();

    GraphicsTaskRouter router(&backend);
    const TaskRouteResult result = route_raw_graphics_task(router, request, backend);
    const int64_t decode_end = presentation_now_ns();
    if (snapshot) snapshot->frame = std::move(backend.recording());  // the arrays go back either way
    // A failed decode returns before publishing, so the previously published frame stays the
    // latest.
    if (!result.ok) {
        error = result.message;
        return false;
    }
    // A start time of 0 means there is no measurement to record.
    if (work_start != 0) {
        desktop_audio_record_render_work(audio_, desktop_audio_measurement_context(audio_),
                                         static_cast<uint64_t>(desktop_audio_metrics_now(audio_) - work_start),
                                         independent);
    }
    if (!recorded) return true;  // already on the screen

    snapshot->generation = generation;
    // Nanoseconds to milliseconds: 4,200,000 ns becomes 4.2.
    snapshot->decode_milliseconds = double(decode_end - decode_start) / 1000000.0;
    snapshot->stats = backend.interpreter_stats();
    snapshot->non_gameplay_frame = backend.non_gameplay_frame() ? 1 : 0;
    snapshot->non_level_frame = backend.non_level_frame() ? 1 : 0;
    snapshot->presentation = backend.presentation();
    snapshot->published_at = presentation_now_ns();
    // The old frame goes back to the pool once its last reader lets go.
    published_.publish(std::move(snapshot)).reset();

    if (independent) return true;
    // Reached only in VR without independent presentation. renderer_mutex_ is still held here, so
    // present_latest must not lock it.
    return present_latest(error);
}

bool KelvaneDesktopRenderer::present_latest(std::string& error) {
    const int64_t work_start = desktop_audio_metrics_now(audio_);
    const int32_t audio_context = desktop_audio_measurement_context(audio_);
    if (!initialized_) {
        error = "Presentation before desktop initialization";
        return false;
    }
    const SdlEntryPoints& s = sdl();
    auto* window = static_cast<SDL_Window*>(window_);
    if (s.GL_MakeCurrent(window, gl_context_) != 0) {
        error = sdl_error_text();
        return false;
    }
    // Without independent presentation, submit_graphics_task has already applied the request for
    // this frame.
    if (independent_presentation()) xr_.apply_request();
    // The sleep keeps a caller's loop from spinning while there is nothing to show. The check
    // follows apply_request, so a queued switch to VR still works from a minimized window, and
    // active VR ignores the minimized state.
    if (!xr_.active() && (s.GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0) {
        presentation_sleep_ms(30);
        return true;
    }
    DesktopFrameToPresent frame{window, published_.latest(), error, work_start, audio_context, &audio_, &traces_};
    if (!xr_.active()) {
        error.clear();
        return present_desktop_frame(frame, pacing_);
    }
    return present_through_xr(frame);
}

// Each fallback puts the reason into the status before clearing error, then draws the desktop
// picture in the same call, so the caller sees the result of that drawing rather than an XR
// failure.
bool KelvaneDesktopRenderer::present_through_xr(DesktopFrameToPresent& frame) {
    std::string& error = frame.error;
    if (!initialize_xr(error)) {
        xr_.fall_back_to_desktop("XR initialization failed: " + error);
        error.clear();
        return present_desktop_frame(frame, pacing_);
    }
    pacing_.set_swap_interval(0);  // the runtime paces
    // Shared by the two callbacks below through references, so it must outlive run_xr_frame. The
    // callbacks may replace its snapshot with a newer one.
    XrEyePassState eyes;
    eyes.renderer = this;
    eyes.window = frame.window;
    eyes.error = &error;
    eyes.snapshot = frame.snapshot;
    XrFrameResult result;
    const bool has_frame = frame.snapshot != nullptr;
    bool ran = false;
    try {
        ran = run_xr_frame([&eyes](const XrEyeFrame& eye) { return present_xr_eye(eyes, eye); },
                           [&eyes] { return mirror_latest_to_desktop(eyes); }, error, has_frame, &result);
    } catch (...) {
        // Cleared on the throwing path as well as the normal one, so presenter_state() keeps no
        // eye of this frame after the call.
        presenter_state().eye = nullptr;
        throw;
    }
    presenter_state().eye = nullptr;
    if (!ran) {
        xr_.fall_back_to_desktop(error.empty() ? std::string("OpenXR frame/session failed") : error);
        error.clear();
        return present_desktop_frame(frame, pacing_);
    }
    // The XR frame ran, but the session may no longer call for the headset; the desktop picture is
    // then drawn instead.
    if (!xr_.follow_session()) {
        error.clear();
        return present_desktop_frame(frame, pacing_);
    }
    // No frame was begun, so nothing paced this call; the short sleep keeps the loop from
    // spinning. With the session still running the call ends without a desktop picture, otherwise
    // the desktop gets one.
    if (!result.began) {
        presentation_sleep_ms(1);
        if (!xr_session_running()) {
            error.clear();
            return present_desktop_frame(frame, pacing_);
        }
    }
    // Only a frame whose eyes reached the headset counts, with what the eyes
    // drew: their snapshot (perhaps newer than the one taken above), their
    // late pose and their controllers' record.
    if (result.submitted && eyes.snapshot)
        publish_local_controls_sample(eyes.snapshot->generation, eyes.prediction, eyes.input);
    return true;
}

// Only queues: the switch happens at the next apply_request, in present_latest or
// submit_graphics_task depending on the presentation mode.
void KelvaneDesktopRenderer::queue_presentation_request(bool return_to_pc) { xr_.queue_request(return_to_pc); }

// --- the running console's renderer ---

KelvaneDesktopRenderer* running_desktop_renderer() {
    // The cast is unchecked, so the port's renderer entry must be null or point to a
    // KelvaneDesktopRenderer.
    return static_cast<KelvaneDesktopRenderer*>(consoleos::running_port().renderer_tasks.renderer);
}

namespace {

// Calls `call` on the running console's renderer, or on a renderer never
// opened when there is none (made for the call: it touches nothing shared
// that a never-opened renderer would not).
template <class Call>
auto on_running_renderer(Call&& call) {
    // The plain auto return type makes results come back by value, so none refers to never_opened
    // after it is destroyed.
    if (KelvaneDesktopRenderer* renderer = running_desktop_renderer()) return call(*renderer);
    KelvaneDesktopRenderer never_opened;
    return call(never_opened);
}

}  // namespace

PadInputState desktop_renderer_sample_pad(bool in_gameplay, bool player_controllable) {
    return on_running_renderer(
        [&](KelvaneDesktopRenderer& r) { return r.sample_pad_input(in_gameplay, player_controllable); });
}
void desktop_renderer_sample_pad_into(PadInputState& out, bool in_gameplay, bool player_controllable) {
    on_running_renderer(
        [&](KelvaneDesktopRenderer& r) { r.sample_pad_input_into(out, in_gameplay, player_controllable); });
}
PadInputState desktop_renderer_get_status() {
    return on_running_renderer([](KelvaneDesktopRenderer& r) { return r.input_status(); });
}
LookInputSample desktop_renderer_take_look_input() {
    return on_running_renderer([](KelvaneDesktopRenderer& r) { return r.sample_look_input(); });
}
uint8_t desktop_renderer_take_weapon_switch() {
    return on_running_renderer([](KelvaneDesktopRenderer& r) { return r.take_weapon_switch_request(); });
}
// This and the queries below answer from constants when there is no renderer, without building a
// temporary one.
bool desktop_renderer_independent_presentation() {
    KelvaneDesktopRenderer* renderer = running_desktop_renderer();
    return renderer && renderer->independent_presentation();
}
PresentationMode desktop_renderer_presentation_mode() {
    KelvaneDesktopRenderer* renderer = running_desktop_renderer();
    return renderer ? renderer->presentation_status().mode() : PresentationMode::Desktop;
}
uint64_t desktop_renderer_status_generation() {
    KelvaneDesktopRenderer* renderer = running_desktop_renderer();
    return renderer ? renderer->presentation_status().generation() : 0;
}
std::string desktop_renderer_status_text() {
    KelvaneDesktopRenderer* renderer = running_desktop_renderer();
    return renderer ? renderer->status_text() : std::string("Desktop");
}
bool desktop_renderer_initialize(std::string& error, bool start_xr) {
    KelvaneDesktopRenderer* renderer = running_desktop_renderer();
    if (!renderer) {
        error = "No desktop renderer in the console's port";
        return false;
    }
    return renderer->initialize(error, start_xr);
}
// Without a renderer the error text matches the one present_latest gives before opening, so
// callers see one reason for both cases.
bool desktop_renderer_present_latest(std::string& error) {
    KelvaneDesktopRenderer* renderer = running_desktop_renderer();
    if (!renderer) {
        error = "Presentation before desktop initialization";
        return false;
    }
    return renderer->present_latest(error);
}
// No renderer answers true, as an unopened one does, so that it is not taken for a closed window.
bool desktop_renderer_poll_events() {
    KelvaneDesktopRenderer* renderer = running_desktop_renderer();
    return !renderer || renderer->poll_events();
}
void desktop_renderer_request_presentation(int return_to_pc) {
    if (KelvaneDesktopRenderer* renderer = running_desktop_renderer())
        renderer->queue_presentation_request(return_to_pc != 0);
}
// Does nothing without a renderer, and a repeated stop returns early inside shutdown.
void desktop_renderer_stop() {
    if (KelvaneDesktopRenderer* renderer = running_desktop_renderer()) renderer->shutdown();
}

}  // namespace qova::kelvane::recomp
