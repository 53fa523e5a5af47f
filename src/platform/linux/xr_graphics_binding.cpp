// The OpenXR binding for X11: the session binds to the current GLX context
// (XR_KHR_opengl_enable's Xlib structure), and XrTime converts from the
// monotonic clock as a timespec (XR_KHR_convert_timespec_time).
#include "platform/xr_graphics_binding.h"

// The platform headers must come before OpenXR's platform header.
#include <X11/Xlib.h>
#include <GL/glx.h>
#include <time.h>

#define XR_USE_PLATFORM_XLIB
#define XR_USE_TIMESPEC
#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr_platform.h>

#include <new>

#include "platform/current_gl_context.h"

namespace platform {

// fill_xr_graphics_binding builds the Xlib structure inside the binding's own storage, so one that
// outgrew it must stop the build.
static_assert(sizeof(XrGraphicsBindingOpenGLXlibKHR) <= 128, "the binding's room in XrGraphicsBinding is too small");

const char* xr_graphics_binding_extension() { return XR_KHR_OPENGL_ENABLE_EXTENSION_NAME; }

// The GLX context has to be current before this call, since its handles are copied from there. On
// failure only the error text is set and the binding stays as it was.
bool fill_xr_graphics_binding(XrGraphicsBinding& binding, std::string& error) {
    CurrentGlContext current;
    if (!current_gl_context(current)) {
        error = "The window's OpenGL context is not a current GLX context, which OpenXR needs";
        return false;
    }
    // Placement new builds the structure in the binding's storage without allocating, and the
    // braces zero it, so its next pointer is null.
    auto* xlib = new (binding.storage_) XrGraphicsBindingOpenGLXlibKHR{};
    xlib->type = XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR;
    xlib->xDisplay = static_cast<Display*>(current.display);
    xlib->visualid = current.visual_id;
    xlib->glxFBConfig = static_cast<GLXFBConfig>(current.fb_config);
    xlib->glxDrawable = static_cast<GLXDrawable>(current.drawable);
    xlib->glxContext = static_cast<GLXContext>(current.context);
    binding.filled_ = true;
    return true;
}

const char* xr_monotonic_time_extension() { return XR_KHR_CONVERT_TIMESPEC_TIME_EXTENSION_NAME; }

// convert_monotonic_to_xr_time casts its convert argument to this function's type, so the pointer
// passed there must come from looking up this name.
const char* xr_monotonic_time_function() { return "xrConvertTimespecTimeToTimeKHR"; }

bool convert_monotonic_to_xr_time(PFN_xrVoidFunction convert, XrInstance instance, const MonotonicTime& time,
                                  XrTime& out) {
    if (!convert) return false;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(time.seconds);
    ts.tv_nsec = static_cast<long>(time.nanoseconds);
    XrTime converted = 0;
    // OpenXR's error results are negative, so zero and above count as success. The value goes
    // through a local so that a failed conversion leaves out unchanged.
    if (reinterpret_cast<PFN_xrConvertTimespecTimeToTimeKHR>(convert)(instance, &ts, &converted) < 0) return false;
    out = converted;
    return true;
}

}  // namespace platform
