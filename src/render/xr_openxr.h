#pragma once
// OpenXR with its OpenGL types (swapchain images, graphics requirements). The
// binding of a session to the windowing system's context, and the clock
// conversion, are the platform's (platform/xr_graphics_binding.h).
#include <GL/gl.h>
#include <GL/glext.h>

#ifndef XR_USE_GRAPHICS_API_OPENGL
#define XR_USE_GRAPHICS_API_OPENGL
#endif
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>
