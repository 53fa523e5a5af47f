#pragma once
// Whether the VR controllers drive the game by motion: the VR controllers are
// the active device with motion controls on and their input usable. Published
// by every input pass of the window and read by the in-game weapon model of
// each graphics task, so the flag lives with the renderer.
namespace qova::kelvane::recomp {

bool xr_motion_controls_active();
void set_xr_motion_controls_active(bool active);

}  // namespace qova::kelvane::recomp
