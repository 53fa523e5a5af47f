// The test cartridge's weapon code. As in testcart_game.cpp each function is
// named by what it does and its guest address, and uses guest memory through
// the access rules (translated loads and stores, direct access for the
// stack). The calls of the VR weapon hooks stand where the generated code of
// the game has them; the game's own computations run where the hooks stand
// aside.
#include "testcart/testcart_weapons.h"

#include <cmath>
#include <cstring>

#include "game/weapons/vr_weapon_hooks.h"
#include "game/weapons/vr_weapon_switch.h"
#include "runtime/layout/game_in_play.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/lookup/guest_calls.h"
#include "testcart/testcart_floats.h"
#include "testcart/testcart_layout.h"

namespace testcart::weapons {
namespace {

namespace hooks = qova::kelvane::recomp;
using namespace guest_reg;
using namespace game_addresses;
using namespace game_addresses::vr_weapon;
constexpr int s1 = 17, s2 = 18, s7 = 23;
constexpr uint32_t kFireFrame = 0x60;      // the fire routines' stack frame
constexpr uint32_t kEffectFrame = 0x60;    // 0x0027DA24's
constexpr float kShotReach = 1000.0f;      // the game's own target, along the view
constexpr float kFlashReach = 20.0f;       // the flash ahead of the eye
constexpr float kRecoilDrop = 1.0f;        // the firing pose, in the frame's units

float stack_f(uint8_t* rdram, uint32_t a) {
    float f;
    std::memcpy(&f, &direct_u32(rdram, a), 4);
    return f;
}
void set_stack_f(uint8_t* rdram, uint32_t a, float f) { std::memcpy(&direct_u32(rdram, a), &f, 4); }
float* stack_floats(uint8_t* rdram, uint32_t a) { return reinterpret_cast<float*>(&direct_u32(rdram, a)); }
void increment(uint8_t* rdram, uint32_t a) { store_u32(rdram, a, load_u32(rdram, a) + 1); }

uint16_t slot_of(uint8_t* rdram, uint32_t actor) { return load_u16(rdram, actor + player_actor::kWeaponSlot); }

// The view's forward axis, as the view build has it.
void view_forward(uint8_t* rdram, uint32_t actor, float forward[3]) {
    const float yaw = load_f(rdram, actor + player_actor::kYaw), pitch = load_f(rdram, actor + player_actor::kPitch);
    forward[0] = std::sin(yaw) * std::cos(pitch);
    forward[1] = std::sin(pitch);
    forward[2] = -std::cos(yaw) * std::cos(pitch);
}

void eye_point(uint8_t* rdram, uint32_t actor, float eye[3]) {
    for (uint32_t i = 0; i < 3; ++i) eye[i] = load_f(rdram, actor + player_actor::kPosition + 4 * i);
    eye[1] += kEyeHeight;
}

// The shared body of the three fire routines (s0 the actor, s1 the
// projectile kind): the game's own muzzle on the stack, the muzzle hook, the
// spawn with whichever origin and target stand, the clear hook.
//   addiu sp,sp,-0x60; ...; swc1 origin,0x34(sp); swc1 target,0x50(sp);
//   addiu a2,sp,0x24; addiu a3,sp,0x18; jal game_hook_vr_muzzle; ...;
//   addiu a0,sp,0x34; addiu a1,sp,0x50; move s7,<routine>; jal 0x00280014; jal game_hook_clear_vr_muzzle
void fire(uint8_t* rdram, GuestContext* ctx, uint32_t routine, uint32_t kind) {
    const uint32_t actor = gpr_u32(ctx, s0);
    const uint32_t sp0 = gpr_u32(ctx, sp);
    const uint32_t frame = sp0 - kFireFrame;
    set_gpr_u32(ctx, sp, frame);
    direct_u32(rdram, frame + kMuzzleStackP) = kind;
    direct_u32(rdram, frame + kMuzzleStackQ) = slot_of(rdram, actor);
    float eye[3], forward[3];
    eye_point(rdram, actor, eye);
    view_forward(rdram, actor, forward);
    for (uint32_t i = 0; i < 3; ++i) {
        set_stack_f(rdram, frame + kMuzzleStackOrigin + 4 * i, eye[i]);
        set_stack_f(rdram, frame + kMuzzleStackTarget + 4 * i, eye[i] + kShotReach * forward[i]);
    }
    const uint32_t hooked = hooks::game_hook_vr_muzzle(
        rdram, actor, gpr_u32(ctx, s1), &direct_u32(rdram, frame + kMuzzleStackP),
        &direct_u32(rdram, frame + kMuzzleStackQ), stack_floats(rdram, frame + kMuzzleStackOrigin),
        stack_floats(rdram, frame + kMuzzleStackTarget));
    set_gpr_u32(ctx, a0, frame + kMuzzleStackOrigin);
    set_gpr_u32(ctx, a1, frame + kMuzzleStackTarget);
    set_gpr_u32(ctx, a2, hooked);
    set_gpr_u32(ctx, s7, routine);
    spawn_projectile_00280014(rdram, ctx);
    hooks::game_hook_clear_vr_muzzle();
    increment(rdram, kMuzzleClears);
    store_u32(rdram, kMuzzleFlash + kFlashLife, kFlashFrames);
    store_u32(rdram, kRecoilFrames, kRecoilFramesPerShot);
    set_gpr_u32(ctx, sp, sp0);
}

// The console's fixed-point matrix: sixteen integer halves, then sixteen
// fraction halves, row by row.
void store_fixed_matrix(uint8_t* rdram, uint32_t at, const float m[16]) {
    for (uint32_t i = 0; i < 16; ++i) {
        const double clamped = std::fmax(-32768.0, std::fmin(32767.0, double(m[i])));
        const int32_t fixed = static_cast<int32_t>(std::lround(clamped * 65536.0));
        store_u16(rdram, at + 2 * i, static_cast<uint16_t>(static_cast<uint32_t>(fixed) >> 16));
        store_u16(rdram, at + 32 + 2 * i, static_cast<uint16_t>(fixed & 0xFFFF));
    }
}

// The shared body of the two weapon draws (s2 the weapon record).
//   move a0,s2; li a1,<pose>; jal 0x00273438; move a0,s2; jal game_hook_vr_weapon_matrix; ...
void draw_weapon(uint8_t* rdram, GuestContext* ctx, uint32_t firing) {
    const uint32_t record = gpr_u32(ctx, s2);
    set_gpr_u32(ctx, a0, record);
    set_gpr_u32(ctx, a1, firing);
    build_weapon_matrix_00273438(rdram, ctx);
    hooks::game_hook_vr_weapon_matrix(rdram, record);
    float m[16];
    for (uint32_t i = 0; i < 16; ++i) m[i] = load_f(rdram, record + kWeaponMatrix + 4 * i);
    store_fixed_matrix(rdram, kWeaponModelMatrix, m);
}

struct Routine {
    uint32_t address;
    GuestFunction* function;
};
const Routine kRoutines[] = {
    {kWeaponChangeCaller, weapon_change_00217F4C},
    {kNextWeaponFunction, next_weapon_0022FAD8},
    {kHoldsWeaponFunction, holds_weapon_0022EAE0},
    {kFireCallerA, fire_0021A9A4},
    {kFireCallerB, fire_secondary_0021ADC8},
    {kFireCallerC, fire_0021AE28},
    {kSpawnProjectile, spawn_projectile_00280014},
    {kEffectPointCaller, place_effect_0027DA24},
    {kEffectPointFunction, effect_point_00272888},
    {kWeaponDrawCallerA, draw_weapon_0022F5C0},
    {kWeaponDrawCallerB, draw_weapon_fired_0022F6EC},
    {kBuildWeaponMatrix, build_weapon_matrix_00273438},
};

}  // namespace

void register_weapon_functions() {
    for (const Routine& routine : kRoutines) recomp::register_function_at_vram(routine.address, routine.function);
}

void set_up_weapons(uint8_t* rdram) {
    const uint32_t actor = kPlayerActor, record = kPlayerActor + kWeaponRecord;
    for (uint32_t i = 0; i < kWeaponsEnd - kWeaponsBase; i += 4) store_u32(rdram, kWeaponsBase + i, 0);
    for (uint32_t j = 0; j < kSlotCount; ++j) store_u8(rdram, actor + kGroupBytes + 2 * j, uint8_t(j / 3 % 7 + 1));
    store_u16(rdram, actor + player_actor::kWeaponSlot, kStartWeaponSlot);
    store_u16(rdram, actor + kRequestedSlot, kStartWeaponSlot);
    store_u32(rdram, kOwnedWeapons, kStartOwnedWeapons);
    // The weapon record as the effects on the weapon find it.
    store_u8(rdram, record + effect::kOwnerKindByte, 1);
    store_u32(rdram, record + effect::kOwnerFlags, 0x100000u);
    store_u32(rdram, record + effect::kOwnerActor, actor);
    // The muzzle flash, attached to the weapon record.
    store_u8(rdram, kMuzzleFlash + effect::kKindByte, effect::kAttachedKind);
    store_u32(rdram, kMuzzleFlash + effect::kFlags, effect::kAttachedFlag);
    store_u32(rdram, kMuzzleFlash + effect::kSource, kFlashSource);
    store_u32(rdram, kFlashSource, effect::kSourceWord);
    store_u32(rdram, kMuzzleFlash + effect::kOwner, record);
    store_u32(rdram, kMuzzleFlash + effect::kHolder, record);
    // The weapon in hand before its first draw: the frame's own space.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (uint32_t i = 0; i < 16; ++i) store_f(rdram, record + kWeaponMatrix + 4 * i, identity[i]);
    store_fixed_matrix(rdram, kWeaponModelMatrix, identity);
}

// 0x00217F4C: the weapon change (a1 the actor).
//   jal game_hook_vr_weapon_switch (a1); move s1,v0; ...; sh t0,1904(s0);
//   move a2,s0; move a3,s1; jal game_hook_vr_cycle_weapon; lhu t0,1904(s0); ...
void weapon_change_00217F4C(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t actor = gpr_u32(ctx, a1);
    const uint32_t direction = hooks::game_hook_vr_weapon_switch(rdram, actor);
    set_gpr_u32(ctx, s0, actor);
    if (load_u32(rdram, actor + player_actor::kTag) != kPlayerTag) return;
    const uint16_t current = slot_of(rdram, actor);
    store_u16(rdram, actor + kRequestedSlot, current);  // the game's own input asks for no change
    hooks::game_hook_vr_cycle_weapon(rdram, ctx, gpr_u32(ctx, s0), direction);
    const uint16_t requested = load_u16(rdram, actor + kRequestedSlot);
    if (requested == current || requested >= kSlotCount) return;
    if (((load_u32(rdram, kOwnedWeapons) >> requested) & 1u) == 0) return;
    store_u16(rdram, actor + player_actor::kWeaponSlot, requested);
    increment(rdram, kWeaponChanges);
}

// 0x0022FAD8: the next weapon the player holds after the current one.
void next_weapon_0022FAD8(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t actor = guest_arg(ctx, 0);
    const uint32_t current = slot_of(rdram, actor), owned = load_u32(rdram, kOwnedWeapons);
    for (uint32_t k = 1; k < kSlotCount; ++k) {
        const uint32_t j = (current + k) % kSlotCount;
        if ((owned >> j) & 1u) {
            set_v0(ctx, j);
            return;
        }
    }
    set_v0(ctx, 0xFFFFFFFFu);
}

// 0x0022EAE0: whether the player holds the weapon of slot a1.
void holds_weapon_0022EAE0(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t slot = guest_arg(ctx, 1);
    set_v0(ctx, slot < kSlotCount ? (load_u32(rdram, kOwnedWeapons) >> slot) & 1u : 0);
}

void fire_0021A9A4(uint8_t* rdram, GuestContext* ctx) { fire(rdram, ctx, kFireCallerA, 1); }
void fire_secondary_0021ADC8(uint8_t* rdram, GuestContext* ctx) { fire(rdram, ctx, kFireCallerB, 2); }
void fire_0021AE28(uint8_t* rdram, GuestContext* ctx) { fire(rdram, ctx, kFireCallerC, 3); }

// 0x00280014: spawns a projectile from the origin at a0 to the target at a1
// (stack addresses); a2 the muzzle hook's result, s7 the fire routine.
//   jal game_hook_count_muzzle_use (s7); lwc1 ...,0(a0); ...
void spawn_projectile_00280014(uint8_t* rdram, GuestContext* ctx) {
    hooks::game_hook_count_muzzle_use(rdram, gpr_u32(ctx, s7));
    increment(rdram, kMuzzleUses);
    const uint32_t origin = guest_arg(ctx, 0), target = guest_arg(ctx, 1);
    store_u32(rdram, kLastShot + kShotCaller, gpr_u32(ctx, s7));
    store_u32(rdram, kLastShot + kShotHooked, guest_arg(ctx, 2));
    for (uint32_t i = 0; i < 3; ++i) {
        store_f(rdram, kLastShot + kShotOrigin + 4 * i, stack_f(rdram, origin + 4 * i));
        store_f(rdram, kLastShot + kShotTarget + 4 * i, stack_f(rdram, target + 4 * i));
    }
    increment(rdram, kShots);
}

// 0x0027DA24: places an effect on the weapon (s1 the effect): the hook, or
// the game's own point, into the effect's world point.
//   addiu sp,sp,-0x60; move a0,s1; addiu a1,sp,0x50; jal game_hook_vr_weapon_position;
//   bnez v0,1f; jal 0x00272888; 1: lwc1 ...,0x50(sp); swc1 ...,8(s1)
void place_effect_0027DA24(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t fx = gpr_u32(ctx, s1);
    const uint32_t sp0 = gpr_u32(ctx, sp);
    const uint32_t frame = sp0 - kEffectFrame;
    set_gpr_u32(ctx, sp, frame);
    const uint32_t out = frame + kEffectPointStackOut;
    const uint32_t hooked = hooks::game_hook_vr_weapon_position(rdram, fx, out);
    if (hooked == 0) {
        set_gpr_u32(ctx, a0, fx);
        set_gpr_u32(ctx, a1, out);
        effect_point_00272888(rdram, ctx);
    } else {
        increment(rdram, kFlashPointsHooked);
    }
    for (uint32_t i = 0; i < 3; ++i) store_f(rdram, fx + kFlashPoint + 4 * i, stack_f(rdram, out + 4 * i));
    set_gpr_u32(ctx, sp, sp0);
}

// 0x00272888: the game's own point of an effect on the weapon: ahead of the
// holder's eye along its view.
void effect_point_00272888(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t fx = guest_arg(ctx, 0), out = guest_arg(ctx, 1);
    const uint32_t owner = load_u32(rdram, fx + effect::kOwner);
    const uint32_t actor = load_u32(rdram, owner + effect::kOwnerActor);
    float eye[3], forward[3];
    eye_point(rdram, actor, eye);
    view_forward(rdram, actor, forward);
    for (uint32_t i = 0; i < 3; ++i) set_stack_f(rdram, out + 4 * i, eye[i] + kFlashReach * forward[i]);
}

void draw_weapon_0022F5C0(uint8_t* rdram, GuestContext* ctx) { draw_weapon(rdram, ctx, 0); }
void draw_weapon_fired_0022F6EC(uint8_t* rdram, GuestContext* ctx) { draw_weapon(rdram, ctx, 1); }

// 0x00273438: the game's weapon matrix (a0 the weapon record, a1 the firing
// pose): the camera's rotation G into the view record (rows right, up,
// forward, then the eye), and the weapon in the frame's own space, a little
// lower in the firing pose.
void build_weapon_matrix_00273438(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t record = guest_arg(ctx, 0), firing = guest_arg(ctx, 1);
    const uint32_t actor = record - kWeaponRecord;
    const uint32_t view = load_u32(rdram, actor + player_actor::kViewRecord);
    const float yaw = load_f(rdram, actor + player_actor::kYaw), pitch = load_f(rdram, actor + player_actor::kPitch);
    const float sy = std::sin(yaw), cy = std::cos(yaw), sp = std::sin(pitch), cp = std::cos(pitch);
    float eye[3];
    eye_point(rdram, actor, eye);
    const float G[16] = {cy, 0.0f, sy, 0.0f, -sy * sp, cp, cy * sp, 0.0f, sy * cp, sp, -cy * cp, 0.0f,
                         eye[0], eye[1], eye[2], 1.0f};
    for (uint32_t i = 0; i < 16; ++i) store_f(rdram, view + kViewRotation + 4 * i, G[i]);
    const float W[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, firing ? -kRecoilDrop : 0.0f, 0, 1};
    for (uint32_t i = 0; i < 16; ++i) store_f(rdram, record + kWeaponMatrix + 4 * i, W[i]);
}

void run_weapon_frame(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t actor = kPlayerActor;
    set_gpr_u32(ctx, a1, actor);
    weapon_change_00217F4C(rdram, ctx);

    const uint32_t buttons = load_u32(rdram, kButtons);
    const uint32_t pressed = buttons & ~load_u32(rdram, kFireButtons);
    store_u32(rdram, kFireButtons, buttons);
    const bool in_play = game_addresses::game_in_play(load_u8(rdram, kInLevelByte), load_u32(rdram, kPauseWord),
                                                      load_u32(rdram, kMenuListWord));
    set_gpr_u32(ctx, s0, actor);
    set_gpr_u32(ctx, s1, 0);
    if (in_play && (pressed & kButtonZ)) {
        if (slot_of(rdram, actor) == 4) fire_0021A9A4(rdram, ctx);
        else fire_0021AE28(rdram, ctx);
    }
    if (in_play && (pressed & kButtonB)) fire_secondary_0021ADC8(rdram, ctx);

    const uint32_t life = load_u32(rdram, kMuzzleFlash + kFlashLife);
    if (life > 0) {
        set_gpr_u32(ctx, s1, kMuzzleFlash);
        place_effect_0027DA24(rdram, ctx);
        store_u32(rdram, kMuzzleFlash + kFlashLife, life - 1);
    }

    set_gpr_u32(ctx, s2, actor + kWeaponRecord);
    const uint32_t recoil = load_u32(rdram, kRecoilFrames);
    if (recoil > 0) {
        store_u32(rdram, kRecoilFrames, recoil - 1);
        draw_weapon_fired_0022F6EC(rdram, ctx);
    } else {
        draw_weapon_0022F5C0(rdram, ctx);
    }
}

}  // namespace testcart::weapons
