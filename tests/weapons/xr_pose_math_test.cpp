// The shared XR pose operations: the eye projection, the aim ray, the
// quaternion and axis rotations and the inversion of a known camera.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "weapons/xr_pose_math.h"

namespace {

using qova::N64RawFast3DDrawState;
using qova::N64RawFast3DVertex;
using namespace qova::kelvane::recomp;

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// An 800x600 eye at the origin looking down -Z with +-45 degrees each way.
XrEyeFrame square_eye() {
    // Position and orientation keep their defaults, the origin and no turn. The angles are in
    // radians, and since tan 45 degrees is 1, a point's place in the view is simply x or y over
    // its distance ahead. The 4:3 size does not enter the expected values.
    XrEyeFrame eye;
    eye.width = 800;
    eye.height = 600;
    eye.fov[0] = -kPi / 4;
    eye.fov[1] = kPi / 4;
    eye.fov[2] = kPi / 4;
    eye.fov[3] = -kPi / 4;
    return eye;
}

XrEyeFrame yawed_eye(float angle, float x, float y, float z) {
    XrEyeFrame eye = square_eye();
    // Quaternions are stored x, y, z, w and hold half the angle. A positive angle about y turns
    // the view from -z towards -x, which is left.
    eye.orientation[1] = std::sin(angle / 2);
    eye.orientation[3] = std::cos(angle / 2);
    eye.position[0] = x;
    eye.position[1] = y;
    eye.position[2] = z;
    return eye;
}

TEST(XrPoseMath, PointsProjectThroughTheEyesPoseAndFieldOfView) {
    struct Case {
        const char* what;
        XrEyeFrame eye;
        float point[3];
        // Expected values after division by w, and w itself, the distance ahead in metres. A NaN
        // ndc_z means that the depth is not checked for that case.
        float ndc_x, ndc_y, ndc_z, w;
    };
    // Depth runs from -1 at the near plane, 0.02 m, to 1 at the far plane, 1000 m.
    const float far_depth = 1.0f;
    const std::vector<Case> cases = {
        {"straight ahead", square_eye(), {0, 0, -2}, 0, 0, NAN, 2},
        // The virtual screen's corners: the middle half of the width and
        // 37.5% of the height.
        {"screen top right", square_eye(), {1, 0.75f, -2}, 0.5f, 0.375f, NAN, 2},
        {"screen bottom left", square_eye(), {-1, -0.75f, -2}, -0.5f, -0.375f, NAN, 2},
        {"edge of the view", square_eye(), {2, -2, -2}, 1, -1, NAN, 2},
        {"near plane", square_eye(), {0, 0, -0.02f}, 0, 0, -1, 0.02f},
        {"far plane", square_eye(), {0, 0, -1000}, 0, 0, far_depth, 1000},
        {"eye turned left", yawed_eye(kPi / 2, 0, 0, 0), {-2, 0, 0}, 0, 0, NAN, 2},
        {"eye moved right", yawed_eye(0, 1, 0, 0), {1, 0, -2}, 0, 0, NAN, 2},
        {"point behind", square_eye(), {0, 0, 2}, 0, 0, NAN, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The result is not yet divided. A point behind the eye keeps its negative w, -2 here, and
        // it is up to the caller to clip it.
        const std::array<float, 4> clip = project_point_to_eye(c.point, c.eye);
        EXPECT_NEAR(clip[3], c.w, 1e-4f);
        EXPECT_NEAR(clip[0] / clip[3], c.ndc_x, 1e-5f);
        EXPECT_NEAR(clip[1] / clip[3], c.ndc_y, 1e-5f);
        if (!std::isnan(c.ndc_z)) {
            EXPECT_NEAR(clip[2] / clip[3], c.ndc_z, 1e-4f);
        }
    }
}

TEST(XrPoseMath, VerticesComeBackThroughTheStateScalesInGameUnits) {
    // The three lengths are divided out of x, y and w first: 100 / 2 = 50, -60 / 3 = -20 and 800 /
    // 4 = 200. With the square eye that gives 50 / 200 = 0.25 and -20 / 200 = -0.1.
    N64RawFast3DDrawState state;
    state.projection_x_length = 2;
    state.projection_y_length = 3;
    state.projection_w_length = 4;
    N64RawFast3DVertex v;
    v.x = 2 * 50;
    v.y = 3 * -20;
    // Kept the same for the near-plane check below, which still expects -1: the new depth comes
    // from the distance in w, not from the old z.
    v.z = 123;
    v.w = 4 * 200;  // 200 units (2 m at 100 a metre) ahead
    v.s = 7;
    v.t = 9;
    v.color = 0x11223344u;
    v.source_color = 0x55667788u;
    v.geometry_mode = 0xABCDu;
    const N64RawFast3DVertex out = project_vertex_to_eye(v, state, square_eye(), 100.0f);
    EXPECT_NEAR(out.w, 200, 1e-3f);
    EXPECT_NEAR(out.x / out.w, 0.25f, 1e-5f);
    EXPECT_NEAR(out.y / out.w, -0.1f, 1e-5f);
    // Texture coordinates, colours and the geometry mode pass through unchanged.
    EXPECT_EQ(out.s, 7);
    EXPECT_EQ(out.t, 9);
    EXPECT_EQ(out.color, 0x11223344u);
    EXPECT_EQ(out.source_color, 0x55667788u);
    EXPECT_EQ(out.geometry_mode, 0xABCDu);

    // The planes scale with the units: 0.02 m is 2 units at 100 a metre.
    v.w = 4 * 2;
    const N64RawFast3DVertex near = project_vertex_to_eye(v, state, square_eye(), 100.0f);
    EXPECT_NEAR(near.z / near.w, -1, 1e-4f);
    // The eye's position is in metres: 1 m to the right is 100 units.
    v.x = 2 * 100;
    // The vertex is now 100 units to the right, just where the moved eye is, so it lands in the
    // middle of the view.
    v.w = 4 * 200;
    const N64RawFast3DVertex moved = project_vertex_to_eye(v, state, yawed_eye(0, 1, 0, 0), 100.0f);
    EXPECT_NEAR(moved.x / moved.w, 0, 1e-5f);
}

TEST(XrPoseMath, AimRaysNeedAValidFiniteNearUnitPose) {
    struct Case {
        const char* what;
        bool valid;
        float position[3];
        float orientation[4];
        bool ok;
        float direction[3];
    };
    // The sine and cosine of 45 degrees, half of the 90-degree turns below.
    const float h = std::sqrt(0.5f);
    // An accepted quaternion is normalised before use, so a squared length of 1.44 still gives a
    // unit direction, while 1.6 and 0.4 are refused. Rejected cases leave their direction empty
    // because it is not compared.
    const std::vector<Case> cases = {
        {"identity looks down -Z", true, {1, 2, 3}, {0, 0, 0, 1}, true, {0, 0, -1}},
        {"turned left", true, {0, 0, 0}, {0, h, 0, h}, true, {-1, 0, 0}},
        {"pitched up", true, {0, 0, 0}, {h, 0, 0, h}, true, {0, 1, 0}},
        {"long quaternion is normalised", true, {0, 0, 0}, {0, 0, 0, 1.2f}, true, {0, 0, -1}},
        {"invalid pose", false, {0, 0, 0}, {0, 0, 0, 1}, false, {}},
        {"squared length 1.6", true, {0, 0, 0}, {0, 0, 0, std::sqrt(1.6f)}, false, {}},
        {"squared length 0.4", true, {0, 0, 0}, {0, 0, 0, std::sqrt(0.4f)}, false, {}},
        {"NaN orientation", true, {0, 0, 0}, {kNaN, 0, 0, 1}, false, {}},
        {"infinite position", true, {0, kInf, 0}, {0, 0, 0, 1}, false, {}},
        {"NaN position", true, {kNaN, 0, 0}, {0, 0, 0, 1}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XrHandSample hand;
        hand.aim_pose.valid = c.valid;
        for (int i = 0; i < 3; ++i) hand.aim_pose.position[i] = c.position[i];
        for (int i = 0; i < 4; ++i) hand.aim_pose.orientation[i] = c.orientation[i];
        // Values that no case expects. On a rejection both arrays must still hold them, so a
        // caller can keep its previous ray.
        float origin[3] = {-9, -9, -9};
        float direction[3] = {-9, -9, -9};
        ASSERT_EQ(aim_ray_from_hand(hand, origin, direction), c.ok);
        for (int i = 0; i < 3; ++i) {
            if (c.ok) {
                // Exact, because the position is passed on without any arithmetic.
                EXPECT_EQ(origin[i], c.position[i]);
                EXPECT_NEAR(direction[i], c.direction[i], 1e-6f);
            } else {
                EXPECT_EQ(origin[i], -9);
                EXPECT_EQ(direction[i], -9);
            }
        }
    }
}

TEST(XrPoseMath, QuaternionsNormaliseOnlyNearUnitLength) {
    struct Case {
        const char* what;
        float q[4];
        bool ok;
    };
    // The lower bound is inclusive: 0.25 + 0.25 is exactly 0.5 in floats and passes, 0.7 squared
    // does not. The case named "long" has 0.36 + 0.81 = 1.17. 3e19 squared is 9e38, above the
    // float maximum of about 3.4e38, so the sum becomes infinite and must be refused.
    const std::vector<Case> cases = {
        {"unit", {0, 0, 0, 1}, true},
        {"long", {0.6f, 0, 0, 0.9f}, true},
        {"squared 0.5 is kept", {0, 0.5f, 0, 0.5f}, true},
        {"squared 0.49", {0, 0, 0, 0.7f}, false},
        {"squared 1.69", {0, 0, 0, 1.3f}, false},
        {"NaN", {0, kNaN, 0, 1}, false},
        {"infinite", {0, 0, kInf, 1}, false},
        {"squares overflow", {3e19f, 3e19f, 0, 1}, false},
        {"zero", {0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The function works in place, so it gets a copy and the table keeps the input for
        // comparison.
        float q[4] = {c.q[0], c.q[1], c.q[2], c.q[3]};
        const bool ok = normalize_quaternion(q);
        EXPECT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-6f);
        } else {
            for (int i = 0; i < 4; ++i) {
                // NaN is unequal even to itself and needs its own check; infinity compares equal
                // and does not.
                if (std::isnan(c.q[i])) {
                    EXPECT_TRUE(std::isnan(q[i]));
                } else {
                    EXPECT_EQ(q[i], c.q[i]);
                }
            }
        }
    }
}

TEST(XrPoseMath, RotationsAboutAnAxisAndByAQuaternionAgree) {
    // The same quarter turn is done both ways, and +x must end at -z each time. The quaternion
    // takes half the angle, hence kPi / 4 below.
    const float y_axis[3] = {0, 1, 0};
    float v[3] = {1, 0, 0};
    rotate_about_axis(v, y_axis, kPi / 2);
    EXPECT_NEAR(v[0], 0, 1e-6f);
    EXPECT_NEAR(v[1], 0, 1e-6f);
    EXPECT_NEAR(v[2], -1, 1e-6f);

    const float q[4] = {0, std::sin(kPi / 4), 0, std::cos(kPi / 4)};
    float p[3] = {1, 0, 0};
    rotate_by_quaternion(p, q);
    EXPECT_NEAR(p[0], 0, 1e-6f);
    EXPECT_NEAR(p[2], -1, 1e-6f);

    // The axis is used as given: a half turn about (0, 2, 0) is -v + 8 v_y.
    const float long_axis[3] = {0, 2, 0};
    // With this axis the term along it is axis * (axis . v) * (1 - cos) = 2 * 2 * 2 = 8, and -1 +
    // 8 = 7. A unit axis would leave v at 1, so callers must pass unit length to get a pure
    // rotation.
    float u[3] = {0, 1, 0};
    rotate_about_axis(u, long_axis, kPi);
    EXPECT_NEAR(u[1], 7, 1e-5f);
}

// A camera at (10, 2, -5) turned 30 degrees left, with the game's projection
// scales on its x, y and w columns.
struct KnownCamera {
    // The axes and position are kept beside the matrix built from them, so the inversion can be
    // compared with its inputs.
    float right[3], up[3], forward[3], position[3];
    float m[16];
};

KnownCamera known_camera() {
    KnownCamera c{};
    const float a = kPi / 6;
    const float right[3] = {std::cos(a), 0, -std::sin(a)};
    const float up[3] = {0, 1, 0};
    const float forward[3] = {-std::sin(a), 0, -std::cos(a)};
    const float position[3] = {10, 2, -5};
    // Scales other than 1 on x and y make sure the inversion normalises those columns; without
    // that, right would come back 1.5 long.
    const float sx = 1.5f, sy = 2.0f, sw = 1.0f;
    for (int i = 0; i < 3; ++i) {
        c.right[i] = right[i];
        c.up[i] = up[i];
        c.forward[i] = forward[i];
        c.position[i] = position[i];
    }
    auto dot = [](const float* x, const float* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    // Points are row vectors, so each column yields one clip value and row r holds the factors of
    // world axis r.
    for (int r = 0; r < 3; ++r) {
        c.m[r * 4 + 0] = sx * right[r];
        c.m[r * 4 + 1] = sy * up[r];
        c.m[r * 4 + 2] = -0.9f * forward[r];
        c.m[r * 4 + 3] = sw * forward[r];  // w = distance ahead
    }
    // The last row moves the camera to the origin: x becomes sx * right . (p - position). Here
    // right . position is 8.66 + 2.5 = 11.16, so the element is about -16.74.
    c.m[12] = -sx * dot(right, position);
    c.m[13] = -sy * dot(up, position);
    // Together with the column above, z is -0.9 times the distance ahead, minus 0.2.
    c.m[14] = 0.9f * dot(forward, position) - 0.2f;
    c.m[15] = -sw * dot(forward, position);
    return c;
}

TEST(XrPoseMath, AKnownCameraInvertsToItsAxesAndPosition) {
    const KnownCamera c = known_camera();
    float out[16];
    // Has to stop on failure, because out would then be read uninitialised.
    ASSERT_TRUE(invert_view_matrix(c.m, out));
    for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(out[0 + j], c.right[j], 1e-6f);
        EXPECT_NEAR(out[4 + j], c.up[j], 1e-6f);
        // The w column carries the distance ahead; turned back it gives the
        // camera's z axis.
        EXPECT_NEAR(out[8 + j], -c.forward[j], 1e-6f);
        // A wider tolerance than for the axes, since the position is recovered from products of
        // larger numbers.
        EXPECT_NEAR(out[12 + j], c.position[j], 1e-4f);
    }
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[7], 0);
    EXPECT_EQ(out[11], 0);
    EXPECT_EQ(out[15], 1);
}

TEST(XrPoseMath, BrokenViewMatricesDoNotInvert) {
    struct Case {
        const char* what;
        // An index into the 16 elements, row by row; -1 clears the three axis elements of the x
        // column instead.
        int element;
        float value;  // replaces the element, or is added to it
        bool add;
        bool ok;
    };
    // Elements 6 and 2 are both in the z column, so a value there that is not finite rejects the
    // matrix even though the column is otherwise unused. For the tilts, 0.0015 * cos 30 degrees is
    // about 0.0013 and is refused, while 0.000075 gives about 0.000065 and is tolerated.
    const std::vector<Case> cases = {
        {"NaN element", 6, kNaN, false, false},
        {"infinite unused column", 2, kInf, false, false},
        {"x column zero", -1, 0, false, false},
        {"x and y 0.001 apart from square", 1, 0.0015f, true, false},
        {"x and y 0.00005 apart from square", 1, 0.000075f, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Built anew for each case, so the damage does not add up.
        KnownCamera c = known_camera();
        if (k.element < 0) {
            // A column of length zero has no direction and cannot be normalised.
            c.m[0] = c.m[4] = c.m[8] = 0;
        } else if (k.add) {
            // Tilt the y column (2 long) towards world x: the unit rows' dot
            // product becomes the value times cos 30 degrees.
            c.m[k.element] += k.value * 2.0f;
        } else {
            c.m[k.element] = k.value;
        }
        float out[16];
        // A marker that shows whether a failed inversion has written to the output.
        for (float& o : out) o = -7;
        EXPECT_EQ(invert_view_matrix(c.m, out), k.ok);
        if (!k.ok) {
            EXPECT_EQ(out[0], -7);
        }
    }
}

}  // namespace
