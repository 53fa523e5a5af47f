// The OpenXR binding for Windows: the session binds to the current WGL
// context (XR_KHR_opengl_enable's Win32 structure), and XrTime converts from
// the performance counter (XR_KHR_win32_convert_performance_counter_time),
// which the monotonic clock reads.
#include "platform/xr_graphics_binding.h"

// The platform headers must come before OpenXR's platform header.
#include <windows.h>
#include <unknwn.h>

#define XR_USE_PLATFORM_WIN32
#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr_platform.h>

#include <new>

#include "platform/current_gl_context.h"

namespace platform {

static_assert(sizeof(XrGraphicsBindingOpenGLWin32KHR) <= 128, "the binding's room in XrGraphicsBinding is too small");

const char* xr_graphics_binding_extension() { return XR_KHR_OPENGL_ENABLE_EXTENSION_NAME; }

bool fill_xr_graphics_binding(XrGraphicsBinding& binding, std::string& error) {
    CurrentGlContext current;
    if (!current_gl_context(current)) {
        error = "The window's OpenGL context is not a current WGL context, which OpenXR needs";
        return false;
    }
    auto* win32 = new (binding.storage_) XrGraphicsBindingOpenGLWin32KHR{};
    win32->type = XR_TYPE_GRAPHICS_BINDING_OPENGL_WIN32_KHR;
    win32->next = nullptr;
    win32->hDC = static_cast<HDC>(current.display);
    win32->hGLRC = static_cast<HGLRC>(current.context);
    binding.filled_ = true;
    return true;
}

const char* xr_monotonic_time_extension() { return XR_KHR_WIN32_CONVERT_PERFORMANCE_COUNTER_TIME_EXTENSION_NAME; }

const char* xr_monotonic_time_function() { return "xrConvertWin32PerformanceCounterToTimeKHR"; }

bool convert_monotonic_to_xr_time(PFN_xrVoidFunction convert, XrInstance instance, const MonotonicTime& time,
                                  XrTime& out) {
    if (!convert) return false;
    LARGE_INTEGER frequency{};
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) return false;
    // The clock's reading back in counter ticks: whole seconds exactly, the
    // rest to within a tick.
    LARGE_INTEGER counter{};
    counter.QuadPart = time.seconds * frequency.QuadPart + time.nanoseconds * frequency.QuadPart / 1'000'000'000;
    XrTime converted = 0;
    if (reinterpret_cast<PFN_xrConvertWin32PerformanceCounterToTimeKHR>(convert)(instance, &counter, &converted) < 0)
        return false;
    out = converted;
    return true;
}

}  // namespace platform
