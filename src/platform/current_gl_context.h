#pragma once
// The OpenGL context current on the calling thread as the windowing system
// knows it: its native handles (for services that bind to it, such as an
// OpenXR session), its procedure lookup and the size of the window it draws to.
#include <cstdint>

namespace platform {

// The native handles of the current context (on X11: GLX's display, drawable,
// context, frame-buffer configuration and its visual; on Windows: the device
// context, its window, the WGL context, no configuration, and the device
// context's pixel format). All opaque here.
struct CurrentGlContext {
    void* display = nullptr;
    uint64_t drawable = 0;
    void* context = nullptr;
    void* fb_config = nullptr;
    uint32_t visual_id = 0;
};

// False when no context of this windowing system is current on this thread
// (none at all, or one made through another interface such as EGL), or when
// its configuration cannot be read.
bool current_gl_context(CurrentGlContext& out);

// The handle of the context current on this thread, null when none: cheap
// enough to ask before every draw that must know which context owns its
// objects.
void* current_gl_context_handle();

// The address of an OpenGL entry point by name, or null. The windowing system
// may answer any name, so a non-null answer says nothing of the context's
// support.
void* gl_procedure_address(const char* name);

// The size in pixels of the drawable of the current context; false when no
// context is current.
bool current_drawable_size(int& width, int& height);

}  // namespace platform
