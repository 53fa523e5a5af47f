#pragma once
// What an OpenXR session needs of the windowing system: the binding of the
// session to the OpenGL context current on the calling thread, and the
// conversion between the system's monotonic clock and XrTime. The structures
// and extensions differ from system to system; callers see only the `next`
// pointer to chain into XrSessionCreateInfo and the extension names to enable.
#include <openxr/openxr.h>

#include <cstddef>
#include <string>

#include "platform/monotonic_clock.h"

namespace platform {

// The OpenGL binding of a session, filled for the context current when
// fill_xr_graphics_binding ran. It refers to that context's handles, so it
// is used (chained into xrCreateSession) while the context still lives.
class XrGraphicsBinding {
public:
    // The structure to chain as XrSessionCreateInfo::next; null before a
    // successful fill.
    const void* next() const { return filled_ ? storage_ : nullptr; }

private:
    friend bool fill_xr_graphics_binding(XrGraphicsBinding& binding, std::string& error);
    // Room for the system's binding structure, which only its implementation
    // knows.
    alignas(std::max_align_t) unsigned char storage_[128] = {};
    bool filled_ = false;
};

// The instance extension the binding needs (enabled at xrCreateInstance).
const char* xr_graphics_binding_extension();

// Fills `binding` for the OpenGL context current on this thread. False with
// the reason in `error` when no context of this windowing system is current
// (none at all, or one made through another interface).
bool fill_xr_graphics_binding(XrGraphicsBinding& binding, std::string& error);

// The instance extension that converts the monotonic clock
// (read_monotonic_clock) into XrTime; optional, enabled when offered.
const char* xr_monotonic_time_extension();

// The name of that extension's entry point for the conversion, to look up
// with xrGetInstanceProcAddr once the extension is enabled.
const char* xr_monotonic_time_function();

// Converts `time` of the monotonic clock into the instance's XrTime through
// `convert`, the entry point looked up by the name above. False when the
// runtime refuses it (or `convert` is null); `out` is then left as it was.
bool convert_monotonic_to_xr_time(PFN_xrVoidFunction convert, XrInstance instance, const MonotonicTime& time,
                                  XrTime& out);

}  // namespace platform
