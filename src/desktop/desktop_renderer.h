#pragma once
// The desktop presenter: the game window, its OpenGL context and the open game
// controller. One process-wide instance, opened on the thread that will own
// the window (the Gfx Thread) and reached through the desktop_renderer_*
// functions below.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "input/input_records.h"
#include "input/key_pass_pacer.h"
#include "input/renderer_input.h"
#include "render/task_game_view.h"

namespace qova::kelvane::recomp {

enum class PresentationMode : uint32_t { Desktop = 0, StartingXr = 1, XrActive = 2, Stopping = 3 };

class KelvaneDesktopRenderer {
public:
    // The input state reads the OpenXR layer's controller records.
    KelvaneDesktopRenderer();
    // Closes nothing: `shutdown` must have run.
    ~KelvaneDesktopRenderer() = default;
    KelvaneDesktopRenderer(const KelvaneDesktopRenderer&) = delete;
    KelvaneDesktopRenderer& operator=(const KelvaneDesktopRenderer&) = delete;

    bool initialize(std::string& error, bool start_xr);
    void shutdown();
    bool open_controller(int device_index);
    void close_controller();
    void set_relative_mouse(bool enabled);
    // The VR weapon calibration session (weapon_calibration_session.cpp).
    bool run_weapon_calibration(std::string& error);

    // --- frames and presentation (desktop_presentation.cpp) ---
    // Takes one graphics task on the game thread that started it, with what
    // the game side read of the game for it (the first form: a task without
    // game state, TaskGameView{}).
    bool submit_graphics_task(uint8_t* rdram, uint64_t rdram_size, uint32_t task_address, std::string& error);
    bool submit_graphics_task(uint8_t* rdram, uint64_t rdram_size, uint32_t task_address, const TaskGameView& game,
                              std::string& error);
    bool present_latest(std::string& error);
    void queue_presentation_request(bool return_to_pc);
    std::string status_text();
    std::mutex& stats_mutex() { return stats_mutex_; }

    // --- events and input (desktop_input.cpp) ---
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
    bool relative_mouse() { return input_.relative_mouse(); }
    bool controller_open() const { return controller_ != nullptr; }
    int32_t controller_instance_id() const { return controller_instance_id_; }
    // The input state itself, for tests and benchmarks that drive it directly.
    RendererInput& input_state() { return input_; }
    bool is_initialized() const { return initialized_ != 0; }
    void* window() const { return window_; }

private:
    void* window_ = nullptr;      // SDL_Window*
    void* gl_context_ = nullptr;  // SDL_GLContext
    void* controller_ = nullptr;  // SDL_GameController*
    int32_t controller_instance_id_ = -1;
    // The input state and its mutex (the renderer's input mutex).
    RendererInput input_;
    KeyPassPacer keys_;  // the window thread's own
    std::mutex renderer_mutex_;
    // Set by shutdown under renderer_mutex_; cleared when the renderer is
    // opened again, which the lazy start in a task submission does with that
    // mutex held: an atomic, so neither path takes the mutex twice.
    std::atomic<uint8_t> shutdown_started_{0};
    std::mutex stats_mutex_;
    uint8_t initialized_ = 0;
    uint64_t frame_generation_ = 0;
};

// Process-wide swap interval, set only when it differs from the cached one.
void set_swap_interval(int interval);

// The facade over the global instance.
KelvaneDesktopRenderer& desktop_renderer();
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
bool desktop_renderer_initialize(std::string& error, bool start_xr);
bool desktop_renderer_present_latest(std::string& error);
bool desktop_renderer_poll_events();
void desktop_renderer_request_presentation(int return_to_pc);
void desktop_renderer_stop();

// The global instance's submit_graphics_task (a task without game state) and
// its statistics mutex; the host installs the game side's
// submit_graphics_task_with_game_view with this mutex for the SP-task native.
bool desktop_renderer_submit_graphics_task(uint8_t* rdram, uint64_t rdram_size, uint32_t task_address,
                                           std::string& error);
std::mutex& desktop_renderer_stats_mutex();

// Parses a mouse sensitivity text: the value when the whole text is a number
// in [0.001, 1], else the default 0.04.
float parse_mouse_sensitivity(const char* text);

// Entry points of the game code that touch nothing else of the renderer.
void set_guest_state_word(uint32_t value);
bool take_guest_request_flag();
bool guest_override_flag();

}  // namespace qova::kelvane::recomp
