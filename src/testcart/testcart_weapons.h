#pragma once
// The test cartridge's weapons, in the game's layout
// (game_addresses::vr_weapon), each routine at the game's address with the
// VR weapon hooks where the generated code calls them:
//   - the weapon change 0x00217F4C (a1 the actor): the switch hook on entry,
//     the game's own choice (the weapon in hand) at actor + 1904, the cycle
//     hook, then the change to the requested slot; with the game's next
//     weapon 0x0022FAD8 (the next slot held after the current one, -1 when
//     none) and its held test 0x0022EAE0 (the kOwnedWeapons bit);
//   - three fire routines 0x0021A9A4 (Z with weapon 4), 0x0021AE28 (Z with
//     any other) and 0x0021ADC8 (B, secondary fire): the game's own muzzle
//     (eye height, along the view) on the stack, the muzzle hook, the spawn
//     0x00280014 (count hook on entry), which keeps the last shot, then the
//     clear hook;
//   - a muzzle flash, an effect object attached to the weapon record that
//     passes the position hook's tests: for a few frames after each shot
//     0x0027DA24 places it (the hook, else the game's own 0x00272888);
//   - the weapon draw 0x0022F5C0 (in the hand) and 0x0022F6EC (the firing
//     pose): the game's matrix 0x00273438 (the camera rotation G at view
//     record + 352, the weapon matrix W at record + 116), the matrix hook,
//     then record + 116 in the console's form for the weapon sub-list.
// The player starts with weapon 4 in hand, holding weapons 1, 4 and 6; slot j
// is in weapon group j / 3 % 7 + 1.
#include <cstdint>

#include "runtime/contract/guest_contract.h"

namespace testcart::weapons {

// The routines at the game's addresses, for the lookup (once per process).
void register_weapon_functions();
// Lays out the player's weapons (after set_up_players, at level start).
void set_up_weapons(uint8_t* rdram);
// One frame: the weapon change, fire on a press of Z or B in play, the
// muzzle flash and the weapon draw (after the player's update and view).
void run_weapon_frame(uint8_t* rdram, GuestContext* ctx);

// The routines, for tests that call them as their callers do.
void weapon_change_00217F4C(uint8_t* rdram, GuestContext* ctx);   // a1 actor
void next_weapon_0022FAD8(uint8_t* rdram, GuestContext* ctx);     // a0 actor -> v0
void holds_weapon_0022EAE0(uint8_t* rdram, GuestContext* ctx);    // a0 actor, a1 slot -> v0
void fire_0021A9A4(uint8_t* rdram, GuestContext* ctx);            // s0 actor
void fire_secondary_0021ADC8(uint8_t* rdram, GuestContext* ctx);  // s0 actor
void fire_0021AE28(uint8_t* rdram, GuestContext* ctx);            // s0 actor
void spawn_projectile_00280014(uint8_t* rdram, GuestContext* ctx);  // a0 origin, a1 target, s7 caller
void place_effect_0027DA24(uint8_t* rdram, GuestContext* ctx);    // s1 effect
void effect_point_00272888(uint8_t* rdram, GuestContext* ctx);    // a0 effect, a1 out
void draw_weapon_0022F5C0(uint8_t* rdram, GuestContext* ctx);     // s2 weapon record
void draw_weapon_fired_0022F6EC(uint8_t* rdram, GuestContext* ctx);  // s2 weapon record
void build_weapon_matrix_00273438(uint8_t* rdram, GuestContext* ctx);  // a0 record, a1 firing pose

// The game's own muzzle height above the actor's position.
inline constexpr float kEyeHeight = 40.0f;

}  // namespace testcart::weapons
