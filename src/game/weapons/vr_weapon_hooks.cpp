/*
 * Lets the tracked right controller place the player's weapon, its attached effects and the origin
 * of its shots. Three hooks do the work, and each follows the same path: test the option and the
 * guest records, take a controller snapshot from the shared source, invert the player's view
 * matrix to get from view space to game space, then hand the geometry to the placement functions.
 * Results are built in locals and copied out last, so a failed test leaves the game's own values
 * in place. The two remaining hooks do nothing.
 */
#include "game/weapons/vr_weapon_hooks.h"

#include "game/hooks/hook_clock.h"
#include "game/hooks/player_guest.h"
#include "game/hooks/player_state.h"
#include "game/weapons/weapon_aim.h"
#include "game/weapons/weapon_hook_sources.h"
#include "game/weapons/weapon_muzzle_point.h"
#include "options/options_store.h"
#include "runtime/layout/game_in_play.h"
#include "weapons/weapon_transform.h"
#include "weapons/xr_pose_math.h"

namespace qova::kelvane::recomp {
namespace {

namespace g = player_guest;
using namespace game_addresses;
using namespace game_addresses::vr_weapon;

bool motion_controls_on() { return snapshot_port_options().xrMotionControls; }

// now - pose_ns, on the hooks' clock (the records' steady clock).
int64_t record_age(const XrInputSnapshot& s) { return int64_t(player_hook_now_ns()) - s.pose_ns; }

// The head pose counts too, because the placement needs it as well as the hand's grip and aim
// poses.
bool hand_tracked(const XrInputSnapshot& s) {
    return s.actions_ready && s.input_active && s.head.valid && s.right.grip_pose.valid && s.right.aim_pose.valid;
}

// Only too old a pose fails: one that lies ahead of the clock has a negative age and passes.
bool display_record_fresh(const XrInputSnapshot& s) {
    return s.pose_ns > 0 && record_age(s) <= kDisplayRecordMaxAgeNs;
}

// The game space of the player's view: the inverse of the view matrix of a
// view record that lies wholly in RDRAM.
bool view_to_game(const uint8_t* rdram, uint32_t view, float M[16]) {
    // The whole record is tested once here, so the sixteen reads below need no test of their own.
    if (!g::pointer_ok(view, kViewRecordSpan)) return false;
    float m[16];
    for (uint32_t i = 0; i < 16; ++i) m[i] = g::real(rdram, view + player_view_record::kMatrix + 4 * i);
    return invert_view_matrix(m, M);
}

// The player under player control: the actor test, the controllable state
// in gameplay, alive, and a view record that lies wholly in RDRAM.
bool controllable_player(const uint8_t* rdram, uint32_t actor) {
    // This test comes first because the tests after it read fields of the actor.
    if (!g::is_player_actor(rdram, actor)) return false;
    if (classify_player_state(rdram, actor, game_addresses::game_in_play(rdram, g::kRdramSize)) != kPlayerControllable) return false;
    // Health is compared as a signed number, so a word of 0xFFFFFFFF is -1 and counts as dead.
    if (int32_t(g::word(rdram, actor + player_actor::kHealth)) <= 0) return false;
    return g::pointer_ok(g::word(rdram, actor + player_actor::kViewRecord), kViewRecordSpan);
}

uint16_t weapon_slot(const uint8_t* rdram, uint32_t actor) { return g::half(rdram, actor + player_actor::kWeaponSlot); }
bool modelled_weapon(uint16_t slot) { return slot >= kFirstWeapon && slot <= kLastWeapon; }

}  // namespace

uint32_t game_hook_vr_weapon_position(uint8_t* rdram, uint32_t fx, uint32_t out) {
    using namespace effect;
    // The chain runs from the effect to its source, its owner and the owner's actor, and each
    // pointer is tested before the words behind it are read.
    if (rdram == nullptr || !g::pointer_ok(fx, kEffectSpan) || !g::pointer_ok(out, kOutSpan)) return 0;
    if (!motion_controls_on()) return 0;
    if (g::byte(rdram, fx + kKindByte) != kAttachedKind || (g::word(rdram, fx + kFlags) & kAttachedFlag) == 0)
        return 0;
    const uint32_t source = g::word(rdram, fx + kSource);
    if (!g::pointer_ok(source, kSourceSpan) || g::word(rdram, source) != kSourceWord) return 0;
    const uint32_t owner = g::word(rdram, fx + kOwner);
    if (!g::pointer_ok(owner, kOwnerSpan) || g::byte(rdram, owner + kOwnerKindByte) != 1 ||
        (g::word(rdram, owner + kOwnerFlags) & kOwnerFlagMask) == 0)
        return 0;
    const uint32_t actor = g::word(rdram, owner + kOwnerActor);
    // The owner is either the actor itself or the weapon record inside it. The sum is made in 64
    // bits because the actor is still untested here: in 32 bits a huge value could wrap round and
    // match a low owner.
    if (owner != actor && uint64_t(owner) != uint64_t(actor) + kWeaponRecord) return 0;
    const uint32_t holder = g::word(rdram, fx + kHolder);
    if (holder != actor && holder != owner) return 0;
    if (!controllable_player(rdram, actor)) return 0;
    const uint16_t slot = weapon_slot(rdram, actor);
    if (!modelled_weapon(slot)) return 0;

    const XrInputSnapshot snapshot = weapon_hook_xr_sources().display();
    if (!hand_tracked(snapshot) || !display_record_fresh(snapshot)) return 0;
    float M[16];
    if (!view_to_game(rdram, g::word(rdram, actor + player_actor::kViewRecord), M)) return 0;
    float point[3];
    // The point goes to a local first, so out is written only when the hook returns 1 and the
    // caller skips its own computation.
    if (!load_weapon_placement(slot, M, snapshot, weapon_units_per_metre(), point)) return 0;
    for (uint32_t i = 0; i < 3; ++i) g::set_real(rdram, out + 4 * i, point[i]);
    return 1;
}

uint32_t game_hook_vr_muzzle(uint8_t* rdram, uint32_t actor, uint32_t /*value*/, uint32_t* p, uint32_t* /*q*/,
                             float* origin, float* target) {
    if (!motion_controls_on() || p == nullptr || rdram == nullptr || !game_addresses::game_in_play(rdram, g::kRdramSize)) return 0;
    if (!g::is_player_actor(rdram, actor) || int32_t(g::word(rdram, actor + player_actor::kHealth)) <= 0) return 0;
    if (!modelled_weapon(weapon_slot(rdram, actor))) return 0;

    // A shot uses the pose of the present moment, where the other two hooks take the one meant for
    // display.
    const XrInputSnapshot s = weapon_hook_xr_sources().now();
    if (!hand_tracked(s) || s.target_time_source != 2 || s.target_time <= 0 || s.space_epoch == 0) return 0;
    const int64_t age = record_age(s);
    // This is stricter than the display test: a pose 60 ms old is refused here though it would
    // pass there, and so is one ahead of the clock.
    if (s.pose_ns <= 0 || age < 0 || age > kPresentRecordMaxAgeNs) return 0;

    if (origin == nullptr || target == nullptr) return 0;
    float M[16];
    // The view pointer has not been tested in this hook before, so this call is also its range
    // test.
    if (!view_to_game(rdram, g::word(rdram, actor + player_actor::kViewRecord), M)) return 0;
    float o[3], t[3];
    if (!compute_muzzle_pose(M, s, o, t, weapon_units_per_metre())) return 0;
    for (int i = 0; i < 3; ++i) {
        origin[i] = o[i];
        target[i] = t[i];
    }
    return 1;
}

// The generated code calls these two around every spawn; nothing of the
// port depends on them.
void game_hook_clear_vr_muzzle() {}
void game_hook_count_muzzle_use(uint8_t*, uint32_t) {}

void game_hook_vr_weapon_matrix(uint8_t* rdram, uint32_t record) {
    // The low bound is tested before the subtraction below, which is unsigned and would wrap for a
    // record smaller than the offset.
    if (record < kLowestWeaponRecord || !motion_controls_on()) return;
    const uint32_t actor = record - kWeaponRecord;
    if (!g::actor_shape_ok(rdram, actor)) return;
    if (classify_player_state(rdram, actor, game_addresses::game_in_play(rdram, g::kRdramSize)) != kPlayerControllable) return;
    if (g::word(rdram, actor + player_actor::kTag) != kPlayerTag) return;
    if (int32_t(g::word(rdram, actor + player_actor::kHealth)) <= 0 || g::word(rdram, kPauseWord) != 0) return;
    const uint16_t slot = weapon_slot(rdram, actor);
    if (slot != 4 && slot != 6) return;  // only these weapons are drawn with this matrix

    const XrInputSnapshot snapshot = weapon_hook_xr_sources().display();
    // The grip pose is not asked for, since this placement uses the aim pose alone. Head and aim
    // validity are tested inside place_weapon_model.
    if (!snapshot.actions_ready || !snapshot.input_active || !display_record_fresh(snapshot)) return;
    const uint32_t view = g::word(rdram, actor + player_actor::kViewRecord);
    float M[16];
    if (!view_to_game(rdram, view, M)) return;
    float G[16], W[16], out[16];
    for (uint32_t i = 0; i < 16; ++i) {
        // G is the view's rotation and W the matrix the game has just computed. Both are needed to
        // carry the weapon's own turn relative to the view over to the hand.
        G[i] = g::real(rdram, view + kViewRotation + 4 * i);
        W[i] = g::real(rdram, record + kWeaponMatrix + 4 * i);
    }
    if (!place_weapon_model(G, M, snapshot, W, out, weapon_units_per_metre())) return;
    for (uint32_t i = 0; i < 16; ++i) g::set_real(rdram, record + kWeaponMatrix + 4 * i, out[i]);
}

}  // namespace qova::kelvane::recomp
