// The runtime on Windows: the session binds to a WGL context (the Win32
// binding, whose device context and rendering context must be the current
// ones), and XrTime converts from the performance counter
// (XR_KHR_win32_convert_performance_counter_time), in nanoseconds of it.
#include <windows.h>
#include <unknwn.h>

#define XR_USE_PLATFORM_WIN32 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "entry_points.h"
#include "lookups.h"
#include "proc_table.h"

namespace kvxr {
namespace {

const XrGraphicsBindingOpenGLWin32KHR* find_binding(const void* next) {
    for (auto* p = static_cast<const XrBaseInStructure*>(next); p; p = p->next)
        if (p->type == XR_TYPE_GRAPHICS_BINDING_OPENGL_WIN32_KHR)
            return reinterpret_cast<const XrGraphicsBindingOpenGLWin32KHR*>(p);
    return nullptr;
}

int64_t counter_frequency() {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

}  // namespace

const char* const kBindingName = "XrGraphicsBindingOpenGLWin32KHR";

const char* take_session_binding(const void* next, SessionObject& session) {
    const XrGraphicsBindingOpenGLWin32KHR* binding = find_binding(next);
    if (!binding) return "no XrGraphicsBindingOpenGLWin32KHR in the chain";
    if (!binding->hDC || !binding->hGLRC) return "the binding has a null device context or rendering context";
    if (wglGetCurrentContext() != binding->hGLRC) return "the binding's rendering context is not current";
    if (wglGetCurrentDC() != binding->hDC) return "the binding's device context is not current";
    session.display = binding->hDC;
    session.drawable = WindowFromDC(binding->hDC);
    session.context = binding->hGLRC;
    return nullptr;
}

const void* current_gl_context() { return wglGetCurrentContext(); }

void bind_pixel_pack_buffer(unsigned buffer, unsigned* previous) {
    if (previous) {
        GLint old = 0;
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &old);
        *previous = GLuint(old);
    }
    // opengl32.dll exports OpenGL 1.1 only: the rest comes from the context.
    auto bind = reinterpret_cast<PFNGLBINDBUFFERPROC>(reinterpret_cast<void*>(wglGetProcAddress("glBindBuffer")));
    if (bind) bind(GL_PIXEL_PACK_BUFFER, buffer);
}

// The loader frees the runtime's DLL with its last instance; a pinned module
// stays until the process ends.
void keep_module_loaded() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&keep_module_loaded), &self);
}

namespace api {
namespace {

XrResult XRAPI_CALL xrConvertWin32PerformanceCounterToTimeKHR(XrInstance instance, const LARGE_INTEGER* counter,
                                                              XrTime* time) {
    KVXR_ENTER("xrConvertWin32PerformanceCounterToTimeKHR");
    if (!find_instance(instance)) return XR_ERROR_HANDLE_INVALID;
    if (!counter || !time) return XR_ERROR_VALIDATION_FAILURE;
    const int64_t frequency = counter_frequency();
    if (counter->QuadPart <= 0 || frequency <= 0) return XR_ERROR_TIME_INVALID;
    const int64_t seconds = counter->QuadPart / frequency, rest = counter->QuadPart % frequency;
    *time = seconds * 1000000000 + rest * 1000000000 / frequency;
    return *time > 0 ? XR_SUCCESS : XR_ERROR_TIME_INVALID;
}

XrResult XRAPI_CALL xrConvertTimeToWin32PerformanceCounterKHR(XrInstance instance, XrTime time,
                                                              LARGE_INTEGER* counter) {
    KVXR_ENTER("xrConvertTimeToWin32PerformanceCounterKHR");
    if (!find_instance(instance)) return XR_ERROR_HANDLE_INVALID;
    if (!counter) return XR_ERROR_VALIDATION_FAILURE;
    const int64_t frequency = counter_frequency();
    if (time <= 0 || frequency <= 0) return XR_ERROR_TIME_INVALID;
    counter->QuadPart = (time / 1000000000) * frequency + (time % 1000000000) * frequency / 1000000000;
    return XR_SUCCESS;
}

}  // namespace
}  // namespace api

const char* const kTimeExtensionName = XR_KHR_WIN32_CONVERT_PERFORMANCE_COUNTER_TIME_EXTENSION_NAME;
const uint32_t kTimeExtensionVersion = XR_KHR_win32_convert_performance_counter_time_SPEC_VERSION;

const ProcEntry kTimeProcTable[] = {
    {"xrConvertWin32PerformanceCounterToTimeKHR",
     reinterpret_cast<PFN_xrVoidFunction>(&api::xrConvertWin32PerformanceCounterToTimeKHR), ProcNeeds::timespec},
    {"xrConvertTimeToWin32PerformanceCounterKHR",
     reinterpret_cast<PFN_xrVoidFunction>(&api::xrConvertTimeToWin32PerformanceCounterKHR), ProcNeeds::timespec},
};
const size_t kTimeProcTableSize = sizeof(kTimeProcTable) / sizeof(kTimeProcTable[0]);

}  // namespace kvxr
