#pragma once
// OpenXR with the OpenGL binding for X11/GLX: the platform headers have to
// come before OpenXR's platform header, in this order.
#include <X11/Xlib.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <time.h>

#ifndef XR_USE_PLATFORM_XLIB
#define XR_USE_PLATFORM_XLIB
#endif
#ifndef XR_USE_TIMESPEC
#define XR_USE_TIMESPEC
#endif
#ifndef XR_USE_GRAPHICS_API_OPENGL
#define XR_USE_GRAPHICS_API_OPENGL
#endif
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

// Xlib's macros that clash with ordinary names in the code that includes this.
#undef None
#undef Status
#undef Bool
#undef Success
#undef Always
