#include "render/gl_window.h"

namespace qova::kelvane::recomp {

namespace {
// The window's services, set once by whoever owns the window; read by GL code that has no handle to it.
GlWindowHooks g_hooks;
}

void set_gl_window_hooks(const GlWindowHooks& hooks) { g_hooks = hooks; }
const GlWindowHooks& gl_window_hooks() { return g_hooks; }

void* current_gl_window_context() { return g_hooks.current_context ? g_hooks.current_context() : nullptr; }

PresenterState& presenter_state() {
    static PresenterState state;
    return state;
}

TrianglePathCounters& triangle_path_counters() {
    static TrianglePathCounters counters;
    return counters;
}

}  // namespace qova::kelvane::recomp
