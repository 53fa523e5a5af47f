#pragma once
// The small pose and matrix operations the XR code shares: the eye
// projection, a hand's aim ray, quaternion helpers, a rotation about an axis
// and the inversion of the game's combined view matrix. Pure functions.
#include <array>

#include "graphics/raw_backend.h"
#include "input/xr_input_snapshot.h"
#include "weapons/xr_eye_frame.h"

namespace qova::kelvane::recomp {

// The eye projection's planes, in metres times the units-per-metre factor.
inline constexpr float kXrEyeNearMetres = 0.02f;
inline constexpr float kXrEyeFarMetres = 1000.0f;

// A point in metres in the recentred space to the eye's clip coordinates
// (x, y, z, w): project_vertex_to_eye with scales 1 and one unit per metre.
std::array<float, 4> project_point_to_eye(const float point[3], const XrEyeFrame& eye);

// A vertex in the game's clip space back to camera space (the state's x, y
// and w scales), then through the eye's pose and field of view; `units_per_metre`
// scales the eye position and the near and far planes. Only the four position
// values change.
N64RawFast3DVertex project_vertex_to_eye(const N64RawFast3DVertex& vertex, const N64RawFast3DDrawState& state,
                                         const XrEyeFrame& eye, float units_per_metre);

// The origin and forward (-Z) direction of the hand's aim pose. False, with
// the outputs untouched, unless the pose is valid, its orientation's squared
// length is finite and within [0.5, 1.5] and its position is finite.
bool aim_ray_from_hand(const XrHandSample& hand, float origin[3], float direction[3]);

// Divides q by its length. False, q untouched, when a component or the
// squared length is not finite or the squared length is outside [0.5, 1.5].
bool normalize_quaternion(float q[4]);

// Rodrigues' rotation of v about `axis` (used as given: a unit vector is
// expected) by `angle` radians, in place.
void rotate_about_axis(float v[3], const float axis[3], float angle);

// The game's combined view matrix (row vectors, element row * 4 + column) to
// the camera-to-world transform: rows right, up, forward (unit), then the
// camera position. False, `out` untouched, for a non-finite element, a
// degenerate column or columns that are not orthogonal within 0.0001.
bool invert_view_matrix(const float m[16], float out[16]);

// The point rotated by the unit quaternion q (x, y, z, w), in place.
void rotate_by_quaternion(float p[3], const float q[4]);

}  // namespace qova::kelvane::recomp
