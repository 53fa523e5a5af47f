#pragma once
// A player in play as the in-game weapon model reads it, in an 8 MiB RDRAM
// image: the game state, the player actor with its control and view records,
// its weapon slot and weapon display list, and a view matrix with a
// perspective w column.
#include <cstdint>

#include "game/hooks/player_view_slots.h"
#include "gbi_kit.h"
#include "runtime/layout/game_addresses.h"

namespace weapon_test {

inline constexpr uint32_t kActor = 0x80300000u;
inline constexpr uint32_t kControl = 0x80310000u;
inline constexpr uint32_t kViewRecord = 0x80320000u;

struct GuestPlayer {
    gbikit::RdramBuilder rd{0x800000u, 0x1000u};

    static uint32_t phys(uint32_t a) { return a & 0x7FFFFFu; }
    void word(uint32_t a, uint32_t v) { rd.u32(phys(a), v); }
    void real(uint32_t a, float f) {
        uint32_t v;
        __builtin_memcpy(&v, &f, 4);
        rd.u32(phys(a), v);
    }

    // Camera space to clip space: x and y as they are, w = -z.
    static void perspective(float m[16]) {
        for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
        m[11] = -1.0f;
        m[15] = 0.0f;
    }

    // Everything in place for weapon `weapon` drawn by the list at `list`.
    void set_up(uint16_t weapon, uint32_t list) {
        using namespace game_addresses;
        rd.u8(phys(kInLevelByte), 1);
        word(kPauseWord, 0);
        word(kMenuListWord, 0);
        word(kActor + player_actor::kMustBeZero, 0);
        word(kActor + player_actor::kTag, kPlayerTag);
        word(kActor + player_actor::kControlRecord, kControl);
        word(kActor + player_actor::kViewRecord, kViewRecord);
        word(kActor + player_actor::kControlState, 0);
        word(kActor + player_actor::kHealth, 100);
        rd.u16(phys(kActor + player_actor::kWeaponSlot), weapon);
        word(kActor + player_actor::kWeaponList, list);
        float m[16];
        perspective(m);
        for (int i = 0; i < 16; ++i) real(kViewRecord + player_view_record::kMatrix + 4u * uint32_t(i), m[i]);
    }

    // The snapshot the publish hook would have made of the same player.
    qova::kelvane::recomp::PlayerViewSnapshot snapshot(uint16_t weapon, uint32_t list) const {
        qova::kelvane::recomp::PlayerViewSnapshot s;
        s.actor = kActor;
        s.weapon_display_list = list;
        s.weapon_slot = weapon;
        perspective(s.view_matrix);
        return s;
    }
};

}  // namespace weapon_test
