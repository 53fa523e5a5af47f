#pragma once
// Process-wide values and requests of the window's input pass that other
// parts of the presenter read: the VR recentre request (F12) and whether the
// VR controllers drive the game by motion. (An output device's removal goes
// to the audio side through desktop_audio_hooks.h.)
#include "render/xr_motion_controls.h"

namespace qova::kelvane::recomp {

// F12: asks the next VR frame to recentre the view (one shot).
void request_xr_recentre();
// Takes the request: true once per request.
bool take_xr_recentre_request();

// xr_motion_controls_active and set_xr_motion_controls_active come with
// render/xr_motion_controls.h.

}  // namespace qova::kelvane::recomp
