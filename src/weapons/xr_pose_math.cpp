/*
 * Does the vector, quaternion and matrix arithmetic behind eye projection, hand aiming and camera
 * recovery. Both projection functions go through one helper, which moves a point into the eye's
 * own space and then applies an off-centre perspective. The functions that return bool finish all
 * their checks on local values before they write a result.
 */
#include "weapons/xr_pose_math.h"

#include <cmath>

namespace qova::kelvane::recomp {
namespace {

// `out` must not overlap `a` or `b`: out[0] is written before a[0] and b[0] are read for the other
// two components.
void cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A camera-space point relative to the scaled eye position, through the eye.
std::array<float, 4> eye_clip(const float source[3], const XrEyeFrame& eye, float u) {
    // The eye position is in metres and `source` in game units, so the position is scaled by u
    // before the subtraction.
    float e[3] = {source[0] - u * eye.position[0], source[1] - u * eye.position[1],
                  source[2] - u * eye.position[2]};
    // Negating x, y and z inverts the rotation only because the orientation is a unit quaternion.
    const float inverse[4] = {-eye.orientation[0], -eye.orientation[1], -eye.orientation[2], eye.orientation[3]};
    rotate_by_quaternion(e, inverse);
    // The angles are signed, so left and right need not mirror each other. A point on the left
    // edge has e[0] = -tl * e[2], which makes clip x equal to -w.
    const float tl = std::tan(eye.fov[0]);
    const float tr = std::tan(eye.fov[1]);
    const float tu = std::tan(eye.fov[2]);
    const float td = std::tan(eye.fov[3]);
    // Depth runs from -w to w: a point at e[2] = -n gets clip z = -n with w = n, and one at -f
    // gets z = f with w = f.
    const float n = kXrEyeNearMetres * u;
    const float f = kXrEyeFarMetres * u;
    return {2.0f * e[0] / (tr - tl) + (tr + tl) * e[2] / (tr - tl),
            2.0f * e[1] / (tu - td) + (tu + td) * e[2] / (tu - td),
            -(f + n) * e[2] / (f - n) - 2.0f * f * n / (f - n), -e[2]};
}

}  // namespace

void rotate_by_quaternion(float p[3], const float q[4]) {
    float t[3];
    cross(q, p, t);
    t[0] *= 2.0f;
    t[1] *= 2.0f;
    t[2] *= 2.0f;
    float c[3];
    cross(q, t, c);
    for (int i = 0; i < 3; ++i) p[i] = p[i] + q[3] * t[i] + c[i];
}

std::array<float, 4> project_point_to_eye(const float point[3], const XrEyeFrame& eye) {
    return eye_clip(point, eye, 1.0f);
}

N64RawFast3DVertex project_vertex_to_eye(const N64RawFast3DVertex& vertex, const N64RawFast3DDrawState& state,
                                         const XrEyeFrame& eye, float units_per_metre) {
    // The incoming w carries the depth, so vertex.z is not read. The minus sign puts points with
    // positive w on the negative z side, where the eye looks.
    const float source[3] = {vertex.x / state.projection_x_length, vertex.y / state.projection_y_length,
                             -vertex.w / state.projection_w_length};
    const std::array<float, 4> clip = eye_clip(source, eye, units_per_metre);
    N64RawFast3DVertex out = vertex;
    out.x = clip[0];
    out.y = clip[1];
    out.z = clip[2];
    out.w = clip[3];
    return out;
}

bool normalize_quaternion(float q[4]) {
    for (int i = 0; i < 4; ++i) {
        if (!std::isfinite(q[i])) return false;
    }
    const float squared = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    // Lengths from about 0.71 to 1.22 are accepted and corrected. An all-zero quaternion is
    // refused here, before the division.
    if (!std::isfinite(squared) || squared < 0.5f || squared > 1.5f) return false;
    const float length = std::sqrt(squared);
    for (int i = 0; i < 4; ++i) q[i] /= length;
    return true;
}

bool aim_ray_from_hand(const XrHandSample& hand, float origin[3], float direction[3]) {
    const XrPoseSample& aim = hand.aim_pose;
    if (!aim.valid) return false;
    float q[4] = {aim.orientation[0], aim.orientation[1], aim.orientation[2], aim.orientation[3]};
    for (float p : aim.position) {
        if (!std::isfinite(p)) return false;
    }
    if (!normalize_quaternion(q)) return false;
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    origin[0] = aim.position[0];
    origin[1] = aim.position[1];
    origin[2] = aim.position[2];
    // This is (0, 0, -1) rotated by q, written out. The identity gives (0, 0, -1); a quarter turn
    // about y, q = (0, 0.7071, 0, 0.7071), gives (-1, 0, 0).
    direction[0] = -2.0f * (w * y + z * x);
    direction[1] = -2.0f * (z * y - w * x);
    direction[2] = 2.0f * (x * x + y * y) - 1.0f;
    return true;
}

void rotate_about_axis(float v[3], const float axis[3], float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    float k_cross_v[3];
    cross(axis, v, k_cross_v);
    // Both products are taken before the loop, which overwrites v in place.
    const float k_dot_v = dot3(axis, v);
    for (int i = 0; i < 3; ++i) v[i] = c * v[i] + s * k_cross_v[i] + (1.0f - c) * k_dot_v * axis[i];
}

bool invert_view_matrix(const float m[16], float out[16]) {
    for (int i = 0; i < 16; ++i) {
        if (!std::isfinite(m[i])) return false;
    }
    // Column 2, the clip depth, is skipped; the third axis comes from column 3, the w column.
    static constexpr int kColumns[3] = {0, 1, 3};
    float rows[3][3];
    float t[3];
    for (int i = 0; i < 3; ++i) {
        const int c = kColumns[i];
        const float column[3] = {m[c], m[4 + c], m[8 + c]};
        const float length = std::sqrt(dot3(column, column));
        if (!(length >= 0.00001f)) return false;
        // Dividing by the length removes the projection scale from the axis. Column 3 is also
        // negated, the same turn from w to camera z that project_vertex_to_eye makes.
        const float factor = (c == 3 ? -1.0f : 1.0f) / length;
        for (int j = 0; j < 3; ++j) rows[i][j] = factor * column[j];
        t[i] = factor * m[12 + c];
    }
    if (std::fabs(dot3(rows[0], rows[1])) > 0.0001f || std::fabs(dot3(rows[0], rows[2])) > 0.0001f ||
        std::fabs(dot3(rows[1], rows[2])) > 0.0001f) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out[i * 4 + j] = rows[i][j];
        out[i * 4 + 3] = 0.0f;
    }
    // The rows are orthonormal, so the transpose undoes the rotation. With plain x and y columns
    // and a w column of (0, 0, -1, 5), t is (0, 0, -5) and the camera comes out at (0, 0, 5),
    // where w is 0.
    for (int j = 0; j < 3; ++j) out[12 + j] = -(t[0] * rows[0][j] + t[1] * rows[1][j] + t[2] * rows[2][j]);
    out[15] = 1.0f;
    return true;
}

}  // namespace qova::kelvane::recomp
