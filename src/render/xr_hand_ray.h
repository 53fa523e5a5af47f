#pragma once
// The visible aim ray of the right controller in a gameplay eye, switched on
// by QOVA_XR_HAND_RAY: a line from 8 cm to 3 m along the aim pose's forward
// direction, drawn over the replayed frame.
#include "input/xr_input_snapshot.h"
#include "weapons/xr_eye_frame.h"

namespace qova::kelvane::recomp {

// The ray's colour (red, green, blue, alpha), blended over the eye image.
inline constexpr float kHandRayColour[4] = {0.1f, 1.0f, 0.9f, 0.8f};
inline constexpr float kHandRayWidthPixels = 3.0f;

// Draws the ray into the bound eye framebuffer when the switch is on, the
// input is active and the right aim pose gives a ray; nothing when either
// end projects behind the eye (clip w not finite or below 0.02). The GL
// state is as it was afterwards.
void draw_hand_ray(const XrEyeFrame& eye, const XrInputSnapshot& input);

}  // namespace qova::kelvane::recomp
