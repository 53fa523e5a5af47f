#pragma once
// The VR weapon hooks of the game's shots, of the effects on the player's
// weapon and of the first-person weapon matrix. The generated code calls them
// at these places (first argument the RDRAM base):
//   0x0027DA24, instead of its call of 0x00272888:
//       game_hook_vr_weapon_position (s1 the effect object, out = sp + 0x50);
//       1: out holds the effect's world point and the call is skipped
//   0x0021A9A4, 0x0021ADC8, 0x0021AE28, before their spawn call of 0x00280014:
//       game_hook_vr_muzzle (s0 actor, s1, host pointers to the stack words
//       sp + 0x24, sp + 0x18, sp + 0x34 (origin) and sp + 0x50 (target));
//       1: the spawn call takes that origin and target instead of its own;
//       right after the spawn call: game_hook_clear_vr_muzzle
//   0x00280014 .. 0x00281344 (eight functions): game_hook_count_muzzle_use (s7)
//   0x0022F5C0, 0x0022F6EC, after their call of 0x00273438:
//       game_hook_vr_weapon_matrix (s2 the weapon record, actor + 744); may
//       replace the weapon matrix at record + 116 (weapon slots 4 and 6 only)
// With the option xrMotionControls off, a player that is not the
// controllable local player, or controller records that are missing,
// invalid or stale, every hook gives the neutral result and the game's own
// computation stands. Nothing is reported. The hooks run on the game thread.
#include <cstdint>

namespace qova::kelvane::recomp {

uint32_t game_hook_vr_weapon_position(uint8_t* rdram, uint32_t effect, uint32_t out);
uint32_t game_hook_vr_muzzle(uint8_t* rdram, uint32_t actor, uint32_t value, uint32_t* p, uint32_t* q,
                             float* origin, float* target);
void game_hook_clear_vr_muzzle();
void game_hook_count_muzzle_use(uint8_t* rdram, uint32_t s7);
void game_hook_vr_weapon_matrix(uint8_t* rdram, uint32_t record);

// The display record counts as fresh for the position and matrix hooks when
// its pose_ns is above 0 and at most this old; the present-moment record for
// the muzzle hook when at most kPresentRecordMaxAgeNs old and not ahead of
// the clock.
inline constexpr int64_t kDisplayRecordMaxAgeNs = 250'000'000;
inline constexpr int64_t kPresentRecordMaxAgeNs = 50'000'000;

}  // namespace qova::kelvane::recomp
