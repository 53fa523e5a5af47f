// The published player views, their lookup, the player state and the noted
// actor, on the real guest reservation.
#include "game/hooks/player_state.h"
#include "game/hooks/publish_player_view.h"
#include "player_fixture.h"

namespace {

using namespace player_fixture;

// Adds the publishing step to the player fixture. The viewport word is written first because the
// hook picks the slot by it.
class PublicationTest : public PlayerTest {
protected:
    void publish(uint32_t viewport) {
        store_u32(kViewportWord, viewport);
        rc::game_hook_publish_player_view(rdram, kActor);
    }
};

// The update runs first, so the snapshot carries a completed view; completed is 1 after this
// single begin() and end().
TEST_F(PublicationTest, ASnapshotCarriesThePlayersView) {
    begin();
    end();
    publish(0);
    // The lookup takes a start address and a size, and finds the snapshot whose weapon list starts
    // inside that range.
    const rc::PlayerViewSnapshot s = rc::find_player_view_snapshot(kWeapon & ~0xFFu, 0x200);
    EXPECT_EQ(s.actor, kActor);
    EXPECT_EQ(s.weapon_display_list, kWeapon);
    EXPECT_EQ(s.weapon_slot, 3u);
    EXPECT_EQ(s.view_matrix[0], 1.0f);
    EXPECT_EQ(s.view_matrix[15], 16.0f);
    EXPECT_EQ(s.published, g_script.now);
    EXPECT_EQ(s.view.valid, 1u);
    EXPECT_EQ(s.view.completed, 1u);
    EXPECT_EQ(s.view.origin[0], 10.0f);
}

TEST_F(PublicationTest, LookupRanges) {
    publish(0);
    struct Case {
        const char* what;
        uint32_t address, size;
        bool found;
    };
    // The end of the range is exclusive: 0x80230000 + 0x101 still covers the list at 0x80230100, +
    // 0x100 does not. Offset 0x100 + 0x7FFF00 is exactly 0x800000 and allowed, while + 0x800000
    // goes 0x100 past it. In the last case the sum 0x100 + 0xFFFFFF80 would shrink to 0x80 in 32
    // bits and look like a small range.
    const Case cases[] = {
        {"the list's own address", kWeapon, 8, true},
        {"segment bits ignored", kWeapon & 0x1FFFFFFFu, 4, true},
        {"range ends just past it", kWeapon - 0x100, 0x101, true},
        {"range ends at it", kWeapon - 0x100, 0x100, false},
        {"size 0", kWeapon, 0, false},
        {"range ending past 8 MiB", 0x80000100u, 0x800000u, false},
        {"range ending at 8 MiB", 0x80000100u, 0x7FFF00u, true},
        {"a sum that wraps in 32 bits", 0x80000100u, 0xFFFFFF80u, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rc::find_player_view_snapshot(c.address, c.size).actor, c.found ? kActor : 0u) << c.what;
    }
    // A miss is recognised by actor 0, not by an all-zero snapshot: its view still carries
    // defaults such as a pitch_max of about pi/2.
    const rc::PlayerViewSnapshot empty = rc::find_player_view_snapshot(kWeapon, 0);
    EXPECT_EQ(empty.view.yaw_injected, 1u);
    EXPECT_EQ(empty.view.applied_epoch, 1u);
    EXPECT_FLOAT_EQ(empty.view.pitch_max, 1.570796f);
}

TEST_F(PublicationTest, ASlotGoesStaleAfterAQuarterSecond) {
    publish(1);
    // Exactly 250 ms is still fresh. Age counts from the publication, and the lookup in between
    // does not renew it.
    g_script.now += 250'000'000;
    EXPECT_EQ(rc::find_player_view_snapshot(kWeapon, 8).actor, kActor);
    g_script.now += 50'000'000;  // 0.3 s
    EXPECT_EQ(rc::find_player_view_snapshot(kWeapon, 8).actor, 0u);
}

TEST_F(PublicationTest, ViewportWordPicksTheSlot) {
    publish(0);
    // Gives the second publication a list address of its own, so the two slots can be told apart
    // by lookup.
    store_u32(kActor + player_actor::kWeaponList, kWeapon + 0x1000);
    publish(1);
    EXPECT_EQ(rc::find_player_view_snapshot(kWeapon, 8).actor, kActor);
    EXPECT_EQ(rc::find_player_view_snapshot(kWeapon + 0x1000, 8).actor, kActor);
    publish(2);  // any larger viewport empties both
    EXPECT_EQ(rc::find_player_view_snapshot(kWeapon, 8).actor, 0u);
    EXPECT_EQ(rc::find_player_view_snapshot(kWeapon + 0x1000, 8).actor, 0u);
}

// A refused publication is not simply skipped: for the player it overwrites the slot with an empty
// snapshot, so no old view lingers. An actor without the tag leaves the slot untouched.
TEST_F(PublicationTest, OnlyAControllablePlayerWithSoundRecordsIsPublished) {
    struct Case {
        const char* what;
        uint32_t at, value;
    };
    const Case cases[] = {
        {"control state 1", kActor + player_actor::kControlState, 1},
        {"paused", kPauseWord, 1},
        {"menu list", kMenuListWord, 1},
        {"weapon list past its bound", kActor + player_actor::kWeaponList, 0x807FFFFCu},
        {"weapon list not aligned", kActor + player_actor::kWeaponList, kWeapon + 2},
        {"view record past its bound", kActor + player_actor::kViewRecord, 0x807FFDE4u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        publish(0);
        // The range spans the whole 8 MiB and finds any published list. Asserting a hit first
        // proves that the later miss comes from the changed word.
        ASSERT_NE(rc::find_player_view_snapshot(0x80000000u, 0x800000u).actor, 0u);
        const uint32_t saved = word(c.at);
        store_u32(c.at, c.value);
        publish(0);  // the empty snapshot replaces it
        EXPECT_EQ(rc::find_player_view_snapshot(0x80000000u, 0x800000u).actor, 0u);
        store_u32(c.at, saved);
    }
    // Not the player: nothing changes.
    publish(0);
    store_u32(kViewportWord, 0);
    rc::game_hook_publish_player_view(rdram, kOther);
    EXPECT_EQ(rc::find_player_view_snapshot(0x80000000u, 0x800000u).actor, kActor);
}

TEST_F(PublicationTest, ClassifyPlayerState) {
    struct Case {
        const char* what;
        bool in_gameplay;
        uint32_t state, gate, control;
        uint8_t steer;
        uint32_t view;
        uint32_t result;
    };
    // As the cases show, 1 is out of gameplay, 3 under control, 2 a player who is not in control,
    // and 0 a state or record that cannot be used. The gate alone or the steer byte 0xFF alone
    // still gives 3; both together give 2. A control record at 0x807FFF6C leaves 0x94 bytes before
    // the 8 MiB end and passes, one word further is refused.
    const Case cases[] = {
        {"out of gameplay", false, 0, 0, kControl, 0, kView, 1},
        {"under control", true, 0, 0, kControl, 0, kView, 3},
        {"gate set, steer byte free", true, 0, 1, kControl, 0x12, kView, 3},
        {"gate set, steer byte 0xFF", true, 0, 1, kControl, 0xFF, kView, 2},
        {"gate clear, steer byte 0xFF", true, 0, 0, kControl, 0xFF, kView, 3},
        {"control state 1", true, 1, 0, kControl, 0, kView, 2},
        {"control state 3", true, 3, 0, kControl, 0, kView, 2},
        {"control state 4", true, 4, 0, kControl, 0, kView, 0},
        {"control record past its bound", true, 0, 0, 0x807FFF70u, 0, kView, 0},
        {"control record at its bound", true, 0, 0, 0x807FFF6Cu, 0, kView, 3},
        {"view record past its bound", true, 0, 0, kControl, 0, 0x807FFED0u, 0},
        {"view record not KSEG0", true, 0, 0, kControl, 0, 0x00221000u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store_u32(kActor + player_actor::kControlState, c.state);
        store_u32(kControlGateWord, c.gate);
        store_u32(kActor + player_actor::kControlRecord, c.control);
        store_u32(kActor + player_actor::kViewRecord, c.view);
        // Written through the case's own control address, because that is the record the actor now
        // points to.
        set_u8(c.control + player_control_record::kSteerByte, c.steer);
        EXPECT_EQ(rc::classify_player_state(rdram, kActor, c.in_gameplay), c.result);
    }
    EXPECT_EQ(rc::classify_player_state(rdram, kOther, true), 0u);
    EXPECT_EQ(rc::classify_player_state(nullptr, kActor, true), 0u);
}

// The note expires with time and is dropped at once when the caller reports that play has stopped.
// Noting the actor again makes it controllable again.
TEST_F(PublicationTest, TheNotedPlayerIsControllableUntilTheGameLeavesPlay) {
    EXPECT_FALSE(rc::local_player_controllable(rdram, true));  // nothing noted
    rc::game_hook_note_player_actor(rdram, kOther);            // not the player: not noted
    EXPECT_FALSE(rc::local_player_controllable(rdram, true));
    rc::game_hook_note_player_actor(rdram, kActor);
    EXPECT_TRUE(rc::local_player_controllable(rdram, true));
    g_script.now += 300'000'000;  // a note 0.3 s old is ignored
    EXPECT_FALSE(rc::local_player_controllable(rdram, true));
    rc::game_hook_note_player_actor(rdram, kActor);
    EXPECT_TRUE(rc::local_player_controllable(rdram, true));
    // Paused: false, and the noted actor is forgotten.
    EXPECT_FALSE(rc::local_player_controllable(rdram, false));
    // The clock has not moved since the last note, so this false comes from the note being
    // dropped, not from its age.
    EXPECT_FALSE(rc::local_player_controllable(rdram, true));
}

}  // namespace
