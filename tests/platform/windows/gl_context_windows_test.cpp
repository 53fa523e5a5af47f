// The current WGL context and an OpenXR binding to it, with a real window
// and context.
#include <gtest/gtest.h>
#include <windows.h>

#include <openxr/openxr.h>

#include "platform/current_gl_context.h"
#include "platform/xr_graphics_binding.h"

namespace {

// A window of 320x200 client pixels with a current OpenGL context.
class GlWindow {
public:
    // Builds window, device context, pixel format and OpenGL context in that order and stops at
    // the first failure. ready_ then stays false, and the members not reached stay null for the
    // destructor to skip.
    GlWindow() {
        WNDCLASSW type{};
        // Gives the window a device context of its own, so the one fetched below keeps its pixel
        // format for the window's whole life.
        type.style = CS_OWNDC;
        type.lpfnWndProc = DefWindowProcW;
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = L"kv-gl-test";
        RegisterClassW(&type);
        RECT area{0, 0, 320, 200};
        // Grows the client area to the outer size including frame and title, which moves the left
        // and top edges below zero. With a frame of 8 pixels on each side the area runs from -8 to
        // 328, so the width passed on is 336, not 328.
        AdjustWindowRect(&area, WS_OVERLAPPEDWINDOW, FALSE);
        window_ = CreateWindowW(L"kv-gl-test", L"gl", WS_OVERLAPPEDWINDOW, 0, 0, area.right - area.left,
                                area.bottom - area.top, nullptr, nullptr, type.hInstance, nullptr);
        if (!window_) return;
        device_ = GetDC(window_);
        PIXELFORMATDESCRIPTOR format{};
        format.nSize = sizeof format;
        format.nVersion = 1;
        format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
        format.iPixelType = PFD_TYPE_RGBA;
        format.cColorBits = 24;
        format.cDepthBits = 16;
        const int chosen = ChoosePixelFormat(device_, &format);
        // A context can be created only for a device context that already has a pixel format.
        if (chosen <= 0 || !SetPixelFormat(device_, chosen, &format)) return;
        context_ = wglCreateContext(device_);
        if (context_ && wglMakeCurrent(device_, context_)) ready_ = true;
    }
    // Undoes the steps in reverse: the context stops being current before it is deleted, and the
    // device context is released while its window still exists.
    ~GlWindow() {
        wglMakeCurrent(nullptr, nullptr);
        if (context_) wglDeleteContext(context_);
        if (device_) ReleaseDC(window_, device_);
        if (window_) DestroyWindow(window_);
    }
    bool ready() const { return ready_; }
    HWND window() const { return window_; }
    HDC device() const { return device_; }
    HGLRC context() const { return context_; }

private:
    HWND window_ = nullptr;
    HDC device_ = nullptr;
    HGLRC context_ = nullptr;
    bool ready_ = false;
};

// A WGL context is current for one thread at a time, so this holds as long as the test's thread
// has none; GlWindow clears its own on destruction.
TEST(WindowsGlContext, WithoutAContextNothingIsCurrent) {
    platform::CurrentGlContext current;
    EXPECT_FALSE(platform::current_gl_context(current));
    EXPECT_EQ(platform::current_gl_context_handle(), nullptr);
    int width = 0, height = 0;
    EXPECT_FALSE(platform::current_drawable_size(width, height));
    platform::XrGraphicsBinding binding;
    std::string error;
    EXPECT_FALSE(platform::fill_xr_graphics_binding(binding, error));
    EXPECT_FALSE(error.empty());
    // After a failure the binding offers nothing to chain, rather than a half-filled structure.
    EXPECT_EQ(binding.next(), nullptr);
}

TEST(WindowsGlContext, TheCurrentContextAndItsBindingAreTheWindows) {
    GlWindow gl;
    if (!gl.ready()) GTEST_SKIP() << "no OpenGL context on this display";
    platform::CurrentGlContext current;
    ASSERT_TRUE(platform::current_gl_context(current));
    EXPECT_EQ(current.context, gl.context());
    EXPECT_EQ(current.display, gl.device());
    // On Windows the drawable is the window handle and the display is the device context.
    EXPECT_EQ(current.drawable, reinterpret_cast<uintptr_t>(gl.window()));
    EXPECT_EQ(current.visual_id, static_cast<uint32_t>(GetPixelFormat(gl.device())));
    EXPECT_EQ(platform::current_gl_context_handle(), gl.context());
    int width = 0, height = 0;
    ASSERT_TRUE(platform::current_drawable_size(width, height));
    // The client size, without the frame the window was enlarged by.
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 200);
    // Core 1.1 entry points and later ones are both found.
    EXPECT_NE(platform::gl_procedure_address("glGetString"), nullptr);
    // wglGetProcAddress finds no OpenGL 1.1 functions, which opengl32.dll exports itself, while
    // later ones come from the driver. One lookup route alone would fail one of these two checks.
    EXPECT_NE(platform::gl_procedure_address("glGenBuffers"), nullptr);

    platform::XrGraphicsBinding binding;
    std::string error;
    ASSERT_TRUE(platform::fill_xr_graphics_binding(binding, error)) << error;
    // The binding's layout as OpenXR declares it: type, next, hDC, hGLRC.
    struct Win32Binding {
        // The cast below reads the structure purely by layout, so the order and types of these
        // members must not change.
        XrStructureType type;
        const void* next;
        HDC hDC;
        HGLRC hGLRC;
    };
    const auto* chained = static_cast<const Win32Binding*>(binding.next());
    ASSERT_NE(chained, nullptr);
    EXPECT_EQ(chained->type, XR_TYPE_GRAPHICS_BINDING_OPENGL_WIN32_KHR);
    EXPECT_EQ(chained->next, nullptr);
    EXPECT_EQ(chained->hDC, gl.device());
    EXPECT_EQ(chained->hGLRC, gl.context());
    EXPECT_STREQ(platform::xr_graphics_binding_extension(), "XR_KHR_opengl_enable");
    EXPECT_STREQ(platform::xr_monotonic_time_extension(), "XR_KHR_win32_convert_performance_counter_time");
}

// The clock's reading goes to the runtime as performance-counter ticks.
LARGE_INTEGER g_seen{};
// Plays the runtime's conversion function: it keeps the counter it was given and answers with a
// fixed time. It is passed as a generic function pointer, so its signature and calling convention
// must match what the converter calls.
XrResult XRAPI_CALL record_counter(XrInstance, const LARGE_INTEGER* counter, XrTime* time) {
    g_seen = *counter;
    *time = 77;
    return XR_SUCCESS;
}
// Fails without touching the time, so any change to the caller's value would come from the
// converter.
XrResult XRAPI_CALL refuse(XrInstance, const LARGE_INTEGER*, XrTime*) { return XR_ERROR_TIME_INVALID; }

TEST(WindowsGlContext, TheMonotonicClockConvertsThroughThePerformanceCounter) {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    XrTime out = 5;
    const platform::MonotonicTime time{12, 500'000'000};
    ASSERT_TRUE(platform::convert_monotonic_to_xr_time(reinterpret_cast<PFN_xrVoidFunction>(&record_counter),
                                                       XR_NULL_HANDLE, time, out));
    EXPECT_EQ(out, 77);
    // 12.5 seconds in ticks: at a frequency of 10,000,000 that is 120,000,000 + 5,000,000 =
    // 125,000,000.
    EXPECT_EQ(g_seen.QuadPart, 12 * frequency.QuadPart + frequency.QuadPart / 2);
    out = 5;
    EXPECT_FALSE(platform::convert_monotonic_to_xr_time(reinterpret_cast<PFN_xrVoidFunction>(&refuse),
                                                        XR_NULL_HANDLE, time, out));
    EXPECT_FALSE(platform::convert_monotonic_to_xr_time(nullptr, XR_NULL_HANDLE, time, out));
    // Both failures, a refusing runtime and a null function, leave the caller's value as it was.
    EXPECT_EQ(out, 5);
}

}  // namespace
