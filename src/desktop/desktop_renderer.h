#pragma once
// The desktop presenter: the game window, its OpenGL context and the open game
// controller. The program builds one for the run, created empty and opened on
// the thread that will own the window (the Gfx Thread), and hands it to the
// console's port tables (RendererTaskHooks::renderer); the game side and the
// host's callbacks, which the console calls through plain C function
// pointers, reach it there through the desktop_renderer_* functions below. A
// VR weapon calibration run builds one of its own on the same parts.
//
// A renderer takes graphics tasks, presents the latest frame on the desktop
// or through OpenXR, pumps the window's and devices' events and turns device
// state into the controller and look input the game samples. Its parts:
// the input side (desktop_input.h), the desktop pacing (desktop_pacing.h),
// the way between desktop and headset (xr_presentation_switch.h), the
// presentation status (presentation_status.h) and the published frame
// (published_frame.h).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "desktop/desktop_audio_hooks.h"
#include "desktop/desktop_frame_presentation.h"
#include "desktop/desktop_input.h"
#include "desktop/desktop_pacing.h"
#include "desktop/presentation_status.h"
#include "desktop/published_frame.h"
#include "desktop/xr_presentation_switch.h"
#include "input/input_records.h"
#include "input/renderer_input.h"
#include "render/task_game_view.h"

namespace qova::kelvane::recomp {

// The launch's presentation mode as the renderers that share it read it: at
// the first opening of any of them, kept from then on. A renderer that was
// never opened (a calibration run's, say) takes it too, so that it refuses to
// open the window from a game thread just as the opened one does.
class LaunchPresentation {
public:
    // Reads QOVA_XR_PRESENTATION the first time only.
    void read_once();
    // Whether frames are presented independently of the game (the value is
    // "independent"); false before the first read.
    bool independent() const { return independent_.load(); }

private:
    std::once_flag read_;
    std::atomic<bool> independent_{false};
};

// What a renderer is built with: the audio side's table and the launch
// presentation it shares with the other renderers of its owner (null: one of
// its own).
struct DesktopRendererParts {
    DesktopAudioHooks audio;
    std::shared_ptr<LaunchPresentation> launch;
};

class KelvaneDesktopRenderer {
public:
    // The input reads the OpenXR layer's controller records while this
    // renderer presents through OpenXR.
    explicit KelvaneDesktopRenderer(DesktopRendererParts parts = {});
    // Closes nothing: `shutdown` must have run.
    ~KelvaneDesktopRenderer() = default;
    KelvaneDesktopRenderer(const KelvaneDesktopRenderer&) = delete;
    KelvaneDesktopRenderer& operator=(const KelvaneDesktopRenderer&) = delete;

    // Opens the window on this thread (SDL loaded, a 4.3 compatibility
    // context, else a 2.1 one without VR), starting in VR when `start_xr`.
    bool initialize(std::string& error, bool start_xr);
    void shutdown();
    bool open_controller(int device_index);
    void close_controller();
    void set_relative_mouse(bool enabled);

    // --- frames and presentation ---
    // Takes one graphics task on the game thread that started it, with what
    // the game side read of the game for it (the first form: a task without
    // game state, TaskGameView{}). With independent presentation, or in VR,
    // the task is recorded and published as the latest frame; otherwise it
    // is drawn into the window at once (opening it first if need be).
    bool submit_graphics_task(uint8_t* rdram, uint64_t rdram_size, uint32_t task_address, std::string& error);
    bool submit_graphics_task(uint8_t* rdram, uint64_t rdram_size, uint32_t task_address, const TaskGameView& game,
                              std::string& error);
    // The window's thread: carries out a queued request (independent
    // presentation), then shows the latest frame on the desktop or in the
    // headset; VR that fails goes back to the desktop with its reason.
    bool present_latest(std::string& error);
    void queue_presentation_request(bool return_to_pc);
    std::string status_text() const { return status_.text(); }
    std::mutex& stats_mutex() { return stats_mutex_; }
    std::shared_ptr<const DesktopFrameSnapshot> latest_frame() const { return published_.latest(); }
    bool xr_active() const { return xr_.active(); }
    // Whether frames are presented independently of the game, as the launch
    // presentation was read at the first opening of a renderer sharing it;
    // false before it.
    bool independent_presentation() const { return launch_->independent(); }
    // What a renderer built beside this one is built with: the same audio
    // table and launch presentation.
    DesktopRendererParts parts() const { return {audio_, launch_}; }

    // --- events and input ---
    // The window thread's input pass; false when the user closed the window.
    bool poll_events();
    // Reads the open controller (closing it when it went away).
    void poll_controller();
    void reset_input_state(bool focused);
    PadInputState sample_pad_input(bool in_gameplay, bool player_controllable);
    // The same into the caller's record; a reused record allocates nothing.
    void sample_pad_input_into(PadInputState& out, bool in_gameplay, bool player_controllable);
    PadInputState input_status();
    LookInputSample sample_look_input();
    uint8_t take_weapon_switch_request();
    float mouse_sensitivity();
    bool relative_mouse() { return input_.rules().relative_mouse(); }
    bool controller_open() const { return input_.controller_open(); }
    int32_t controller_instance_id() const { return input_.controller_instance_id(); }

    bool is_initialized() const { return initialized_ != 0; }
    void* window() const { return window_; }
    void* gl_context() const { return gl_context_; }

    // The parts themselves, for tests and benchmarks that drive or read them
    // directly.
    RendererInput& input_state() { return input_.rules(); }
    DesktopPacing& pacing() { return pacing_; }
    PresentationStatus& presentation_status() { return status_; }
    XrPresentationSwitch& xr_presentation() { return xr_; }

private:
    // The XR half of present_latest, on the window's context: one XR frame,
    // or the desktop picture when VR fails or has no frame to begin.
    bool present_through_xr(DesktopFrameToPresent& frame);

    const DesktopAudioHooks audio_;
    const std::shared_ptr<LaunchPresentation> launch_;
    void* window_ = nullptr;      // SDL_Window*
    void* gl_context_ = nullptr;  // SDL_GLContext
    PresentationStatus status_;
    XrPresentationSwitch xr_{status_};
    PublishedFrame published_;
    DesktopPacing pacing_;  // the window thread's own
    PresentationTraces traces_;  // the window thread's own
    DesktopInput input_;
    std::mutex renderer_mutex_;
    // Set by shutdown under renderer_mutex_; cleared when the renderer is
    // opened again, which the lazy start in a task submission does with that
    // mutex held: an atomic, so neither path takes the mutex twice.
    std::atomic<uint8_t> shutdown_started_{0};
    std::mutex stats_mutex_;
    uint8_t initialized_ = 0;
    uint64_t frame_generation_ = 0;
};

// The renderer of the running console's port (RendererTaskHooks::renderer),
// or null.
KelvaneDesktopRenderer* running_desktop_renderer();

// The running console's renderer's calls, for the callers the console calls
// through plain C function pointers. With none (no console, or one without a
// renderer), each answers as a renderer never opened: its input's fresh
// state, the status "Desktop", nothing presented or queued.
PadInputState desktop_renderer_sample_pad(bool in_gameplay, bool player_controllable);
// The host's input callback samples into one record of its own, so that the
// device name keeps its storage and a sample allocates nothing.
void desktop_renderer_sample_pad_into(PadInputState& out, bool in_gameplay, bool player_controllable);
PadInputState desktop_renderer_get_status();
LookInputSample desktop_renderer_take_look_input();
uint8_t desktop_renderer_take_weapon_switch();
bool desktop_renderer_independent_presentation();
PresentationMode desktop_renderer_presentation_mode();
uint64_t desktop_renderer_status_generation();
std::string desktop_renderer_status_text();
// Opening without a renderer fails with its reason.
bool desktop_renderer_initialize(std::string& error, bool start_xr);
bool desktop_renderer_present_latest(std::string& error);
bool desktop_renderer_poll_events();
void desktop_renderer_request_presentation(int return_to_pc);
void desktop_renderer_stop();

}  // namespace qova::kelvane::recomp
