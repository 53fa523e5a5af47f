#pragma once
// Process-wide values and requests of the window's input pass that other
// parts of the presenter read: the VR recentre request (F12), whether the VR
// controllers drive the game by motion, and where an output device's removal
// is reported.
#include <cstdint>

#include "render/xr_motion_controls.h"

namespace qova::kelvane::recomp {

// F12: asks the next VR frame to recentre the view (one shot).
void request_xr_recentre();
// Takes the request: true once per request.
bool take_xr_recentre_request();

// xr_motion_controls_active and set_xr_motion_controls_active come with
// render/xr_motion_controls.h.

// Where the input pass reports the removal of an audio output device: the
// audio side's notification (desktop_audio_hooks.h) unless a test installs its
// own (null restores it).
using AudioRemovalSink = void (*)(std::uint32_t device);
void set_audio_removal_sink_for_testing(AudioRemovalSink sink);
void report_audio_device_removed(std::uint32_t device);

}  // namespace qova::kelvane::recomp
