// The right controller's aim and the weapon in the hand, as pure functions.
#include <gtest/gtest.h>

#include <cmath>

#include "game/weapons/weapon_aim.h"

namespace {

namespace rc = qova::kelvane::recomp;

// Game space from tracking space: a quarter turn about y, then a move.
constexpr float kM[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 100, 200, 300, 1};

// The aim position is in metres: at 100 units per metre it becomes (10, -20, -30). The orientation
// keeps its default, which the tests below rely on as no turn. Each test changes its own copy, so
// one case cannot affect another.
rc::XrInputSnapshot tracked() {
    rc::XrInputSnapshot s;
    s.actions_ready = s.input_active = true;
    s.head.valid = true;
    s.right.grip_pose.valid = true;
    s.right.aim_pose.valid = true;
    s.right.aim_pose.position[0] = 0.1f;
    s.right.aim_pose.position[1] = -0.2f;
    s.right.aim_pose.position[2] = -0.3f;
    return s;
}

TEST(WeaponAim, TheShotStartsAtTheAimPositionAndRunsAlongItsMinusZ) {
    float origin[3], target[3];
    ASSERT_TRUE(rc::compute_muzzle_pose(kM, tracked(), origin, target, 100.0f));
    // (10, -20, -30) through kM: x' = z, z' = -x, then the move.
    EXPECT_NEAR(origin[0], 100.0f - 30.0f, 1e-4f);
    EXPECT_NEAR(origin[1], 200.0f - 20.0f, 1e-4f);
    EXPECT_NEAR(origin[2], 300.0f - 10.0f, 1e-4f);
    // -Z (0, 0, -1) becomes (-1, 0, 0) in game space.
    EXPECT_NEAR(target[0], origin[0] - 10000.0f, 1e-2f);
    // An aim along tracking -Z has no y or z part in game space, so these two stay at the origin's
    // values. The x check above allows 0.01 because floats near 9930 are about 0.001 apart.
    EXPECT_NEAR(target[1], origin[1], 1e-3f);
    EXPECT_NEAR(target[2], origin[2], 1e-3f);
}

TEST(WeaponAim, TheShotRefusesWhatItCannotUse) {
    struct Case {
        const char* what;
        // M and u are passed so that the change reaches the caller's copies; lambdas without
        // captures convert to this pointer type.
        void (*change)(rc::XrInputSnapshot&, float* M, float& u);
    };
    const Case cases[] = {
        {"head not tracked", [](rc::XrInputSnapshot& s, float*, float&) { s.head.valid = false; }},
        {"aim not tracked", [](rc::XrInputSnapshot& s, float*, float&) { s.right.aim_pose.valid = false; }},
        {"u zero", [](rc::XrInputSnapshot&, float*, float& u) { u = 0.0f; }},
        {"u negative", [](rc::XrInputSnapshot&, float*, float& u) { u = -1.0f; }},
        {"u not finite", [](rc::XrInputSnapshot&, float*, float& u) { u = INFINITY; }},
        {"M not finite", [](rc::XrInputSnapshot&, float* M, float&) { M[13] = NAN; }},
        {"M row 1 too long", [](rc::XrInputSnapshot&, float* M, float&) { M[5] = 1.02f; }},
        {"M row 2 too short", [](rc::XrInputSnapshot&, float* M, float&) { M[8] = 0.98f; }},
        {"aim orientation zero", [](rc::XrInputSnapshot& s, float*, float&) { s.right.aim_pose.orientation[3] = 0; }},
        {"aim position 10.5 m", [](rc::XrInputSnapshot& s, float*, float&) { s.right.aim_pose.position[2] = 10.5f; }},
        {"aim position not finite", [](rc::XrInputSnapshot& s, float*, float&) { s.right.aim_pose.position[0] = NAN; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Everything starts valid again for each case, so the one change made below is the only
        // cause of a refusal.
        rc::XrInputSnapshot s = tracked();
        float M[16];
        std::copy(std::begin(kM), std::end(kM), M);
        float u = 100.0f;
        c.change(s, M, u);
        // The sevens are markers: a refused call must leave the outputs as they were, not half
        // written.
        float origin[3] = {7, 7, 7}, target[3] = {7, 7, 7};
        EXPECT_FALSE(rc::compute_muzzle_pose(M, s, origin, target, u));
        EXPECT_EQ(origin[0], 7.0f);
        EXPECT_EQ(target[2], 7.0f);
        float out[16] = {7};
        const float I[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // The same broken input goes to the weapon placement. G and W are identity here, so they
        // give no reason of their own to refuse.
        EXPECT_FALSE(rc::place_weapon_model(I, M, s, I, out, u));
        EXPECT_EQ(out[0], 7.0f);
    }
    // A row within 0.02 of unit length still counts.
    float M[16];
    std::copy(std::begin(kM), std::end(kM), M);
    // The square of 1.009 is about 1.018, so this row is within 0.02 of one whether its length or
    // its squared length is measured.
    M[5] = 1.009f;
    float origin[3], target[3];
    EXPECT_TRUE(rc::compute_muzzle_pose(M, tracked(), origin, target, 100.0f));
}

TEST(WeaponAim, TheWeaponMatrixTurnsWithTheHandAndSitsAtTheMuzzle) {
    const float I[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    rc::XrInputSnapshot s = tracked();
    // A half turn about y: x -> -x, z -> -z.
    s.right.aim_pose.orientation[0] = 0;
    s.right.aim_pose.orientation[1] = 1;
    s.right.aim_pose.orientation[2] = 0;
    s.right.aim_pose.orientation[3] = 0;
    float out[16];
    // Row 2 can be traced back too: (-1, 0, 0) is (0, 0, -1) before kM and (0, 0, 1) before the
    // half turn. The last row is the muzzle from the first test, since the turn does not move the
    // aim position.
    ASSERT_TRUE(rc::place_weapon_model(I, kM, s, I, out, 100.0f));
    // Row 0: v = (-1, 0, 0), turned (1, 0, 0), through kM (0, 0, -1).
    const float expected[16] = {0, 0, -1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 70, 180, 290, 1};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(out[i], expected[i], 1e-4f) << i;

    float bad[16];
    std::copy(std::begin(I), std::end(I), bad);
    bad[6] = INFINITY;
    float kept[16] = {};
    EXPECT_FALSE(rc::place_weapon_model(bad, kM, s, I, kept, 100.0f));  // G not finite
    EXPECT_FALSE(rc::place_weapon_model(I, kM, s, bad, kept, 100.0f));  // W not finite
    // A placed matrix ends in 1, as in the expected one above, so the zero shows that neither
    // refusal wrote anything.
    EXPECT_EQ(kept[15], 0.0f);
}

}  // namespace
