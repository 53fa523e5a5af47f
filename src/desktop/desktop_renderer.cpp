#include "desktop/desktop_renderer.h"

#include <GL/gl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "desktop/desktop_audio_hooks.h"
#include "desktop/presentation_state.h"
#include "desktop/sdl_entry_points.h"
#include "desktop/xr_eye_presentation.h"
#include "runtime/launch/launch_environment.h"

namespace qova::kelvane::recomp {
namespace {

// Process-wide presentation state, shared by every renderer instance.
std::once_flag g_presentation_once;

std::atomic<uint32_t> g_guest_state_word{0};
std::atomic<uint8_t> g_guest_request_flag{0};
std::atomic<uint8_t> g_guest_override_flag{0};

constexpr uint32_t kInitFlags = SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS;
constexpr uint32_t kWindowFlags =
    SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
static_assert(kInitFlags == 0x6020 && kWindowFlags == 0x2026);

}  // namespace

float parse_mouse_sensitivity(const char* text) {
    constexpr float kDefault = 0.04f;
    if (!text || !*text) return kDefault;
    char* end = nullptr;
    float value = std::strtof(text, &end);
    if (end == text || *end != '\0') return kDefault;
    if (!(value >= 0.001f && value <= 1.0f)) return kDefault;
    return value;
}

void set_swap_interval(int interval) {
    PresentationGlobals& g = presentation_globals();
    if (interval == g.swap_interval) return;
    if (sdl().GL_SetSwapInterval && sdl().GL_SetSwapInterval(interval) == 0) g.swap_interval = interval;
}

KelvaneDesktopRenderer::KelvaneDesktopRenderer()
    : input_(local_player_sample(), options_store_capture(), desktop_xr_input_source()) {}

bool KelvaneDesktopRenderer::initialize(std::string& error, bool start_xr) {
    if (initialized_) return true;
    std::call_once(g_presentation_once, [] {
        const ::recomp::LaunchValue& value = ::recomp::launch_environment().xr_presentation;
        presentation_globals().independent_presentation = value && *value == "independent";
    });
    PresentationGlobals& g = presentation_globals();
    g.xr_active = false;
    g.xr_ready_deadline = 0;
    g.pending_request = 0;
    g.xr_capable_context = true;
    set_presentation_status(PresentationMode::Desktop, "Desktop starting");

    if (!load_sdl2(error)) return false;
    install_window_presentation();
    const SdlEntryPoints& s = sdl();
    if (s.Init(kInitFlags) != 0) {
        error = sdl_error_text();
        return false;
    }
    s.GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    s.GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    s.GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_Window* window = s.CreateSdlWindow("Kelvane Recompiled", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        960, 720, kWindowFlags);
    if (!window) {
        error = sdl_error_text();
        desktop_audio_stop();
        s.Quit();
        return false;
    }
    SDL_GLContext context = s.GL_CreateContext(window);
    if (!context) {
        // A driver without a 4.3 compatibility context still runs the game on
        // the desktop with a 2.1 one; VR is then refused.
        g.xr_capable_context = false;
        s.GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
        s.GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        s.GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
        context = s.GL_CreateContext(window);
    }
    if (!context) {
        error = sdl_error_text();
        s.DestroyWindow(window);
        desktop_audio_stop();
        s.Quit();
        return false;
    }
    set_swap_interval(start_xr ? 0 : 1);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glEnable(GL_DEPTH_TEST);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    s.GL_SwapWindow(window);
    if (start_xr) {
        std::string xr_error;  // the status text carries the outcome
        if (!qova::kelvane::recomp::start_xr(xr_error) || !g.xr_active) set_swap_interval(1);
    } else {
        set_presentation_status(PresentationMode::Desktop, "Desktop active");
    }
    s.GL_MakeCurrent(window, nullptr);
    window_ = window;
    gl_context_ = context;
    // A renderer opened again after a stop presents and stops like a new one.
    shutdown_started_ = 0;
    initialized_ = 1;

    const char* sensitivity = ::recomp::launch_text(::recomp::launch_environment().mouse_sensitivity);
    input_.set_mouse_sensitivity(parse_mouse_sensitivity(sensitivity));
    input_.initialize();
    set_relative_mouse(true);
    int count = s.NumJoysticks();
    for (int index = 0; index < count && !controller_; ++index) {
        if (s.IsGameController(index) == SDL_TRUE) open_controller(index);
    }
    return true;
}

void KelvaneDesktopRenderer::shutdown() {
    std::lock_guard lock(renderer_mutex_);
    if (!initialized_ || shutdown_started_) return;
    shutdown_started_ = 1;
    drop_published_snapshot();
    presentation_globals().xr_active = false;
    presentation_globals().pending_request = 0;
    set_presentation_status(PresentationMode::Stopping, "Stopping renderer");
    close_controller();
    const SdlEntryPoints& s = sdl();
    auto* window = static_cast<SDL_Window*>(window_);
    if (s.GL_MakeCurrent(window, gl_context_) == 0) release_presentation_gl_objects();
    s.GL_MakeCurrent(window, nullptr);
    s.GL_DeleteContext(gl_context_);
    reset_desktop_pacing();
    s.DestroyWindow(window);
    desktop_audio_stop();
    s.Quit();
    set_presentation_status(PresentationMode::Desktop, "Renderer stopped");
    window_ = nullptr;
    gl_context_ = nullptr;
    initialized_ = 0;
}

KelvaneDesktopRenderer& desktop_renderer() {
    static KelvaneDesktopRenderer instance;
    return instance;
}

PadInputState desktop_renderer_sample_pad(bool in_gameplay, bool player_controllable) {
    return desktop_renderer().sample_pad_input(in_gameplay, player_controllable);
}
void desktop_renderer_sample_pad_into(PadInputState& out, bool in_gameplay, bool player_controllable) {
    desktop_renderer().sample_pad_input_into(out, in_gameplay, player_controllable);
}
PadInputState desktop_renderer_get_status() { return desktop_renderer().input_status(); }
LookInputSample desktop_renderer_take_look_input() { return desktop_renderer().sample_look_input(); }
uint8_t desktop_renderer_take_weapon_switch() { return desktop_renderer().take_weapon_switch_request(); }
bool desktop_renderer_independent_presentation() { return presentation_globals().independent_presentation.load(); }
bool desktop_renderer_initialize(std::string& error, bool start_xr) {
    return desktop_renderer().initialize(error, start_xr);
}
bool desktop_renderer_present_latest(std::string& error) { return desktop_renderer().present_latest(error); }
bool desktop_renderer_poll_events() { return desktop_renderer().poll_events(); }
void desktop_renderer_request_presentation(int return_to_pc) {
    desktop_renderer().queue_presentation_request(return_to_pc != 0);
}
bool desktop_renderer_submit_graphics_task(uint8_t* rdram, uint64_t rdram_size, uint32_t task_address,
                                           std::string& error) {
    return desktop_renderer().submit_graphics_task(rdram, rdram_size, task_address, error);
}
std::mutex& desktop_renderer_stats_mutex() { return desktop_renderer().stats_mutex(); }
void desktop_renderer_stop() { desktop_renderer().shutdown(); }

void set_guest_state_word(uint32_t value) { g_guest_state_word.exchange(value); }
bool take_guest_request_flag() { return g_guest_request_flag.exchange(0) != 0; }
bool guest_override_flag() { return g_guest_override_flag.load() != 0; }

}  // namespace qova::kelvane::recomp
