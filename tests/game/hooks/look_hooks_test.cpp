// The look, aim and player-update hooks on the real guest reservation.
#include <cmath>

#include "player_fixture.h"

namespace {

using namespace player_fixture;

// The look-spring hook serves as a probe for the actor check: 7 coming back means the actor was
// refused. 0x807FE918 leaves 0x16E8 bytes up to the 8 MiB end at 0x80800000 and passes; 0x807FE91C
// leaves four fewer and is refused.
TEST_F(PlayerTest, ThePlayerActorTestBoundsTagAndWord1492) {
    struct Case {
        const char* what;
        uint32_t actor;
        bool tagged;
        uint32_t word1492;
        bool passes;
    };
    const Case cases[] = {
        {"last actor that fits", 0x807FE918u, true, 0, true},
        {"one word further", 0x807FE91Cu, true, 0, false},
        {"wrong tag", 0x80100000u, false, 0, false},
        {"word 1492 set", 0x80100000u, true, 1, false},
        {"not aligned", 0x80100002u, true, 0, false},
        {"not KSEG0", 0x00100000u, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Wipes the fixture's player and the previous case, several of which share 0x80100000, so
        // that only this case's tag and word count.
        std::memset(rdram, 0, kGuestRdramSize);
        // The record is written at the aligned KSEG0 form of the address. For 0x00100000 the tag
        // thus stands at 0x80100000, and the refusal comes from the form of the address, not from
        // a tag that is absent.
        const uint32_t a = c.actor | 0x80000000u;
        // Widened to 64 bits and compared with the size of guest RAM before anything is stored
        // through the case's address.
        if (uint64_t(a & ~3u) - 0x80000000u + 1692 <= kGuestRdramSize) {
            if (c.tagged) store_u32((a & ~3u) + player_actor::kTag, kPlayerTag);
            store_u32((a & ~3u) + player_actor::kMustBeZero, c.word1492);
        }
        // The look-spring hook gives the option (off: 0) for the player and
        // the game's own value for anything else.
        EXPECT_EQ(rc::game_hook_look_spring(rdram, c.actor, 7), c.passes ? 0u : 7u);
    }
}

// Each axis is judged by itself: a bad pitch limit refuses pitch while yaw still turns, and a bad
// yaw or turn input refuses yaw while pitch is still handled. A hook returns 1 when it has handled
// the axis and 0 when it refuses, in which case the actor's angle stays as it was.
TEST_F(PlayerTest, AnglesInjectedWithTheirBounds) {
    struct Case {
        const char* what;
        float yaw, pitch;              // the actor's before
        double yaw_delta, pitch_delta;  // the look input
        float turn, pitch_min, pitch_max;
        uint32_t yaw_result, pitch_result;
        float yaw_after, pitch_after;
    };
    // Yaw wraps at 2 pi: 6.2 + 0.2 = 6.4, less 6.28319 gives 0.11681, and 0.1 - 0.2 = -0.1 becomes
    // 6.18319. Pitch does not wrap but clamps: 1.5 + 0.3 = 1.8 ends at 1.4, and -1.0 - 0.5 = -1.5
    // ends at -1.2.
    const Case cases[] = {
        {"yaw wraps past 2 pi", 6.2f, 0.0f, 0.2, 0.0, 1.0f, -1.2f, 1.4f, 1, 1, 0.11681f, 0.0f},
        {"yaw wraps below 0", 0.1f, 0.0f, -0.2, 0.0, 1.0f, -1.2f, 1.4f, 1, 1, 6.18319f, 0.0f},
        {"pitch clamps to the record's max", 1.0f, 1.5f, 0.0, 0.3, 1.0f, -1.2f, 1.4f, 1, 1, 1.0f, 1.4f},
        {"pitch clamps to the record's min", 1.0f, -1.0f, 0.0, -0.5, 1.0f, -1.2f, 1.4f, 1, 1, 1.0f, -1.2f},
        {"pitch max above 1.58 refuses pitch", 1.0f, 0.5f, 0.1, 0.1, 1.0f, -1.2f, 1.6f, 1, 0, 1.1f, 0.5f},
        {"pitch min below -1.58 refuses pitch", 1.0f, 0.5f, 0.1, 0.1, 1.0f, -1.6f, 1.4f, 1, 0, 1.1f, 0.5f},
        {"limits crossed refuse pitch", 1.0f, 0.5f, 0.1, 0.1, 1.0f, 1.0f, 0.9f, 1, 0, 1.1f, 0.5f},
        {"turn input exactly 0 keeps the yaw, handled", 1.0f, 0.0f, 0.5, 0.0, 0.0f, -1.2f, 1.4f, 1, 1, 1.0f, 0.0f},
        {"non-finite yaw refused", NAN, 0.0f, 0.5, 0.0, 1.0f, -1.2f, 1.4f, 0, 1, NAN, 0.0f},
        {"non-finite limit refused", 1.0f, 0.0f, 0.0, 0.1, 1.0f, -1.2f, INFINITY, 1, 0, 1.0f, 0.0f},
        {"non-finite turn input refused", 1.0f, 0.0f, 0.5, 0.0, NAN, -1.2f, 1.4f, 0, 1, 1.0f, 0.0f},
        {"non-finite look delta never written", 1.0f, 0.0f, NAN, NAN, 1.0f, -1.2f, 1.4f, 0, 0, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_f32(kActor + player_actor::kYaw, c.yaw);
        set_f32(kActor + player_actor::kPitch, c.pitch);
        set_f32(kLook + look_control::kTurnInput, c.turn);
        set_f32(kLook + look_control::kPitchMin, c.pitch_min);
        set_f32(kLook + look_control::kPitchMax, c.pitch_max);
        // The sample must be in place before begin(), which takes it; the hooks then work from
        // that copy. The new begin() also lets both axes be written again for this case.
        g_script.look = look_by(c.yaw_delta, c.pitch_delta);
        begin();
        EXPECT_EQ(pitch(), c.pitch_result);
        EXPECT_EQ(yaw(), c.yaw_result);
        end();
        // NaN compares unequal to everything, so a yaw that has to stay NaN needs its own check
        // instead of EXPECT_NEAR.
        if (std::isnan(c.yaw_after)) EXPECT_TRUE(std::isnan(f32(kActor + player_actor::kYaw)));
        else EXPECT_NEAR(f32(kActor + player_actor::kYaw), c.yaw_after, 1e-4f);
        EXPECT_NEAR(f32(kActor + player_actor::kPitch), c.pitch_after, 1e-6f);
        EXPECT_TRUE(std::isfinite(f32(kActor + player_actor::kPitch)));
    }
}

TEST_F(PlayerTest, EachAxisIsWrittenOncePerUpdate) {
    g_script.look = look_by(0.1, 0.1);
    begin();
    EXPECT_EQ(pitch(), 1u);
    EXPECT_EQ(yaw(), 1u);
    set_f32(kActor + player_actor::kPitch, 0.7f);  // the game moved it meanwhile
    set_f32(kActor + player_actor::kYaw, 2.0f);
    EXPECT_EQ(pitch(), 1u);  // done: not written again
    EXPECT_EQ(yaw(), 1u);
    EXPECT_FLOAT_EQ(f32(kActor + player_actor::kPitch), 0.7f);
    EXPECT_FLOAT_EQ(f32(kActor + player_actor::kYaw), 2.0f);
    EXPECT_EQ(g_script.looks_taken, 1);  // the look input is taken once, at begin
}

TEST_F(PlayerTest, TheHooksStandAsideWhereTheGameMustTurnItself) {
    struct Case {
        const char* what;
        uint8_t profile;
        bool look_spring;
        uint32_t actor2;
        uint32_t paused;
        uint32_t pitch_result, yaw_result, spring_result;
    };
    // With the look spring on, only pitch goes back to the game: yaw still moves from 1.0 to 1.25
    // while pitch stays 0. The other refusals hold back both axes.
    const Case cases[] = {
        {"classic profile", 1, false, kActor, 0, 0, 0, 0},
        {"look spring keeps the game's pitch", 0, true, kActor, 0, 0, 1, 1},
        {"second actor register differs", 0, false, kOther, 0, 0, 0, 0},
        {"paused", 0, false, kActor, 1, 0, 0, 0},
        {"modern profile", 0, false, kActor, 0, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_options(c.profile, c.look_spring);
        store_u32(kPauseWord, c.paused);
        // Angles are set back for each case, as an earlier one may have turned the actor and the
        // expected values count from 1.0 and 0.0.
        set_f32(kActor + player_actor::kYaw, 1.0f);
        set_f32(kActor + player_actor::kPitch, 0.0f);
        g_script.look = look_by(0.25, 0.25);
        begin();
        EXPECT_EQ(rc::game_hook_view_pitch(rdram, kActor, c.actor2, kLook), c.pitch_result);
        EXPECT_EQ(rc::game_hook_view_yaw(rdram, kActor, c.actor2, kLook), c.yaw_result);
        // The 9 stands for the game's own value. Getting 0 or 1 instead shows that the hook
        // accepted the actor and answered with the option, even while paused or in the classic
        // profile.
        EXPECT_EQ(rc::game_hook_look_spring(rdram, kActor, 9), c.spring_result);
        end();
        EXPECT_FLOAT_EQ(f32(kActor + player_actor::kYaw), c.yaw_result ? 1.25f : 1.0f);
        EXPECT_FLOAT_EQ(f32(kActor + player_actor::kPitch), c.pitch_result ? 0.25f : 0.0f);
    }
    set_options(0, false);
}

// Both actor arguments of the view hooks are kOther here, so the refusal cannot come from the two
// registers differing.
TEST_F(PlayerTest, TheSecondActorIsNeverTurned) {
    g_script.look = look_by(0.5, 0.5);
    rc::game_hook_player_update_begin(rdram, kOther);  // not the player: nothing begins
    EXPECT_EQ(g_script.looks_taken, 0);
    begin();  // the player's update...
    rc::game_hook_player_update_begin(rdram, kOther);
    // ...whose injection state refuses any other actor.
    EXPECT_EQ(rc::game_hook_view_yaw(rdram, kOther, kOther, kLook), 0u);
    EXPECT_EQ(rc::game_hook_view_pitch(rdram, kOther, kOther, kLook), 0u);
    EXPECT_FLOAT_EQ(f32(kOther + player_actor::kYaw), 1.0f);
    EXPECT_FLOAT_EQ(f32(kOther + player_actor::kPitch), 0.0f);
}

// begin() takes the pending switch once per update while the game is paused or health is 0 or
// less, so three updates take three. In a live, unpaused update begin() leaves it pending and the
// count stays 0.
TEST_F(PlayerTest, PausedOrDeadUpdatesDropThePendingWeaponSwitch) {
    struct Case {
        uint32_t paused;
        int32_t health;
        int taken;
    };
    for (const Case& c : {Case{1, 100, 3}, Case{0, 0, 3}, Case{0, -5, 3}, Case{0, 100, 0}}) {
        store_u32(kPauseWord, c.paused);
        // Health is a signed word: -5 is stored as 0xFFFFFFFB, which would pass for a large
        // positive health if read unsigned.
        store_u32(kActor + player_actor::kHealth, uint32_t(c.health));
        g_script.switches_taken = 0;
        for (int i = 0; i < 3; ++i) begin();
        EXPECT_EQ(g_script.switches_taken, c.taken) << "paused " << c.paused << " health " << c.health;
    }
}

TEST_F(PlayerTest, LookInputCountsAsAppliedEvenWhenTheGameDidNotTurn) {
    set_f32(kLook + look_control::kTurnInput, 0.0f);  // the game's turn input is off
    g_script.look = look_by(0.3, 0.2, 1, 5);
    // The totals are made different from the deltas 0.3 and 0.2, so the checks below show that the
    // sample's totals are carried over, not the deltas.
    g_script.look.yaw_total = 3.0;
    g_script.look.pitch_total = 2.0;
    begin();
    EXPECT_EQ(yaw(), 1u);
    end();  // no pitch hook ran, yaw not turned: both applied at the end
    rc::LocalPlayerSample& s = rc::local_player_sample();
    {
        // The sample is read under its mutex, and the block releases it before the next begin()
        // and end() update the same sample.
        std::lock_guard lock(s.mutex());
        EXPECT_EQ(s.applied.epoch, 1u);
        EXPECT_EQ(s.applied.input, 5u);
        EXPECT_DOUBLE_EQ(s.applied.yaw_total, 3.0);
        EXPECT_DOUBLE_EQ(s.applied.pitch_total, 2.0);
        EXPECT_EQ(s.view.applied_input, 5u);
        EXPECT_EQ(s.begins, 1u);
    }
    // A look copy of an older epoch is not applied.
    g_script.look = look_by(0.3, 0.2, 7, 9);
    // This copy carries epoch 7 while the fixture set the sample's input_epoch to 1. The mismatch
    // alone keeps its count 9 out, and 5 stays applied.
    begin();
    end();
    std::lock_guard lock(s.mutex());
    EXPECT_EQ(s.applied.input, 5u);
}

// Continuity tells a reader whether two successive views belong to one smooth movement. The first
// valid view gives 1; the step from 0 to 90 keeps it, the step from 90 to 240 is 150 units and
// raises it to 2, and standing still at 240 leaves it there.
TEST_F(PlayerTest, ThePublishedSampleViewAndItsContinuity) {
    struct Step {
        float x;
        uint64_t continuity;
    };
    // Valid views moving 90 units keep the continuity; 150 units raise it.
    const Step steps[] = {{0.0f, 1}, {90.0f, 1}, {240.0f, 2}, {240.0f, 2}};
    for (const Step& step : steps) {
        g_script.now += 16'000'000;
        set_f32(kActor + player_actor::kPosition, step.x);
        begin();
        g_script.now += 2'000'000;
        end();
        rc::LocalPlayerSample& s = rc::local_player_sample();
        std::lock_guard lock(s.mutex());
        EXPECT_EQ(s.view.valid, 1u);
        EXPECT_EQ(s.view.continuity, step.continuity) << "x " << step.x;
        // Work is the time from begin() to end(), the 2 ms by which the clock was moved between
        // them.
        EXPECT_EQ(s.view.work, 2'000'000);
        EXPECT_EQ(s.view.view_matrix[15], 16.0f);
    }
    rc::LocalPlayerSample& s = rc::local_player_sample();
    std::lock_guard lock(s.mutex());
    EXPECT_EQ(s.view.completed, 4u);
    // Successive updates lie 16 ms + 2 ms = 18 ms apart on the test clock.
    EXPECT_EQ(s.view.period, 18'000'000);
}

// Two kinds of invalid view are told apart. In the first four cases the record is read and names
// its actor, but a value in it makes it invalid; in the others the reader gives up earlier and the
// actor stays 0.
TEST_F(PlayerTest, ReadPlayerViewInvalidCases) {
    struct Case {
        const char* what;
        uint32_t at;
        uint32_t value;
        bool read;   // the view was read at all (actor and time set)
    };
    const float above_zero = 0.5f;
    uint32_t above_zero_bits;
    // The table stores raw words, so the float is handed over as its bit pattern.
    std::memcpy(&above_zero_bits, &above_zero, 4);
    const uint32_t nan_bits = 0x7FC00000u;
    const Case cases[] = {
        {"word 4532 set", kActor + player_actor::kViewBlockWord, 1, true},
        {"float 4568 above 0", kActor + player_actor::kViewBlockFloat, above_zero_bits, true},
        {"position not finite", kActor + player_actor::kPosition + 4, nan_bits, true},
        {"pitch not finite", kActor + player_actor::kPitch, nan_bits, true},
        {"view record word 36 set", kView + player_view_record::kBlockWord, 1, false},
        {"view record past its bound", kActor + player_actor::kViewRecord, 0x807FF004u, false},
        {"dead", kActor + player_actor::kHealth, 0, false},
        {"paused", kPauseWord, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The word is put back after each case, so a case fails for one reason only and the read
        // after the loop finds a valid player again.
        const uint32_t saved = word(c.at);
        store_u32(c.at, c.value);
        const rc::PlayerView v = rc::read_player_view(rdram, kActor);
        EXPECT_EQ(v.valid, 0u);
        EXPECT_EQ(v.actor, c.read ? kActor : 0u);
        store_u32(c.at, saved);
    }
    const rc::PlayerView v = rc::read_player_view(rdram, kActor);
    EXPECT_EQ(v.valid, 1u);
    EXPECT_EQ(v.origin[2], 30.0f);
    EXPECT_EQ(v.time, g_script.now);
}

}  // namespace
