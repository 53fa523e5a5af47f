// The in-game weapon model over a player in an RDRAM image and weapon files
// the tests write: when it replaces the weapon list, how its vertices arrive
// on the desktop and in VR, and what its caches keep.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "game/hooks/task_game_view_reader.h"
#include "render/decoded_frame.h"
#include "render/in_game_weapon_model.h"
#include "weapon_fixtures.h"
#include "weapon_guest_fixture.h"

namespace {
using namespace qova::kelvane::recomp;
using namespace weapon_test;

// Follows a weapon from guest memory to finished vertices and checks when the result must stay
// empty. Each call goes through two stages: read_weapon_source takes the weapon and its list from
// RDRAM or a snapshot, then the renderer loads the weapon's files and fills the capture. The
// fixture writes files for weapon 4, points the environment at its folders and puts a playable
// player in memory, so a test alters one thing and prepares again. The renderer's caches outlive a
// fixture object, so they are emptied before and after each test.
constexpr uint32_t kList = 0x80201000u;

// A task's way to the model: the game side reads the player's weapon from
// RDRAM, the renderer prepares the model from what it read.
void prepare_in_game_weapon_model(qova::RawDisplayListCapture& capture, const uint8_t* rdram, uint64_t rdram_size,
                                  uint32_t player, bool xr, const PlayerViewSnapshot* view, bool option) {
    WeaponSource source;
    // A read that fails may have filled part of the source, so it is replaced by an empty one and
    // the renderer sees no weapon.
    if (!read_weapon_source(rdram, rdram_size, player, view, source)) source = WeaponSource{};
    qova::kelvane::recomp::prepare_in_game_weapon_model(capture, source, xr, option);
}

class InGameWeaponModel : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the files are written: a model or placement cached by an earlier test would
        // otherwise hide them.
        reset_in_game_weapon_model_caches();
        write_file(folder_.path() / "4.kvpm", kvpm_bytes({triangle_batch()}));
        write_file(folder_.path() / "4.placement", "0.01 0 0 0\n");
        player_.set_up(4, kList);
    }
    void TearDown() override { reset_in_game_weapon_model_caches(); }

    qova::RawDisplayListCapture prepare(bool xr, bool with_snapshot = false, bool option = true) {
        qova::RawDisplayListCapture capture;
        capture.captured = 1;  // must be cleared
        // Always built but passed on only when asked for. With a null view, the weapon and list
        // come from the actor itself.
        const PlayerViewSnapshot snap = player_.snapshot(4, kList);
        prepare_in_game_weapon_model(capture, player_.rd.data(), player_.rd.size(), kActor, xr,
                                     with_snapshot ? &snap : nullptr, option);
        return capture;
    }

    // Both folders must stay declared above the environment members, whose initialisers take their
    // paths; members are initialised in declaration order.
    TempFolder folder_;
    TempFolder profile_;
    ScopedEnv assets_{"QOVA_WEAPON_ASSETS", folder_.path().string()};
    ScopedEnv options_{"QOVA_PORT_OPTIONS_CONFIG", (profile_.path() / "port-options.json").string()};
    // Cleared so that the desktop numbers rest on the default of 100 units per metre, whatever the
    // machine's own environment says.
    ScopedEnv units_{"QOVA_XR_UNITS_PER_METRE", std::nullopt};
    GuestPlayer player_;
};

void expect_vertex(const qova::N64RawFast3DVertex& v, float x, float y, float z, float w) {
    EXPECT_NEAR(v.x, x, 1e-4f);
    EXPECT_NEAR(v.y, y, 1e-4f);
    EXPECT_NEAR(v.z, z, 1e-4f);
    EXPECT_NEAR(v.w, w, 1e-4f);
}

TEST_F(InGameWeaponModel, DesktopModelArrivesInClipSpaceInFrontOfTheCamera) {
    testing::internal::CaptureStderr();
    const qova::RawDisplayListCapture c = prepare(false);
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(trace, "KV116_PREVIEW_ASSET weapon=4 loaded=1 batches=1\n");
    // The mask drops the segment bits of the guest address: 0x80201000 becomes 0x201000.
    EXPECT_EQ(c.list_address, kList & 0x7FFFFFu);
    EXPECT_EQ(c.replacement_marker, 0);
    EXPECT_EQ(c.list_marker, 0);
    EXPECT_EQ(c.captured, 0);
    ASSERT_EQ(c.batches.size(), 1u);
    ASSERT_EQ(c.batches[0].vertices.size(), 3u);
    // The cached texels are lent to the task, keyed as the texture cache would key them.
    ASSERT_NE(c.batches[0].shared_texture, nullptr);
    EXPECT_EQ(c.batches[0].shared_texture->width, 2u);
    EXPECT_EQ(c.batches[0].shared_texture->pixels[0], kModelColour[0]);
    EXPECT_EQ(c.batches[0].shared_texture->content_hash_set, 1);
    // The stored hash has to equal the one the texture cache computes, or the same texels would be
    // filed under two keys.
    EXPECT_EQ(c.batches[0].shared_texture->content_hash, texture_content_key(*c.batches[0].shared_texture));
    // Model (x, y, z) -> (x, z, y) x 0.01 m, plus (0.18, -0.2, -0.4), x 100 units; w = -z.
    expect_vertex(c.batches[0].vertices[0], 18, -20, -40, 40);
    expect_vertex(c.batches[0].vertices[1], 28, -20, -40, 40);
    // Model (0, 10, 5) swaps to (0, 5, 10) and scales to (0, 0.05, 0.1). The offset makes it
    // (0.18, -0.15, -0.3), and 100 units per metre give (18, -15, -30) with w 30.
    expect_vertex(c.batches[0].vertices[2], 18, -15, -30, 30);
    // Cached: no second trace line.
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepare(false).batches.size(), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(InGameWeaponModel, UnitsPerMetreScaleTheDesktopModel) {
    ScopedEnv units("QOVA_XR_UNITS_PER_METRE", "50");
    const qova::RawDisplayListCapture c = prepare(false);
    ASSERT_EQ(c.batches.size(), 1u);
    // The offset (0.18, -0.2, -0.4) times 50 gives (9, -10, -20): the setting scales the offset
    // along with the model.
    expect_vertex(c.batches[0].vertices[0], 9, -10, -20, 20);
}

TEST_F(InGameWeaponModel, VrModelStaysInMetresWithTheCalibration) {
    // The calibration lives beside the port options file. On its second line the first three
    // numbers are the position and the last is the scale.
    write_file(profile_.path() / "weapon-calibration" / "4.txt", "1\n0.02 -0.01 0.03 0 0 0 2\n");
    const qova::RawDisplayListCapture c = prepare(true, true);
    EXPECT_EQ(c.replacement_marker, 1);
    ASSERT_EQ(c.batches.size(), 1u);
    // (x, z, y) x 0.01, scaled 2, plus the calibration position; w = 1.
    expect_vertex(c.batches[0].vertices[0], 0.02f, -0.01f, 0.03f, 1);
    // Model (10, 0, 0) becomes 0.1 m, doubles to 0.2 and gains 0.02, giving 0.22. No camera offset
    // or unit factor is applied in VR.
    expect_vertex(c.batches[0].vertices[1], 0.22f, -0.01f, 0.03f, 1);
    expect_vertex(c.batches[0].vertices[2], 0.02f, 0.09f, 0.23f, 1);
    // The desktop uses no calibration.
    expect_vertex(prepare(false).batches[0].vertices[1], 28, -20, -40, 40);
}

TEST_F(InGameWeaponModel, TheSnapshotNamesTheWeaponAndItsList) {
    // The actor's own slot says 9 (no files) and its list differs: the snapshot wins.
    player_.rd.u16(GuestPlayer::phys(kActor + game_addresses::player_actor::kWeaponSlot), 9);
    player_.word(kActor + game_addresses::player_actor::kWeaponList, 0x80202000u);
    const qova::RawDisplayListCapture c = prepare(false, true);
    EXPECT_EQ(c.list_address, kList & 0x7FFFFFu);
    EXPECT_EQ(c.batches.size(), 1u);
    // Without the snapshot the actor's slot 9 counts, and there are no files for it.
    EXPECT_TRUE(prepare(false, false).batches.empty());
}

// One way to spoil a playable state; name labels the failure output and change edits the guest
// memory.
struct EmptyCase {
    const char* name;
    std::function<void(GuestPlayer&)> change;
};

TEST_F(InGameWeaponModel, ThePlayerAndTheGameMustBeInPlay) {
    using namespace game_addresses;
    // Each row breaks one condition and leaves the others met. The "outside" rows use addresses
    // that still lie below 0x80800000 but leave too little room after them: 0x807FFF70 has 0x90
    // bytes left for the control record, and 0x807FFFFC has 4 for a list whose commands take 8.
    const EmptyCase cases[] = {
        {"not in a level", [](GuestPlayer& p) { p.rd.u8(GuestPlayer::phys(kInLevelByte), 0); }},
        {"paused", [](GuestPlayer& p) { p.word(kPauseWord, 1); }},
        {"menu list", [](GuestPlayer& p) { p.word(kMenuListWord, 0x80100000u); }},
        {"word 1492 set", [](GuestPlayer& p) { p.word(kActor + player_actor::kMustBeZero, 1); }},
        {"not the player's tag", [](GuestPlayer& p) { p.word(kActor + player_actor::kTag, 0x80109329u); }},
        {"control record outside", [](GuestPlayer& p) { p.word(kActor + player_actor::kControlRecord, 0x807FFF70u); }},
        {"control record unaligned", [](GuestPlayer& p) { p.word(kActor + player_actor::kControlRecord, kControl + 2); }},
        {"view record outside", [](GuestPlayer& p) { p.word(kActor + player_actor::kViewRecord, 0x807FFED0u); }},
        {"view record without room for its matrix",
         [](GuestPlayer& p) { p.word(kActor + player_actor::kViewRecord, 0x807FFDE4u); }},
        {"not under player control", [](GuestPlayer& p) { p.word(kActor + player_actor::kControlState, 1); }},
        {"held back by the gate",
         [](GuestPlayer& p) {
             p.word(kControlGateWord, 1);
             p.rd.u8(GuestPlayer::phys(kControl + player_control_record::kSteerByte), 0xFF);
         }},
        {"weapon 0", [](GuestPlayer& p) { p.rd.u16(GuestPlayer::phys(kActor + player_actor::kWeaponSlot), 0); }},
        {"weapon 15", [](GuestPlayer& p) { p.rd.u16(GuestPlayer::phys(kActor + player_actor::kWeaponSlot), 15); }},
        {"list outside", [](GuestPlayer& p) { p.word(kActor + player_actor::kWeaponList, 0x807FFFFCu); }},
        {"list unaligned", [](GuestPlayer& p) { p.word(kActor + player_actor::kWeaponList, kList + 1); }},
        {"dead", [](GuestPlayer& p) { p.word(kActor + player_actor::kHealth, 0); }},
        {"no rigid inverse",
         [](GuestPlayer& p) { p.real(kViewRecord + player_view_record::kMatrix + 4, 0.5f); }},
    };
    for (const EmptyCase& k : cases) {
        SCOPED_TRACE(k.name);
        // The whole guest state is saved and put back, so no row inherits the change made by the
        // one before.
        GuestPlayer saved = player_;
        k.change(player_);
        const qova::RawDisplayListCapture c = prepare(false);
        EXPECT_EQ(c.list_address, 0u);
        EXPECT_TRUE(c.batches.empty());
        player_ = saved;
    }
    // The gate alone, or the steer byte alone, lets it through.
    player_.word(game_addresses::kControlGateWord, 1);
    // This also serves as the positive check for the table: the restored player does get a model,
    // so the empty results came from the changes.
    EXPECT_EQ(prepare(false).batches.size(), 1u);
}

TEST_F(InGameWeaponModel, TheOptionTheFolderAndRdramComeFirst) {
    EXPECT_TRUE(prepare(false, false, false).batches.empty());
    qova::RawDisplayListCapture c;
    prepare_in_game_weapon_model(c, nullptr, 0, kActor, false, nullptr, true);
    EXPECT_TRUE(c.batches.empty());
    // The memory is all there, but the size passed in is too small, and the size is what decides.
    prepare_in_game_weapon_model(c, player_.rd.data(), 0x400000, kActor, false, nullptr, true);
    EXPECT_TRUE(c.batches.empty());
    prepare_in_game_weapon_model(c, player_.rd.data(), player_.rd.size(), 0, false, nullptr, true);
    EXPECT_TRUE(c.batches.empty());
#ifdef _WIN32
    // The skip returns from the test, so on Windows nothing after this point runs, the final check
    // included.
    GTEST_SKIP() << "on Windows the per-user base is the system's local application data folder, so clearing "
                    "XDG_DATA_HOME and HOME leaves a weapon folder";
#endif
    {
        // Every variable that could lead to a weapon folder is cleared, including the ones behind
        // the default location. Leaving one set could let a folder on the machine be found.
        ScopedEnv none("QOVA_WEAPON_ASSETS", std::nullopt);
        ScopedEnv previews("QOVA_KV_PREVIEW_WEAPONS", std::nullopt);
        ScopedEnv no_profile("QOVA_PORT_OPTIONS_CONFIG", std::nullopt);
        ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
        ScopedEnv no_home("HOME", std::nullopt);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(prepare(false).batches.empty());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing is loaded or cached without a folder";
    }
    // The fixture's folder is named again here. The model loads without a cache reset, so finding
    // no folder isn't remembered.
    EXPECT_EQ(prepare(false).batches.size(), 1u);
}

TEST_F(InGameWeaponModel, AFailedPlacementIsRetriedAndAFailedModelIsNot) {
    // A scale of 0.02 is refused, which leaves the capture empty even though the model file is
    // good.
    write_file(folder_.path() / "4.placement", "0.02 0 0 0\n");
    EXPECT_TRUE(prepare(false).batches.empty());
    write_file(folder_.path() / "4.placement", "0.01 0 0 0\n");
    EXPECT_EQ(prepare(false).batches.size(), 1u) << "the placement is read again at the next task";

    player_.rd.u16(GuestPlayer::phys(kActor + game_addresses::player_actor::kWeaponSlot), 5);
    // One byte after an otherwise valid model makes the load fail, so the file has to end exactly
    // where its data does.
    write_file(folder_.path() / "5.kvpm", kvpm_bytes({triangle_batch()}) + "x");
    write_file(folder_.path() / "5.placement", "0.01 0 0 0\n");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(prepare(false).batches.empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "KV116_PREVIEW_ASSET weapon=5 loaded=0 batches=0\n");
    // The file is now good, but the failure is cached, so the capture stays empty and no second
    // trace line appears.
    write_file(folder_.path() / "5.kvpm", kvpm_bytes({triangle_batch()}));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(prepare(false).batches.empty()) << "a model that failed is not tried again";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Files changed once a weapon is cached have no effect.
    player_.rd.u16(GuestPlayer::phys(kActor + game_addresses::player_actor::kWeaponSlot), 4);
    write_file(folder_.path() / "4.placement", "0.005 0 0 0\n");
    // If the new placement were read, this vertex could not come out at x = 28: a scale of 0.005
    // would put it at 23.
    expect_vertex(prepare(false).batches[0].vertices[1], 28, -20, -40, 40);
}

}  // namespace
