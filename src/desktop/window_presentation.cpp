/*
 * Connects the OpenGL backend to SDL by filling a table of window hooks, and later takes down what
 * was drawn with through them. Installing also records in the shared presenter state whether
 * presentation is independent. The release leaves that flag and the hooks in place; it clears the
 * eye target, the triangle counters and the process-wide texture cache.
 */
#include "desktop/window_presentation.h"

#include "desktop/sdl_entry_points.h"
#include "platform/current_gl_context.h"
#include "render/gl_backend.h"
#include "render/gl_entry_points.h"
#include "render/gl_window.h"
#include "render/texture_cache.h"
#include "render/xr_retained_draw.h"
#include "render/xr_frame_loop.h"
#include "render/xr_session.h"
#include "render/xr_virtual_screen.h"

namespace qova::kelvane::recomp {

void install_window_presentation(bool independent_presentation) {
    GlWindowHooks hooks;
    // The hooks get the window as an untyped pointer and cast it back, so it must really be an
    // SDL_Window.
    hooks.drawable_size = [](void* window, int* width, int* height) {
        sdl().GL_GetDrawableSize(static_cast<SDL_Window*>(window), width, height);
    };
    hooks.swap_window = [](void* window) { sdl().GL_SwapWindow(static_cast<SDL_Window*>(window)); };
    hooks.get_proc_address = [](const char* name) { return sdl().GL_GetProcAddress(name); };
    hooks.current_context = [] { return platform::current_gl_context_handle(); };
    set_gl_window_hooks(hooks);
    presenter_state().independent_presentation = independent_presentation;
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

}  // namespace qova::kelvane::recomp
