// The late pose of a presented frame from the local player sample.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "render/xr_late_pose.h"

namespace {

using namespace qova::kelvane::recomp;

// Single precision, like the yaw it bounds, so the range checks below compare floats with floats.
constexpr float kPi = std::numbers::pi_v<float>;
// Times are in nanoseconds, so this is 5 s. It is passed in as the current time, which keeps the
// age checks exact and independent of the real clock.
constexpr std::int64_t kNow = 5'000'000'000;

// A camera at the origin looking down -Z: x and y columns identity, w the
// distance ahead.
void straight_view(float m[16]) {
    // With m[11] = -1 and m[15] = 0 a point gets w = -z, so (0, 0, -5) has w = 5. The depth column
    // is filled in only to complete the matrix.
    for (int i = 0; i < 16; ++i) m[i] = 0;
    m[0] = 1;
    m[5] = 1;
    m[10] = 1;
    m[11] = -1;
}

// The frame side of the baseline: published 40 ms before kNow, with the same actor and continuity
// as fill_sample(). Both must stay equal in the two helpers, or the cases that expect a valid
// result fail.
LocalPlayerPresentation presented() {
    LocalPlayerPresentation p;
    p.valid = 1;
    p.actor = 0x80201000u;
    p.continuity = 3;
    p.time = kNow - 40'000'000;
    p.origin[0] = 100;
    p.origin[1] = 20;
    p.origin[2] = -300;
    straight_view(p.view_matrix);
    p.yaw = 0.25f;
    p.pitch = 0.1f;
    return p;
}

// The sample side of the baseline, 10 ms old and so 30 ms newer than the frame. Origin and angles
// equal those of presented(), which makes the predicted motion zero until a test changes
// something. Fields not set here, such as the pitch limits and the epochs, keep their defaults.
void fill_sample(LocalPlayerSample& s) {
    s.view.valid = 1;
    s.view.actor = 0x80201000u;
    s.view.continuity = 3;
    s.view.time = kNow - 10'000'000;
    s.view.origin[0] = 100;
    s.view.origin[1] = 20;
    s.view.origin[2] = -300;
    s.view.yaw = 0.25f;
    s.view.pitch = 0.1f;
    // 41 and 977 differ so that a mix-up of the player update and the input number would show in
    // the result.
    s.view.completed = 41;
    s.input = 977;
}

// A refused prediction is zero throughout, the matrices included. They are not identity, so a
// caller has to look at render_valid before using either view.
void expect_invalid(const PlayerViewPrediction& r) {
    EXPECT_FALSE(r.render_valid);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(r.presented_view[i], 0);
        EXPECT_EQ(r.render_view[i], 0);
    }
    EXPECT_EQ(r.late_yaw, 0);
    EXPECT_EQ(r.late_pitch, 0);
    EXPECT_EQ(r.render_input, 0u);
    EXPECT_EQ(r.render_player_update, 0u);
}

TEST(LatePose, OnlyASampleOfTheSameViewFromTheLast250MsPredicts) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing. Each one changes
        // a single field of the valid baseline, so a refusal can have only that cause.
        void (*change)(LocalPlayerPresentation&, LocalPlayerSample&);
        bool valid;
    };
    // The age window is closed at both ends: exactly 250 ms and exactly 0 are accepted, while a
    // sample just 1 ns in the future is refused. The view matrix is checked too, and a slant of
    // 0.001 between its first two columns is already too much.
    const std::vector<Case> cases = {
        {"matching", [](LocalPlayerPresentation&, LocalPlayerSample&) {}, true},
        {"250 ms old", [](LocalPlayerPresentation&, LocalPlayerSample& s) { s.view.time = kNow - 250'000'000; },
         true},
        {"251 ms old", [](LocalPlayerPresentation&, LocalPlayerSample& s) { s.view.time = kNow - 251'000'000; },
         false},
        {"taken now", [](LocalPlayerPresentation&, LocalPlayerSample& s) { s.view.time = kNow; }, true},
        {"after now", [](LocalPlayerPresentation&, LocalPlayerSample& s) { s.view.time = kNow + 1; }, false},
        {"frame invalid", [](LocalPlayerPresentation& p, LocalPlayerSample&) { p.valid = 0; }, false},
        {"sample invalid", [](LocalPlayerPresentation&, LocalPlayerSample& s) { s.view.valid = 0; }, false},
        {"other actor", [](LocalPlayerPresentation&, LocalPlayerSample& s) { s.view.actor = 0x80201100u; }, false},
        {"other continuity", [](LocalPlayerPresentation&, LocalPlayerSample& s) { s.view.continuity = 4; }, false},
        {"view columns 0 and 1 not square",
         [](LocalPlayerPresentation& p, LocalPlayerSample&) { p.view_matrix[1] = 0.001f; }, false},
        {"view with NaN", [](LocalPlayerPresentation& p, LocalPlayerSample&) { p.view_matrix[14] = NAN; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocalPlayerPresentation p = presented();
        LocalPlayerSample s;
        fill_sample(s);
        c.change(p, s);
        const PlayerViewPrediction r = predict_player_view(p, s, kNow);
        if (c.valid) {
            EXPECT_TRUE(r.render_valid);
            EXPECT_EQ(r.render_input, 977u);
            EXPECT_EQ(r.render_player_update, 41u);
        } else {
            expect_invalid(r);
        }
    }
}

TEST(LatePose, YawDifferencesWrapIntoPlusMinusPi) {
    struct Case {
        float difference;
        float late_yaw;
    };
    // Written as a float so that the expected values are rounded like the result. 4.0 becomes 4.0
    // - 6.2831855 = -2.2831855, the short way round, and 7.0, more than a full turn, becomes
    // 0.7168145.
    const float two_pi = 6.2831855f;
    const std::vector<Case> cases = {
        {0.5f, 0.5f}, {4.0f, 4.0f - two_pi}, {7.0f, 7.0f - two_pi}, {-4.0f, -4.0f + two_pi}, {-0.5f, -0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.difference);
        LocalPlayerPresentation p = presented();
        // With the frame's yaw at 0 the sample's yaw is the difference itself.
        p.yaw = 0;
        LocalPlayerSample s;
        fill_sample(s);
        s.view.yaw = c.difference;
        const PlayerViewPrediction r = predict_player_view(p, s, kNow);
        ASSERT_TRUE(r.render_valid);
        EXPECT_NEAR(r.late_yaw, c.late_yaw, 1e-6f);
        EXPECT_GE(r.late_yaw, -kPi);
        EXPECT_LE(r.late_yaw, kPi);
    }
}

TEST(LatePose, TheRenderViewTurnsAndMovesWithThePlayer) {
    LocalPlayerPresentation p = presented();
    LocalPlayerSample s;
    fill_sample(s);
    // The sample ends up at (130, 20, -312) against the frame's (100, 20, -300). The render view
    // must hold the offset (30, 0, -12) and not the world position.
    s.view.yaw = p.yaw + kPi / 2;
    s.view.origin[0] += 30;
    s.view.origin[2] -= 12;
    const PlayerViewPrediction r = predict_player_view(p, s, kNow);
    ASSERT_TRUE(r.render_valid);
    // The presented view is the frame camera: identity axes at the origin.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(r.presented_view[i], identity[i], 1e-6f);
    // A quarter turn to the left: right becomes -Z, the back axis +X.
    EXPECT_NEAR(r.render_view[0], 0, 1e-6f);
    // For a yaw of t the right axis is (cos t, 0, -sin t) and the back axis (sin t, 0, cos t). At
    // a quarter turn these are (0, 0, -1) and (1, 0, 0); the wrong turning direction would flip
    // both signs.
    EXPECT_NEAR(r.render_view[2], -1, 1e-6f);
    EXPECT_NEAR(r.render_view[8], 1, 1e-6f);
    EXPECT_NEAR(r.render_view[10], 0, 1e-6f);
    EXPECT_NEAR(r.render_view[5], 1, 1e-6f);
    EXPECT_NEAR(r.render_view[12], 30, 1e-5f);
    EXPECT_NEAR(r.render_view[13], 0, 1e-5f);
    EXPECT_NEAR(r.render_view[14], -12, 1e-5f);
    EXPECT_NEAR(r.late_pitch, 0, 1e-7f);
}

TEST(LatePose, PitchTurnsAboutTheTurnedRightAxisWithinTheLimits) {
    struct Case {
        float sample_pitch;
        float late_pitch;
    };
    // The limits hold for the player's pitch and not for the difference. 1.4 is first cut to 1.2,
    // then the frame's 0.1 is taken off, which leaves 1.1; limiting the difference of 1.3 instead
    // would give 1.2.
    const std::vector<Case> cases = {
        {0.3f, 0.2f},    // 0.3 - 0.1
        {1.4f, 1.1f},    // clamped to the upper limit 1.2
        {-1.0f, -0.9f},  // clamped to the lower limit -0.8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample_pitch);
        LocalPlayerPresentation p = presented();
        LocalPlayerSample s;
        fill_sample(s);
        s.view.pitch = c.sample_pitch;
        s.view.pitch_max = 1.2f;
        s.view.pitch_min = -0.8f;
        const PlayerViewPrediction r = predict_player_view(p, s, kNow);
        ASSERT_TRUE(r.render_valid);
        EXPECT_NEAR(r.late_pitch, c.late_pitch, 1e-6f);
        // Up and back turn about +X by -late_pitch.
        EXPECT_NEAR(r.render_view[5], std::cos(c.late_pitch), 1e-6f);
        EXPECT_NEAR(r.render_view[6], -std::sin(c.late_pitch), 1e-6f);
        // The yaw is the same in frame and sample, so the right axis must stay at +X whatever the
        // pitch does.
        EXPECT_NEAR(r.render_view[0], 1, 1e-6f);
    }
}

TEST(LatePose, UnappliedLookInputSinceTheFramesInputEpochIsAdded) {
    // The frame and the sample's view were published in input epoch 2; since
    // the view the renderer took 0.5 rad of yaw and 0.2 rad of pitch that
    // the game has not applied yet, and the game turned 0.125 rad itself.
    struct Case {
        const char* what;
        void (*change)(LocalPlayerPresentation&, LocalPlayerSample&);
        float late_yaw;
        float late_pitch;
    };
    // The game's own turn is present in each case, so a late yaw of 0.125 means that the pending
    // input was dropped, and 0.625 that it was added. Frame, sample view and current input must
    // all share one epoch for the totals to be comparable.
    const float view_turn = 0.125f;
    const std::vector<Case> cases = {
        {"same epoch", [](LocalPlayerPresentation&, LocalPlayerSample&) {}, view_turn + 0.5f, 0.2f},
        {"frame of an earlier epoch", [](LocalPlayerPresentation& p, LocalPlayerSample&) { p.applied_epoch = 1; },
         view_turn, 0.0f},
        {"frame without an epoch", [](LocalPlayerPresentation& p, LocalPlayerSample&) { p.applied_epoch = 0; },
         view_turn, 0.0f},
        {"sample view of an earlier epoch",
         [](LocalPlayerPresentation&, LocalPlayerSample& s) { s.view.applied_epoch = 1; }, view_turn, 0.0f},
        {"look input inactive", [](LocalPlayerPresentation&, LocalPlayerSample& s) { s.look_active = 0; },
         view_turn, 0.0f},
        {"yaw not injected", [](LocalPlayerPresentation&, LocalPlayerSample& s) { s.view.yaw_injected = 0; },
         view_turn, 0.2f},
        {"pitch not injected", [](LocalPlayerPresentation&, LocalPlayerSample& s) { s.view.pitch_injected = 0; },
         view_turn + 0.5f, 0.0f},
        {"pitch past the upper limit", [](LocalPlayerPresentation&, LocalPlayerSample& s) { s.pitch_total = 2.1; },
         view_turn + 0.5f, 1.570796f - 0.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocalPlayerPresentation p = presented();
        p.applied_epoch = 2;
        LocalPlayerSample s;
        fill_sample(s);
        s.look_active = 1;
        s.input_epoch = 2;
        s.view.applied_epoch = 2;
        // Pending input is the running total minus the part the view already holds: 0.75 - 0.25 =
        // 0.5 of yaw and 0.3 - 0.1 = 0.2 of pitch. In the limit case 2.1 - 0.1 = 2.0 is pending;
        // added to the view's 0.1 it is cut to 1.570796, and less the frame's 0.1 that leaves
        // 1.470796.
        s.yaw_total = 0.75;
        s.view.applied_yaw_total = 0.25;
        s.pitch_total = 0.3;
        s.view.applied_pitch_total = 0.1;
        s.view.yaw = p.yaw + view_turn;
        // Runs after the baseline is complete, so that a case can override any of the values
        // above.
        c.change(p, s);
        const PlayerViewPrediction r = predict_player_view(p, s, kNow);
        ASSERT_TRUE(r.render_valid);
        EXPECT_NEAR(r.late_yaw, c.late_yaw, 1e-6f);
        EXPECT_NEAR(r.late_pitch, c.late_pitch, 1e-6f);
        // The render view is turned by the continued look too.
        EXPECT_NEAR(r.render_view[0], std::cos(c.late_yaw), 1e-6f);
        EXPECT_NEAR(r.render_view[2], -std::sin(c.late_yaw), 1e-6f);
    }
}

}  // namespace
