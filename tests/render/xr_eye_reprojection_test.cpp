// Re-projection of the game's geometry through a hand-made predicted view.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "render/xr_eye_reprojection.h"
#include "weapons/xr_pose_math.h"

namespace {

using qova::N64RawFast3DDrawState;
using qova::N64RawFast3DVertex;
using namespace qova::kelvane::recomp;

// These tests check three steps that share one predicted view: deciding whether a batch was drawn
// with the frame's camera, moving its vertices to the predicted camera, and moving an eye pose by
// the same change. They start from a simple camera and a block whose presented and render views
// are equal, so nothing moves until a test alters one of them. The difference between the two
// views is what drives the movement, and an unusable block or scale must leave the input as it
// was.
constexpr float kPi = std::numbers::pi_v<float>;

// A perspective state for a camera at the origin looking down -Z: x and y
// identity, w the distance ahead, scales 1.
N64RawFast3DDrawState straight_state() {
    N64RawFast3DDrawState s;
    for (float& e : s.projection) e = 0;
    s.projection[0] = 1;
    s.projection[5] = 1;
    s.projection[10] = 1;
    // This makes w equal to minus z, so a point at z = -10 gets w = 10, its distance ahead of the
    // camera.
    s.projection[11] = -1;
    s.projection[15] = 0;
    s.perspective = 1;
    s.projection_x_length = 1;
    s.projection_y_length = 1;
    s.projection_w_length = 1;
    return s;
}

// The prediction whose presented view is the straight camera.
PlayerViewPrediction straight_block() {
    PlayerViewPrediction b;
    b.render_valid = true;
    // Elements 12 to 15 of this projection are all zero, so it has no ordinary 4x4 inverse; the
    // call must still succeed by recovering the camera's axes and position.
    EXPECT_TRUE(invert_view_matrix(straight_state().projection, b.presented_view));
    // Equal views mean no predicted movement. Tests that want movement change render_view, while
    // the batch-matching cases change presented_view.
    for (int i = 0; i < 16; ++i) b.render_view[i] = b.presented_view[i];
    return b;
}

TEST(EyeReprojection, BatchesMatchTheFrameViewWithinItsTolerances) {
    struct Case {
        const char* what;
        void (*change)(N64RawFast3DDrawState&, PlayerViewPrediction&);
        bool matches;
    };
    // The accepted and refused rows bracket the limits: rotation elements may differ by 0.002 but
    // not 0.004, and position by 0.5 but not 1.5.
    const std::vector<Case> cases = {
        {"same view", [](N64RawFast3DDrawState&, PlayerViewPrediction&) {}, true},
        {"0.002 in rotation, 0.5 in position",
         [](N64RawFast3DDrawState&, PlayerViewPrediction& b) {
             // Elements 0 to 11 hold the axes in rows of four and 12 to 14 the position, which is
             // why the two changes differ so much in size.
             b.presented_view[1] += 0.002f;
             b.presented_view[13] += 0.5f;
         },
         true},
        {"0.004 in rotation", [](N64RawFast3DDrawState&, PlayerViewPrediction& b) { b.presented_view[6] += 0.004f; },
         false},
        {"1.5 in position", [](N64RawFast3DDrawState&, PlayerViewPrediction& b) { b.presented_view[14] += 1.5f; },
         false},
        {"element 15 is not compared",
         [](N64RawFast3DDrawState&, PlayerViewPrediction& b) { b.presented_view[15] = 9; }, true},
        {"block invalid", [](N64RawFast3DDrawState&, PlayerViewPrediction& b) { b.render_valid = false; }, false},
        {"orthographic", [](N64RawFast3DDrawState& s, PlayerViewPrediction&) { s.perspective = 0; }, false},
        {"substitute draw",
         [](N64RawFast3DDrawState& s, PlayerViewPrediction&) { s.captured_list_marker = 1; }, false},
        {"matrix does not invert",
         [](N64RawFast3DDrawState& s, PlayerViewPrediction&) { s.projection[0] = 0; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        N64RawFast3DDrawState s = straight_state();
        PlayerViewPrediction b = straight_block();
        // The change comes after both are built, so altering the state does not also alter the
        // block's view, which was derived from an unchanged state.
        c.change(s, b);
        EXPECT_EQ(matches_predicted_view(s, b), c.matches);
    }
}

TEST(EyeReprojection, VerticesMoveAsThePredictedCameraSeesThem) {
    const N64RawFast3DDrawState s = straight_state();
    N64RawFast3DVertex v;
    v.x = 3;
    v.y = -2;
    v.z = 4;
    v.w = 10;
    v.s = 5;
    v.color = 0xAABBCCDDu;
    v.geometry_mode = 7;

    PlayerViewPrediction same = straight_block();
    // With equal views the round trip through camera space must give the vertex back, within
    // rounding.
    const N64RawFast3DVertex unchanged = reproject_through_predicted_view(v, s, same);
    EXPECT_NEAR(unchanged.x, 3, 1e-5f);
    EXPECT_NEAR(unchanged.y, -2, 1e-5f);
    EXPECT_NEAR(unchanged.w, 10, 1e-5f);

    // The player stepped one unit right since the frame: the point appears
    // one unit further left.
    PlayerViewPrediction stepped = straight_block();
    // The camera's x position goes from 0 to 1, so the vertex's x goes from 3 to 3 - 1 = 2 while y
    // and w stay the same.
    stepped.render_view[12] = 1;
    const N64RawFast3DVertex moved = reproject_through_predicted_view(v, s, stepped);
    EXPECT_NEAR(moved.x, 2, 1e-5f);
    EXPECT_NEAR(moved.y, -2, 1e-5f);
    EXPECT_NEAR(moved.w, 10, 1e-5f);
    // Texture coordinate, colour and mode have nothing to do with the view and must be carried
    // over exactly.
    EXPECT_EQ(moved.s, 5);
    EXPECT_EQ(moved.color, 0xAABBCCDDu);
    EXPECT_EQ(moved.geometry_mode, 7u);

    // A quarter turn left: a point straight ahead ends up on the right.
    PlayerViewPrediction turned = straight_block();
    const float y_axis[3] = {0, 1, 0};
    // Only the three axis rows are turned; the position row stays, so the camera turns on the
    // spot.
    for (int row = 0; row < 3; ++row) rotate_about_axis(turned.render_view + row * 4, y_axis, kPi / 2);
    N64RawFast3DVertex ahead;
    ahead.x = 0;
    ahead.y = 0;
    ahead.w = 10;
    const N64RawFast3DVertex seen = reproject_through_predicted_view(ahead, s, turned);
    // The point lies at (0, 0, -10). After the turn the camera faces -X and its right is -Z, so x
    // becomes 10 and w, the distance ahead, becomes 0. The function must cope with that zero w.
    EXPECT_NEAR(seen.x, 10, 1e-4f);
    EXPECT_NEAR(seen.w, 0, 1e-4f);

    // Copied from the stepped block, so if the invalid flag were ignored x would come out as 2
    // instead of 3.
    PlayerViewPrediction invalid = stepped;
    invalid.render_valid = false;
    const N64RawFast3DVertex kept = reproject_through_predicted_view(v, s, invalid);
    EXPECT_EQ(kept.x, 3);
    EXPECT_EQ(kept.w, 10);
}

XrEyeFrame some_eye() {
    XrEyeFrame eye;
    eye.width = 1440;
    eye.height = 1600;
    const float q[4] = {0.1f, 0.2f, -0.05f, 0.97f};
    // The raw values have a length of about 0.997, so they are scaled to a unit quaternion;
    // otherwise a result that is normalised again would miss the tight tolerances below.
    const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (int i = 0; i < 4; ++i) eye.orientation[i] = q[i] / len;
    eye.position[0] = -0.032f;
    eye.position[1] = 1.6f;
    eye.position[2] = 0.1f;
    eye.fov[0] = -0.9f;
    eye.fov[1] = 0.8f;
    eye.fov[2] = 0.85f;
    eye.fov[3] = -0.95f;
    return eye;
}

void expect_eye_near(const XrEyeFrame& a, const XrEyeFrame& b, float tolerance) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    // Components are compared one by one, so a quaternion with all signs flipped fails here
    // although it stands for the same rotation.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(a.orientation[i], b.orientation[i], tolerance);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.position[i], b.position[i], tolerance);
    // Size and field of view are compared exactly, whatever the tolerance, because a change of
    // pose must not touch them.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a.fov[i], b.fov[i]);
}

TEST(EyeReprojection, IdenticalViewsLeaveTheEyeAsItWas) {
    PlayerViewPrediction block = straight_block();
    // An orthonormal frame view somewhere in the level.
    const float y_axis[3] = {0, 1, 0};
    for (int row = 0; row < 3; ++row) rotate_about_axis(block.presented_view + row * 4, y_axis, 0.7f);
    // A large offset exposes a wrong order of multiplication: at 100 units a metre, 1200 units
    // left uncancelled would shift the eye by 12 m.
    block.presented_view[12] = 1200;
    block.presented_view[13] = -40;
    block.presented_view[14] = 310;
    for (int i = 0; i < 16; ++i) block.render_view[i] = block.presented_view[i];
    expect_eye_near(adjust_eye_for_predicted_view(some_eye(), block, 100.0f), some_eye(), 1e-5f);
}

TEST(EyeReprojection, TheEyeFollowsThePredictedTurnAndStep) {
    const XrEyeFrame eye = some_eye();
    // A step of 100 units (1 m at 100 a metre) along the frame's x axis.
    PlayerViewPrediction stepped = straight_block();
    stepped.render_view[12] = 100;
    const XrEyeFrame moved = adjust_eye_for_predicted_view(eye, stepped, 100.0f);
    // The eye itself is tilted, yet the full metre lands on x, so the step is not turned by the
    // eye's orientation.
    EXPECT_NEAR(moved.position[0], eye.position[0] + 1, 1e-5f);
    EXPECT_NEAR(moved.position[1], eye.position[1], 1e-5f);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(moved.orientation[i], eye.orientation[i], 1e-6f);

    // A half turn about the vertical (trace below zero): the orientation is
    // the half turn after the eye's.
    PlayerViewPrediction half = straight_block();
    const float y_axis[3] = {0, 1, 0};
    // The trace of this rotation is -1 + 1 - 1 = -1, which makes the quaternion's w zero; a
    // conversion that divides by w would break down here.
    for (int row = 0; row < 3; ++row) rotate_about_axis(half.render_view + row * 4, y_axis, kPi);
    XrEyeFrame ahead = eye;
    ahead.orientation[0] = ahead.orientation[1] = ahead.orientation[2] = 0;
    ahead.orientation[3] = 1;
    const XrEyeFrame turned = adjust_eye_for_predicted_view(ahead, half, 100.0f);
    // The sign is dropped because (0, 1, 0, 0) and (0, -1, 0, 0) are the same half turn.
    EXPECT_NEAR(std::fabs(turned.orientation[1]), 1, 1e-5f);
    EXPECT_NEAR(turned.orientation[3], 0, 1e-5f);
    // The eye position turns with it.
    EXPECT_NEAR(turned.position[0], -eye.position[0], 1e-5f);
    // A half turn about y negates both x and z, so z goes from 0.1 to -0.1.
    EXPECT_NEAR(turned.position[2], -eye.position[2], 1e-5f);

    struct Refused {
        const char* what;
        bool valid;
        float units;
    };
    // A scale has to be finite and above zero. NaN needs its own row because every ordering
    // comparison with it is false, so a plain "units <= 0" test would let it through.
    const std::vector<Refused> refused = {
        {"block invalid", false, 100}, {"zero units", true, 0}, {"negative units", true, -1}, {"NaN units", true, NAN},
        {"infinite units", true, INFINITY},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        PlayerViewPrediction b = stepped;
        b.render_valid = r.valid;
        // A tolerance of zero demands the eye back exactly as given, not one recomputed to nearly
        // the same pose.
        expect_eye_near(adjust_eye_for_predicted_view(eye, b, r.units), eye, 0);
    }
}

}  // namespace
