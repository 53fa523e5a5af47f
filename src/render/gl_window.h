#pragma once
// The few window and context services the OpenGL backend needs, filled in by
// whoever owns the window (the desktop renderer's SDL table, or a test).
#include <cstdint>

namespace qova::kelvane::recomp {

struct GlWindowHooks {
    void (*drawable_size)(void* window, int* width, int* height) = nullptr;
    void (*swap_window)(void* window) = nullptr;
    void* (*get_proc_address)(const char* name) = nullptr;  // the current context's procedure lookup
    void* (*current_context)() = nullptr;                    // the current GL context, null when none
    const char* (*gl_string)(unsigned name) = nullptr;       // glGetString; the GL library's when unset
};

void set_gl_window_hooks(const GlWindowHooks& hooks);
const GlWindowHooks& gl_window_hooks();
// The current GL context through those hooks; null when none is current or
// no hook says.
void* current_gl_window_context();

// A VR eye's framebuffer while an eye pass runs.
struct EyeTarget {
    int32_t width = 0;
    int32_t height = 0;
};

// Process-wide state that every backend reads; used only from the thread that
// holds the GL context.
struct PresenterState {
    float vertical_fov_degrees = 0.0f;  // 0: the game's own
    bool widescreen = true;             // until the options are read
    const EyeTarget* eye = nullptr;     // set only while an eye pass runs
    bool eye_pass_non_gameplay = false;
    bool bypass_shading = false;  // nothing sets it in this program
    bool xr_presentation_active = false;
    bool independent_presentation = false;
};
PresenterState& presenter_state();

// Triangle path counters (immediate draws, streamed draws and their bytes).
struct TrianglePathCounters {
    uint64_t immediate_draws = 0;
    uint64_t stream_draws = 0;
    uint64_t stream_bytes = 0;
};
TrianglePathCounters& triangle_path_counters();

}  // namespace qova::kelvane::recomp
