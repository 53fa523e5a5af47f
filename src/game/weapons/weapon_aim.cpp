/*
 * Turns the right controller's aim pose into a shot line and a weapon matrix in game space.
 * Matrices hold their axes in rows with the translation in elements 12 to 14, and points multiply
 * from the left. The weapon placement first runs the muzzle computation, which checks the inputs
 * they share and supplies the position. Both write their outputs only on success.
 */
#include "game/weapons/weapon_aim.h"

#include <cmath>

#include "weapons/xr_pose_math.h"

namespace qova::kelvane::recomp {
namespace {

bool all_finite(const float* v, int n) {
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

void cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The right aim orientation, normalised.
bool aim_orientation(const XrInputSnapshot& snapshot, float q[4]) {
    for (int i = 0; i < 4; ++i) q[i] = snapshot.right.aim_pose.orientation[i];
    return normalize_quaternion(q);
}

}  // namespace

void transform_point(const float p[3], const float M[16], float out[3]) {
    for (int j = 0; j < 3; ++j) out[j] = p[0] * M[j] + p[1] * M[4 + j] + p[2] * M[8 + j] + M[12 + j];
}

void transform_direction(const float d[3], const float M[16], float out[3]) {
    for (int j = 0; j < 3; ++j) out[j] = d[0] * M[j] + d[1] * M[4 + j] + d[2] * M[8 + j];
}

// Computes c + w*t + q x t with t = 2(q x c), which saves building a matrix. It holds only for a
// quaternion of length 1.
void rotate_by_unit_quaternion(const float q[4], const float c[3], float out[3]) {
    float t[3];
    cross(q, c, t);
    for (float& v : t) v *= 2.0f;
    float qt[3];
    cross(q, t, qt);
    for (int i = 0; i < 3; ++i) out[i] = c[i] + q[3] * t[i] + qt[i];
}

// Each axis may reach 10 either way, before scaling to game units.
bool usable_position(const float p[3]) {
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(p[i]) || std::fabs(p[i]) > 10.0f) return false;
    }
    return true;
}

bool compute_muzzle_pose(const float M[16], const XrInputSnapshot& snapshot, float origin[3], float target[3],
                         float u) {
    if (!snapshot.head.valid || !snapshot.right.aim_pose.valid) return false;
    // Written as a negated comparison so that zero, negative and NaN scales all fail.
    if (!std::isfinite(u) || !(u > 0.0f)) return false;
    if (!all_finite(M, 16)) return false;
    for (int r = 0; r < 3; ++r) {
        const float squared = dot3(M + 4 * r, M + 4 * r);
        // Each axis row must have a length within about 1% of 1: 1.005 squares to 1.010 and
        // passes, 1.02 squares to 1.040 and fails.
        if (!(std::fabs(squared - 1.0f) <= 0.02f)) return false;
    }
    float q[4];
    if (!aim_orientation(snapshot, q)) return false;
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    // This is (0, 0, -1) turned by q. The identity gives (0, 0, -1), and a quarter turn about y (y
    // = w = 0.7071) gives (-1, 0, 0).
    const float forward[3] = {-2.0f * (w * y + z * x), -2.0f * (z * y - w * x), 2.0f * (y * y + x * x) - 1.0f};
    const float* a = snapshot.right.aim_pose.position;
    if (!usable_position(a)) return false;
    // The position is scaled before the transform because the translation in M is already in game
    // units.
    const float scaled[3] = {u * a[0], u * a[1], u * a[2]};
    float o[3], d[3];
    transform_point(scaled, M, o);
    transform_direction(forward, M, d);
    for (int j = 0; j < 3; ++j) {
        origin[j] = o[j];
        target[j] = o[j] + 10000.0f * d[j];
    }
    return true;
}

bool place_weapon_model(const float G[16], const float M[16], const XrInputSnapshot& snapshot, const float W[16],
                        float out[16], float u) {
    float origin[3], target[3];
    // Only the origin is used further on; the call also vouches for M, the scale and the poses.
    if (!compute_muzzle_pose(M, snapshot, origin, target, u)) return false;
    if (!all_finite(W, 16) || !all_finite(G, 16)) return false;
    float q[4];
    if (!aim_orientation(snapshot, q)) return false;
    float placed[16] = {};
    placed[15] = 1.0f;
    for (int i = 0; i < 3; ++i) {
        const float* w = W + 4 * i;
        // Expresses a weapon axis in the view's axes, with the first one mirrored. With
        // orthonormal G and an unturned hand, an axis equal to G's first row becomes (-1, 0, 0)
        // and ends as minus M's first row, while G's third row ends as M's third.
        const float v[3] = {-dot3(w, G), dot3(w, G + 4), dot3(w, G + 8)};
        float turned[3];
        rotate_by_unit_quaternion(q, v, turned);
        transform_direction(turned, M, placed + 4 * i);
    }
    // The translation of W is dropped, so the model sits at the controller and not where the game
    // had put it.
    for (int j = 0; j < 3; ++j) placed[12 + j] = origin[j];
    for (int i = 0; i < 16; ++i) out[i] = placed[i];
    return true;
}

}  // namespace qova::kelvane::recomp
