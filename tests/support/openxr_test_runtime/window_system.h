#pragma once
// What of the runtime depends on the windowing system the tests run on: the
// session's graphics binding (which OpenGL context it renders with, and the
// check that it is the current one), the extension that converts the system's
// monotonic clock to XrTime with its two entry points, the one OpenGL entry
// point above version 1.1 that the read-back needs, and keeping the module
// loaded once the loader has loaded it. One source file per system.
#include <openxr/openxr.h>

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#define KVXR_EXPORT __declspec(dllexport)
#else
#define KVXR_EXPORT __attribute__((visibility("default")))
#endif

namespace kvxr {

struct ProcEntry;
struct SessionObject;

// The system's graphics binding structure, by name, for messages.
extern const char* const kBindingName;

// Finds the binding in the chain of XrSessionCreateInfo, checks it against
// the context current on this thread and records its handles in `session`.
// Null on success, else why the session is refused.
const char* take_session_binding(const void* next, SessionObject& session);

// The OpenGL context current on this thread (null when none), comparable to
// SessionObject::context.
const void* current_gl_context();

// glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer), through the context's own entry
// point where the system's GL library does not export it.
void bind_pixel_pack_buffer(unsigned buffer, unsigned* previous);

// The extension that converts the monotonic clock to XrTime (removable by the
// script's `timespec_absent`) and its entry points, needing ProcNeeds::timespec.
extern const char* const kTimeExtensionName;
extern const uint32_t kTimeExtensionVersion;
extern const ProcEntry kTimeProcTable[];
extern const size_t kTimeProcTableSize;

// Keeps the module loaded for the rest of the process once the loader has
// loaded it, so that a test's pointers into it stay good after the loader
// lets it go.
void keep_module_loaded();

}  // namespace kvxr
