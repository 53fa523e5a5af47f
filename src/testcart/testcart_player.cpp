// The test cartridge's player code. As in testcart_game.cpp each function is
// named by what it does and its guest address, and uses guest memory through
// the access rules. The game's own look code is here too: it runs where the
// hooks stand aside (the classic input profile, or a failed test).
#include "testcart/testcart_player.h"

#include <cmath>
#include <cstring>

#include "game/hooks/look_hooks.h"
#include "game/hooks/player_view_slots.h"
#include "game/hooks/publish_player_view.h"
#include "testcart/testcart_floats.h"
#include "testcart/testcart_game.h"
#include "testcart/testcart_layout.h"

namespace testcart {
namespace {

namespace hooks = qova::kelvane::recomp;
using namespace guest_reg;
constexpr int s1 = 17, s2 = 18;  // the saved registers the look step's callers use
using namespace game_addresses;

constexpr float kTwoPi = 6.2831855f;
// The game's own turning at full stick, per frame: slower than the hooks'.
constexpr float kOwnTurnPerFrame = 0.1f * 3.14159265f / 180.0f;
constexpr float kOwnPitchPerFrame = 0.1f * 3.14159265f / 180.0f;
constexpr float kStepPerFrame = 2.0f;  // C-button walking speed
constexpr float kFrameTicks = 0.02f;   // the game's frame length in its ticks


void set_up_actor(uint8_t* rdram, uint32_t actor, uint32_t control, uint32_t view, bool player, float x) {
    for (uint32_t i = 0; i < 0x2000; i += 4) store_u32(rdram, actor + i, 0);
    for (uint32_t i = 0; i < 0x200; i += 4) store_u32(rdram, control + i, 0);
    for (uint32_t i = 0; i < 0x220; i += 4) store_u32(rdram, view + i, 0);
    store_f(rdram, actor + player_actor::kPosition, x);
    store_u32(rdram, actor + player_actor::kWeaponList, kWeaponList);
    store_u32(rdram, actor + player_actor::kControlRecord, control);
    store_u32(rdram, actor + player_actor::kViewRecord, view);
    store_u32(rdram, actor + player_actor::kHealth, 100);
    store_u16(rdram, actor + player_actor::kWeaponSlot, 1);
    store_u32(rdram, actor + player_actor::kTag, player ? kPlayerTag : 0);
    store_u32(rdram, actor + player_actor::kControlState, player ? 0 : 2);  // the second one is not steered
}

// 0x00218B84: the game function that the generated code enters with the
// note hook.  jal game_hook_note_player_actor (a1); ...
void note_player_00218B84(uint8_t* rdram, GuestContext* ctx) {
    hooks::game_hook_note_player_actor(rdram, gpr_u32(ctx, a1));
}

// 0x00263150: reads the look-spring byte and lets the hook decide.
//   lbu v0,125(t0); move a1,s0; jal game_hook_look_spring; sw v0,seen
void look_spring_00263150(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t actor = gpr_u32(ctx, a1);
    const uint32_t game_value = load_u8(rdram, kLookControl + kLookSpringByteOffset);
    set_v0(ctx, hooks::game_hook_look_spring(rdram, actor, game_value));
    store_u32(rdram, kLookSpringSeen, gpr_u32(ctx, v0));
}

// 0x002231B0: the player's look step (s0 actor, s1 look control, s2 actor).
// The game's turn input is on while the actor is under player control; where
// a hook returns 0 the game turns the actor by the stick itself (pitch back
// to level with look spring).
void look_step_002231B0(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t actor = gpr_u32(ctx, s0), control = gpr_u32(ctx, s1), actor2 = gpr_u32(ctx, s2);
    const bool steered = load_u32(rdram, actor + player_actor::kControlState) == 0;
    store_f(rdram, control + look_control::kTurnInput, steered ? 1.0f : 0.0f);
    const bool turns = steered && load_u32(rdram, kPauseWord) == 0;  // a paused game does not turn
    const uint32_t spring =
        hooks::game_hook_look_spring(rdram, actor, load_u8(rdram, control + kLookSpringByteOffset));
    const float stick_x = float(int32_t(load_u32(rdram, kStickX))) / 80.0f;
    const float stick_y = float(int32_t(load_u32(rdram, kStickY))) / 80.0f;
    if (hooks::game_hook_view_pitch(rdram, actor, actor2, control) == 0 && turns) {
        float p = load_f(rdram, actor + player_actor::kPitch);
        p = spring ? p * 0.8f : p + stick_y * kOwnPitchPerFrame;
        const float lo = load_f(rdram, control + look_control::kPitchMin);
        const float hi = load_f(rdram, control + look_control::kPitchMax);
        store_f(rdram, actor + player_actor::kPitch, std::fmin(std::fmax(p, lo), hi));
    }
    if (hooks::game_hook_view_yaw(rdram, actor, actor2, control) == 0 && turns) {
        float y = std::fmod(load_f(rdram, actor2 + player_actor::kYaw) + stick_x * kOwnTurnPerFrame, kTwoPi);
        if (y < 0.0f) y += kTwoPi;
        store_f(rdram, actor2 + player_actor::kYaw, y);
    }
}

// 0x00226A10: the per-player update. The begin hook, the walk on the
// C-buttons and the control state (D-pad down holds it at 1), the look step,
// the look-spring read, the end hook.
void player_update_00226A10(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t actor = gpr_u32(ctx, s0);
    hooks::game_hook_player_update_begin(rdram, actor);
    const bool player = load_u32(rdram, actor + player_actor::kTag) == kPlayerTag;
    if (player) {
        const uint32_t buttons = load_u32(rdram, kButtons);
        store_u32(rdram, actor + player_actor::kControlState, (buttons & kControlStateButton) ? 1 : 0);
        if (load_u32(rdram, actor + player_actor::kControlState) == 0) {
            const float yaw = load_f(rdram, actor + player_actor::kYaw);
            const float forward = ((buttons & 0x0008) ? 1.0f : 0.0f) - ((buttons & 0x0004) ? 1.0f : 0.0f);
            const float strafe = ((buttons & 0x0001) ? 1.0f : 0.0f) - ((buttons & 0x0002) ? 1.0f : 0.0f);
            const float x = load_f(rdram, actor + player_actor::kPosition);
            const float z = load_f(rdram, actor + player_actor::kPosition + 8);
            store_f(rdram, actor + player_actor::kPosition,
                    x + kStepPerFrame * (forward * std::sin(yaw) + strafe * std::cos(yaw)));
            store_f(rdram, actor + player_actor::kPosition + 8,
                    z + kStepPerFrame * (-forward * std::cos(yaw) + strafe * std::sin(yaw)));
        }
    }
    const uint32_t control = player ? kLookControl : kLookControl + 0x100;
    set_gpr_u32(ctx, s1, control);
    set_gpr_u32(ctx, s2, actor);
    look_step_002231B0(rdram, ctx);
    set_gpr_u32(ctx, a1, actor);
    look_spring_00263150(rdram, ctx);
    hooks::game_hook_player_update_end(rdram, actor);
}

// 0x00249E08: builds the view matrix of the actor's view record from its
// position, yaw and pitch: the perspective projection times the camera, in
// the console's row-vector form (translation in the last row). Columns 0,
// 1 and 3 are the camera's right, up and forward axes, scaled.
void build_player_view_00249E08(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t actor = guest_arg(ctx, 0);
    const uint32_t view = load_u32(rdram, actor + player_actor::kViewRecord);
    const float yaw = load_f(rdram, actor + player_actor::kYaw), pitch = load_f(rdram, actor + player_actor::kPitch);
    float p[3];
    for (uint32_t i = 0; i < 3; ++i) p[i] = load_f(rdram, actor + player_actor::kPosition + 4 * i);
    const float sy = std::sin(yaw), cy = std::cos(yaw), sp = std::sin(pitch), cp = std::cos(pitch);
    const float right[3] = {cy, 0.0f, sy};
    const float up[3] = {-sy * sp, cp, cy * sp};
    const float forward[3] = {sy * cp, sp, -cy * cp};
    const float fy = kPlayerFocalY, fx = kPlayerFocalX;
    const float n = 1.0f, f = 1000.0f, za = (f + n) / (n - f), zb = 2.0f * f * n / (n - f);
    auto dot = [&](const float a[3]) { return a[0] * p[0] + a[1] * p[1] + a[2] * p[2]; };
    float m[16];
    for (uint32_t r = 0; r < 3; ++r) {
        m[r * 4 + 0] = fx * right[r];
        m[r * 4 + 1] = fy * up[r];
        m[r * 4 + 2] = -za * forward[r];
        m[r * 4 + 3] = forward[r];
    }
    m[12] = -fx * dot(right);
    m[13] = -fy * dot(up);
    m[14] = za * dot(forward) + zb;
    m[15] = -dot(forward);
    for (uint32_t i = 0; i < 16; ++i) store_f(rdram, view + player_view_record::kMatrix + 4 * i, m[i]);
}

// 0x0021CBAC: draws an actor's view: builds the view matrix, then (where the
// generated code calls it) the publish hook with the actor in s1.
void draw_player_view_0021CBAC(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t actor = gpr_u32(ctx, s1);
    set_gpr_u32(ctx, a0, actor);
    build_player_view_00249E08(rdram, ctx);
    hooks::game_hook_publish_player_view(rdram, actor);
}

void store_fixed_matrix(uint8_t* rdram, uint32_t at, const float m[16]) {
    for (uint32_t i = 0; i < 16; ++i) {
        const int32_t fixed = static_cast<int32_t>(std::lround(double(m[i]) * 65536.0));
        store_u16(rdram, at + 2 * i, static_cast<uint16_t>(static_cast<uint32_t>(fixed) >> 16));
        store_u16(rdram, at + 32 + 2 * i, static_cast<uint16_t>(fixed & 0xFFFF));
    }
}

uint32_t scissor_word(uint32_t x, uint32_t y) { return ((x << 2) << 12) | (y << 2); }

}  // namespace

void set_up_players(uint8_t* rdram) {
    set_up_actor(rdram, kPlayerActor, kPlayerControl, kPlayerView, true, 0.0f);
    set_up_actor(rdram, kSecondActor, kSecondControl, kSecondView, false, 300.0f);
    for (uint32_t record : {kLookControl, kLookControl + 0x100}) {
        for (uint32_t i = 0; i < 0x100; i += 4) store_u32(rdram, record + i, 0);
        store_f(rdram, record + look_control::kPitchMin, -1.2f);
        store_f(rdram, record + look_control::kPitchMax, 1.2f);
    }
}

void run_player_frame(uint8_t* rdram, GuestContext* ctx) {
    store_f(rdram, kFrameTicksFloat, kFrameTicks);
    store_u32(rdram, kViewportWord, 0);
    store_u32(rdram, kControlGateWord, 0);
    for (uint32_t actor : {kPlayerActor, kSecondActor}) {
        set_gpr_u32(ctx, a1, actor);
        note_player_00218B84(rdram, ctx);
        set_gpr_u32(ctx, s0, actor);
        player_update_00226A10(rdram, ctx);
        set_gpr_u32(ctx, s1, actor);
        draw_player_view_0021CBAC(rdram, ctx);
    }
    store_u32(rdram, kPlayerFrames, load_u32(rdram, kPlayerFrames) + 1);
}

void write_player_lists(uint8_t* rdram) {
    float m[16];
    for (uint32_t i = 0; i < 16; ++i) m[i] = load_f(rdram, kPlayerView + player_view_record::kMatrix + 4 * i);
    store_fixed_matrix(rdram, kWorldMatrix, m);
    // The world: a red pillar 200 units ahead of the start, tall enough to
    // cross the top strip at any pitch the look allows. Only the world is
    // confined to the strip: its list gives the frame back its projection and
    // its whole-frame scissor, so that the first-person weapon, drawn next,
    // has the whole view as a game's weapon has (a weapon model sits low in
    // the view, far outside the strip).
    constexpr uint32_t kRed = 0xFF0000FFu, kOrange = 0xFFA000FFu;
    const int16_t pillar[4][3] = {{-8, -400, -200}, {8, -400, -200}, {8, 400, -200}, {-8, 400, -200}};
    for (uint32_t v = 0; v < 4; ++v)
        store_unlit_vertex(rdram, kWorldVertices + v * 16, pillar[v][0], pillar[v][1], pillar[v][2], kRed);
    // The weapon: a small orange triangle in the strip's right corner, in
    // the frame's own (orthographic) space.
    const int16_t weapon[3][2] = {{130, 111}, {150, 111}, {140, 119}};
    for (uint32_t v = 0; v < 3; ++v)
        store_unlit_vertex(rdram, kWeaponVertices + v * 16, weapon[v][0], weapon[v][1], 0, kOrange);

    const uint32_t world[] = {
        uint32_t(kG_GEOMETRYMODE) << 24, kG_SHADE | kG_SHADING_SMOOTH,                      // unlit, no depth
        uint32_t(kG_SETSCISSOR) << 24 | scissor_word(0, 0), scissor_word(320, kWorldStripRows),  // the top strip
        uint32_t(kG_MTX) << 24 | (64 - 1) / 8 << 19 | (0x06 ^ 1), kWorldMatrix,             // the view, load
        uint32_t(kG_VTX) << 24 | 4u << 12 | 4u << 1, kWorldVertices,
        uint32_t(kG_TRI1) << 24 | (0u << 16) | (2u << 8) | 4u, 0,
        uint32_t(kG_TRI1) << 24 | (0u << 16) | (4u << 8) | 6u, 0,
        uint32_t(kG_MTX) << 24 | (64 - 1) / 8 << 19 | (0x06 ^ 1), kProjection,              // back to the frame's
        uint32_t(kG_SETSCISSOR) << 24 | scissor_word(0, 0), scissor_word(320, 240),          // and its whole frame
        uint32_t(kG_ENDDL) << 24, 0,
    };
    static_assert(sizeof(world) <= kWeaponList - kWorldList, "the world list fits its slot");
    for (uint32_t i = 0; i < sizeof(world) / 4; ++i) store_u32(rdram, kWorldList + i * 4, world[i]);
    // Drawn with the weapon's matrix (testcart_weapons.h), then the frame's
    // modelview again.
    const uint32_t weapon_list[] = {
        uint32_t(kG_MTX) << 24 | (64 - 1) / 8 << 19 | (0x02 ^ 1), kWeaponModelMatrix,  // modelview, load
        uint32_t(kG_VTX) << 24 | 3u << 12 | 3u << 1, kWeaponVertices,
        uint32_t(kG_TRI1) << 24 | (0u << 16) | (2u << 8) | 4u, 0,
        uint32_t(kG_MTX) << 24 | (64 - 1) / 8 << 19 | (0x02 ^ 1), kModelview,
        uint32_t(kG_ENDDL) << 24, 0,
    };
    static_assert(sizeof(weapon_list) <= kDepthSquareList - kWeaponList, "the weapon list fits its slot");
    for (uint32_t i = 0; i < sizeof(weapon_list) / 4; ++i) store_u32(rdram, kWeaponList + i * 4, weapon_list[i]);
}

}  // namespace testcart
