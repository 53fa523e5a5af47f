// The current OpenGL context through WGL: the device context as the display,
// its window as the drawable, the rendering context, and the device context's
// pixel format as the visual.
#include "platform/current_gl_context.h"

#include <windows.h>

namespace platform {

bool current_gl_context(CurrentGlContext& out) {
    HGLRC context = wglGetCurrentContext();
    HDC device = wglGetCurrentDC();
    if (!context || !device) return false;
    const int pixel_format = GetPixelFormat(device);
    if (pixel_format <= 0) return false;
    out.display = device;
    out.drawable = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(WindowFromDC(device)));
    out.context = context;
    out.fb_config = nullptr;
    out.visual_id = static_cast<uint32_t>(pixel_format);
    return true;
}

void* current_gl_context_handle() { return static_cast<void*>(wglGetCurrentContext()); }

void* gl_procedure_address(const char* name) {
    // WGL answers only for what lies beyond OpenGL 1.1 (some drivers give
    // small numbers in place of null); the rest is exported by opengl32.dll.
    PROC address = wglGetProcAddress(name);
    const auto value = reinterpret_cast<intptr_t>(address);
    if (value == 0 || value == 1 || value == 2 || value == 3 || value == -1) {
        static HMODULE library = LoadLibraryW(L"opengl32.dll");
        address = library ? GetProcAddress(library, name) : nullptr;
    }
    return reinterpret_cast<void*>(address);
}

bool current_drawable_size(int& width, int& height) {
    HDC device = wglGetCurrentDC();
    if (!wglGetCurrentContext() || !device) return false;
    RECT area{};
    if (HWND window = WindowFromDC(device)) {
        if (!GetClientRect(window, &area)) return false;
    } else {
        // A device context of no window (an off-screen buffer) is as big as
        // what it draws to.
        area.right = GetDeviceCaps(device, HORZRES);
        area.bottom = GetDeviceCaps(device, VERTRES);
    }
    width = static_cast<int>(area.right - area.left);
    height = static_cast<int>(area.bottom - area.top);
    return true;
}

}  // namespace platform
