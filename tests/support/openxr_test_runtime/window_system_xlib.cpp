// The runtime on X11: the session binds to a GLX context (the Xlib binding,
// whose display, drawable and context must be current and whose FB config
// must be the context's), and XrTime converts from the monotonic clock as a
// timespec (XR_KHR_convert_timespec_time).
#define XR_USE_PLATFORM_XLIB 1
#define XR_USE_TIMESPEC 1
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glx.h>
#include <GL/glext.h>
#include <time.h>  // struct timespec, before the platform header uses it

#include "entry_points.h"
#include "lookups.h"
#include "proc_table.h"

namespace kvxr {
namespace {

const XrGraphicsBindingOpenGLXlibKHR* find_binding(const void* next) {
    for (auto* p = static_cast<const XrBaseInStructure*>(next); p; p = p->next)
        if (p->type == XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR)
            return reinterpret_cast<const XrGraphicsBindingOpenGLXlibKHR*>(p);
    return nullptr;
}

// The context's FB config is known by its id, or (for a context made from a
// visual) by that visual.
bool config_matches_context(Display* display, GLXContext context, GLXFBConfig config) {
    int context_config = 0, binding_config = -1;
    glXQueryContext(display, context, GLX_FBCONFIG_ID, &context_config);
    if (glXGetFBConfigAttrib(display, config, GLX_FBCONFIG_ID, &binding_config) != Success) return false;
    if (context_config > 0) return context_config == binding_config;
    int context_visual = 0, binding_visual = -1;
    glXQueryContext(display, context, GLX_VISUAL_ID_EXT, &context_visual);
    glXGetFBConfigAttrib(display, config, GLX_VISUAL_ID, &binding_visual);
    return context_visual <= 0 || context_visual == binding_visual;
}

}  // namespace

const char* const kBindingName = "XrGraphicsBindingOpenGLXlibKHR";

const char* take_session_binding(const void* next, SessionObject& session) {
    const XrGraphicsBindingOpenGLXlibKHR* binding = find_binding(next);
    if (!binding) return "no XrGraphicsBindingOpenGLXlibKHR in the chain";
    if (!binding->xDisplay || !binding->glxContext || !binding->glxDrawable || !binding->glxFBConfig)
        return "the binding has a null display, context, drawable or FB config";
    if (glXGetCurrentContext() != binding->glxContext) return "the binding's context is not current";
    if (glXGetCurrentDisplay() != binding->xDisplay) return "the binding's display is not current";
    if (glXGetCurrentDrawable() != binding->glxDrawable) return "the binding's drawable is not current";
    if (!config_matches_context(binding->xDisplay, binding->glxContext, binding->glxFBConfig))
        return "the binding's FB config is not the context's";
    session.display = binding->xDisplay;
    session.drawable = reinterpret_cast<const void*>(binding->glxDrawable);
    session.context = binding->glxContext;
    return nullptr;
}

const void* current_gl_context() { return glXGetCurrentContext(); }

void bind_pixel_pack_buffer(unsigned buffer, unsigned* previous) {
    if (previous) {
        GLint old = 0;
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &old);
        *previous = GLuint(old);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
}

// The module is linked not to unload (-z nodelete).
void keep_module_loaded() {}

namespace api {
namespace {

XrResult XRAPI_CALL xrConvertTimespecTimeToTimeKHR(XrInstance instance, const struct timespec* timespec, XrTime* time) {
    KVXR_ENTER("xrConvertTimespecTimeToTimeKHR");
    InstanceObject* inst = find_instance(instance);
    if (!inst) return XR_ERROR_HANDLE_INVALID;
    if (!timespec || !time) return XR_ERROR_VALIDATION_FAILURE;
    if (timespec->tv_sec < 0 || timespec->tv_nsec < 0 || timespec->tv_nsec >= 1000000000) return XR_ERROR_TIME_INVALID;
    const XrTime t = XrTime(timespec->tv_sec) * 1000000000 + timespec->tv_nsec;
    if (t <= 0) return XR_ERROR_TIME_INVALID;
    *time = t;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrConvertTimeToTimespecTimeKHR(XrInstance instance, XrTime time, struct timespec* timespec) {
    KVXR_ENTER("xrConvertTimeToTimespecTimeKHR");
    if (!find_instance(instance)) return XR_ERROR_HANDLE_INVALID;
    if (!timespec) return XR_ERROR_VALIDATION_FAILURE;
    if (time <= 0) return XR_ERROR_TIME_INVALID;
    timespec->tv_sec = time / 1000000000;
    timespec->tv_nsec = time % 1000000000;
    return XR_SUCCESS;
}

}  // namespace
}  // namespace api

const char* const kTimeExtensionName = XR_KHR_CONVERT_TIMESPEC_TIME_EXTENSION_NAME;
const uint32_t kTimeExtensionVersion = XR_KHR_convert_timespec_time_SPEC_VERSION;

const ProcEntry kTimeProcTable[] = {
    {"xrConvertTimespecTimeToTimeKHR", reinterpret_cast<PFN_xrVoidFunction>(&api::xrConvertTimespecTimeToTimeKHR),
     ProcNeeds::timespec},
    {"xrConvertTimeToTimespecTimeKHR", reinterpret_cast<PFN_xrVoidFunction>(&api::xrConvertTimeToTimespecTimeKHR),
     ProcNeeds::timespec},
};
const size_t kTimeProcTableSize = sizeof(kTimeProcTable) / sizeof(kTimeProcTable[0]);

}  // namespace kvxr
