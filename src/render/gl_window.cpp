#include "render/gl_window.h"

namespace qova::kelvane::recomp {

namespace {
GlWindowHooks g_hooks;
}

void set_gl_window_hooks(const GlWindowHooks& hooks) { g_hooks = hooks; }
const GlWindowHooks& gl_window_hooks() { return g_hooks; }

PresenterState& presenter_state() {
    static PresenterState state;
    return state;
}

TrianglePathCounters& triangle_path_counters() {
    static TrianglePathCounters counters;
    return counters;
}

GlStreamBuffer& stream_buffer_state() {
    static GlStreamBuffer state;
    return state;
}

bool ensure_stream_buffer() {
    GlStreamBuffer& s = stream_buffer_state();
    if (!s.looked_up) {
        s.looked_up = true;
        if (g_hooks.get_proc_address) {
            s.gen_buffers = reinterpret_cast<void (*)(int, unsigned*)>(g_hooks.get_proc_address("glGenBuffers"));
            s.bind_buffer = reinterpret_cast<void (*)(unsigned, unsigned)>(g_hooks.get_proc_address("glBindBuffer"));
            s.buffer_data = reinterpret_cast<void (*)(unsigned, intptr_t, const void*, unsigned)>(
                g_hooks.get_proc_address("glBufferData"));
            s.delete_buffers =
                reinterpret_cast<void (*)(int, const unsigned*)>(g_hooks.get_proc_address("glDeleteBuffers"));
        }
        s.available = s.gen_buffers && s.bind_buffer && s.buffer_data && s.delete_buffers;
        if (s.available) s.gen_buffers(1, &s.buffer);
        if (s.available && s.buffer == 0) s.available = false;
    }
    return s.available;
}

void reset_stream_buffer(bool delete_buffer) {
    GlStreamBuffer& s = stream_buffer_state();
    if (delete_buffer && s.available && s.buffer) s.delete_buffers(1, &s.buffer);
    s = GlStreamBuffer{};
}

}  // namespace qova::kelvane::recomp
