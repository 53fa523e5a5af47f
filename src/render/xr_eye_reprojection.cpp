/*
 * Corrects for the difference between two cameras held in one prediction block: the presented view
 * the frame was drawn with and the newer render view. A draw state can be tested against the
 * presented view, after which the correction goes either into its vertices or into the eye pose;
 * doing both to the same geometry would apply it twice. Both views are camera-to-world matrices
 * with the axes in rows 0 to 2 and the position in row 3. The functions keep no state, and an
 * invalid block changes nothing.
 */
#include "render/xr_eye_reprojection.h"

#include <algorithm>
#include <cmath>

#include "weapons/xr_pose_math.h"

namespace qova::kelvane::recomp {
namespace {

// Row-vector transforms stored row by row.
float at(const float* m, int row, int column) { return m[row * 4 + column]; }

}  // namespace

bool matches_predicted_view(const N64RawFast3DDrawState& state, const PlayerViewPrediction& block) {
    if (!block.render_valid || !state.perspective || state.captured_list_marker) return false;
    float v[16];
    if (!invert_view_matrix(state.projection, v)) return false;
    for (int e = 0; e < 12; ++e) {
        // Written as a negated "within" test so that a NaN element fails the match instead of
        // slipping past a "greater than" comparison.
        if (!(std::fabs(v[e] - block.presented_view[e]) <= 0.003f)) return false;
    }
    for (int e = 12; e < 15; ++e) {
        if (!(std::fabs(v[e] - block.presented_view[e]) <= 1.0f)) return false;
    }
    return true;
}

N64RawFast3DVertex reproject_through_predicted_view(const N64RawFast3DVertex& vertex,
                                                     const N64RawFast3DDrawState& state,
                                                     const PlayerViewPrediction& block) {
    if (!block.render_valid) return vertex;
    const float* f = block.presented_view;
    const float* p = block.render_view;
    const float* s = state.projection;
    // Undoes the projection scaling to get the point in the frame camera's space. The camera looks
    // along -Z, so z comes from the negated w.
    const float c[3] = {vertex.x / state.projection_x_length, vertex.y / state.projection_y_length,
                        -vertex.w / state.projection_w_length};
    float d[3];
    for (int j = 0; j < 3; ++j) {
        // World position of the point relative to the predicted camera: the frame camera's offset
        // plus the point turned by the frame axes.
        d[j] = at(f, 3, j) - at(p, 3, j);
        for (int i = 0; i < 3; ++i) d[j] += c[i] * at(f, i, j);
    }
    float a[3];
    for (int i = 0; i < 3; ++i) {
        a[i] = 0.0f;
        // Dot products with the predicted axes give that camera's coordinates; this serves as the
        // inverse rotation because the axes are orthonormal.
        for (int j = 0; j < 3; ++j) a[i] += d[j] * at(p, i, j);
    }
    float g[3];
    for (int j = 0; j < 3; ++j) {
        // Placed back in the world through the frame camera, because the state's matrix already
        // contains that view. With unrotated cameras and the predicted one 10 units along +X, a
        // point at (0, 0, -100) from the frame camera ends at (-10, 0, -100) from it.
        g[j] = at(f, 3, j);
        for (int i = 0; i < 3; ++i) g[j] += a[i] * at(f, i, j);
    }
    float clip[4];
    for (int j = 0; j < 4; ++j) clip[j] = g[0] * at(s, 0, j) + g[1] * at(s, 1, j) + g[2] * at(s, 2, j) + at(s, 3, j);
    N64RawFast3DVertex out = vertex;
    out.x = clip[0];
    out.y = clip[1];
    out.z = clip[2];
    out.w = clip[3];
    return out;
}

XrEyeFrame adjust_eye_for_predicted_view(const XrEyeFrame& eye, const PlayerViewPrediction& block,
                                         float units_per_metre) {
    if (!block.render_valid || !std::isfinite(units_per_metre) || !(units_per_metre > 0.0f)) return eye;
    const float* f = block.presented_view;
    const float* p = block.render_view;
    float m[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m[i][j] = 0.0f;
            // Element i, j is frame axis i dot predicted axis j, so m turns predicted-camera
            // coordinates into frame-camera coordinates.
            for (int k = 0; k < 3; ++k) m[i][j] += at(f, i, k) * at(p, j, k);
        }
    }
    float q[4];
    const float trace = m[0][0] + m[1][1] + m[2][2];
    // Here s is four times q[3], well away from zero. No rotation gives trace 3, s = 4 and the
    // quaternion (0, 0, 0, 1).
    if (trace > 0.0f) {
        const float s = 2.0f * std::sqrt(trace + 1.0f);
        q[0] = (m[2][1] - m[1][2]) / s;
        q[1] = (m[0][2] - m[2][0]) / s;
        q[2] = (m[1][0] - m[0][1]) / s;
        q[3] = s / 4.0f;
    } else {
        // Near a half turn q[3] approaches zero, so the division uses the largest component
        // instead. A half turn about Y has the diagonal (-1, 1, -1): i = 1, s = 4 and q = (0, 1,
        // 0, 0).
        int i = m[0][0] < m[1][1] ? 1 : 0;
        if (m[2][2] > m[i][i]) i = 2;
        const int j = (i + 1) % 3;
        const int k = (i + 2) % 3;
        const float s = 2.0f * std::sqrt(std::max(0.0f, m[i][i] - m[j][j] - m[k][k] + 1.0f));
        if (!(s >= 0.00001f)) return eye;
        q[i] = s / 4.0f;
        q[j] = (m[i][j] + m[j][i]) / s;
        q[k] = (m[i][k] + m[k][i]) / s;
        q[3] = (m[k][j] - m[j][k]) / s;
    }
    if (!normalize_quaternion(q)) return eye;
    const float* o = eye.orientation;
    // Hamilton product q x o: the eye's own orientation applies first, then the camera correction.
    float r[4] = {q[3] * o[0] + q[0] * o[3] + q[1] * o[2] - q[2] * o[1],
                  q[3] * o[1] - q[0] * o[2] + q[1] * o[3] + q[2] * o[0],
                  q[3] * o[2] + q[0] * o[1] - q[1] * o[0] + q[2] * o[3],
                  q[3] * o[3] - q[0] * o[0] - q[1] * o[1] - q[2] * o[2]};
    if (!normalize_quaternion(r)) return eye;
    XrEyeFrame out = eye;
    for (int i = 0; i < 4; ++i) out.orientation[i] = r[i];
    for (int j = 0; j < 3; ++j) {
        float moved = 0.0f;
        float turned = 0.0f;
        for (int k = 0; k < 3; ++k) {
            // The camera's shift measured along frame axis j and brought to metres: 50 units at
            // 100 units per metre move the eye by 0.5.
            moved += (at(p, 3, k) - at(f, 3, k)) * at(f, j, k) / units_per_metre;
            turned += m[j][k] * eye.position[k];
        }
        out.position[j] = moved + turned;
    }
    return out;
}

}  // namespace qova::kelvane::recomp
