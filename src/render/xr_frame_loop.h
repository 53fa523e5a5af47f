#pragma once
// One OpenXR frame from start to end, the layer's teardown and the two state
// queries of the presenter. Runs on the thread that owns the window's OpenGL
// context, with that context current.
#include <cstdint>
#include <functional>
#include <string>

#include "weapons/xr_eye_frame.h"

namespace qova::kelvane::recomp {

struct XrFrameResult {
    bool began = false;      // xrBeginFrame succeeded
    bool submitted = false;  // the frame ended with the projection layer
};

// Drains the runtime's events, waits for and begins the frame, keeps the
// recentring origin, draws each eye with `eye` (eye 0, then eye 1) into its
// swapchain image (the eye draws sRGB values, GL_FRAMEBUFFER_SRGB off; a
// linear image gets them converted to linear light, see xr_linear_eye.h),
// blits the left eye into the window, syncs the controller
// input and ends the frame, with one projection layer when both eyes were
// drawn. `mirror` runs after a submitted frame whose left eye reached the
// window (it swaps the window). `render` false: nothing to show, the frame is
// still waited, begun and ended without layers. A begun frame is always
// ended. True when the frame ended without error and every callable that ran
// returned true. An empty callable that has to run throws
// std::bad_function_call (the frame is still ended).
bool run_xr_frame(const std::function<bool(const XrEyeFrame&)>& eye, const std::function<bool()>& mirror,
                  std::string& error, bool render, XrFrameResult* result);

// Between a successful xrBeginSession and the STOPPING state.
bool xr_session_running();
// The runtime's last session state is FOCUSED.
bool xr_session_focused();

// Takes down everything initialize_xr built; safe when down or half built.
// The session is destroyed without being ended (OpenXR allows that in any
// state).
void shutdown_xr();

// GL_FRAMEBUFFER_SRGB as it was before an eye switched it off.
struct FramebufferSrgbState {
    bool saved = false;
    bool enabled = false;
};
// Switches GL_FRAMEBUFFER_SRGB back as it was, when a state was saved.
void restore_framebuffer_srgb(const FramebufferSrgbState& state);

}  // namespace qova::kelvane::recomp
